// Leaving in-memory mode on an open table: the table is saved into the database in place of the
// database's own copy and the dataset goes on from there; a save that fails raises and leaves
// both the in-memory table (open, as it was) and the database's copy untouched.
#include "EditingFixture.h"

#include "storage/container/HugeFile.h"
#include "storage/stores/AbstractFile.h"

namespace {

// A database file whose growth fails once the budget is spent, as on a full disk (-1: never).
class TFullDiskFile : public TESFSDiskFile {
public:
  using TESFSDiskFile::TESFSDiskFile;
  int Write(const void* buffer, int count) override
  {
    const int64_t pos = GetPosition(), size = GetSize();
    if (count > 0 && pos + count > size && !SpendGrowth())
      return pos < size ? TESFSDiskFile::Write(buffer, int(size - pos)) : -1;
    return TESFSDiskFile::Write(buffer, count);
  }
  void SetSize(int64_t newSize) override
  {
    if (newSize > GetSize() && !SpendGrowth())
      throw Exception("No space left on device");
    TESFSDiskFile::SetSize(newSize);
  }
  static bool SpendGrowth()
  {
    if (GrowthBudget == 0)
      return false;
    if (GrowthBudget > 0)
      --GrowthBudget;
    return true;
  }
  static inline int GrowthBudget = -1;
};

class InMemorySaveTest : public EditingTest {
protected:
  void TearDown() override
  {
    TFullDiskFile::GrowthBudget = -1;
    EditingTest::TearDown();
    ESFSDiskFileFactory = nullptr;
  }

  // The database's table "T" with `count` records Order 1..count, then the same table opened in
  // memory with one more record.
  std::unique_ptr<TEditTable> SavedThenInMemory(int count)
  {
    {
      TFieldDefs f;
      f.Add("Order", ftInteger);
      f.Add("Name", ftString, 100);
      auto t = Create("T", f, {});
      for (int i = 1; i <= count; ++i)
        InsertOrder(*t, i, std::string(100, char('a' + i % 26)));
    }
    auto m = Component("T");
    m->SetInMemory(true);
    m->Open();
    InsertOrder(*m, count + 1, "new");
    return m;
  }

  // Every file name in the database.
  std::vector<std::string> StoredFiles()
  {
    std::vector<std::string> all, some;
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf", ".jnl", ".bld", ".swp"}) {
      Manager()->GetPlainFileSystem(fsmSingleFile)->GetFileNames(ext, some);
      for (const std::string& name : some)
        all.push_back(name + ext);
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  static std::vector<int> Orders(int count)
  {
    std::vector<int> v;
    for (int i = 1; i <= count; ++i)
      v.push_back(i);
    return v;
  }
};

TEST_F(InMemorySaveTest, TheSavedTableTakesThePlaceOfTheDatabasesOwn)
{
  auto m = SavedThenInMemory(3);
  m->SetInMemory(false);
  ASSERT_TRUE(m->Active());
  EXPECT_FALSE(m->InMemory());
  EXPECT_EQ(Walk(*m), Orders(4));
  m->Close();
  EXPECT_EQ(WalkFresh("T", ""), Orders(4));
  EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"T.dat", "T.idx"})) << "no copy, mark or journal left";
  // The next in-memory open loads the saved table again: the old memory copy is gone.
  auto again = Component("T");
  again->SetInMemory(true);
  again->Open();
  EXPECT_EQ(Walk(*again), Orders(4));
}

TEST_F(InMemorySaveTest, BlobValuesAreSavedWithTheirTable)
{
  auto m = Component("Notes");
  m->SetInMemory(true);
  m->FieldDefs().Add("Order", ftInteger);
  m->FieldDefs().Add("Text", ftMemo);
  m->BuildTable();
  m->Open();
  for (int i = 1; i <= 3; ++i) {
    m->Insert();
    m->FieldByName("Order").SetAsInteger(i);
    m->FieldByName("Text").SetAsString(std::string(size_t(1000 * i), char('a' + i)));
    m->Post();
  }
  m->SetInMemory(false);
  m->Close();
  EXPECT_EQ(StoredFiles(), (std::vector<std::string>{"Notes.bdf", "Notes.bif", "Notes.dat", "Notes.idx"}));
  auto saved = Component("Notes");
  saved->Open();
  for (int i = 1; i <= 3; ++i, saved->Next()) {
    ASSERT_FALSE(saved->Eof());
    EXPECT_EQ(BlobText(*saved, "Text"), std::string(size_t(1000 * i), char('a' + i)));
  }
}

TEST_F(InMemorySaveTest, ASaveThatRunsOutOfSpaceLeavesBothCopiesAsTheyWere)
{
  Database->Close();
  ESFSDiskFileFactory = [](const std::string& name, bool readOnly, bool exclusive) {
    return std::make_unique<TFullDiskFile>(name, readOnly, exclusive);
  };
  Database->Open();
  const int count = 400;
  auto m = SavedThenInMemory(count);
  const std::vector<std::string> before = StoredFiles();
  TFullDiskFile::GrowthBudget = 0;
  EXPECT_THAT([&] { m->SetInMemory(false); },
              testing::ThrowsMessage<Exception>(testing::HasSubstr("Stream write error")));
  TFullDiskFile::GrowthBudget = -1;
  ASSERT_TRUE(m->Active());
  EXPECT_TRUE(m->InMemory());
  EXPECT_EQ(Walk(*m), Orders(count + 1)) << "the in-memory table, as it was";
  EXPECT_EQ(StoredFiles(), before) << "nothing of the failed save stays in the database";
  m->Close();
  EXPECT_EQ(WalkFresh("T", ""), Orders(count)) << "the database's table, as it was";
  // The copy whose save failed went with its last close: the next in-memory open loads the
  // database's table. With room again a save goes through.
  m->Open();
  EXPECT_EQ(Walk(*m), Orders(count));
  InsertOrder(*m, count + 1, "new");
  m->SetInMemory(false);
  m->Close();
  EXPECT_EQ(WalkFresh("T", ""), Orders(count + 1));
}

TEST_F(InMemorySaveTest, AnotherDatasetOnTheInMemoryTableKeepsItInMemory)
{
  auto m = SavedThenInMemory(2);
  auto other = Component("T");
  other->SetInMemory(true);
  other->Open();
  EXPECT_THAT([&] { m->SetInMemory(false); }, Raises("TDbDataSet.SetInMemory - Table is busy, table T"));
  EXPECT_TRUE(m->Active());
  EXPECT_TRUE(m->InMemory());
  EXPECT_EQ(Walk(*other), Orders(3));
}

}  // namespace
