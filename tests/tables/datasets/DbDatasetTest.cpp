// Opening a table through the dataset, its definitions, index selection and failures.
#include "DatasetFixture.h"

#include <algorithm>

#include "platform/db/DbError.h"
#include "storage/base/EngineException.h"
#include "tables/writes/TableBuilder.h"

namespace {

// The engine's process-wide state ends with the test program, as it ends with the show.
class EngineEnvironment : public testing::Environment {
public:
  void TearDown() override { DoneDbEngine(); }
};
const auto* const kEngineEnvironment = testing::AddGlobalTestEnvironment(new EngineEnvironment);

// Field numbers of the "Data" table below.
enum { fOrder, fComment, fScore };

class DataTable : public DatasetTest {
protected:
  // "Data": Order (Integer), Comment (String 20), Score (Float); index "ixOrder" on Order.
  // Physical order is scrambled so that index order differs from it.
  void MakeData(int n)
  {
    TFieldDefs fields;
    fields.Add("Order", ftInteger);
    fields.Add("Comment", ftString, 20);
    fields.Add("Score", ftFloat);
    TIndexDefs indexes;
    indexes.Add("ixOrder", "Order", {});
    // ixComment is case-insensitive and is the only index on Comment, so a case-sensitive lookup
    // by field list finds no index for Comment.
    indexes.Add("ixComment", "Comment", {ixCaseInsensitive});
    MakeTable("Data", fields, indexes, n, [n](TRecordImage& r, int i) {
      // Here i counts from 1. For n = 12, rows 1, 2 and 3 get Order 8, 3 and 10, and row 12 gets
      // Order 1. Score is always Order / 2.
      const int order = (i * 7) % n + 1;  // a permutation of 1..n when n is not a multiple of 7
      r.Set<int32_t>(fOrder, order).Text(fComment, Tagged("c", order)).Set<double>(fScore, order / 2.0);
    });
  }
};

TEST_F(DataTable, WalksTheIndexFrontToBack)
{
  MakeData(12);
  auto t = NewTable("Data", "ixOrder");
  t->Open();
  ASSERT_TRUE(t->Active());
  // Opening on ixOrder puts the cursor on the lowest key, Order 1, even though that record is
  // physically row 12. RecNo counts positions in index order, not physical rows.
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 1);
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_TRUE(t->Bof());
  for (int order = 2; order <= 12; ++order) {
    t->Next();
    EXPECT_EQ(t->FieldByName("Order").AsInteger(), order);
    EXPECT_EQ(t->RecNo(), order);
    EXPECT_EQ(t->FieldByName("Comment").AsString(), Tagged("c", order));
    EXPECT_FALSE(t->Eof());
  }
  // Moving Next from the last record sets Eof but leaves the buffer on Order 12. Prior then clears
  // Eof and steps back one position.
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 12);
  t->Prior();
  EXPECT_FALSE(t->Eof());
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 11);
  EXPECT_EQ(t->RecNo(), 11);
  t->Last();
  EXPECT_EQ(t->RecNo(), 12);
  EXPECT_EQ(t->RecordCount(), 12);
  // The value is a 1-based position in index order, so 5 reaches Order 5, which is physically row
  // 4.
  t->SetRecNoValue(5);
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 5);
  t->Close();
  EXPECT_FALSE(t->Active());
  // A closed dataset keeps no link to its database.
  EXPECT_EQ(t->Database(), nullptr);
}

TEST_F(DataTable, IndexNameIgnoresCaseAndIndexFieldNamesFindsAnIndex)
{
  MakeData(5);
  // The index name matches regardless of case, and the data manager reports the stored spelling.
  auto t = NewTable("Data", "IXORDER");
  t->Open();
  EXPECT_EQ(t->DataManager()->IndexHeader(t->CurrentIndex()).Name, "ixOrder");
  // Setting field names clears IndexName. The index is then chosen by its fields, and "order"
  // still matches the Order field.
  t->SetIndexFieldNames("order");
  EXPECT_EQ(t->IndexName(), "");
  EXPECT_EQ(t->DataManager()->IndexHeader(t->CurrentIndex()).Name, "ixOrder");
  // Comment is a string key and its only index ignores case: a field list asks for a
  // case-sensitive one, so none fits. Score has no index at all.
  for (const char* fields : {"Comment", "Score"}) {
    try {
      t->SetIndexFieldNames(fields);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("Index for fields \"") + fields + "\" does not exist.");
    }
  }
  // Setting IndexName clears IndexFieldNames, so at most one of the two is ever set.
  t->SetIndexName("ixOrder");
  EXPECT_EQ(t->IndexFieldNames(), "");
  // Last reaching Order 5 shows that ixOrder is the current index again.
  t->Last();
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 5);
}

TEST_F(DataTable, OpenFailuresLeaveTheDatasetClosedAndDetached)
{
  MakeData(3);
  struct Case {
    const char* table;
    const char* index;
    const char* message;
  } cases[] = {
      {"Missing", "", "TDbDataset.OpenTable - table \"Missing\" does not exist."},
      {"Data", "ixNope", "TDbDataSet.InternalOpen - Invalid index name 'ixNope'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // The second argument is the index name. The missing table fails before any index is looked
    // at, while "ixNope" fails after the table is found.
    auto t = NewTable(c.table, c.index);
    try {
      t->Open();
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // After a failed open, the checks below require that the dataset holds no database, no use
    // flags and no data manager.
    EXPECT_FALSE(t->Active());
    EXPECT_FALSE(t->TableOpen());
    EXPECT_EQ(t->Database(), nullptr);
    EXPECT_EQ(t->DatabaseUseFlags(), 0);
    EXPECT_EQ(t->DataManager(), nullptr);
  }
  // And the table still opens afterwards.
  auto t = NewTable("Data", "ixOrder");
  // A fresh dataset opens the same table afterwards and sees all 3 rows.
  t->Open();
  EXPECT_EQ(t->RecordCount(), 3);
}

// Damaged or locked tables: the message of the engine's result, and nothing left attached.
TEST_F(DatasetTest, EncryptedAndDamagedTablesFailToOpen)
{
  TFieldDefs fields;
  fields.Add("Name", ftString, 10);
  fields.Add("Notes", ftMemo);
  {
    // The builder lives in its own scope, so it is closed before any dataset opens Locked.
    TTableBuilderOptions options;
    options.Encrypted = true;
    options.Password = "secret";
    TTableBuilder locked(*Manager(), "Locked", fields, TIndexDefs(), options);
    locked.SetString("Name", "hidden");
    locked.SetBlob("Notes", std::string("enciphered notes"));
    locked.Post();
    locked.Close();
  }
  // Damaged starts as an ordinary table, and its .bif file is overwritten just below.
  MakeTable("Damaged", fields, TIndexDefs(), 2, [](TRecordImage& r, int) { r.Text(0, "x"); });
  PAbstractFile bif = Manager()->OpenFile("Damaged.bif", fsmDefault, false, false, false);
  const std::vector<uint8_t> junk(64, 0xA5);
  bif->Seek(0, 0);
  // The first 64 bytes get a fixed pattern, and the write must report all 64 bytes as written.
  ASSERT_EQ(bif->Write(junk.data(), static_cast<int32_t>(junk.size())), 64);
  Manager()->CloseFile(bif);

  struct Case {
    const char* table;
    const char* password;
    const char* message;
  } cases[] = {
      {"Locked", "", "TDbDataset.OpenTable - invalid password."},
      {"Locked", "wrong", "TDbDataset.OpenTable - invalid password."},
      {"Damaged", "", "TDbDataset.OpenTable - table \"Damaged\" has a corrupted blob headers."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto t = NewTable(c.table);
    // An empty password and a wrong one must both give the same message.
    t->SetPassword(c.password);
    try {
      t->Open();
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(t->Database(), nullptr);
    EXPECT_EQ(t->DataManager(), nullptr);
  }
  // With the password used when building, the row and its memo read back in plain text.
  auto t = NewTable("Locked");
  t->SetPassword("secret");
  t->Open();
  EXPECT_TRUE(t->Encrypted());
  EXPECT_EQ(t->FieldByName("Name").AsString(), "hidden");
  EXPECT_EQ(t->FieldByName("Notes").AsString(), "enciphered notes");
}

// A damaged index file never leads the cursor outside the table: each damaged byte gives an
// error or a walk over real records.
TEST_F(DataTable, DamagedIndexFileNeverLeavesTheTable)
{
  MakeData(9);
  {
    auto t = NewTable("Data", "ixOrder");
    // The dataset is destroyed at the end of this scope, which closes it before the .idx file is
    // read.
    t->Open();  // builds the stale indexes; closing saves them
  }
  PAbstractFile idx = Manager()->OpenFile("Data.idx", fsmDefault, false, false, false);
  const int64_t size = idx->GetSize();
  std::vector<uint8_t> original(static_cast<size_t>(size));
  idx->Seek(0, 0);
  // The clean bytes are kept so that each round damages exactly one byte of an otherwise intact
  // file.
  ASSERT_EQ(idx->Read(original.data(), static_cast<int32_t>(size)), size);
  Manager()->CloseFile(idx);
  // Every 7th byte is damaged. For a 100-byte file that means offsets 0, 7, …, 98, or 15 rounds,
  // each with a fresh dataset.
  for (int64_t at = 0; at < size; at += 7) {
    std::vector<uint8_t> damaged = original;
    damaged[static_cast<size_t>(at)] ^= 0x5A;
    PAbstractFile f = Manager()->OpenFile("Data.idx", fsmDefault, false, false, false);
    f->Seek(0, 0);
    // The whole file is rewritten, so the byte damaged in the previous round is restored.
    f->Write(damaged.data(), static_cast<int32_t>(size));
    Manager()->CloseFile(f);
    auto t = NewTable("Data", "ixOrder");
    try {
      t->Open();
      int walked = 0;
      // The cap of 20 stops a walk that damage may have turned into a loop. With 9 rows, more than
      // 9 steps means the cursor revisited records.
      for (; !t->Eof() && walked < 20; t->Next(), ++walked) {
        const int order = t->FieldByName("Order").AsInteger();
        EXPECT_GE(order, 1);
        EXPECT_LE(order, 9);
      }
      EXPECT_LE(walked, 9) << "byte " << at;
    } catch (const std::exception&) {
      // An error counts only if the dataset ends up closed, so an exception thrown by Next after a
      // successful open fails this check.
      EXPECT_FALSE(t->Active());
    }
  }
}

TEST_F(DataTable, UnknownSessionNameRaisesTheEngineError)
{
  MakeData(1);
  auto t = NewTable("Data");
  // No session carries this name, so the open fails while looking up the session.
  t->SetSessionName("NoSuchSession");
  try {
    t->Open();
    FAIL();
  } catch (const ETblException& e) {
    // The numeric engine code is checked, not the message text.
    EXPECT_EQ(e.ErrorCode, 1072);
  }
  EXPECT_FALSE(t->Active());
}

TEST_F(DataTable, DefinitionsFollowTheTable)
{
  MakeData(2);
  auto t = NewTable("Data");
  t->Open();
  ASSERT_EQ(t->FieldDefs().Count(), 3) << "a hidden record ID gets no field";
  EXPECT_EQ(t->FieldDefs()[1].DataType, ftString);
  EXPECT_EQ(t->FieldDefs()[1].Size, 20);
  EXPECT_EQ(t->FieldDefs()[2].DataType, ftFloat);
  // There are at least three indexes: the hidden record-ID index, ixOrder and ixComment.
  ASSERT_GE(t->IndexDefs().Count(), 3);
  const TIndexDef& id = t->IndexDefs()[0];
  // The first index definition belongs to the hidden record ID, and its name starts with '@'.
  EXPECT_EQ(id.Name[0], '@');
  EXPECT_FALSE(id.Options.Contains(ixUnique)) << "the hidden ID's index is not the user's uniqueness";
  EXPECT_TRUE(t->IndexDefs().Find("ixComment").Options.Contains(ixCaseInsensitive));
  EXPECT_EQ(t->IndexDefs().Find("ixOrder").Fields, "Order");
  EXPECT_FALSE(t->AutoIndexes());
  EXPECT_EQ(t->CurrentVersion(), "6.30 ");
  EXPECT_EQ(t->CurrentIndex(), 0) << "no name: the record-ID index";
}

TEST_F(DataTable, DefinitionsOfAClosedTableLeaveItClosedAndDetached)
{
  MakeData(2);
  auto t = NewTable("Data");
  // Update on a closed dataset still reads the definitions from the table. The checks below show
  // that it leaves nothing attached afterwards.
  t->IndexDefs().Update();
  EXPECT_GE(t->IndexDefs().Count(), 3);
  t->FieldDefs().Update();
  EXPECT_EQ(t->FieldDefs().Count(), 3);
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(t->TableOpen());
  EXPECT_EQ(t->Database(), nullptr);
  EXPECT_EQ(t->DatabaseUseFlags(), 0);
  EXPECT_TRUE(RegisteredDataManagers().empty()) << "the engine went with the last user";
}

TEST_F(DatasetTest, AShownRecordIdIsTheLastField)
{
  TFieldDefs fields;
  fields.Add("Name", ftString, 10);
  // The AutoInc field is the record ID shown as a field, and it must come last among the field
  // definitions.
  fields.Add("RecId", ftAutoInc);
  MakeTable("Ids", fields, TIndexDefs(), 3, [](TRecordImage& r, int i) { r.Text(0, Tagged("n", i)); });
  auto t = NewTable("Ids");
  t->Open();
  ASSERT_EQ(t->FieldDefs().Count(), 2);
  EXPECT_EQ(t->FieldDefs()[1].Name, "RecId");
  EXPECT_EQ(t->FieldDefs()[1].DataType, ftAutoInc);
  TField& id = t->FieldByName("RecId");
  // FieldNo counts from 1, so the second field reports 2.
  EXPECT_EQ(id.FieldNo(), 2);
  t->Last();
  // The third and last row carries ID 3.
  EXPECT_EQ(id.AsInteger(), 3);
  EXPECT_FALSE(t->GetIsIndexField(&id)) << "the record-ID field is never an index field";
  // Unlike the hidden ID in DefinitionsFollowTheTable, a shown record ID's index is unique.
  EXPECT_TRUE(t->IndexDefs()[0].Options.Contains(ixUnique));
}

TEST_F(DatasetTest, EmptyTableIsAtBothEnds)
{
  TFieldDefs fields;
  fields.Add("Name", ftString, 10);
  MakeTable("Empty", fields, TIndexDefs(), 0, [](TRecordImage&, int) {});
  auto t = NewTable("Empty");
  t->Open();
  EXPECT_TRUE(t->Eof());
  EXPECT_TRUE(t->Bof());
  // An empty table is at both Bof and Eof at once, and its RecNo is 0, not 1.
  EXPECT_EQ(t->RecNo(), 0);
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->FieldByName("Name").IsNull());
  uint8_t bookmark[8] = {1, 0, 0, 0};
  // The table has no records, so BookmarkValid must return false for this buffer.
  EXPECT_FALSE(t->BookmarkValid(bookmark));
}

TEST_F(DataTable, ClosedTableRefusesCountsAndBufferSizes)
{
  MakeData(1);
  auto t = NewTable("Data");
  try {
    // A closed dataset throws here instead of answering 0.
    t->RecordCount();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error in TDbDataSet.GetRecordCount - no table was opened.");
  }
}

TEST_F(DataTable, PropertiesOfAClosedAndAnOpenTable)
{
  MakeData(1);
  auto t = NewTable("Data");
  EXPECT_TRUE(t->CacheEnabled());
  // A size of 0 is replaced by 512.
  t->SetBLOBBlockSize(0);
  EXPECT_EQ(t->BLOBBlockSize(), 512);
  t->SetBLOBBlockSize(1024);
  t->SetBLOBCompression(clMax);
  EXPECT_EQ(t->BLOBCompression(), clMax);
  t->Open();
  // While the table is open, the level reported is the table's own, clNone. After Close, clMax
  // comes back, so the clFastest set while open was not kept.
  t->SetBLOBCompression(clFastest);
  EXPECT_EQ(t->BLOBCompression(), clNone) << "an open table shows its own level";
  t->Close();
  EXPECT_EQ(t->BLOBCompression(), clMax);
  // Setting a database name clears the file name, and setting a file name clears the name.
  t->SetDatabaseName("x");
  EXPECT_EQ(t->DatabaseFileName(), "");
  t->SetDatabaseFileName("f.db");
  EXPECT_EQ(t->DatabaseName(), "");
  t->SetDatabaseFileName("");
  EXPECT_EQ(t->DatabaseName(), "") << "an empty file name leaves the name as it is";
}

TEST_F(DataTable, BookmarksCompareByPosition)
{
  MakeData(6);
  auto t = NewTable("Data", "ixOrder");
  t->Open();
  t->Next();
  TBookmark second = t->GetBookmark();
  t->Last();
  TBookmark last = t->GetBookmark();
  // Bookmarks compare by position in the current index: the earlier one gives -1, the later one
  // gives 1.
  EXPECT_EQ(t->CompareBookmarks(second.data(), last.data()), -1);
  EXPECT_EQ(t->CompareBookmarks(last.data(), second.data()), 1);
  EXPECT_EQ(t->CompareBookmarks(second.data(), second.data()), 0);
  // A null bookmark sorts after any real one, and two nulls compare equal.
  EXPECT_EQ(t->CompareBookmarks(nullptr, second.data()), 1);
  EXPECT_EQ(t->CompareBookmarks(second.data(), nullptr), -1);
  EXPECT_EQ(t->CompareBookmarks(nullptr, nullptr), 0);
  // GotoBookmark returns to Order 2, and Next then continues in ixOrder from there.
  t->GotoBookmark(second);
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 2);
  t->Next();
  EXPECT_EQ(t->FieldByName("Order").AsInteger(), 3);
}

TEST_F(DataTable, OpenIndexRefusesNumbersAndNamesItLacks)
{
  MakeData(2);
  auto t = NewTable("Data");
  t->Open();
  // Valid index numbers run from 0 to count - 1, so count is one past the end.
  const int count = t->DataManager()->IndexCount();
  struct Case {
    std::string name;
    int number;
    std::string message;
  } cases[] = {
      {"", count, "Error in TDbDataSet.OpenIndex - index number \"" + std::to_string(count) + "\" not found!"},
      {"", -2, "Error in TDbDataSet.OpenIndex - index number \"-2\" not found!"},
      {"nope", -1, "Error in TDbDataSet.OpenIndex - index \"nope\" not found!"},
  };
  for (const auto& c : cases) {
    try {
      t->OpenIndex(c.name, c.number);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(t->CurrentIndex(), 0) << "the current index is unchanged";
  }
}

TEST_F(DataTable, FilterRecordSkipsRejectedRecords)
{
  MakeData(6);
  auto t = NewTable("Data", "ixOrder");
  // The handler reads the current record through the dataset it is given and rejects odd orders.
  t->OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("Order").AsInteger() % 2 == 0; };
  // Filtering is switched on before Open, so the first record shown is already Order 2.
  t->SetFilteredValue(true);
  t->Open();
  std::vector<int> seen;
  for (; !t->Eof(); t->Next())
    seen.push_back(t->FieldByName("Order").AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{2, 4, 6}));
}

TEST_F(DataTable, ClosingTheDatabaseClosesItsDatasets)
{
  MakeData(2);
  auto t = NewTable("Data");
  t->Open();
  EXPECT_EQ(t->Database(), Database);
  // Closing the database also closes every dataset that uses it and detaches them from it.
  Database->Close();
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->Database(), nullptr);
}

TEST_F(DataTable, ExistsLooksForTheTableFile)
{
  MakeData(1);
  // Exists checks for the table's file without opening the dataset, and it still answers true once
  // the dataset is open.
  EXPECT_TRUE(NewTable("Data")->Exists());
  EXPECT_FALSE(NewTable("Missing")->Exists());
  auto t = NewTable("Data");
  t->Open();
  EXPECT_TRUE(t->Exists());
}

TEST_F(DataTable, CalculatedFieldsOnATable)
{
  MakeData(4);
  auto t = NewTable("Data", "ixOrder");
  auto order = std::make_unique<TIntegerField>();
  order->FieldName = "Order";
  // Fields added before Open become the dataset's only fields, so Comment and Score get no field
  // object.
  t->AddField(std::move(order));
  auto label = std::make_unique<TStringField>(12);
  label->FieldName = "Label";
  label->FieldKind = fkCalculated;
  t->AddField(std::move(label));
  // The handler runs for each record read and fills Label from that record's Order.
  t->OnCalcFields = [](TDataSet& d) {
    d.FieldByName("Label").SetAsString(Tagged("#", d.FieldByName("Order").AsInteger()));
  };
  t->Open();
  EXPECT_EQ(t->FindField("Comment"), nullptr) << "persistent fields only";
  // The walk follows ixOrder, so the i-th record read has Order i and Label "#i".
  for (int i = 1; !t->Eof(); ++i, t->Next())
    EXPECT_EQ(t->FieldByName("Label").AsString(), Tagged("#", i));
}

// Another dataset's change moves the table's change counter: the next read rebuilds the list
// and keeps the current record.
TEST_F(DataTable, AChangedTableIsReadAgain)
{
  MakeData(5);
  auto a = NewTable("Data", "ixOrder");
  auto b = NewTable("Data", "ixOrder");
  a->Open();
  b->Open();
  // Both datasets on Data share one data manager, so a change made through either one is seen by
  // both.
  EXPECT_EQ(a->DataManager(), b->DataManager()) << "one engine per table";
  b->MoveBy(2);
  // Raising the counter by hand has the effect of another dataset writing to the table.
  ++b->DataManager()->TableHeader().ChangeCounter;
  // The position is unchanged right after the bump. The next read rebuilds the list around the
  // current record.
  EXPECT_EQ(b->RecNo(), 3);
  EXPECT_EQ(b->FieldByName("Order").AsInteger(), 3);
  b->Next();
  EXPECT_EQ(b->FieldByName("Order").AsInteger(), 4);
  b->Refresh();
  EXPECT_EQ(b->FieldByName("Order").AsInteger(), 4) << "a refresh keeps the current record";
  EXPECT_EQ(b->RecNo(), 4);
  // Closing a leaves the shared table open, because b still uses it.
  a->Close();
  EXPECT_TRUE(b->TableOpen());
  b->Last();
  EXPECT_EQ(b->FieldByName("Order").AsInteger(), 5);
}

TEST_F(DataTable, RootNameAndStoreMode)
{
  auto t = NewTable("Data");
  std::string root = "kept";
  // With no name set, GetDatabaseRootName leaves the variable's previous value in place.
  t->SetDatabaseName("");
  t->GetDatabaseRootName(root);
  EXPECT_EQ(root, "kept");
  t->SetDatabaseName("_DATA");
  t->GetDatabaseRootName(root);
  EXPECT_EQ(root, "_DATA");
  // Once a file name is set, the root is the file name rather than the cleared database name.
  t->SetDatabaseFileName("x.db");
  t->GetDatabaseRootName(root);
  EXPECT_EQ(root, "x.db");
  EXPECT_EQ(t->GetStoreMode(), fsmDefault);
  // SetInMemory switches the store mode from the default to memory.
  t->SetInMemory(true);
  EXPECT_EQ(t->GetStoreMode(), fsmMemory);
}

// The stored format lets the first byte of a boolean decide; a value with only its second byte
// set is False on screen, in the index order and in a search alike.
TEST_F(DataTable, ABooleanIsItsFirstByteEverywhere)
{
  TFieldDefs fields;
  fields.Add("Tag", ftInteger);
  fields.Add("B", ftBoolean);
  TIndexDefs indexes;
  indexes.Add("ixB", "B", {});
  // Tags 1 to 4 take these values in order, so Tags 2 and 4 have a set first byte and read True.
  const uint16_t stored[] = {0x0100, 0x0001, 0x0000, 0x0101};  // little-endian: bytes 00 01, 01 00, 00 00, 01 01
  MakeTable("Flags", fields, indexes, 4, [&](TRecordImage& r, int i) {
    r.Set<int32_t>(0, i).Set<uint16_t>(1, stored[i - 1]);
  });
  auto t = NewTable("Flags", "ixB");
  t->Open();
  std::vector<std::pair<int, bool>> shown;
  for (t->First(); !t->Eof(); t->Next())
    shown.emplace_back(t->FieldByName("Tag").AsInteger(), t->FieldByName("B").AsBoolean());
  ASSERT_EQ(shown.size(), 4u);
  // In ixB the two false rows, Tags 1 and 3, come first, and Tags 2 and 4 follow.
  for (size_t k = 0; k < shown.size(); ++k)
    EXPECT_EQ(shown[k].second, k >= 2) << "the false ones sort first; Tag " << shown[k].first;
  t->First();
  EXPECT_EQ(t->FieldByName("B").AsString(), "False");
  // Tag 1 has only its second byte set, and it reads False both as a boolean and as text.
  ASSERT_TRUE(t->Locate("Tag", {TVariant(int32_t{1})}, {}));
  EXPECT_FALSE(t->FieldByName("B").AsBoolean());
  EXPECT_EQ(t->FieldByName("B").AsString(), "False");
  t->SetFilter("B = false");
  t->SetFilteredValue(true);
  std::vector<int> tags;
  for (t->First(); !t->Eof(); t->Next()) {
    tags.push_back(t->FieldByName("Tag").AsInteger());
    EXPECT_FALSE(t->FieldByName("B").AsBoolean());
  }
  // The two false keys compare equal in the index, so their order is sorted away and not tested.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (std::vector<int>{1, 3}));
}

// A database component made for a named session before that session existed sits in the default
// session; a dataset of that session finds it there and moves it to its own session.
TEST_F(DataTable, ADatabaseWaitingForItsSessionMovesThereOnAttach)
{
  // The component has no owner, so it is destroyed when this stack object goes out of scope at the
  // end of the test.
  TDbDatabase moved(nullptr);
  moved.SetName("MovedDb");
  moved.SetDatabaseName("_MOVED");
  moved.SetDatabaseFileName((Dir / "moved.db").string());
  moved.SetSessionName("Later");
  // Session "Later" does not exist yet, so the component is placed in the default session for now.
  ASSERT_EQ(moved.Session(), &DefaultSession());
  TDbSession later;
  later.SetSessionName("Later");
  {
    auto t = NewTable("M");
    t->SetSessionName("Later");
    t->SetDatabaseName("_MOVED");
    t->FieldDefs().Add("Tag", ftInteger);
    // BuildTable creates M inside the component's database file before Open.
    t->BuildTable();
    t->Open();
    // Open finds the waiting component by its database name and moves it into session "Later".
    EXPECT_EQ(t->Database(), &moved);
    EXPECT_EQ(moved.Session(), &later);
    t->Insert();
    t->FieldByName("Tag").SetAsInteger(7);
    // The post must reach the file, because a new dataset reads it back below once t is gone.
    t->Post();
  }
  auto again = NewTable("M");
  again->SetSessionName("Later");
  again->SetDatabaseName("_MOVED");
  again->Open();
  EXPECT_EQ(again->Database(), &moved);
  EXPECT_EQ(again->FieldByName("Tag").AsInteger(), 7);
  again->Close();
  // The component is closed before the test checks that its own file exists.
  moved.Close();
  EXPECT_TRUE(fs::exists(Dir / "moved.db")) << "the table went into the component's own file";
}

// SplitFieldNames appends to the list without clearing it, as the "kept" entry shows, and returns
// how many items it added. Commas and semicolons both separate items, and blanks around items are
// trimmed.
TEST(SplitFieldNames, DelimitersAndBlanks)
{
  struct Case {
    std::string text;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"a, b;c", {"a", "b", "c"}},
      {"a,,b", {"a", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {"  x  ", {"x"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list{"kept"};
    EXPECT_EQ(SplitFieldNames(c.text, list), static_cast<int>(c.items.size())) << c.text;
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.items.begin(), c.items.end());
    EXPECT_EQ(list, expected) << c.text;
  }
}

}  // namespace
