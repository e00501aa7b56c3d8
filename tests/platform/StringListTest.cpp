/*
 * Checks the string list's name=value lookups, index errors, reordering, line splitting and comma
 * text against expected strings; names and plain lookups ignore case.
 */
#include <gtest/gtest.h>

#include "platform/runtime/StringList.h"

namespace {

TEST(StringList, NameValueRules)
{
  TStringList list;
  list.Add("Key=one");
  list.Add("bare");
  list.Add("key=two");  // duplicates are allowed
  list.Add("a=b=c");
  EXPECT_EQ(list.IndexOfName("KEY"), 0);
  EXPECT_EQ(list.Values("key"), "one");  // the first match wins
  EXPECT_EQ(list.Values("a"), "b=c");    // split at the first "="
  EXPECT_EQ(list.Names(1), "");          // a line without "=" has no name
  EXPECT_EQ(list.IndexOfName("bare"), -1);
  EXPECT_EQ(list.IndexOf("BARE"), 1);
  EXPECT_EQ(list.ValueFromIndex(3), "b=c");
  list.SetValue("KEY", "three");          // replaces the first line, with the name as given
  EXPECT_EQ(list[0], "KEY=three");
  list.SetValue("key", "");               // an empty value removes the line
  EXPECT_EQ(list.Values("key"), "two");
  list.SetValue("new", "v");
  EXPECT_EQ(list[list.Count() - 1], "new=v");
  // After the replace, the removal and the add, the list holds bare, key=two, a=b=c, new=v; an
  // empty value for a missing name adds nothing, so the count stays 4.
  list.SetValue("absent", "");
  EXPECT_EQ(list.Count(), 4);
}

TEST(StringList, IndexErrors)
{
  TStringList list{"a", "b"};
  try {
    list.Strings(2);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (2)");
  }
  EXPECT_THROW(list.Delete(-1), EListError);
  // An index equal to Count is accepted, as the next Insert at 2 shows, but 3 on a two-item list
  // raises.
  EXPECT_THROW(list.Insert(3, "x"), EListError);
  list.Insert(2, "c");
  list.Move(0, 2);
  EXPECT_EQ(list.CommaText(), "b,c,a");
  list.Exchange(0, 2);
  EXPECT_EQ(list.CommaText(), "a,c,b");
  list.Sort();
  EXPECT_EQ(list.CommaText(), "a,b,c");
  list.AddStrings(list);
  EXPECT_EQ(list.Count(), 6);
}

struct TextCase {
  const char* text;
  int count;
  const char* last;
};

TEST(StringList, TextSplitsAtEveryLineBreak)
{
  // A lone \r or \n each ends a line and only the pair \r\n counts as one break, so "a\n\rb" gives
  // three lines, while a final break adds no empty line.
  const TextCase cases[] = {
      {"", 0, ""},         {"a", 1, "a"},           {"a\r\n", 1, "a"},   {"a\r\nb", 2, "b"},
      {"a\nb\rc", 3, "c"}, {"a\r\n\r\n", 2, ""},    {"\n", 1, ""},       {"a\n\rb", 3, "b"},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(list.Count(), c.count) << c.text;
    if (c.count > 0) {
      EXPECT_EQ(list[c.count - 1], c.last) << c.text;
    }
  }
  TStringList list{"x", "", "y"};
  EXPECT_EQ(list.Text(), "x\r\n\r\ny\r\n");
}

TEST(StringList, CommaTextRoundTrip)
{
  TStringList list{"plain", "with space", "q\"uote", "", "a,b"};
  EXPECT_EQ(list.CommaText(), "plain,\"with space\",\"q\"\"uote\",\"\",\"a,b\"");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(back, list);
  // Unquoted spaces separate items just as commas do, and the trailing comma yields an empty last
  // item.
  back.SetCommaText("a b, c,");
  EXPECT_EQ(back.Lines(), (std::vector<std::string>{"a", "b", "c", ""}));
}

}  // namespace
