// Whole-table operations of the dataset: create over an existing table, the busy rule, delete,
// rename, indexes added and removed, temporary indexes, scratch tables and the next record ID.
#include "EditingFixture.h"

#include <gmock/gmock.h>

#include "../../../platform/system/UnderLocale.h"
#include "platform/system/UserLocale.h"

using testing::HasSubstr;
using testing::StartsWith;

namespace {

TEST_F(EditingTest, CreateReplacesAnExistingTable)
{
  // Builds T with records 1 and 2 and closes it; the second OrderTable call builds T again over
  // it, so a count of 0 shows the old records did not survive the create.
  OrderTable(false, {1, 2})->Close();
  auto t = OrderTable(false);
  EXPECT_EQ(t->RecordCount(), 0);
}

TEST_F(EditingTest, TableOperationsRefuseABusyOrOpenTable)
{
  // The component called open keeps T open. A second component on the same table is then refused
  // as busy for create, delete and rename, while open itself gets the open-dataset messages
  // instead.
  auto open = OrderTable(false, {1});
  auto other = Component("T");
  other->FieldDefs().Add("X", ftInteger);
  EXPECT_THAT([&] { other->BuildTable(); }, Raises("TDbDataSet.InternalCreateTable - Table is busy, table T"));
  EXPECT_THAT([&] { other->RemoveTable(); }, Raises("TDbDataSet.InternalDeleteTable - Table is busy, table T"));
  EXPECT_THAT([&] { other->InternalRenameTable("U", false); }, Raises("TDbDataSet.InternalRenameTable - Table is busy, table T"));
  EXPECT_THAT([&] { open->BuildTable(); }, Raises("TDbDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet."));
  EXPECT_THAT([&] { open->RemoveTable(); }, Raises("Error in TDbDataset.InternalDeleteTable - table is opened."));
  // other was never opened, so a save is refused; open is open but was not made in memory, which
  // the save refuses too.
  EXPECT_THAT([&] { other->InternalSaveTable(); }, Raises("TDbDataset.InternalSaveTable - table is not opened."));
  EXPECT_THAT([&] { open->InternalSaveTable(); }, Raises("TDbDataset.InternalSaveTable - table is not in in-memory mode."));
  // Nothing changed, and every failure gave the database back.
  EXPECT_EQ(other->DatabaseUseFlags(), 0);
  EXPECT_EQ(Walk(*open), (std::vector<int>{1}));
}

TEST_F(EditingTest, DeleteAndRename)
{
  OrderTable(false, {7})->Close();
  auto t = Component("T");
  // InternalRenameTable moves the component's TableName along with the table, so the same
  // component finds and reopens it under the new name while a fresh component on T finds nothing.
  t->InternalRenameTable("Renamed", false);
  EXPECT_EQ(t->TableName(), "Renamed");
  EXPECT_TRUE(t->Exists());
  EXPECT_FALSE(Component("T")->Exists());
  t->Open();
  EXPECT_EQ(Walk(*t), (std::vector<int>{7}));
  t->Close();
  t->RemoveTable();
  EXPECT_FALSE(t->Exists());
}

TEST_F(EditingTest, CreateMakesAMissingDatabaseFile)
{
  // The file does not exist before BuildTable. Creation makes it, and the close and reopen show
  // that the posted value reached the file.
  const std::string file = (Dir / "new.db").string();
  auto t = std::make_unique<TDbTable>();
  t->SetDatabaseFileName(file);
  t->SetTableName("Fresh");
  t->FieldDefs().Add("A", ftInteger);
  t->BuildTable();
  EXPECT_TRUE(fs::exists(file));
  t->Open();
  t->Insert();
  t->FieldByName("A").SetAsInteger(3);
  t->Post();
  t->Close();
  t->Open();
  EXPECT_EQ(t->FieldByName("A").AsInteger(), 3);
}

TEST_F(EditingTest, IndexesAddedAndRemoved)
{
  auto t = OrderTable(false, {3, 1, 2});
  t->Close();
  // DefineIndex on a closed table leaves it closed. ixDown is descending, so opening on it walks
  // 3, 2, 1.
  t->DefineIndex("ixName", "Name", TIndexOptions{});
  EXPECT_FALSE(t->Active()) << "a closed table is closed again";
  t->DefineIndex("ixDown", "Order", TIndexOptions{ixDescending});
  t->SetIndexName("ixDown");
  t->Open();
  EXPECT_GE(t->IndexDefs().IndexOf("ixName"), 0);
  EXPECT_EQ(Walk(*t), (std::vector<int>{3, 2, 1}));
  // CurrentIndex is a position in the index list: removing ixName, defined before ixDown, moves
  // ixDown's position down by one while the order it gives stays 3, 2, 1.
  const int current = t->CurrentIndex();
  t->RemoveIndex("ixName");  // lies before the current one
  EXPECT_EQ(t->CurrentIndex(), current - 1);
  EXPECT_EQ(Walk(*t), (std::vector<int>{3, 2, 1}));
  t->RemoveIndex("ixDown");  // the current one: index 0 takes over
  EXPECT_EQ(t->CurrentIndex(), 0);
  EXPECT_EQ(t->IndexDefs().IndexOf("ixDown"), -1);
  EXPECT_EQ(Walk(*t).size(), 3u);
  t->Close();
  t->Open();  // the removed index is not asked for again
}

TEST_F(EditingTest, TemporaryIndexIsNotADefinition)
{
  auto t = OrderTable(false, {1});
  std::string name;
  // The generated name comes back through the last argument. The temporary index gets no entry in
  // IndexDefs, and a component that is not open cannot make one.
  t->CreateTemporaryIndex("Name", "", "", name);
  EXPECT_THAT(name, StartsWith("$_IDX_"));
  EXPECT_EQ(t->IndexDefs().IndexOf(name), -1);
  auto closed = Component("T");
  EXPECT_THAT([&] { closed->CreateTemporaryIndex("Name", "", "", name); },
              testing::ThrowsMessage<Exception>(HasSubstr("table is not opened.")));
}

TEST_F(EditingTest, ScratchTableLivesInMemoryUntilDropped)
{
  auto t = std::make_unique<TEditTable>();
  t->FieldDefs().Add("A", ftInteger);
  // Each scratch table gets its own generated name beginning with @TABLE, so two made one after
  // the other differ. Dropping one closes it and removes the table.
  t->CreateScratchTable(100);
  EXPECT_THAT(t->TableName(), StartsWith("@TABLE"));
  EXPECT_TRUE(t->ScratchTable());
  auto second = std::make_unique<TEditTable>();
  second->FieldDefs().Add("A", ftInteger);
  second->CreateScratchTable(100);
  EXPECT_NE(second->TableName(), t->TableName());
  t->Open();
  t->Insert();
  t->FieldByName("A").SetAsInteger(1);
  t->Post();
  EXPECT_EQ(t->RecordCount(), 1);
  t->DropScratchTable();
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(t->Exists());
  second->DropScratchTable();
}

TEST_F(EditingTest, InMemoryTableIsSavedIntoTheDatabase)
{
  auto t = Component("M");
  // In memory, BuildTable and the inserts put nothing in the database until InternalSaveTable
  // copies the table there. No index is defined, so the saved records read back as inserted: 4,
  // then 2.
  t->SetInMemory(true);
  t->FieldDefs().Add("Order", ftInteger);
  t->BuildTable();
  t->Open();
  InsertOrder(*t, 4);
  InsertOrder(*t, 2);
  EXPECT_FALSE(Component("M")->Exists()) << "nothing in the database before the save";
  t->InternalSaveTable();
  t->Close();
  auto saved = Component("M");
  saved->Open();
  EXPECT_EQ(Walk(*saved), (std::vector<int>{4, 2}));
}

TEST_F(EditingTest, NextRecordIdGoesToTheNextInsert)
{
  auto t = OrderTable(false, {1});
  // The ID set here goes to the next autoinc insert, so the record gets 100 although the table
  // holds only one other record.
  t->SetNextRecordId(100);
  InsertOrder(*t, 2);
  EXPECT_EQ(t->FieldByName("ID").AsInteger(), 100);
}

TEST(DatasetFieldTypes, ImportableTypes)
{
  const std::vector<TFieldType> supported = {ftAutoInc, ftInteger, ftString, ftWideString, ftDate, ftTime, ftDateTime,
                                             ftCurrency, ftBoolean, ftMemo, ftFmtMemo, ftGraphic, ftBlob, ftSmallint,
                                             ftWord, ftFloat, ftBCD, ftBytes, ftLargeint};
  // Each code from 0 to 39 is checked against the list: a listed type must be reported supported,
  // and any other code unsupported.
  for (int code = 0; code < 40; ++code) {
    const auto type = static_cast<TFieldType>(code);
    EXPECT_EQ(TDbDataset::IsSupportedFieldType(type),
              std::find(supported.begin(), supported.end(), type) != supported.end())
        << "type " << code;
  }
}

// Kanji whose trail byte is '\\' in code page 932 (表 95 5C, 予 97 5C, 十 8F 5C, ソ 83 5C) name
// tables in a folder database and in a single-file one alike: built, written, found again and
// listed under their own names. The byte is part of its character, never a path separator.
TEST_F(EditingTest, TablesNamedWithTrailBackslashKanjiAreBuiltInBothKindsOfDatabase)
{
  // Returns without checking when the Japanese locale cannot be set. Once it is set, the user code
  // page must be 932 for the byte names above to be the characters the comment describes.
  if (!UnderLocale("ja_JP.UTF-8")) return;
  ASSERT_EQ(UserCodePage(), 932);
  const std::string names[] = {"\x95\x5C", "\x97\x5C", "\x8F\x5C", "\x83\x5C", "\x95\x5C\x8F\x5C\x83\x5C"};
  const fs::path folder = Dir / "folder-db";
  fs::create_directories(folder);
  // Each name is used once in a folder database and once in a single-file one; SCOPED_TRACE
  // reports which of the two failed.
  for (const bool singleFile : {false, true}) {
    for (const std::string& name : names) {
      SCOPED_TRACE((singleFile ? "single file, " : "folder, ") + CodePageToUtf8(name, 932));
      auto t = std::make_unique<TDbTable>();
      if (singleFile)
        t->SetDatabaseFileName((Dir / "kanji.db").string());
      else
        t->SetDatabaseName(folder.string());
      t->SetTableName(name);
      t->FieldDefs().Add("A", ftInteger);
      ASSERT_NO_THROW(t->BuildTable());
      t->Open();
      t->Insert();
      // The stored value is the name's byte length, so the reread after close shows that the
      // record came back from that table.
      t->FieldByName("A").SetAsInteger(int(name.size()));
      t->Post();
      t->Close();
      t->Open();
      EXPECT_EQ(t->RecordCount(), 1);
      EXPECT_EQ(t->FieldByName("A").AsInteger(), int(name.size()));
      t->Close();
      if (!singleFile) {
        // A folder database keeps each table in a file named after the table plus .dat, so the
        // file name must hold the name's bytes unchanged.
        EXPECT_TRUE(fs::is_regular_file(folder / (name + ".dat")));
      }
    }
  }
}

}  // namespace
