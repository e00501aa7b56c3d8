// Locate and Lookup with UTF-16 keys: a wide field is searched with the key as given, never
// through the user's 8-bit code page, so a key the code page cannot hold neither misses its own
// record nor lands on a record that holds its '?' stand-ins.
#include "SearchFixture.h"

#include <gmock/gmock.h>

namespace {

class WideKeyTest : public SearchTest {
protected:
  // "Words": Name (8-bit) and the same text in W (wide, indexed) and WU (wide, no index),
  // written through the dataset and read again after a reopen.
  TDbTable& Words()
  {
    auto t = std::make_unique<TDbTable>();
    t->SetDatabaseName("_DATA");
    t->SetTableName("Words");
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("Name", ftString, 10);
    t->FieldDefs().Add("W", ftWideString, 20);
    t->FieldDefs().Add("WU", ftWideString, 20);
    t->IndexDefs().Add("ixW", "W", TIndexOptions{});
    t->BuildTable();
    t->Open();
    const std::pair<const char*, std::u16string> rows[] = {
        {"marks", u"??"},
        {"omega", u"\u03a9\u03bc\u03ad\u03b3\u03b1"},  // Ωμέγα
        {"joerg", u"J\u00f6rg"},
        {"nihongo", u"\u65e5\u672c\u8a9e"},  // 日本語
    };
    for (const auto& [name, word] : rows) {
      t->Insert();
      t->FieldByName("Name").SetAsString(name == std::string("marks") ? "??" : name);
      t->FieldByName("W").SetAsWideString(word);
      t->FieldByName("WU").SetAsWideString(word);
      t->Post();
    }
    t->Close();
    t->Open();
    Tables.push_back(std::move(t));
    return *Tables.back();
  }
};

TEST_F(WideKeyTest, LocateAndLookupCompareTheKeyAsGiven)
{
  TDbTable& t = Words();
  struct Case {
    const char* what;
    std::u16string key;
    TLocateOptions options;
    int id;  // 0: not found
  } cases[] = {
      {"characters outside the code page", u"\u65e5\u672c", {}, 0},
      {"its own record", u"\u65e5\u672c\u8a9e", {}, 4},
      {"a prefix of it", u"\u65e5\u672c", {loPartialKey}, 4},
      {"Greek", u"\u03a9\u03bc\u03ad\u03b3\u03b1", {}, 2},
      {"Greek in other case", u"\u03c9\u03bc\u03ad\u03b3\u03b1", {loCaseInsensitive}, 2},
      {"Latin-1", u"J\u00f6rg", {}, 3},
      {"real question marks", u"??", {}, 1},
  };
  for (const char* field : {"W", "WU"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(field) + ": " + c.what);
      t.First();
      EXPECT_EQ(t.Locate(field, {TVariant(c.key)}, c.options), c.id != 0);
      if (c.id != 0) {
        EXPECT_EQ(CurrentId(t), c.id);
      }
      // Lookup matches whole values with case.
      const TVariant found = t.Lookup(field, {TVariant(c.key)}, "ID");
      if (c.id == 0) {
        EXPECT_TRUE(found.IsNull());
      } else if (c.options.Bits() == 0) {
        EXPECT_TRUE(found == TVariant(int32_t{c.id}));
      }
    }
  }
}

TEST_F(WideKeyTest, AWideKeyTheCodePageCannotHoldFindsNothingInAn8BitField)
{
  TDbTable& t = Words();
  EXPECT_FALSE(t.Locate("Name", {TVariant(u"\u65e5\u672c")}, {})) << "not the record holding \"??\"";
  EXPECT_TRUE(t.Lookup("Name", {TVariant(u"\u65e5\u672c")}, "ID").IsNull());
  ASSERT_TRUE(t.Locate("Name", {TVariant(u"??")}, {}));
  EXPECT_EQ(CurrentId(t), 1);
  ASSERT_TRUE(t.Locate("Name", {TVariant(u"omega")}, {}));
  EXPECT_EQ(CurrentId(t), 2);
}

}  // namespace
