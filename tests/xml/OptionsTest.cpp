/*
 * Tests of the published-property saver. Each test class registers its fields in a static class
 * table, and the saver uses that table to write each field as an attribute of an element under
 * "Options" in an XML store, to read it back, to copy between objects and to load from files. The
 * stores are built over in-memory string streams, so a test can inspect the written text or feed
 * in hand-made XML. The tests pin the failure rules: which fields keep their values, when
 * SetDefaults runs, what LastError says and whether the element stays in the tree.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "TreeDump.h"
#include "Xmllint.h"
#include "xml/Options.h"
#include "xml/XmlWriter.h"

namespace {

// A one-byte enum, saved through the Enum entry of the class table.
enum TMode : uint8_t { mdFirst, mdSecond, mdThird };
enum TFlag { flA, flB, flC };

const TEnumInfo& ModeInfo()
{
  // The enum names are given here as one comma-separated string, and in FlagInfo as a list of
  // names.
  static const TEnumInfo info("TMode", "mdFirst, mdSecond, mdThird");
  return info;
}

const TEnumInfo& FlagInfo()
{
  static const TEnumInfo info("TFlag", {"flA", "flB", "flC"});
  return info;
}

class TInnerOptions : public TPropertySaver {
public:
  PUBLISHED_CLASS(TInnerOptions)
  int32_t FLevel = 1;
};

const TClassInfo& TInnerOptions::StaticClassInfo()
{
  // The table chains to the base class's table and lists each saved property by name and member
  // pointer.
  static const TClassInfo info = TClassInfo("TInnerOptions", &TPropertySaver::StaticClassInfo())
                                     .Int("Level", &TInnerOptions::FLevel);
  return info;
}

// Every property kind, in the order the loader reads them.
class TAllOptions : public TPropertySaver {
public:
  PUBLISHED_CLASS(TAllOptions)
  bool FUse = false;
  TMode FMode = mdFirst;
  int32_t FCount = 4;
  uint32_t FFlags = 0;
  std::string FName;
  TStringList FLines;
  TInnerOptions FInner;
  // Counts SetDefaults calls, so a test can tell whether a load fell back to defaults.
  int FDefaultsCalls = 0;
  // Resets only FUse. A test can then see that SetDefaults ran, and that fields such as FCount
  // were left alone.
  void SetDefaults() override
  {
    ++FDefaultsCalls;
    FUse = false;
  }
};

const TClassInfo& TAllOptions::StaticClassInfo()
{
  // The order of these entries gives the order of PropNames and of loading. A value that fails to
  // convert stops reading of every entry after it. The nested saver is written as a child element
  // named after its class.
  static const TClassInfo info = TClassInfo("TAllOptions", &TPropertySaver::StaticClassInfo())
                                     .Bool("Use", &TAllOptions::FUse)
                                     .Enum("Mode", ModeInfo(), &TAllOptions::FMode)
                                     .Int("Count", &TAllOptions::FCount)
                                     .Set("Flags", FlagInfo(), &TAllOptions::FFlags)
                                     .Str("Name", &TAllOptions::FName)
                                     .Object("Lines", &TAllOptions::FLines)
                                     .Object("Inner", &TAllOptions::FInner);
  return info;
}

// A class with a key name of its own.
class TFontLike : public TPropertySaver {
public:
  PUBLISHED_CLASS(TFontLike)
  TFontLike() { SetPath("FontOptions"); }
  std::string FFace = "Tahoma";
};

const TClassInfo& TFontLike::StaticClassInfo()
{
  static const TClassInfo info =
      TClassInfo("TFontLike", &TPropertySaver::StaticClassInfo()).Str("FontName", &TFontLike::FFace);
  return info;
}

std::unique_ptr<TXMLIni> Store(TStringStream& stream)
{
  // The store reads its tree from the text the stream holds, and writes saved text back into the
  // same stream.
  return TXMLIni::CreateFromStream(stream);
}

TEST(PropertySaver, PathAndPropertyNames)
{
  TAllOptions o;
  EXPECT_EQ(o.Path(), "TAllOptions");
  // NormalizePath adds the "Options\" prefix only once, so the second call changes nothing.
  o.NormalizePath();
  o.NormalizePath();
  EXPECT_EQ(o.Path(), "Options\\TAllOptions");
  // Property names come from the class table, in its order.
  EXPECT_EQ(o.PropNames().CommaText(), "Use,Mode,Count,Flags,Name,Lines,Inner");
  TFontLike f;
  f.NormalizePath();
  EXPECT_EQ(f.Path(), "Options\\FontOptions");
}

TEST(PropertySaver, SaveThenLoadRoundTripsEveryKind)
{
  TAllOptions saved;
  saved.FUse = true;
  saved.FMode = mdThird;
  saved.FCount = -12;
  // A set is a bit mask indexed by the enum's ordinal. Here it holds bits 0 and 2, and it is
  // written as the list of set member names.
  saved.FFlags = (1u << flA) | (1u << flC);
  // The ampersand and the quotes must be escaped in the attribute and come back unchanged.
  saved.FName = "Arial & \"Co\"";
  saved.FLines.SetText("one\r\ntwo\r\nthree");
  saved.FInner.FLevel = 42;
  TStringStream text("");
  auto ini = Store(text);
  saved.SaveToIni(*ini);
  std::string written = XmlToText(*ini->Root(), "");
  // Attributes appear in table order, and the element is left open because it has children.
  EXPECT_NE(written.find("<TAllOptions Use=\"True\" Mode=\"mdThird\" Count=\"-12\" Flags=\"flA,flC\" "
                         "Name=\"Arial &amp; &quot;Co&quot;\" >"),
            std::string::npos)
      << written;
  // The nested saver becomes a self-closing child element holding its own properties.
  EXPECT_NE(written.find("<TInnerOptions Level=\"42\" />"), std::string::npos) << written;

  TStringStream again(written);
  auto ini2 = Store(again);
  TAllOptions loaded;
  ASSERT_TRUE(loaded.LoadFromIni(*ini2));
  EXPECT_TRUE(loaded.FUse);
  EXPECT_EQ(loaded.FMode, mdThird);
  EXPECT_EQ(loaded.FCount, -12);
  EXPECT_EQ(loaded.FFlags, saved.FFlags);
  EXPECT_EQ(loaded.FName, saved.FName);
  // The string list reads back with a line break after its last line.
  EXPECT_EQ(loaded.FLines.Text(), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(loaded.FInner.FLevel, 42);
  // A load that finds the element never calls SetDefaults.
  EXPECT_EQ(loaded.FDefaultsCalls, 0);
}

TEST(PropertySaver, EmptyValuesUseMarkers)
{
  TAllOptions saved;
  saved.FName = "";
  saved.FFlags = 0;
  TStringStream text("");
  auto ini = Store(text);
  saved.SaveToIni(*ini);
  ASSERT_TRUE(ini->OpenKey("Options\\TAllOptions", false));
  // An empty string and an empty set are written as markers. A load can then tell them apart from
  // a blank or absent attribute, which would leave the field alone.
  EXPECT_EQ(ini->ReadString("Name", ""), "<#0>");
  EXPECT_EQ(ini->ReadString("Flags", ""), "<empty>");

  TAllOptions loaded;
  loaded.FName = "before";
  loaded.FFlags = 7;
  // Loading the markers clears both fields, overriding "before" and 7.
  ASSERT_TRUE(loaded.LoadFromIni(*ini));
  EXPECT_EQ(loaded.FName, "");
  EXPECT_EQ(loaded.FFlags, 0u);
}

TEST(PropertySaver, AbsentOrEmptyAttributesKeepValues)
{
  // Name is blank and Count is absent, so both keep the object's values; only Mode is read.
  TStringStream text("<Options><TAllOptions Name=\"\" Mode=\"MDSECOND\"/></Options>");
  auto ini = Store(text);
  TAllOptions o;
  o.FName = "kept";
  o.FCount = 9;
  ASSERT_TRUE(o.LoadFromIni(*ini));
  EXPECT_EQ(o.FName, "kept");
  EXPECT_EQ(o.FCount, 9);
  EXPECT_EQ(o.FMode, mdSecond);  // names match without regard to case
}

TEST(PropertySaver, KeyWithoutAttributesChangesNothing)
{
  TStringStream text("<Options><TAllOptions/></Options>");
  auto ini = Store(text);
  TAllOptions o;
  o.FUse = true;
  // An element that exists counts as found even with no attributes, so SetDefaults does not run.
  EXPECT_TRUE(o.LoadFromIni(*ini));
  EXPECT_TRUE(o.FUse);
  EXPECT_EQ(o.FDefaultsCalls, 0);
}

TEST(PropertySaver, MissingKeyRunsSetDefaults)
{
  TStringStream text("<Options/>");
  auto ini = Store(text);
  TAllOptions o;
  o.FUse = true;
  o.FCount = 77;
  // Without the element the load still returns true but runs SetDefaults. That resets FUse and
  // leaves FCount at 77.
  EXPECT_TRUE(o.LoadFromIni(*ini));
  EXPECT_FALSE(o.FUse);
  EXPECT_EQ(o.FCount, 77);
  EXPECT_EQ(o.FDefaultsCalls, 1);
}

struct FailureCase {
  const char* attributes;  // of the TAllOptions element
  // The text expected in LastError.
  const char* message;
};

// A value that does not convert fails the load: properties before it keep their new values,
// those after it are not read, SetDefaults runs and the element leaves the tree.
const FailureCase kFailureCases[] = {
    {R"(Use="True" Mode="NoSuchMode" Count="5")", "Invalid property element: NoSuchMode"},
    {R"(Use="yes")", "Invalid property element: yes"},
    {R"(Use="True" Mode="mdSecond" Count="12a")", "'12a' is not a valid integer value"},
    {R"(Use="True" Flags="flA,flZ")", "Invalid property element: flZ"},
};

TEST(PropertySaver, ConversionFailure)
{
  // FCount is set to 3 beforehand, so the test can see that no case ever stores Count.
  for (const auto& c : kFailureCases) {
    SCOPED_TRACE(c.attributes);
    // The sibling Keep element shows that only the failing element is removed from the tree.
    std::string text = std::string("<Options><TAllOptions ") + c.attributes + "/><Keep/></Options>";
    TStringStream stream(text);
    auto ini = Store(stream);
    TAllOptions o;
    o.FCount = 3;
    o.FMode = mdThird;
    EXPECT_FALSE(o.LoadFromIni(*ini));
    EXPECT_EQ(o.LastError(), c.message);
    EXPECT_EQ(o.FDefaultsCalls, 1);
    EXPECT_FALSE(o.FUse);     // SetDefaults ran after Use was read
    EXPECT_EQ(o.FCount, 3);   // never read
    // Closed marks are left out, so only the element names are compared.
    EXPECT_EQ(DumpTree(*ini->Root(), false), "Root(Options(Keep))");
    // The repaired text is written after what the stream held.
    EXPECT_GT(stream.DataString().size(), text.size());
    // The search starts at the end of the original text, so it looks only at the appended part.
    EXPECT_EQ(stream.DataString().find("TAllOptions", text.size()), std::string::npos);
  }
}

TEST(PropertySaver, ValuesReadBeforeTheFailureStay)
{
  TStringStream text(R"(<Options><TAllOptions Mode="mdSecond" Count="12a"/></Options>)");
  auto ini = Store(text);
  TAllOptions o;
  EXPECT_FALSE(o.LoadFromIni(*ini));
  // Mode comes before Count in the table, so Mode is already stored when Count fails to convert.
  EXPECT_EQ(o.FMode, mdSecond);
}

TEST(PropertySaver, FailedLoadFromAFileLeavesTheFileAlone)
{
  std::string name = std::string(TEST_BINARY_DIR) + "/options-bad.xml";
  const std::string content = "<Options><TAllOptions Mode=\"Nope\"/></Options>";
  {
    std::ofstream out(name, std::ios::binary);
    out << content;
  }
  TAllOptions o;
  EXPECT_TRUE(o.LoadFromFile(name));  // the result of a file load is always true
  EXPECT_EQ(o.LastError(), "Invalid property element: Nope");
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  // A load from a file reports the error only through LastError and leaves the file's bytes
  // unchanged.
  EXPECT_EQ(s.str(), content);
  std::remove(name.c_str());

  TAllOptions missing;
  // A missing file also gives true, and it runs SetDefaults once.
  EXPECT_TRUE(missing.LoadFromFile(name));
  EXPECT_EQ(missing.FDefaultsCalls, 1);
}

TEST(PropertySaver, StringListFromItems)
{
  TStringStream text(
      "<Options><TAllOptions><Lines><Item>a</Item><Item>b</Item><Item>c</Item></Lines></TAllOptions></Options>");
  auto ini = Store(text);
  TAllOptions o;
  ASSERT_TRUE(o.LoadFromIni(*ini));
  EXPECT_EQ(o.FLines.Count(), 3);
  EXPECT_EQ(o.FLines[2], "c");
}

TEST(PropertySaver, AssignCopiesPropertiesByName)
{
  TAllOptions a;
  a.FUse = true;
  a.FName = "n";
  a.FLines.Add("x");
  a.FInner.FLevel = 5;
  TAllOptions b;
  // Assign copies values by property name, including the string list and the nested saver.
  b.Assign(a);
  EXPECT_TRUE(b.FUse);
  EXPECT_EQ(b.FName, "n");
  EXPECT_EQ(b.FLines.Count(), 1);
  EXPECT_EQ(b.FInner.FLevel, 5);
  TFontLike f;
  f.Assign(a);  // no common property: nothing happens
  EXPECT_EQ(f.FFace, "Tahoma");
}

class TListHolder : public TPropertySaver {
public:
  PUBLISHED_CLASS(TListHolder)
  TPropertySaverList FItems;
};

class TInnerList : public TPropertySaverList {
public:
  // The list creates each item it loads through NewItem, so every item loaded here is a
  // TInnerOptions.
  std::unique_ptr<TPropertySaver> NewItem() const override { return std::make_unique<TInnerOptions>(); }
};

const TClassInfo& TListHolder::StaticClassInfo()
{
  static const TClassInfo info =
      TClassInfo("TListHolder", &TPropertySaver::StaticClassInfo()).Object("Items", &TListHolder::FItems);
  return info;
}

TEST(PropertySaver, SaverListRoundTrip)
{
  TStringStream text("");
  auto ini = Store(text);
  TInnerList list;
  for (int level : {3, 4}) {
    auto item = std::make_unique<TInnerOptions>();
    item->FLevel = level;
    list.Add(std::move(item));
  }
  // The list is written under the given key, with one child key per item.
  SaveList(list, *ini, "Options\\Holder.Items");
  TInnerList back;
  LoadList(back, *ini, "Options\\Holder.Items");
  ASSERT_EQ(back.Count(), 2);
  // Items keep their order, so index 1 is the second item saved, with level 4.
  EXPECT_EQ(static_cast<TInnerOptions*>(back.Items(1))->FLevel, 4);

  // A list as a property of a saver goes under "<key>.<property>".
  TListHolder holder;
  holder.FItems.AddNew();
  holder.FItems.AddNew();
  holder.SaveToIni(*ini);
  EXPECT_TRUE(ini->KeyExists("Options\\TListHolder.Items\\Item1"));
  TListHolder loaded;
  ASSERT_TRUE(loaded.LoadFromIni(*ini));
  // Loading rebuilds the same number of items.
  EXPECT_EQ(loaded.FItems.Count(), 2);
}

// Integers of every width the property table takes, and a string that holds line breaks.
class TWideOptions : public TPropertySaver {
public:
  PUBLISHED_CLASS(TWideOptions)
  uint32_t FColor = 0;
  int64_t FBig = 0;
  uint64_t FHuge = 0;
  int8_t FTiny = 0;
  uint16_t FPort = 0;
  int32_t FCount = 0;
  std::string FCaption = "x";
  int FDefaultsCalls = 0;
  void SetDefaults() override
  {
    ++FDefaultsCalls;
    FColor = 7;
    FBig = 7;
    FCaption = "default";
  }
};

const TClassInfo& TWideOptions::StaticClassInfo()
{
  // Each Int entry points at a member of a different width or signedness. Every incoming number is
  // checked against the range of its own member, as the range tests show.
  static const TClassInfo info = TClassInfo("TWideOptions", &TPropertySaver::StaticClassInfo())
                                     .Int("Color", &TWideOptions::FColor)
                                     .Int("Big", &TWideOptions::FBig)
                                     .Int("Huge", &TWideOptions::FHuge)
                                     .Int("Tiny", &TWideOptions::FTiny)
                                     .Int("Port", &TWideOptions::FPort)
                                     .Int("Count", &TWideOptions::FCount)
                                     .Str("Caption", &TWideOptions::FCaption);
  return info;
}

struct WideCase {
  uint32_t color;
  int64_t big;
  uint64_t huge;
  int8_t tiny;
  uint16_t port;
  int32_t count;
  const char* caption;
};

// The first case holds each type's maximum, the second each signed minimum and zeros, and the
// third mixed values including one above INT64_MAX for the unsigned 64-bit field.
const WideCase kWideCases[] = {
    {UINT32_MAX, INT64_MAX, UINT64_MAX, INT8_MAX, UINT16_MAX, INT32_MAX, "line1\r\nline2"},
    {0, INT64_MIN, 0, INT8_MIN, 0, INT32_MIN, "tab\there"},
    {0xFF336699u, -1, uint64_t(INT64_MAX) + 1, -1, 80, -1, "\xC3\xA9t\xC3\xA9 <\"&'>"},
};

std::string TempName(const char* name)
{
  return std::string(TEST_BINARY_DIR) + "/" + name;
}

// Every value saved to a file reads back through LoadFromFile, and an independent XML reader
// reads the same text.
TEST(PropertySaver, EveryIntegerWidthAndMultiLineStringReadBack)
{
  const std::string name = TempName("options-wide.xml");
  for (const WideCase& c : kWideCases) {
    SCOPED_TRACE(c.caption);
    // Removing the file first makes each case save into an empty tree, not over the previous
    // case's text.
    std::remove(name.c_str());
    TWideOptions saved;
    saved.FColor = c.color;
    saved.FBig = c.big;
    saved.FHuge = c.huge;
    saved.FTiny = c.tiny;
    saved.FPort = c.port;
    saved.FCount = c.count;
    saved.FCaption = c.caption;
    {
      // The store lives in its own scope, so it is destroyed after UpdateFile and before the load
      // opens the file.
      TXMLIni ini(name);
      saved.SaveToIni(ini);
      ASSERT_TRUE(ini.UpdateFile());
    }
    TWideOptions loaded;
    EXPECT_TRUE(loaded.LoadFromFile(name));
    EXPECT_EQ(loaded.LastError(), "");
    EXPECT_EQ(loaded.FColor, c.color);
    EXPECT_EQ(loaded.FBig, c.big);
    EXPECT_EQ(loaded.FHuge, c.huge);
    EXPECT_EQ(loaded.FTiny, c.tiny);
    EXPECT_EQ(loaded.FPort, c.port);
    EXPECT_EQ(loaded.FCount, c.count);
    EXPECT_EQ(loaded.FCaption, c.caption);
    // The independent reader runs only when xmllint is installed. It must report the same decimal
    // text and caption that were saved.
    if (HaveXmllint()) {
      bool ok = false;
      EXPECT_EQ(XmllintString(name, "/Options/TWideOptions/@Color", ok), std::to_string(c.color));
      EXPECT_EQ(XmllintString(name, "/Options/TWideOptions/@Huge", ok), std::to_string(c.huge));
      EXPECT_EQ(XmllintString(name, "/Options/TWideOptions/@Big", ok), std::to_string(c.big));
      EXPECT_EQ(XmllintString(name, "/Options/TWideOptions/@Caption", ok), c.caption);
      EXPECT_TRUE(ok);
    }
  }
  std::remove(name.c_str());
}

struct RangeCase {
  const char* attributes;
  const char* message;
};

// A number the property's type cannot hold is refused for that property alone: it keeps its
// value, every other property loads, and the element stays.
const RangeCase kRangeCases[] = {
    {R"(Color="4294967296" Big="5" Caption="c")", "'4294967296' is out of the range of property Color"},
    {R"(Color="-1" Big="5" Caption="c")", "'-1' is out of the range of property Color"},
    {R"(Tiny="128" Big="5" Caption="c")", "'128' is out of the range of property Tiny"},
    {R"(Big="5" Huge="18446744073709551616" Caption="c")",
     "'18446744073709551616' is out of the range of property Huge"},
    {R"(Big="5" Count="2147483648" Caption="c")", "'2147483648' is out of the range of property Count"},
    {R"(Big="5" Port="$10000" Caption="c")", "'$10000' is out of the range of property Port"},
};

TEST(PropertySaver, NumberThatDoesNotFitIsRefusedForThatPropertyAlone)
{
  // '$' marks hexadecimal, so Port's "$10000" is 65536, one above the largest uint16_t value.
  // Every field named in any case is set to 3 first, so a refused value is seen as an unchanged 3.
  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(c.attributes);
    TStringStream stream(std::string("<Options><TWideOptions ") + c.attributes + "/></Options>");
    auto ini = Store(stream);
    TWideOptions o;
    o.FColor = 3;
    o.FTiny = 3;
    o.FHuge = 3;
    o.FCount = 3;
    o.FPort = 3;
    // The load returns false, but unlike a conversion failure it neither stops reading nor runs
    // SetDefaults.
    EXPECT_FALSE(o.LoadFromIni(*ini));
    EXPECT_EQ(o.LastError(), c.message);
    EXPECT_EQ(o.FDefaultsCalls, 0);
    EXPECT_EQ(o.FColor, 3u);
    EXPECT_EQ(o.FTiny, 3);
    EXPECT_EQ(o.FHuge, 3u);
    EXPECT_EQ(o.FCount, 3);
    EXPECT_EQ(o.FPort, 3);
    // Big and Caption, written before and after the refused property, both load.
    EXPECT_EQ(o.FBig, 5);
    EXPECT_EQ(o.FCaption, "c");
    EXPECT_TRUE(ini->KeyExists("Options\\TWideOptions"));
  }
}

TEST(PropertySaver, HexadecimalFillsTheTypesBits)
{
  // Hexadecimal fills the type's bits. $FFFFFFFF gives UINT32_MAX for Color and, read as the
  // signed 32-bit Count, -1. $80 in an int8_t is INT8_MIN. Both the '$' and '0x' prefixes are
  // accepted.
  TStringStream stream(R"(<Options><TWideOptions Color="$FFFFFFFF" Count="$FFFFFFFF" Big="0x7FFFFFFFFFFFFFFF" )"
                       R"(Huge="$FFFFFFFFFFFFFFFF" Tiny="$80"/></Options>)");
  auto ini = Store(stream);
  TWideOptions o;
  EXPECT_TRUE(o.LoadFromIni(*ini)) << o.LastError();
  EXPECT_EQ(o.FColor, UINT32_MAX);
  EXPECT_EQ(o.FCount, -1);  // as earlier versions read it
  EXPECT_EQ(o.FBig, INT64_MAX);
  EXPECT_EQ(o.FHuge, UINT64_MAX);
  EXPECT_EQ(o.FTiny, INT8_MIN);
}

// A file cut off anywhere (a save that an earlier version left unfinished) never makes
// LoadFromFile raise: what the text holds before the cut loads, the rest keeps its defaults, and
// LastError holds the reader's message when the cut fell inside a value.
TEST(PropertySaver, DamagedFileLoadsWhatItHolds)
{
  const std::string name = TempName("options-cut.xml");
  std::remove(name.c_str());
  {
    TWideOptions saved;
    saved.FColor = 1;
    saved.FBig = 2;
    saved.FCaption = "caption";
    TXMLIni ini(name);
    saved.SaveToIni(ini);
    ASSERT_TRUE(ini.UpdateFile());
  }
  std::ifstream in(name, std::ios::binary);
  // The whole saved text is read once, and each prefix of it is then written over the file.
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // Every cut length from 0, an empty file, up to one short of the whole text.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    {
      std::ofstream out(name, std::ios::binary | std::ios::trunc);
      out << whole.substr(0, cut);
    }
    TWideOptions o;
    bool result = false;
    ASSERT_NO_THROW(result = o.LoadFromFile(name)) << "cut at " << cut;
    // Each load must return true, wherever the text was cut.
    EXPECT_TRUE(result);
  }
  // Cut inside the value of Big: Color loads, Big and Caption keep their defaults.
  const size_t big = whole.find("Big=\"");
  ASSERT_NE(big, std::string::npos);
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    // "Big=\"" is 5 characters, so big + 5 ends right after the opening quote, and the value never
    // closes.
    out << whole.substr(0, big + 5);
  }
  TWideOptions o;
  EXPECT_TRUE(o.LoadFromFile(name));
  EXPECT_EQ(o.FColor, 1u);
  // Big and Caption hold SetDefaults' values (7 and "default"), so the reader's error made the
  // load fall back to defaults.
  EXPECT_EQ(o.FBig, 7);
  EXPECT_EQ(o.FCaption, "default");
  EXPECT_EQ(o.LastError(), "XML line 4: the value of attribute \"Big\" has no closing quote");
  std::remove(name.c_str());
}

}  // namespace
