/*
 * Checks the field and index definition lists and the database error helper. Field definitions get
 * FieldNo from their position, starting at 1, and name lookups ignore case. A copy made with
 * Assign keeps its entries after the source is cleared. An index matches a requested field list
 * when that list is a leading part of the index's own fields.
 */
#include <gtest/gtest.h>

#include "platform/db/DbError.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Component.h"

namespace {

TEST(FieldDefs, NumberedInOrderAndFoundWithoutCase)
{
  TFieldDefs defs;
  defs.Add("Id", ftAutoInc);
  defs.Add("Comment", ftString, 30, true);
  EXPECT_EQ(defs[1].FieldNo, 2);
  EXPECT_EQ(defs.IndexOf("COMMENT"), 1);
  EXPECT_EQ(defs.IndexOf("Comments"), -1);
  EXPECT_TRUE(defs.Find("comment").Required);
  EXPECT_THROW(defs.Find("x"), EDatabaseError);
  EXPECT_THROW(defs.Items(2), EListError);
  TFieldDefs copy;
  copy.Assign(defs);
  defs.Clear();
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy[1].Size, 30);
}

TEST(IndexDefs, FieldsMatchByLeadingNames)
{
  TIndexDefs defs;
  defs.Add("@ID", "ID", {ixPrimary, ixUnique});
  defs.Add("ixAB", "A;B", {});
  defs.Add("ixABci", "a; b;C", {ixCaseInsensitive});
  // "a" matches ixAB because ixAB's first field is A. With the second argument true, "A;B" returns
  // ixABci, the only index carrying ixCaseInsensitive. "A;B;C" needs all three of ixABci's fields.
  // "B" leads no index, so it finds nothing.
  EXPECT_EQ(defs.FindIndexForFields("a")->Name, "ixAB");
  EXPECT_EQ(defs.FindIndexForFields("A;b")->Name, "ixAB");
  EXPECT_EQ(defs.FindIndexForFields("A;B", true)->Name, "ixABci");
  EXPECT_EQ(defs.FindIndexForFields("A;B;C")->Name, "ixABci");
  EXPECT_EQ(defs.FindIndexForFields("B"), nullptr);
  EXPECT_EQ(defs.FindIndexForFields(""), nullptr);
  try {
    defs.GetIndexForFields("B");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "No index for fields 'B'");
  }
  EXPECT_TRUE(defs.Find("@id").Options.Contains(ixUnique));
  EXPECT_FALSE(defs.Find("@id").Options.Contains(ixDescending));
}

TEST(DatabaseError, PrefixesANamedComponent)
{
  TComponent named;
  named.SetName("Table1");
  TComponent unnamed;
  struct Case {
    const TComponent* component;
    const char* message;
  } cases[] = {{&named, "Table1: boom"}, {&unnamed, "boom"}, {nullptr, "boom"}};
  for (const auto& c : cases) {
    try {
      // A named component puts its name and a colon before the text. An unnamed or null component
      // leaves the text as given.
      DatabaseError("boom", c.component);
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
