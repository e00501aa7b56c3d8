#include "storage/stores/RecordCache.h"

#include <gtest/gtest.h>

#include "FakeTable.h"
#include "platform/runtime/Exception.h"
#include "platform/system/MemoryStatus.h"
#include "platform/system/TickCount.h"

namespace {

constexpr uint64_t kPlentyOfMemory = uint64_t(1) << 32;

std::string MessageOf(const std::function<void()>& action)
{
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

int32_t RecordAt(TaaRecordsArray& cache, int32_t r)
{
  return GetLE<int32_t>(cache.GetRecordBuffer(r) + 4) ^ 0x5A5A;
}

// Every page-map entry names a slot that holds that very page, and every held page is mapped.
void ExpectMapMatchesSlots(const TaaRecordsArray& cache)
{
  int32_t held = 0;
  for (int32_t s = 0; s < cache.SlotCount(); ++s)
    if (cache.Slot(s) && cache.Slot(s)->PageNo() >= 0) {
      ++held;
      EXPECT_EQ(cache.FindPageSlot(cache.Slot(s)->PageNo()), s) << "slot " << s;
    }
  EXPECT_EQ(cache.MappedPageCount(), held);
}

class RecordCacheTest : public ::testing::Test {
protected:
  TScopedMemorySource FMemory{[] { return kPlentyOfMemory; }};
  uint32_t FNow = 1000;
  TScopedTickSource FClock{[this] { return FNow; }};
  TFakeTable FTable;
};

TEST_F(RecordCacheTest, SizingPicksWholeTableOrSmallMode)
{
  struct Case {
    int32_t records;
    int32_t setting;
    bool noCache;
    uint64_t memory;
    bool whole;
    int32_t slots;
    int32_t perPage;
  };
  const Case cases[] = {
    {16700, 1000, false, kPlentyOfMemory, true, 50, 334},
    // Small mode holds as many one-record pages as whole-table mode holds records.
    {16701, 1000, false, kPlentyOfMemory, false, 16700, 1},
    {1000000, -1, false, kPlentyOfMemory, false, 50000, 1},
    {10000, 2, false, kPlentyOfMemory, false, 50, 1},
    {10, 1000, true, kPlentyOfMemory, false, 25, 1},   // caching off
    {50000, -1, false, kPlentyOfMemory, true, 50, 1000},
    {100, 1000, false, 3 * 8 * 100, true, 50, 334},   // a third of memory holds exactly 100
    {101, 1000, false, 3 * 8 * 100, false, 100, 1},   // ... and no more pages than that
    {101, 1000, false, 3 * 8 * 10, false, 25, 1},
    {5, -2, false, kPlentyOfMemory, true, 50, 1},
  };
  for (const Case& c : cases) {
    TScopedMemorySource memory([&] { return c.memory; });
    FTable.Count = c.records;
    FTable.Setting = c.setting;
    TaaRecordsArray cache(&FTable, c.noCache);
    EXPECT_EQ(cache.WholeTable(), c.whole) << c.records << " records, setting " << c.setting;
    EXPECT_EQ(cache.SlotCount(), c.slots) << c.records;
    EXPECT_EQ(cache.RecordsPerPage(), c.perPage) << c.records;
  }
}

// What the setting allows the images is what the small mode may hold, whatever the table's size.
TEST_F(RecordCacheTest, TheSettingBoundsTheImageBytes)
{
  FTable.Fill(100000);
  for (const bool noCache : {false, true}) {
    TaaRecordsArray cache(&FTable, noCache);
    ASSERT_FALSE(cache.WholeTable());
    const int64_t bytes = noCache ? 25 * TFakeTable::kRecordSize : 50 * 334 * TFakeTable::kRecordSize;
    EXPECT_EQ(cache.SettingBytes(), bytes) << noCache;
    EXPECT_EQ(int64_t(cache.SlotCount()) * TFakeTable::kRecordSize, bytes) << noCache;
  }
}

TEST_F(RecordCacheTest, SettingsThatLeaveNoRecordPerPageAreRefused)
{
  FTable.Count = 5;
  for (int32_t setting : {-3, -4, -5, -100}) {
    FTable.Setting = setting;
    EXPECT_THROW(TaaRecordsArray(&FTable, false), Exception) << setting;
  }
}

TEST_F(RecordCacheTest, WholeTableReadsEachPageOnce)
{
  FTable.Setting = 30;   // 11 records per page
  FTable.Fill(500);
  TaaRecordsArray cache(&FTable, false);
  ASSERT_TRUE(cache.WholeTable());
  for (int pass = 0; pass < 2; ++pass)
    for (int32_t r = 0; r < 500; ++r)
      ASSERT_EQ(RecordAt(cache, r), r);
  EXPECT_EQ(FTable.Dat->Reads, 46);   // one read per page of 11 records, first pass only
  EXPECT_TRUE(cache.WholeTable());
  EXPECT_FALSE(cache.Evicted());
  EXPECT_EQ(MessageOf([&] { cache.GetRecordBuffer(500); }), "TRecordsPage.GetRecordPtr - Cannot find record");
  EXPECT_THROW(cache.GetRecordBuffer(-1), Exception);
  ExpectMapMatchesSlots(cache);
}

// Binary searches over a table far larger than the cache pass through the same top records on
// every lookup; reusing the page read last (or the first one) would read them again each time.
TEST_F(RecordCacheTest, SmallModeKeepsTheRecordsEveryBinarySearchPassesThrough)
{
  constexpr int32_t kRecords = 4096;
  FTable.Fill(kRecords);
  TaaRecordsArray cache(&FTable, true);   // 25 one-record pages
  ASSERT_EQ(cache.SlotCount(), 25);
  uint32_t seed = 1;
  for (int lookup = 0; lookup < 1000; ++lookup) {
    seed = seed * 1103515245u + 12345u;
    const int32_t target = int32_t((seed >> 8) % kRecords);
    int32_t lo = 0, hi = kRecords;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (RecordAt(cache, mid) < target)
        lo = mid + 1;
      else
        hi = mid;
    }
    ASSERT_EQ(lo, target);
  }
  for (int32_t r : {2048, 1024, 3072, 512, 1536, 2560, 3584})
    EXPECT_NE(cache.FindPageSlot(r), -1) << "record " << r;
  ExpectMapMatchesSlots(cache);
}

// Pages that were busy once give way in time to the ones now in use.
TEST_F(RecordCacheTest, SmallModeLetsPagesThatWereBusyOnceGo)
{
  FTable.Fill(100);
  TaaRecordsArray cache(&FTable, true);
  for (int round = 0; round < 100; ++round)
    for (int32_t r = 0; r < 20; ++r)
      ASSERT_EQ(RecordAt(cache, r), r);
  for (int round = 0; round < 300; ++round)
    for (int32_t r = 50; r < 70; ++r)
      ASSERT_EQ(RecordAt(cache, r), r);
  const int readsBefore = FTable.Dat->Reads;
  for (int32_t r = 50; r < 70; ++r)
    EXPECT_NE(cache.FindPageSlot(r), -1) << "record " << r;
  for (int32_t r = 50; r < 70; ++r)
    RecordAt(cache, r);
  EXPECT_EQ(FTable.Dat->Reads, readsBefore);
  EXPECT_TRUE(cache.Evicted());
  ExpectMapMatchesSlots(cache);
}

TEST_F(RecordCacheTest, PinnedPagesAreNeverReused)
{
  FTable.Fill(100);
  TaaRecordsArray cache(&FTable, true);
  for (int32_t r = 0; r < 24; ++r)
    cache.LockRecordPage(r);
  EXPECT_EQ(MessageOf([&] { cache.GetRecordBuffer(50); }), "TaaRecordsArray.GetPageToUse - There are no free pages.");
  cache.UnlockRecordPage(5);
  EXPECT_EQ(RecordAt(cache, 50), 50);
  EXPECT_EQ(cache.FindPageSlot(5), -1);
  EXPECT_EQ(MessageOf([&] { cache.UnlockRecordPage(5); }),
            "TaaRecordsArray.UnlockRecordPage - Page is already unloaded.");
  ExpectMapMatchesSlots(cache);
}

TEST_F(RecordCacheTest, APendingImageInTheLogWinsOverTheFileAndIsDeciphered)
{
  for (bool encrypted : {false, true}) {
    TFakeTable table;
    table.Encrypted = encrypted;
    table.Fill(10);
    const auto newer = table.StoredImage(4, 0x77);
    table.Log->AddEntry(lekRecord, newer.data(), 0, nullptr, 4, TFakeTable::kRecordSize);
    TaaRecordsArray cache(&table, false);
    EXPECT_EQ(GetLE<int32_t>(cache.GetRecordBuffer(4) + 4), 4 ^ 0x5A5A ^ 0x77) << encrypted;
    // The records on either side come from the file, one read for each run around the image.
    for (int32_t r : {0, 3, 5, 9})
      EXPECT_EQ(GetLE<int32_t>(cache.GetRecordBuffer(r) + 4), r ^ 0x5A5A) << encrypted << " record " << r;
    EXPECT_EQ(table.Dat->Reads, 2) << encrypted;
  }
}

TEST_F(RecordCacheTest, APendingImageOfAnotherSizeIsRefusedNotOverread)
{
  FTable.Fill(10);
  const uint8_t shortImage[3] = {1, 2, 3};
  FTable.Log->AddEntry(lekRecord, shortImage, 0, nullptr, 4, 3);
  TaaRecordsArray cache(&FTable, true);
  EXPECT_THROW(cache.GetRecordBuffer(4), Exception);
  EXPECT_EQ(RecordAt(cache, 5), 5);
}

TEST_F(RecordCacheTest, AClosedDataFileIsOpenedForTheReadAndClosedAgain)
{
  FTable.Fill(10);
  FTable.DataOpen = false;
  TaaRecordsArray cache(&FTable, false);
  EXPECT_EQ(RecordAt(cache, 3), 3);
  EXPECT_EQ(FTable.DesignOpens, 1);
  EXPECT_EQ(FTable.DesignCloses, 1);
  EXPECT_FALSE(FTable.DataOpen);
}

TEST_F(RecordCacheTest, AShortReadRaisesAndLeavesNoPageBehind)
{
  FTable.Fill(20);
  FTable.Dat->SetSize(TFakeTable::kOffset + 10 * TFakeTable::kRecordSize + 3);
  TaaRecordsArray cache(&FTable, true);
  EXPECT_THROW(cache.GetRecordBuffer(0), EReadError);   // the append page (record 19) is missing
  FTable.Fill(20);
  EXPECT_EQ(RecordAt(cache, 19), 19);
  FTable.Dat->SetSize(TFakeTable::kOffset + 12 * TFakeTable::kRecordSize);
  EXPECT_THROW(cache.GetRecordBuffer(15), EReadError);
  EXPECT_EQ(cache.FindPageSlot(15), -1);
  ExpectMapMatchesSlots(cache);
  FTable.Fill(20);
  EXPECT_EQ(RecordAt(cache, 15), 15);
}

TEST_F(RecordCacheTest, DeletingTheOnlyRecordOfTheLastPageMakesThePreviousPageTheAppendPage)
{
  FTable.Setting = 6;   // 3 records per page
  FTable.Fill(7);       // pages 0, 1 and 2 (record 6 alone)
  TaaRecordsArray cache(&FTable, false);
  ASSERT_EQ(RecordAt(cache, 0), 0);
  ASSERT_EQ(cache.Slot(cache.AppendSlot())->PageNo(), 2);
  // Deleting record 1: the engine lowers its count first; the last record takes its place.
  FTable.Count = 6;
  cache.DeleteRecord(1);
  EXPECT_EQ(RecordAt(cache, 1), 6);
  EXPECT_EQ(cache.FindPageSlot(2), -1);
  EXPECT_EQ(cache.Slot(cache.AppendSlot())->PageNo(), 1);
  EXPECT_EQ(cache.Slot(cache.AppendSlot())->RecCount(), 3);
  // Deleting the last record just shortens the append page.
  FTable.Count = 5;
  cache.DeleteRecord(5);
  EXPECT_EQ(cache.Slot(cache.AppendSlot())->RecCount(), 2);
  EXPECT_THROW(cache.GetRecordBuffer(5), Exception);
  ExpectMapMatchesSlots(cache);
}

TEST_F(RecordCacheTest, ADeleteBeforeAnyReadKeepsEveryLiveRecord)
{
  FTable.Setting = 6;   // 3 records per page
  FTable.Fill(6);
  TaaRecordsArray cache(&FTable, false);
  FTable.Count = 5;     // record 5 is gone; 0..4 live on
  cache.DeleteRecord(5);
  for (int32_t r = 0; r < 5; ++r)
    EXPECT_EQ(RecordAt(cache, r), r);
  EXPECT_THROW(cache.GetRecordBuffer(5), Exception);
}

TEST_F(RecordCacheTest, AppendsFillPagesAndOpenNewOnes)
{
  FTable.Setting = 6;   // 3 records per page
  TaaRecordsArray cache(&FTable, false);
  for (int32_t i = 0; i < 7; ++i)
    FTable.Append(cache);
  for (int32_t r = 0; r < 7; ++r)
    EXPECT_EQ(RecordAt(cache, r), r);
  EXPECT_EQ(cache.Slot(cache.AppendSlot())->PageNo(), 2);
  EXPECT_EQ(FTable.Dat->Reads, 0);   // nothing was ever read back from the file
  ExpectMapMatchesSlots(cache);
}

TEST_F(RecordCacheTest, AReusedUsedPageSwitchesToSmallModeAtTheNextAppendUnlessAPageIsPinned)
{
  FTable.Setting = 2;   // 1 record per page: 50 records fill the whole-table cache
  FTable.Fill(50);
  TaaRecordsArray cache(&FTable, false);
  ASSERT_TRUE(cache.WholeTable());
  for (int32_t r = 0; r < 50; ++r)
    RecordAt(cache, r);
  FTable.Append(cache);   // page 50 takes the place of a used page
  EXPECT_TRUE(cache.Evicted());
  EXPECT_TRUE(cache.WholeTable());
  cache.LockRecordPage(10);
  FTable.Append(cache);
  EXPECT_TRUE(cache.WholeTable());
  cache.UnlockRecordPage(10);
  FTable.Append(cache);
  EXPECT_FALSE(cache.WholeTable());
  EXPECT_EQ(cache.SlotCount(), 50);
  for (int32_t r = 0; r < FTable.Count; ++r)
    ASSERT_EQ(RecordAt(cache, r), r);
  ExpectMapMatchesSlots(cache);
}

// A page that is mapped but was never touched (the append page loaded after a delete) must
// leave the page map when its slot is reused, or a later read of it finds another page there.
TEST_F(RecordCacheTest, AReusedPageWithoutHitsLeavesThePageMap)
{
  FTable.Fill(30);
  TaaRecordsArray cache(&FTable, true);
  FNow = 0;
  ASSERT_EQ(RecordAt(cache, 0), 0);
  FTable.Count = 29;
  cache.DeleteRecord(29);   // page 28 is loaded as the new append page, without hits
  const int32_t untouched = cache.FindPageSlot(28);
  ASSERT_EQ(cache.Slot(untouched)->Hits(), 0);
  FTable.Append(cache);     // the append page moves on to page 29; page 28 stays mapped
  ASSERT_NE(cache.AppendSlot(), untouched);
  // Read other records until the untouched page's slot is taken for one of them.
  for (int32_t r = 0; r < 28 && cache.FindPageSlot(28) == untouched; ++r)
    ASSERT_EQ(RecordAt(cache, r), r);
  ASSERT_EQ(cache.FindPageSlot(28), -1);
  EXPECT_NE(cache.Slot(untouched)->PageNo(), 28);
  ExpectMapMatchesSlots(cache);
  EXPECT_EQ(RecordAt(cache, 28), 28);
}

TEST_F(RecordCacheTest, PageOperationsRefuseWhatThePageDoesNotHold)
{
  FTable.Fill(3);
  TRecordsPage page(2, &FTable);
  page.LoadPage(0);
  EXPECT_EQ(page.RecCount(), 2);
  uint8_t out[3 * TFakeTable::kRecordSize];
  EXPECT_EQ(MessageOf([&] { page.CopyRecords(2, out, 1); }),
            "TRecordsPage.CopyRecords - StartRecNo is not in this page.");
  EXPECT_EQ(MessageOf([&] { page.CopyRecords(1, out, 2); }),
            "TRecordsPage.CopyRecords - Copy more records than available.");
  page.CopyRecords(0, out, 2);
  EXPECT_EQ(GetLE<int32_t>(out + TFakeTable::kRecordSize), 1);
  EXPECT_EQ(MessageOf([&] { page.AppendRecord(nullptr); }), "TRecordsPage.AppendRecord - Page overflow.");
  EXPECT_EQ(MessageOf([&] { page.ReadRecords(0, 3); }), "TRecordsPage.ReadRecords - Cannot read so many records.");
  page.LoadPage(1);
  EXPECT_EQ(page.RecCount(), 1);   // the last page holds what is left
  page.DeleteLastRecord();
  EXPECT_EQ(MessageOf([&] { page.DeleteLastRecord(); }), "TRecordsPage.DeleteLastRecord - Page is already empty.");
  EXPECT_THROW(page.SetMaxRecordCount(-1), Exception);
}

}  // namespace
