/*
 * Checks the published-property tables: ancestors' properties come first, each name appears once,
 * and text is converted to and from bool, enumeration, set, integer, string and object properties.
 * TBase and TDerived build their tables once, as function-local statics, each chaining to its
 * ancestor's table; TDerived redeclares "Size" through accessors. Refused text raises
 * EConvertError with a fixed message.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/runtime/StringList.h"
#include "platform/runtime/TypInfo.h"

namespace {

enum class TShade : uint8_t { shLight, shDark };

const TEnumInfo& ShadeInfo()
{
  // The enumeration's names are given as one space-separated string, in value order.
  static const TEnumInfo info("TShade", "shLight shDark");
  return info;
}

class TBase : public TPersistent {
public:
  PUBLISHED_CLASS(TBase)
  bool FOn = false;
  int32_t FSize = 0;
};

const TClassInfo& TBase::StaticClassInfo()
{
  // The ancestor's table is taken from a temporary TPersistent, so TBase's properties follow
  // whatever that class publishes.
  static const TClassInfo info =
      TClassInfo("TBase", &TPersistent().ClassInfo()).Bool("On", &TBase::FOn).Int("Size", &TBase::FSize);
  return info;
}

class TDerived : public TBase {
public:
  PUBLISHED_CLASS(TDerived)
  TShade FShade = TShade::shLight;
  uint64_t FMembers = 0;
  std::string FTitle;
  std::unique_ptr<TStringList> FList = std::make_unique<TStringList>();
  int16_t FSmall = 0;
  int FSetterCalls = 0;
};

const TClassInfo& TDerived::StaticClassInfo()
{
  static const TClassInfo info =
      TClassInfo("TDerived", &TBase::StaticClassInfo())
          .Enum("Shade", ShadeInfo(), &TDerived::FShade)
          .Set("Members", ShadeInfo(), &TDerived::FMembers)
          .Str("Title", &TDerived::FTitle)
          .Object("List", &TDerived::FList)
          .OrdinalAccessors<TDerived>(
              "Size", TTypeKind::tkInteger, nullptr, [](const TDerived& d) { return d.FSize; },
              [](TDerived& d, int64_t v) {
                ++d.FSetterCalls;
                d.FSize = static_cast<int32_t>(v);
              });
  return info;
}

TEST(TypInfo, TableKeepsAncestorsFirstAndEachNameOnce)
{
  TDerived d;
  const TClassInfo& info = d.ClassInfo();
  EXPECT_EQ(d.ClassName(), "TDerived");
  // TBase's two properties plus TDerived's four give 6; the redeclared "Size" does not add a
  // seventh.
  ASSERT_EQ(info.PropCount(), 6);
  const char* names[] = {"On", "Size", "Shade", "Members", "Title", "List"};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(info.Prop(i).Name(), names[i]);
  EXPECT_TRUE(info.InheritsFrom(TBase::StaticClassInfo()));
  EXPECT_FALSE(TBase::StaticClassInfo().InheritsFrom(info));
  // The redeclared "Size" keeps its place and takes the new accessors.
  info.FindProp("size")->SetAsText(d, "7");
  EXPECT_EQ(d.FSize, 7);
  EXPECT_EQ(d.FSetterCalls, 1);
  EXPECT_EQ(info.FindProp("List")->GetObject(d), d.FList.get());
  EXPECT_EQ(info.FindProp("nope"), nullptr);
}

struct TextCase {
  const char* prop;
  const char* in;
  const char* out;  // nullptr: the text is refused
  const char* message;
};

TEST(TypInfo, GetAndSetAsText)
{
  // Bool and enumeration names match regardless of case but are written back in their declared
  // form; set members are listed in enumeration order, brackets are optional, and empty text gives
  // the empty set.
  const TextCase cases[] = {
      {"On", "True", "True", nullptr},
      {"On", "false", "False", nullptr},
      {"On", "yes", nullptr, "Invalid property element: yes"},
      {"On", "1", nullptr, "Invalid property element: 1"},
      {"Shade", "SHDARK", "shDark", nullptr},
      {"Shade", "shNone", nullptr, "Invalid property element: shNone"},
      {"Size", "$10", "16", nullptr},
      {"Size", " -3 ", "-3", nullptr},
      {"Size", "3.5", nullptr, "'3.5' is not a valid integer value"},
      {"Members", "shDark, shLight", "shLight,shDark", nullptr},
      {"Members", "[shDark]", "shDark", nullptr},
      {"Members", "", "", nullptr},
      {"Members", "shDark,bogus", nullptr, "Invalid property element: bogus"},
      {"Title", "any text", "any text", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prop) + " <- " + c.in);
    TDerived d;
    const TPropInfo* p = d.ClassInfo().FindProp(c.prop);
    ASSERT_NE(p, nullptr);
    if (c.out) {
      p->SetAsText(d, c.in);
      EXPECT_EQ(p->GetAsText(d), c.out);
    } else {
      try {
        p->SetAsText(d, c.in);
        FAIL() << "accepted";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
}

TEST(TypInfo, LongEnumerationsAreOneText)
{
  std::string names;
  for (int i = 0; i < 189; ++i)
    names += "ett" + std::to_string(i) + (i % 7 == 0 ? ",\n  " : ", ");
  TEnumInfo info("TLong", names);
  EXPECT_EQ(info.Count(), 189);
  EXPECT_EQ(info.ValueOf("ETT188"), 188);
  EXPECT_EQ(info.Name(100), "ett100");
  EXPECT_EQ(info.Name(189), "189");  // outside the table: the number itself
  EXPECT_EQ(info.ValueOf("missing"), -1);
}

TEST(TypInfo, AssignBetweenUnrelatedClassesRaises)
{
  TBase b;
  TStringList list;
  // Assign refuses a source whose class it cannot copy from.
  EXPECT_THROW(b.Assign(list), EConvertError);
}

}  // namespace
