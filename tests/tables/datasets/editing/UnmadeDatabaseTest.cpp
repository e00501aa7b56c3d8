// A database file that a crash left empty while it was being made: the usual "build the table,
// open it" goes on as with no file at all, instead of "corrupted header" for ever.
#include "EditingFixture.h"

#include <fstream>

TEST_F(EditingTest, AnEmptyDatabaseFileLeftByACrashIsMadeAnew)
{
  const std::string file = (Dir / "left-empty.db").string();
  std::ofstream(file, std::ios::binary).flush();
  ASSERT_TRUE(fs::exists(file));
  auto t = std::make_unique<TDbTable>();
  t->SetDatabaseFileName(file);
  t->SetTableName("Fresh");
  t->FieldDefs().Add("A", ftInteger);
  t->BuildTable();
  t->Open();
  t->Insert();
  t->FieldByName("A").SetAsInteger(5);
  t->Post();
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("A").AsInteger(), 5);
  t->Close();
}
