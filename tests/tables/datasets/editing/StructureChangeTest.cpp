// Changing a table's structure while the single-file database stays open: a table built again,
// removed and built under another name, or imported over, survives the next open of the database
// with a consistent container.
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

}  // namespace
