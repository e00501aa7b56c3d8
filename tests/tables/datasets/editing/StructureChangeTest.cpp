// Changing a table's structure while the single-file database stays open: a table built again,
// removed and built under another name, or imported over, survives the next open of the database
// with a consistent container; a refused definition leaves the table it would have replaced as it
// was, byte for byte; a unique index is refused over keys that repeat.
#include "EditingFixture.h"

#include <gmock/gmock.h>

#include "platform/db/DataSource.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/SingleFileSystem.h"

using testing::HasSubstr;

namespace {

class StructureChangeTest : public EditingTest {
protected:
  // Lets the database go, checks its container and reads every inner file, then opens it again.
  // The container's problems (none when it is consistent).
  std::vector<std::string> CheckedReopen() { return Reopen().Problems; }

  std::map<std::string, std::string> StoredBytes() { return Reopen().Files; }

  // The names of the files that differ between two StoredBytes, or that only one of them holds.
  static std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                          const std::map<std::string, std::string>& after)
  {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : before)
      if (!after.count(name) || after.at(name) != bytes)
        names.push_back(name);
    for (const auto& [name, bytes] : after)
      if (!before.count(name))
        names.push_back(name);
    return names;
  }

  // "T" as OrderTable makes it, with a memo field, so that every kind of table file exists.
  std::unique_ptr<TEditTable> MemoTable(const std::vector<int>& orders)
  {
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Order", ftInteger);
    f.Add("Name", ftString, 20);
    f.Add("Notes", ftMemo);
    TIndexDefs ix;
    ix.Add("ixOrder", "Order", TIndexOptions{});
    auto t = Create("T", f, ix, "ixOrder");
    for (int order : orders) {
      t->Insert();
      t->FieldByName("Order").SetAsInteger(order);
      t->FieldByName("Name").SetAsString(Tagged("n", order));
      t->FieldByName("Notes").SetAsString(std::string(size_t(700 * order), char('a' + order % 26)));
      t->Post();
    }
    return t;
  }

private:
  struct TReopened {
    std::vector<std::string> Problems;
    std::map<std::string, std::string> Files;
  };

  TReopened Reopen()
  {
    Database->Close();
    FreeAllDataManagers();
    TReopened result;
    {
      TESingleFileSystem fs((Dir / "show.db").string(), kModeReadOnly, false, "", "", "", 4096, 8, -1);
      result.Problems = CheckContainer(fs);
      TSearchRec rec;
      std::vector<std::string> names;
      for (int rc = fs.FindFirst("*", faAnyFile, rec); rc == 0; rc = fs.FindNext(rec))
        names.push_back(rec.Name);
      fs.FindClose(rec);
      for (const std::string& name : names) {
        const int h = fs.FileOpen(name, kModeReadOnly);
        EXPECT_GE(h, 0) << name;
        std::string bytes(size_t(std::max<int64_t>(fs.FileSize(h), 0)), '\0');
        if (!bytes.empty()) {
          EXPECT_EQ(fs.FileRead(h, bytes.data(), int(bytes.size())), int(bytes.size())) << name;
        }
        fs.FileClose(h);
        result.Files[name] = std::move(bytes);
      }
    }
    Database->Open();
    return result;
  }
};

// ---- a table built again with the database open

TEST_F(StructureChangeTest, TableBuiltTwiceSurvivesTheNextOpen)
{
  MemoTable({1, 2, 3})->Close();
  MemoTable({4, 5})->Close();
  EXPECT_EQ(CheckedReopen(), std::vector<std::string>());
  EXPECT_EQ(WalkFresh("T", "ixOrder"), (std::vector<int>{4, 5}));
}

TEST_F(StructureChangeTest, TableRemovedAndAnotherBuiltSurvivesTheNextOpen)
{
  MemoTable({1, 2, 3, 4})->Close();
  Component("T")->RemoveTable();
  TFieldDefs f;
  f.Add("A", ftInteger);
  f.Add("Memo", ftMemo);
  auto d = Create("D", f, TIndexDefs{});
  for (int i = 1; i <= 5; ++i) {
    d->Insert();
    d->FieldByName("A").SetAsInteger(i);
    d->FieldByName("Memo").SetAsString(std::string(size_t(3000 * i), 'x'));
    d->Post();
  }
  d->Close();
  EXPECT_EQ(CheckedReopen(), std::vector<std::string>());
  auto again = Component("D");
  again->Open();
  EXPECT_EQ(Walk(*again, "A"), (std::vector<int>{1, 2, 3, 4, 5}));
  again->Last();
  EXPECT_EQ(BlobText(*again, "Memo"), std::string(15000, 'x'));
}

TEST_F(StructureChangeTest, ImportOverAnExistingTableSurvivesTheNextOpen)
{
  MemoTable({1, 2, 3})->Close();
  auto src = Component("T", "ixOrder");
  src->Open();
  // Target "U" exists already, bigger than what replaces it.
  TFieldDefs f;
  f.Add("X", ftInteger);
  f.Add("Blob", ftBlob);
  auto u = Create("U", f, TIndexDefs{});
  for (int i = 0; i < 20; ++i) {
    u->Insert();
    u->FieldByName("X").SetAsInteger(i);
    u->FieldByName("Blob").SetAsString(std::string(5000, 'u'));
    u->Post();
  }
  u->Close();
  TDataSource ds;
  ds.SetDataSet(src.get());
  std::string log;
  EXPECT_TRUE(Component("U")->ImportFrom(&ds, nullptr, log)) << log;
  src->Close();
  EXPECT_EQ(CheckedReopen(), std::vector<std::string>());
  EXPECT_EQ(WalkFresh("U", ""), (std::vector<int>{1, 2, 3}));
}

// ---- a refused definition changes nothing

struct TRefusedDefinition {
  const char* What;
  std::function<void(TFieldDefs&, TIndexDefs&)> Spoil;
  std::string Message;
};

TEST_F(StructureChangeTest, ARefusedDefinitionLeavesTheOldTableAsItWas)
{
  const std::string longName(254, 'n');
  const std::string invalidTail = "\". Make sure that the name doen't contain a period (.),bracket ([]) leading or "
                                  "trailing space, or non-printable character such as a carriage return";
  const std::vector<TRefusedDefinition> cases = {
      {"field name too long", [&](TFieldDefs& f, TIndexDefs&) { f.Add(longName, ftInteger); },
       "Field name must have <= 253 chars. Please shorten field name \"" + longName + "\""},
      {"index name too long", [&](TFieldDefs&, TIndexDefs& ix) { ix.Add(longName, "A", {}); },
       "Index name must have <= 253 chars. Please shorten index name \"" + longName + "\""},
      {"blank index name", [](TFieldDefs&, TIndexDefs& ix) { ix.Add("", "A", {}); },
       "Index name cannot be not blank. Please set non-blank index name."},
      {"invalid field name", [](TFieldDefs& f, TIndexDefs&) { f.Add("a.b", ftInteger); },
       "Invalid field name \"a.b" + invalidTail},
      {"invalid index name", [](TFieldDefs&, TIndexDefs& ix) { ix.Add(" ix", "A", {}); },
       "Invalid index name \" ix" + invalidTail},
      {"duplicate field names", [](TFieldDefs& f, TIndexDefs&) { f.Add("a", ftString, 5); },
       "TDbDataManager.CreateTable - duplicate field name \"a\""},
      {"empty field name", [](TFieldDefs& f, TIndexDefs&) { f.Add("", ftInteger); },
       "TDbDataManager.CreateTable - field name is empty."},
      {"string size", [](TFieldDefs& f, TIndexDefs&) { f.Add("S", ftString, -2); },
       "Error in TDbDataManager.CreateTable - illegal string size !"},
      {"bytes size", [](TFieldDefs& f, TIndexDefs&) { f.Add("B", ftBytes, 0); },
       "Error in TDbDataManager.CreateTable - illegal ftBytes size !"},
      {"wide string size", [](TFieldDefs& f, TIndexDefs&) { f.Add("W", ftWideString, -3); },
       "Error in TDbDataManager.CreateTable - illegal wide string size !"},
      {"unsupported type", [](TFieldDefs& f, TIndexDefs&) { f.Add("V", ftVarBytes, 4); },
       "Error in TDbDataManager.CreateTable - Unsupported DB type!"},
      {"index on a missing field", [](TFieldDefs&, TIndexDefs& ix) { ix.Add("ixNope", "A;Nope", {}); },
       "Cannot add index. Field 'Nope' not found - Native error: 01067"},
      {"index on a memo", [](TFieldDefs&, TIndexDefs& ix) { ix.Add("ixMemo", "M", {}); },
       "Error in TDbDataManager.InternalAddIndex - unsupported field type!"},
      {"two indexes of one name", [](TFieldDefs&, TIndexDefs& ix) { ix.Add("IXA", "M2", {}); },
       "Error in TDbDataManager.InternalAddIndex - index \"IXA\" already exists!"},
      {"index without fields", [](TFieldDefs&, TIndexDefs& ix) { ix.Add("ixNone", " ; ", {}); },
       "Error in TDbDataManager.InternalAddIndex - empty field name list"},
  };
  MemoTable({3, 1, 2})->Close();
  const auto before = StoredBytes();
  ASSERT_TRUE(before.count("T.dat") && before.count("T.bdf"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto t = Component("T");
    t->FieldDefs().Add("A", ftInteger);
    t->FieldDefs().Add("M", ftMemo);
    t->FieldDefs().Add("M2", ftInteger);
    t->IndexDefs().Add("ixA", "A", {});
    c.Spoil(t->FieldDefs(), t->IndexDefs());
    EXPECT_THAT([&] { t->BuildTable(); }, testing::ThrowsMessage<Exception>(testing::StrEq(c.Message)));
    EXPECT_EQ(t->DatabaseUseFlags(), 0);
    EXPECT_EQ(Changed(before, StoredBytes()), std::vector<std::string>());
  }
  EXPECT_EQ(WalkFresh("T", "ixOrder"), (std::vector<int>{1, 2, 3}));
}

TEST_F(StructureChangeTest, ARefusedImportLeavesTheOldTableAsItWas)
{
  MemoTable({1, 2})->Close();
  // The source's index names a field the new table will not have under that name.
  auto src = Component("T");
  src->Open();
  TIndexDefs ix;
  ix.Add("ixBad", "Missing", {});
  TDataSource ds;
  ds.SetDataSet(src.get());
  TFieldDefs f;
  f.Add("X", ftInteger);
  Create("U", f, {})->Close();
  src->Close();
  const auto before = StoredBytes();
  src->Open();
  std::string log;
  EXPECT_FALSE(Component("U")->ImportFrom(&ds, &ix, log));
  EXPECT_THAT(log, HasSubstr("Table cannot be created!"));
  src->Close();
  EXPECT_EQ(Changed(before, StoredBytes()), std::vector<std::string>());
}

// ---- unique indexes over repeated keys

TEST_F(StructureChangeTest, AUniqueIndexOverRepeatedKeysIsRefused)
{
  MemoTable({1, 2, 2, 3, 3})->Close();
  const auto before = StoredBytes();
  auto t = Component("T", "ixOrder");
  // The first key that repeats in the index's own order.
  const std::vector<std::pair<TIndexOptions, std::string>> cases = {
      {TIndexOptions{ixUnique}, "2"}, {TIndexOptions{ixPrimary}, "2"}, {TIndexOptions{ixUnique, ixDescending}, "3"}};
  for (const auto& [options, key] : cases) {
    try {
      t->DefineIndex("ixUnique", "Order", options);
      ADD_FAILURE() << "the index was made";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), "TDbDataSet.InternalAddIndex - key violation.\r\nTable name = \"T\".\r\n"
                             "Unique index name = \"ixUnique\".\r\nKey = " + key + ".");
    }
    EXPECT_FALSE(t->Active());
  }
  EXPECT_EQ(Changed(before, StoredBytes()), std::vector<std::string>());
  // Open: the refused index is not in the table's definitions, nor in its engine.
  t->Open();
  t->DefineIndex("ixPair", "Order;ID", TIndexOptions{ixUnique});
  EXPECT_THAT([&] { t->DefineIndex("ixName", "Name;Order", TIndexOptions{ixUnique}); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("Unique index name = \"ixName\".\r\nKey = n2;2.")));
  EXPECT_EQ(t->IndexDefs().IndexOf("ixUnique"), -1);
  EXPECT_EQ(t->IndexDefs().IndexOf("ixName"), -1);
  EXPECT_EQ(Walk(*t), (std::vector<int>{1, 2, 2, 3, 3}));
  t->RemoveIndex("ixPair");
  t->Close();
  EXPECT_EQ(StoredBytes().at("T.dat"), before.at("T.dat")) << "T.dat changed";
  // A restructure that asks for it is refused the same way, before anything is copied.
  t->Open();
  t->Close();
  const auto unchanged = StoredBytes();
  t->OpenedIndexDefs().Add("ixUnique", "Order", TIndexOptions{ixUnique});
  EXPECT_THAT([&] { t->AlterStructure(false, "", 512, clNone); },
              testing::ThrowsMessage<Exception>(testing::StrEq(
                  "Error in TDbDataset.RestructureTable - TDbDataSet.InternalRestructureTable - key violation.\r\n"
                  "Table name = \"T\".\r\nUnique index name = \"ixUnique\".\r\nKey = 2.")));
  EXPECT_EQ(Changed(unchanged, StoredBytes()), std::vector<std::string>());
  // Over keys that do not repeat it is made, and keeps them unique.
  auto u = Component("T", "ixOrder");
  u->Open();
  u->First();
  u->Next();
  u->Delete();
  u->Next();
  u->Delete();
  u->DefineIndex("ixUnique", "Order", TIndexOptions{ixUnique});
  EXPECT_GE(u->IndexDefs().IndexOf("ixUnique"), 0);
  EXPECT_THAT([&] { InsertOrder(*u, 3); }, testing::Throws<EDatabaseError>());
  u->Cancel();
  u->Close();
  u->AlterStructure(false, "", 512, clNone);
  EXPECT_EQ(WalkFresh("T", "ixUnique"), (std::vector<int>{1, 2, 3}));
}

// Keys that repeat only once the copy has moved them (a field renamed in its place, its values
// kept, under a new unique index): the copy stops, and the message names the user's table, the
// index and the first repeated key, as the check before the copy does; the table stays as it was
// and the table being built goes.
TEST_F(StructureChangeTest, AUniqueIndexOverKeysARenameRepeatsNamesTheTableAndTheKey)
{
  TFieldDefs f;
  f.Add("ID", ftAutoInc);
  f.Add("Old", ftInteger);
  auto t = Create("U1", f, {});
  for (int v : {1, 2, 2, 3}) {
    t->Insert();
    t->FieldByName("Old").SetAsInteger(v);
    t->Post();
  }
  t->Close();
  const auto before = StoredBytes();
  t->Open();
  t->Close();
  TFieldDefs& defs = t->OpenedFieldDefs();
  defs[defs.IndexOf("Old")].Name = "A";
  t->OpenedIndexDefs().Add("ixA", "A", TIndexOptions{ixUnique});
  EXPECT_THAT([&] { t->AlterStructure(false, "", 512, clNone); },
              testing::ThrowsMessage<Exception>(testing::StrEq(
                  "Error in TDbDataset.RestructureTable - TDbDataSet.InternalRestructureTable - key violation.\r\n"
                  "Table name = \"U1\".\r\nUnique index name = \"ixA\".\r\nKey = 2.")));
  EXPECT_EQ(Changed(before, StoredBytes()), std::vector<std::string>());
  EXPECT_FALSE(Component("U1_rebuild")->Exists());
  auto u = Component("U1");
  u->Open();
  EXPECT_EQ(u->RecordCount(), 4);
  EXPECT_NE(u->FindField("Old"), nullptr);
}

}  // namespace
