// Record writes: the index lists against a model under random inserts, updates and deletes, and
// the cases where the write's result or side effects are easy to get wrong.
#include <gtest/gtest.h>

#include <random>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Exception.h"
#include "platform/system/TickCount.h"
#include "tables/writes/TableBuilder.h"
#include "WritesFixture.h"

namespace {

// Copies the RecordSize bytes at the record's buffer into a vector the caller owns, so a record
// can be held while the engine is asked for another buffer, or compared with a model after later
// writes.
std::vector<uint8_t> Copy(TDbDataManager& e, int32_t recNo)
{
  const uint8_t* p = e.GetRecordBuffer(recNo);
  return std::vector<uint8_t>(p, p + e.Geometry().RecordSize);
}

// Every built index lists each record once, in key order.
void ExpectIndexesSorted(TDbDataManager& e, const std::string& step)
{
  // Indexes that are not built are skipped; each built list must hold exactly n entries.
  const int32_t n = e.TableHeader().RecordCount;
  for (int i = 0; i < e.IndexCount(); ++i) {
    if (!e.IndexBuilt(i))
      continue;
    TIndexList& list = e.IndexArray(i);
    ASSERT_EQ(list.Count(), n) << step << " index " << e.IndexHeader(i).Name;
    // An entry outside 0..n-1 or one seen twice fails at once; with exactly n entries and no
    // repeat, every record appears once.
    std::vector<bool> seen(static_cast<size_t>(n), false);
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_TRUE(list[k] >= 0 && list[k] < n && !seen[static_cast<size_t>(list[k])])
          << step << " index " << e.IndexHeader(i).Name << " entry " << k;
      seen[static_cast<size_t>(list[k])] = true;
    }
    for (int32_t k = 1; k < n; ++k) {
      // In KeyCompare a positive result puts the first record before the second (the plain search
      // steps right on it), so a result of at least 0 means entry k-1 does not sort after entry k;
      // options 0 and the full key count compare every key field.
      const std::vector<uint8_t> a = Copy(e, list[k - 1]);
      ASSERT_GE(e.KeyCompare(a.data(), e.GetRecordBuffer(list[k]), i, e.IndexHeader(i).KeyCount(), 0), 0)
          << step << " index " << e.IndexHeader(i).Name << " out of order at " << k;
    }
  }
}

// One field of each indexable type, plus an auto-increment ID.
void EveryIndexableType(TFieldDefs& f)
{
  f.Add("ID", ftAutoInc);
  f.Add("S", ftString, 6);
  f.Add("W", ftWideString, 4);
  f.Add("I", ftInteger);
  f.Add("SI", ftSmallint);
  f.Add("WD", ftWord);
  f.Add("L", ftLargeint);
  f.Add("F", ftFloat);
  f.Add("C", ftCurrency);
  f.Add("D", ftDate);
  f.Add("T", ftTime);
  f.Add("DT", ftDateTime);
  f.Add("B", ftBoolean);
}

void IndexesOverEveryType(TIndexDefs& x)
{
  x.Add("ixS", "S", TIndexOptions{ixCaseInsensitive});
  x.Add("ixSCase", "S", TIndexOptions{});
  x.Add("ixW", "W", TIndexOptions{ixCaseInsensitive});
  x.Add("ixIDesc", "I", TIndexOptions{ixDescending});
  TIndexDef& multi = x.Add("ixMulti", "I;S;L", TIndexOptions{});
  multi.DescFields = "S";
  for (const char* name : {"SI", "WD", "L", "F", "C", "D", "T", "DT", "B"})
    x.Add(std::string("ix") + name, name, TIndexOptions{});
}

// A record with small value sets (many duplicates) and NULLs.
std::vector<uint8_t> RandomRecord(TDbDataManager& e, std::mt19937& rng, int32_t id)
{
  // pick(n) draws from 0..n-1, and maybe sets a field only when pick(7) is not 0, so about one
  // field in seven keeps what a fresh TImage holds; the rng calls come in a fixed order, so a seed
  // always gives the same records.
  TImage r(e);
  r.SetId(id);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto field = [&](const char* name) { return e.InternalGetFieldNo(name, true); };
  auto maybe = [&](const char* name, auto set) {
    if (pick(7) != 0)
      set(field(name));
  };
  // Pairs that differ only in case ("a"/"A", "ab"/"aB", "x"/"X") separate ixS from ixSCase; the
  // empty string and bytes above 0x7F are edge keys.
  static const char* const kTexts[] = {"", "a", "A", "ab", "aB", "b", "Zz", "\xe9t\xe9"};
  static const std::u16string kWide[] = {u"", u"x", u"X", u"xy", u"\u00e9", u"y"};
  maybe("S", [&](int f) { r.SetText(f, kTexts[pick(8)]); });
  maybe("W", [&](int f) { r.SetWide(f, kWide[pick(6)]); });
  maybe("I", [&](int f) { r.Set<int32_t>(f, pick(7) - 3); });
  maybe("SI", [&](int f) { r.Set<int16_t>(f, static_cast<int16_t>(pick(5) - 2)); });
  maybe("WD", [&](int f) { r.Set<uint16_t>(f, static_cast<uint16_t>(pick(3) * 30000)); });
  // Values like these leave only a few keys per field, e.g. L is one of -2, -1, 0, 1, 2 shifted
  // left by 40, so most keys have duplicates.
  maybe("L", [&](int f) { r.Set<int64_t>(f, (int64_t(pick(5)) - 2) << 40); });
  maybe("F", [&](int f) { r.Set<double>(f, (pick(5) - 2) * 0.5); });
  maybe("C", [&](int f) { r.Set<double>(f, pick(4) * 1.25); });
  maybe("D", [&](int f) { r.Set<int32_t>(f, 730000 + pick(4)); });
  maybe("T", [&](int f) { r.Set<int32_t>(f, pick(4) * 1000); });
  maybe("DT", [&](int f) { r.Set<double>(f, 6.3e13 + pick(4) * 1000.0); });
  maybe("B", [&](int f) { r.Set<uint16_t>(f, static_cast<uint16_t>(pick(2))); });
  return r.Bytes;
}

}  // namespace

// Tick step 2000 ms: every change is quiet and every index is kept. Step 0: one long burst, so a
// small table keeps only the current index and the others are rebuilt on use.
class RandomWritesTest : public WritesTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(RandomWritesTest, IndexesStaySortedPermutationsAndRecordsMatchTheModel)
{
  // Each read of the clock adds the step to now: 2000 ms between changes in Quiet, no time at all
  // in Burst.
  uint32_t now = 100000;
  const uint32_t step = GetParam();
  TScopedTickSource clock([&] { return now += step; });
  TFieldDefs fields;
  EveryIndexableType(fields);
  TIndexDefs indexes;
  IndexesOverEveryType(indexes);
  TTableBuilderOptions options;
  options.AutoIndexes = true;
  TTableBuilder builder(*Manager, "model", fields, indexes, options);
  TDbDataManager& e = builder.Engine();
  // The seed depends on the step, so the two instantiations follow different sequences.
  std::mt19937 rng(20261212u + step);
  std::vector<std::vector<uint8_t>> model;
  for (int stepNo = 0; stepNo < 600; ++stepNo) {
    // The index passed to each write is drawn afresh, so every index takes a turn as the current
    // one.
    const int current = static_cast<int>(rng() % static_cast<unsigned>(e.IndexCount()));
    // Five draws in ten insert, three update, two delete; an empty model always inserts, so the
    // update and delete branches never take rng() % 0.
    const unsigned op = model.empty() ? 0 : rng() % 10;
    const int32_t n = static_cast<int32_t>(model.size());
    std::string what;
    if (op < 5) {
      // The new record's ID is one past the last, and it lands at record number n, the model's new
      // last slot.
      model.push_back(RandomRecord(e, rng, e.TableHeader().LastRecordId + 1));
      std::vector<uint8_t> r = model.back();
      const int pos = e.aaInsertRecord(r.data(), current);
      what = "insert";
      // The returned position is checked only when the current index is built: there the list must
      // hold record n at it.
      if (e.IndexBuilt(current)) {
        EXPECT_EQ(e.IndexArray(current)[pos], n) << "step " << stepNo;
      }
    } else if (op < 8) {
      const int32_t recNo = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
      // Half of the updates change keys, half only touch a field no index uses... or none.
      std::vector<uint8_t> r = rng() % 2 ? RandomRecord(e, rng, TImage(e).Id()) : model[static_cast<size_t>(recNo)];
      PutLE<int32_t>(r.data() + e.Geometry().IdOffset(), GetLE<int32_t>(model[static_cast<size_t>(recNo)].data() + e.Geometry().IdOffset()));
      model[static_cast<size_t>(recNo)] = r;
      e.aaUpdateRecord(r.data(), current, recNo);
      what = "update";
    } else {
      const int32_t recNo = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
      e.aaDeleteRecord(current, recNo);
      // The model mirrors the engine's delete: the last record moves into the freed slot (for the
      // last one, it is assigned to itself and popped).
      model[static_cast<size_t>(recNo)] = model.back();
      model.pop_back();
      what = "delete";
    }
    const std::string label = "step " + std::to_string(stepNo) + " " + what;
    // After every step the count, every built index and each record's bytes must match the model.
    ASSERT_EQ(e.TableHeader().RecordCount, static_cast<int32_t>(model.size())) << label;
    ASSERT_NO_FATAL_FAILURE(ExpectIndexesSorted(e, label));
    for (size_t r = 0; r < model.size(); ++r)
      ASSERT_EQ(Copy(e, static_cast<int32_t>(r)), model[r]) << label << " record " << r;
  }
  e.BuildAllIndexes();
  ASSERT_NO_FATAL_FAILURE(ExpectIndexesSorted(e, "all built"));
  // Snapshots each list after BuildAllIndexes, to compare with what the reopened table reads.
  std::vector<std::vector<int32_t>> lists;
  for (int i = 0; i < e.IndexCount(); ++i)
    lists.emplace_back(e.IndexArray(i).Items(), e.IndexArray(i).Items() + e.IndexArray(i).Count());
  const int indexCount = e.IndexCount();
  builder.Close();

  TDbDataManager* reopened = Reopen("model");
  ASSERT_NE(reopened, nullptr);
  ASSERT_EQ(reopened->IndexCount(), indexCount);
  // The stored lists were current, so the open read them instead of sorting again.
  EXPECT_EQ(reopened->IndexFileHeader().ChangeCounter, reopened->TableHeader().ChangeCounter);
  for (int i = 0; i < indexCount; ++i) {
    TIndexList& list = reopened->IndexArray(i);
    EXPECT_EQ(std::vector<int32_t>(list.Items(), list.Items() + list.Count()), lists[static_cast<size_t>(i)])
        << reopened->IndexHeader(i).Name;
  }
  for (size_t r = 0; r < model.size(); ++r)
    ASSERT_EQ(Copy(*reopened, static_cast<int32_t>(r)), model[r]) << "reopened record " << r;
  Disconnect(reopened);
}

// The instantiations are named Quiet for a nonzero step and Burst for step 0.
INSTANTIATE_TEST_SUITE_P(Clock, RandomWritesTest, testing::Values(2000u, 0u),
                         [](const auto& info) { return info.param ? std::string("Quiet") : std::string("Burst"); });

// A table of ten records whose field "K" holds 10 - recNo, so the "ixK" order is the reverse of
// the physical order.
class TenRecordsTest : public WritesTest {
protected:
  void SetUp() override
  {
    WritesTest::SetUp();
    TFieldDefs f;
    f.Add("K", ftInteger);
    f.Add("Other", ftInteger);
    TIndexDefs x;
    x.Add("ixK", "K", TIndexOptions{});
    Builder = std::make_unique<TTableBuilder>(*Manager, "ten", f, x);
    // Record r holds K = 10 - r, so ixK lists records 9 down to 0.
    for (int r = 0; r < 10; ++r) {
      Builder->SetInteger("K", 10 - r);
      Builder->Post();
    }
    IxK = Builder->Engine().FindIndex("ixK");
  }
  // Releases the builder before the base fixture's own teardown.
  void TearDown() override
  {
    Builder.reset();
    WritesTest::TearDown();
  }
  std::vector<int32_t> List(int index)
  {
    TIndexList& a = Builder->Engine().IndexArray(index);
    return std::vector<int32_t>(a.Items(), a.Items() + a.Count());
  }
  std::unique_ptr<TTableBuilder> Builder;
  int IxK = -1;
};

TEST_F(TenRecordsTest, DeletingRecordThreeRepointsTheLastRecordAndReturnsItsOldPosition)
{
  TDbDataManager& e = Builder->Engine();
  ASSERT_EQ(List(IxK), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  const int counter = e.TableHeader().ChangeCounter;
  // Record 9 moves into slot 3: ixK loses record 3's entry at position 6 and its first entry,
  // record 9's, becomes 3.
  EXPECT_EQ(e.aaDeleteRecord(IxK, 3), 0);  // record 9 stood first in ixK
  EXPECT_EQ(List(IxK), (std::vector<int32_t>{3, 8, 7, 6, 5, 4, 2, 1, 0}));
  EXPECT_EQ(e.aaDeleteRecord(0, 1), 7);  // record 8 (ID 9) stood at 7 in the ID index
  EXPECT_EQ(List(0), (std::vector<int32_t>{0, 2, 4, 5, 6, 7, 1, 3}));
  // Each delete adds one to ChangeCounter.
  EXPECT_EQ(e.TableHeader().ChangeCounter, counter + 2);
  EXPECT_EQ(e.TableHeader().RecordCount, 8);
}

TEST_F(TenRecordsTest, DeletingTheLastRecordQueuesNoImage)
{
  TDbDataManager& e = Builder->Engine();
  e.SuspendAutoFlush();
  const int32_t pending = e.Log()->Count();
  // No record moves when the last one goes, so the log count stays as it was; 0 is record 9's
  // position in ixK.
  EXPECT_EQ(e.aaDeleteRecord(IxK, 9), 0);
  EXPECT_EQ(e.Log()->Count(), pending);
  EXPECT_EQ(List(IxK), (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
  e.ResumeAutoFlush(false);
}

TEST_F(TenRecordsTest, UpdatesReturnThePositionAndMoveOnlyWhenTheKeyMoves)
{
  TDbDataManager& e = Builder->Engine();
  std::vector<uint8_t> r = Copy(e, 4);  // K = 6, position 5 in ixK
  const int other = e.InternalGetFieldNo("Other", true);
  PutLE<int32_t>(r.data() + e.FieldHeaders()[static_cast<size_t>(other)].Offset, 77);
  r[static_cast<size_t>(e.Geometry().BitmapOffset())] &= static_cast<uint8_t>(~(1u << other));
  // Only Other changes, so ixK keeps its order and the result is the record's position, 5.
  EXPECT_EQ(e.aaUpdateRecord(r.data(), IxK, 4), 5);  // no key change
  EXPECT_EQ(List(IxK), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  const int k = e.InternalGetFieldNo("K", true);
  struct Case { int32_t newKey; int result; std::vector<int32_t> list; };
  // The expected results equal the first position, in the list before the update, whose key is not
  // below the new one: K=7 gives 6 (record 3) though record 4 stays at position 5, K=8 gives 7,
  // K=100 gives 10, K=-5 gives 0.
  const Case cases[] = {
      {7, 6, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},    // still between the same neighbours (new = old + 1)
      {8, 7, {9, 8, 7, 6, 5, 3, 4, 2, 1, 0}},    // just before the equal K=8 entry
      {100, 10, {9, 8, 7, 6, 5, 3, 2, 1, 0, 4}}, // to the end
      {-5, 0, {4, 9, 8, 7, 6, 5, 3, 2, 1, 0}},   // to the front
  };
  for (const Case& c : cases) {
    PutLE<int32_t>(r.data() + e.FieldHeaders()[static_cast<size_t>(k)].Offset, c.newKey);
    EXPECT_EQ(e.aaUpdateRecord(r.data(), IxK, 4), c.result) << c.newKey;
    EXPECT_EQ(List(IxK), c.list) << c.newKey;
    // K goes back to 6 after each case, so every case starts from the original order.
    PutLE<int32_t>(r.data() + e.FieldHeaders()[static_cast<size_t>(k)].Offset, 6);
    e.aaUpdateRecord(r.data(), IxK, 4);
    ASSERT_EQ(List(IxK), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  }
}

TEST_F(WritesTest, ABurstOnASmallTableKeepsOnlyTheCurrentIndex)
{
  uint32_t now = 50000;
  // The clock returns now unchanged; the test advances it by hand.
  TScopedTickSource clock([&] { return now; });
  TFieldDefs f;
  f.Add("K", ftInteger);
  TIndexDefs x;
  x.Add("ixK", "K", TIndexOptions{});
  TTableBuilder builder(*Manager, "burst", f, x);
  for (int r = 0; r < 5; ++r) {
    builder.SetInteger("K", r);
    builder.Post();
    now += 5000;
  }
  TDbDataManager& e = builder.Engine();
  const int ixK = e.FindIndex("ixK");
  std::vector<uint8_t> r = Copy(e, 0);
  e.aaUpdateRecord(r.data(), 0, 0);  // after a quiet gap: the burst starts at 0
  // Changes come 100 ms apart: ixK is still built through the 100th and dropped at the 101st,
  // while index 0, the current one, stays built.
  for (int change = 1; change <= 101; ++change) {
    now += 100;
    e.aaUpdateRecord(r.data(), 0, 0);
    EXPECT_EQ(e.IndexBuilt(ixK), change <= 100) << change;
    EXPECT_TRUE(e.IndexBuilt(0)) << change;
  }
  now += 1000;
  e.aaUpdateRecord(r.data(), 0, 0);  // quiet again: every built index is kept, ixK stays stale
  EXPECT_FALSE(e.IndexBuilt(ixK));
  e.BuildAllIndexes();
  EXPECT_TRUE(e.IndexBuilt(ixK));
}

TEST_F(WritesTest, WithAutoFlushSuspendedNothingReachesTheFilesUntilResumed)
{
  TFieldDefs f;
  f.Add("K", ftInteger);
  TTableBuilder builder(*Manager, "suspend", f, TIndexDefs());
  TDbDataManager& e = builder.Engine();
  // With room for a single entry, any write would flush at once unless flushing is suspended.
  e.Log()->MaxEntries = 1;  // any entry would flush at once
  const auto datSize = fs::file_size(Dir / "suspend.dat");
  e.SuspendAutoFlush();
  TImage r(e);
  r.SetId(1);
  e.aaInsertRecord(r.Bytes.data(), 0);
  EXPECT_EQ(fs::file_size(Dir / "suspend.dat"), datSize);
  e.ResumeAutoFlush(true);
  // Resuming with true writes the pending insert: the .dat grows by exactly one record and the log
  // empties.
  EXPECT_EQ(fs::file_size(Dir / "suspend.dat"), datSize + static_cast<uintmax_t>(e.Geometry().RecordSize));
  EXPECT_EQ(e.Log()->Count(), 0);
}

TEST_F(TenRecordsTest, RecordNumbersOutsideTheTableAreRefusedBeforeAnythingChanges)
{
  TDbDataManager& e = Builder->Engine();
  const int32_t counter = e.TableHeader().ChangeCounter;
  std::vector<uint8_t> r = Copy(e, 0);
  // -1, 10 (the record count, one past the last) and 1 << 30 are each refused by update and by
  // delete.
  for (int32_t recNo : {-1, 10, 1 << 30}) {
    EXPECT_THROW(e.aaUpdateRecord(r.data(), IxK, recNo), Exception) << recNo;
    EXPECT_THROW(e.aaDeleteRecord(IxK, recNo), Exception) << recNo;
  }
  // The change counter, the record count and ixK's order show the refused calls changed nothing.
  EXPECT_EQ(e.TableHeader().ChangeCounter, counter);
  EXPECT_EQ(e.TableHeader().RecordCount, 10);
  EXPECT_EQ(List(IxK), (std::vector<int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}
