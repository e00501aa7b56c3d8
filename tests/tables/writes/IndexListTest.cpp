// Index lists with deferred work: inserts placed in batches must give exactly the order single
// inserts give, and lists left in the file until first use must be checked there.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Exception.h"
#include "tables/engine/IndexList.h"
#include "tables/writes/TableBuilder.h"
#include "WritesFixture.h"

namespace {

std::vector<int32_t> Entries(TIndexList& list)
{
  return std::vector<int32_t>(list.Items(), list.Items() + list.Count());
}

}  // namespace

// --- the container on its own, with a settler that counts its calls ---

class IndexListContainerTest : public testing::Test {
protected:
  // Places unplaced entries in ascending order of value; a stored list reads as 100, 101, ...
  TIndexListSettler Settler()
  {
    return [this](TIndexList& list) {
      ++Calls;
      if (list.Stored()) {
        std::vector<int32_t> items(static_cast<size_t>(list.StoredCount()));
        std::iota(items.begin(), items.end(), 100);
        list.TakeStored(std::move(items));
      }
      std::vector<int32_t> add = list.TakeUnplaced();
      std::vector<int32_t>& placed = list.Placed();
      placed.insert(placed.end(), add.begin(), add.end());
      std::sort(placed.begin(), placed.end());
      list.SyncCount();
    };
  }
  int Calls = 0;
};

TEST_F(IndexListContainerTest, DeferredEntriesCountAtOnceAndAreSettledByTheFirstRead)
{
  TIndexList list;
  list.SetStored(64, 3, Settler());
  list.AddUnplaced(7, Settler());
  list.AddUnplaced(1, Settler());
  EXPECT_EQ(list.Count(), 5);
  EXPECT_FALSE(list.Settled());
  EXPECT_EQ(Calls, 0);
  const TIndexList& constant = list;
  EXPECT_EQ(constant[0], 1);
  EXPECT_EQ(Calls, 1);
  EXPECT_TRUE(list.Settled());
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{1, 7, 100, 101, 102}));
  EXPECT_EQ(Calls, 1);
}

TEST_F(IndexListContainerTest, InsertAndDeleteSettleFirst)
{
  TIndexList list;
  list.AddUnplaced(5, Settler());
  list.AddUnplaced(3, Settler());
  list.Insert(0, 9);  // before the settled 3, 5
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{9, 3, 5}));
  list.Insert(99, 4);  // past the end appends
  list.AddUnplaced(0, Settler());
  list.Delete(0);  // the settled list is 0, 3, 4, 5, 9
  EXPECT_EQ(Calls, 2);
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{3, 4, 5, 9}));
}

TEST_F(IndexListContainerTest, SetCountDropsDeferredWorkWithoutSettling)
{
  TIndexList list;
  list.SetStored(0, 1000, Settler());
  list.AddUnplaced(1, Settler());
  list.SetCount(2);
  EXPECT_TRUE(list.Settled());
  EXPECT_EQ(Entries(list), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(Calls, 0);
}

TEST_F(IndexListContainerTest, BadPositionsAndBrokenSettlersRaise)
{
  TIndexList list(2);
  EXPECT_THROW(list[2], EListError);
  EXPECT_THROW(list[-1], EListError);
  EXPECT_THROW(list.Delete(2), EListError);
  EXPECT_THROW(list.Insert(-1, 0), EListError);
  list.AddUnplaced(4, [](TIndexList&) {});  // leaves the entry where it is
  EXPECT_THROW(list[0], Exception);
  TIndexList orphan;
  orphan.AddUnplaced(4, nullptr);
  EXPECT_THROW(orphan.Items(), Exception);
}

// A stored list long enough to be read page by page: single reads fetch the page they touch;
// a change, a read of the whole list, a page the reader refuses, or many pages settle it.
TEST_F(IndexListContainerTest, SingleReadsOfAStoredListFetchOnlyTheirPages)
{
  constexpr int32_t kCount = 64 * kIndexListPageEntries + 5;
  std::vector<std::pair<int32_t, int32_t>> fetched;  // first, n
  int32_t refusedPage = -1;
  auto reader = [&](const TIndexList&, int32_t first, int32_t n, int32_t* out) {
    fetched.emplace_back(first, n);
    std::iota(out, out + n, 100 + first);
    return first / kIndexListPageEntries != refusedPage;
  };
  struct Case {
    const char* Label;
    std::function<void(TIndexList&)> Then;
    bool Settles;
  };
  const Case cases[] = {
      {"another read in a page read already", [](TIndexList& l) { EXPECT_EQ(std::as_const(l)[3], 103); }, false},
      {"a read of the short last page", [](TIndexList& l) { EXPECT_EQ(std::as_const(l)[kCount - 1], 100 + kCount - 1); }, false},
      {"a change", [](TIndexList& l) { l.Set(1, 7); }, true},
      {"a read of the whole list", [](TIndexList& l) { (void)l.Items(); }, true},
      {"an insert", [](TIndexList& l) { l.Insert(0, 1); }, true},
      {"a read of many pages", [](TIndexList& l) {
         for (int32_t k = 0; k < kCount; k += kIndexListPageEntries)
           EXPECT_EQ(std::as_const(l)[k], 100 + k);
       }, true},
      {"a page the reader refuses", [&](TIndexList& l) {
         refusedPage = 9;
         EXPECT_EQ(std::as_const(l)[9 * kIndexListPageEntries], 100 + 9 * kIndexListPageEntries);
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    Calls = 0;
    fetched.clear();
    refusedPage = -1;
    TIndexList list;
    list.SetStored(64, kCount, Settler(), reader);
    EXPECT_EQ(std::as_const(list)[kIndexListPageEntries + 2], 100 + kIndexListPageEntries + 2);
    EXPECT_EQ(fetched, (std::vector<std::pair<int32_t, int32_t>>{{kIndexListPageEntries, kIndexListPageEntries}}));
    EXPECT_TRUE(list.Stored());
    c.Then(list);
    EXPECT_EQ(Calls, c.Settles ? 1 : 0);
    EXPECT_EQ(list.Settled(), c.Settles);
    EXPECT_LE(fetched.size(), size_t(16));
  }
}

TEST_F(IndexListContainerTest, ShortStoredListsAreReadWhole)
{
  TIndexList list;
  int reads = 0;
  list.SetStored(64, kIndexListPagedFrom, Settler(), [&](const TIndexList&, int32_t, int32_t, int32_t*) {
    ++reads;
    return true;
  });
  EXPECT_EQ(std::as_const(list)[5], 105);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(Calls, 1);
}

// --- through the engine ---

namespace {

enum class TOpKind { Insert, Update, Delete, Read, Reopen };

}  // namespace

// Table "K" integer (few values, NULLs), "S" string (case variants), with a case-insensitive
// index, a two-key index with a descending key, a descending one and a plain one: many equal
// keys everywhere.
class IndexListEngineTest : public WritesTest {
protected:
  void TearDown() override
  {
    SetUnplacedImageBudget(int64_t(64) << 20);
    WritesTest::TearDown();
  }

  // Every write keeps every index, however fast the writes come.
  TDbDataManager* OpenKeepingAll(const std::string& name)
  {
    TDbDataManager* e = Reopen(name);
    if (e)
      e->KeepIndexesThrottle.Limit = INT32_MAX;
    return e;
  }

  TDbDataManager* CreateTable(const std::string& name)
  {
    TFieldDefs fields;
    fields.Add("ID", ftAutoInc);
    fields.Add("K", ftInteger);
    fields.Add("S", ftString, 8);
    TIndexDefs indexes;
    indexes.Add("ixK", "K", TIndexOptions{});
    indexes.Add("ixKDown", "K", TIndexOptions{ixDescending});
    indexes.Add("ixS", "S", TIndexOptions{ixCaseInsensitive});
    TIndexDef& multi = indexes.Add("ixKS", "K;S", TIndexOptions{});
    multi.DescFields = "S";
    TTableBuilder builder(*Manager, name, fields, indexes);
    builder.Close();
    return OpenKeepingAll(name);
  }

  std::vector<uint8_t> RandomRecord(TDbDataManager& e, std::mt19937& rng, int32_t id)
  {
    static const char* const kTexts[] = {"a", "A", "b", "B", "ab", ""};
    TImage r(e);
    r.SetId(id);
    if (rng() % 6)
      r.Set<int32_t>(e.InternalGetFieldNo("K", true), static_cast<int32_t>(rng() % 5));
    if (rng() % 6)
      r.SetText(e.InternalGetFieldNo("S", true), kTexts[rng() % 6]);
    return r.Bytes;
  }

  // Runs one random script of writes on a new table, each write naming `currentName` as the
  // current index, and returns the lists of `watched` at every read and at the end. The script
  // depends on the seed only, so two runs differ only in which index each insert places at once.
  std::vector<std::vector<int32_t>> Run(const std::string& table, const std::string& currentName,
                                        const std::string& watched, uint32_t seed, int steps)
  {
    TDbDataManager* e = CreateTable(table);
    std::mt19937 rng(seed);
    std::vector<std::vector<int32_t>> seen;
    for (int step = 0; step < steps && e; ++step) {
      const int current = e->FindIndex(currentName);
      const int32_t n = e->TableHeader().RecordCount;
      const unsigned roll = rng() % 100;
      const TOpKind kind = n == 0 || roll < 70 ? TOpKind::Insert
                         : roll < 80           ? TOpKind::Update
                         : roll < 90           ? TOpKind::Delete
                         : roll < 98           ? TOpKind::Read
                                               : TOpKind::Reopen;
      if (kind == TOpKind::Insert) {
        std::vector<uint8_t> r = RandomRecord(*e, rng, e->TableHeader().LastRecordId + 1);
        e->aaInsertRecord(r.data(), current);
      } else if (kind == TOpKind::Update) {
        const auto recNo = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
        std::vector<uint8_t> r = RandomRecord(*e, rng, GetLE<int32_t>(e->GetRecordBuffer(recNo) + e->Geometry().IdOffset()));
        e->aaUpdateRecord(r.data(), current, recNo);
      } else if (kind == TOpKind::Delete) {
        e->aaDeleteRecord(current, static_cast<int32_t>(rng() % static_cast<unsigned>(n)));
      } else if (kind == TOpKind::Read) {
        seen.push_back(Entries(e->IndexArray(e->FindIndex(watched))));
      } else {
        Disconnect(e);
        e = OpenKeepingAll(table);
      }
    }
    if (!e)
      return seen;
    seen.push_back(Entries(e->IndexArray(e->FindIndex(watched))));
    Disconnect(e);
    return seen;
  }
};

// The reference run places every record in the watched index at once (the search and insert of
// a single write); the other places records through another index, so the watched index takes
// them in batches of every size at its reads, after updates and deletes, and after reopening
// on a list still in the file. Both must give the same lists, equal keys included.
TEST_F(IndexListEngineTest, BatchedPlacementGivesTheOrderOfSingleInserts)
{
  struct Case {
    const char* Label;
    int64_t RunBudgetRecords;  // records per merge run; 0: the default
  };
  const Case cases[] = {{"one run per read", 0}, {"runs of three records", 3}, {"runs of one record", 1}};
  TDbDataManager* probe = CreateTable("probe");
  ASSERT_NE(probe, nullptr);
  const int64_t recordSize = probe->Geometry().RecordSize;
  Disconnect(probe);
  int table = 0;
  for (const char* watched : {"ixK", "ixKDown", "ixS", "ixKS", "@ID"}) {
    const std::string placing = std::string(watched) == "@ID" ? "ixS" : "@ID";
    const uint32_t seed = 77u + static_cast<uint32_t>(table);
    const auto reference = Run("ref" + std::to_string(table), watched, watched, seed, 500);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(watched) + ", " + c.Label);
      if (c.RunBudgetRecords > 0)
        SetUnplacedImageBudget(c.RunBudgetRecords * recordSize);
      const auto batched = Run("batch" + std::to_string(table), placing, watched, seed, 500);
      SetUnplacedImageBudget(int64_t(64) << 20);
      ASSERT_EQ(batched.size(), reference.size());
      ASSERT_GT(reference.size(), 10u);
      for (size_t k = 0; k < reference.size(); ++k)
        ASSERT_EQ(batched[k], reference[k]) << "read " << k;
      ++table;
    }
  }
}

// A bulk load places the other indexes once, at the end, and the position an insert reports in
// its current index stays right while the others wait.
TEST_F(IndexListEngineTest, InsertsReportTheirPlaceInTheCurrentIndexWhileOthersWait)
{
  TDbDataManager* e = CreateTable("T");
  ASSERT_NE(e, nullptr);
  const int ixK = e->FindIndex("ixK"), ixS = e->FindIndex("ixS");
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> r = RandomRecord(*e, rng, i + 1);
    const int p = e->aaInsertRecord(r.data(), ixK);
    ASSERT_EQ(e->IndexArray(ixK)[p], i) << "insert " << i;
  }
  EXPECT_FALSE(e->IndexArray(ixS).Settled());
  EXPECT_FALSE(e->IndexArray(0).Settled());
  EXPECT_EQ(e->IndexArray(ixS).Count(), 200);
  // The ID index gets them in insertion order; "ixS" sorted, later inserts first among equals.
  std::vector<int32_t> byId(200);
  std::iota(byId.begin(), byId.end(), 0);
  EXPECT_EQ(Entries(e->IndexArray(0)), byId);
  std::vector<int32_t> byS = byId;
  const int s = e->InternalGetFieldNo("S", true);
  auto text = [&](int32_t r) {
    // NULL first, then the texts without case.
    std::string t;
    if (!IsFieldNull(e->GetRecordBuffer(r), e->Geometry(), s)) {
      t.push_back('1');
      t.append(reinterpret_cast<const char*>(e->GetRecordBuffer(r) + e->FieldHeaders()[size_t(s)].Offset));
    }
    std::transform(t.begin(), t.end(), t.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return t;
  };
  std::stable_sort(byS.begin(), byS.end(), [&](int32_t a, int32_t b) { return text(a) < text(b) || (text(a) == text(b) && a > b); });
  EXPECT_EQ(Entries(e->IndexArray(ixS)), byS);
  Disconnect(e);
}

// A list left in the file is checked at its first use, whatever happened in between: a damaged
// one (or one the file no longer holds) is sorted afresh, never followed.
TEST_F(IndexListEngineTest, DamagedStoredListsAreSortedAfreshAtFirstUse)
{
  struct Case {
    const char* Label;
    std::function<void(std::vector<uint8_t>& idx, size_t lastList)> Damage;  // before the open
    bool CutAfterOpen;
    bool PageRefused;  // a single read finds the damage
  };
  const Case cases[] = {
      {"record number out of range", [](std::vector<uint8_t>& b, size_t l) { PutLE<int32_t>(&b[l + 40], 1000000); }, false, true},
      {"negative record number", [](std::vector<uint8_t>& b, size_t l) { PutLE<int32_t>(&b[l], -3); }, false, true},
      {"record number twice", [](std::vector<uint8_t>& b, size_t l) { PutLE<int32_t>(&b[l + 8], GetLE<int32_t>(&b[l + 12])); }, false, false},
      {"file cut after the open", [](std::vector<uint8_t>&, size_t) {}, true, true},
  };
  int table = 0;
  // A long table's lists are read page by page by single reads before their first change.
  for (const int kRecords : {60, kIndexListPagedFrom + 100})
  for (const Case& c : cases) {
    for (int inserts : {0, 7}) {
      SCOPED_TRACE(std::string(c.Label) + ", " + std::to_string(kRecords) + " records, inserts before first use " +
                   std::to_string(inserts));
      const std::string name = "D" + std::to_string(table++);
      TDbDataManager* e = CreateTable(name);
      ASSERT_NE(e, nullptr);
      std::mt19937 rng(9);
      std::vector<int32_t> keys(kRecords + inserts);
      std::iota(keys.begin(), keys.end(), 0);
      std::shuffle(keys.begin(), keys.end(), rng);
      auto insert = [&](int i) {
        TImage r(*e);
        r.SetId(i + 1);
        r.Set<int32_t>(e->InternalGetFieldNo("K", true), keys[size_t(i)]);
        e->aaInsertRecord(r.Bytes.data(), 0);
      };
      for (int i = 0; i < kRecords; ++i)
        insert(i);
      const int last = e->IndexCount() - 1;
      const std::string lastName = e->IndexHeader(last).Name;
      Disconnect(e);
      auto idx = ReadFileBytes(File(name + ".idx"));
      c.Damage(idx, idx.size() - size_t(kRecords) * 4);
      WriteFileBytes(File(name + ".idx"), idx);

      TStubDataset ds;
      e = Open(name, ds);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(e->IndexHeader(last).Name, lastName);
      if (c.CutAfterOpen)
        e->IndexFile()->SetSize(20);
      // Single reads, the damaged entries among them, name records of the table only.
      for (int32_t p : {0, 2, 10, kRecords - 1}) {
        const int32_t recNo = std::as_const(e->IndexArray(last))[p];
        EXPECT_GE(recNo, 0);
        EXPECT_LT(recNo, kRecords);
      }
      EXPECT_EQ(e->IndexArray(last).Stored(), kRecords > kIndexListPagedFrom && !c.PageRefused)
          << "single reads leave a long list in the file";
      for (int i = kRecords; i < kRecords + inserts; ++i)
        insert(i);
      const int32_t n = kRecords + inserts;
      std::vector<int32_t> byId(static_cast<size_t>(n));
      std::iota(byId.begin(), byId.end(), 0);
      std::vector<int32_t> expected = byId;
      // Only ixK and ixKS have keys that tell every record apart; the others tie on NULLs.
      if (lastName == "ixK" || lastName == "ixKS") {
        std::sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) { return keys[size_t(a)] < keys[size_t(b)]; });
        EXPECT_EQ(Entries(e->IndexArray(last)), expected);
      } else {
        std::vector<int32_t> got = Entries(e->IndexArray(last));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, byId);
      }
      EXPECT_TRUE(e->IndexBuilt(last));
      EXPECT_EQ(Entries(e->IndexArray(0)), byId) << "the ID index";
      e->DisconnectDataset(&ds);
    }
  }
}

// Deletes settle the lists first, down to an empty table; inserts after that start the unplaced
// entries afresh.
TEST_F(IndexListEngineTest, DeletesDownToAnEmptyTableAndInsertsAfter)
{
  TDbDataManager* e = CreateTable("E");
  ASSERT_NE(e, nullptr);
  const int ixKDown = e->FindIndex("ixKDown");
  auto insert = [&](int32_t key) {
    TImage r(*e);
    r.SetId(e->TableHeader().LastRecordId + 1);
    r.Set<int32_t>(e->InternalGetFieldNo("K", true), key);
    e->aaInsertRecord(r.Bytes.data(), 0);
  };
  for (int32_t key : {3, 1, 2, 1, 5})
    insert(key);
  ASSERT_FALSE(e->IndexArray(ixKDown).Settled());
  EXPECT_EQ(e->aaDeleteRecord(0, 1), 4);  // the last record, moved into the hole, stood at 4 by ID
  ASSERT_TRUE(e->IndexArray(ixKDown).Settled());
  // Keys now 3, 5, 2, 1 in records 0..3: down the keys, 5 3 2 1.
  EXPECT_EQ(Entries(e->IndexArray(ixKDown)), (std::vector<int32_t>{1, 0, 2, 3}));
  while (e->TableHeader().RecordCount > 0)
    e->aaDeleteRecord(0, 0);
  EXPECT_EQ(e->IndexArray(ixKDown).Count(), 0);
  for (int32_t key : {7, 9, 7})
    insert(key);
  EXPECT_EQ(e->IndexArray(ixKDown).Count(), 3);
  EXPECT_EQ(Entries(e->IndexArray(ixKDown)), (std::vector<int32_t>{1, 2, 0}));  // 9, then the later 7 first
  Disconnect(e);
}
