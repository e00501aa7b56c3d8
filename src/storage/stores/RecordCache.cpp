#include "storage/stores/RecordCache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/runtime/Exception.h"
#include "platform/system/MemoryStatus.h"
#include "platform/system/TickCount.h"
#include "storage/stores/BufferLog.h"

// Whole-table mode: pages and the default records per page for a cache size setting of -1.
static constexpr int32_t kWholeTableSlots = 50;
static constexpr int32_t kDefaultRecordsPerPage = 1000;
// Small mode: single-record pages, at least this many (the only count with caching off).
static constexpr int32_t kSmallSlots = 25;
// Small mode never holds more pages than this, whatever the setting asks.
static constexpr int32_t kMaxSmallSlots = 1 << 20;
// Unpinned pages the clock hand weighs against each other for one reuse.
static constexpr int32_t kVictimSample = 8;
// Use counts are halved after this many loads per slot.
static constexpr int32_t kLoadsPerCooling = 8;
// The most one page may take, so that a bad record size or setting cannot ask for a huge block.
static constexpr int64_t kMaxPageBytes = int64_t(1) << 31;

// --- TRecordsPage ------------------------------------------------------------------------------

TRecordsPage::TRecordsPage(int32_t maxRecordCount, TRecordCacheHost* dataManager)
  : FDataManager(dataManager), FRecordSize(dataManager->CacheRecordSize()), FLastAccess(GetCoarseTickCount())
{
  SetMaxRecordCount(maxRecordCount);
}

TRecordsPage::TRecordsPage(TRecordCacheHost* dataManager, uint8_t* storage)
  : FMaxRecordCount(1), FData(storage), FDataManager(dataManager), FRecordSize(dataManager->CacheRecordSize()),
    FLastAccess(GetCoarseTickCount())
{
}

void TRecordsPage::SetMaxRecordCount(int32_t n)
{
  const int64_t bytes = int64_t(n) * FRecordSize;
  if (n < 0 || FRecordSize <= 0 || bytes > kMaxPageBytes)
    throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  try {
    FBuffer.resize(size_t(bytes));
    FBuffer.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
  FData = FBuffer.data();
  FMaxRecordCount = n;
  FRecCount = std::min(FRecCount, n);
}

void TRecordsPage::Touch()
{
  ++FHits;
  if (FHeat < UINT32_MAX)
    ++FHeat;
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t recNo)
{
  Touch();
  if (!HasRecord(recNo))
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  return FData + size_t(recNo - FFirstRecNo) * FRecordSize;
}

uint8_t* TRecordsPage::AppendRecord(const uint8_t* image)
{
  if (FRecCount >= FMaxRecordCount)
    throw Exception("TRecordsPage.AppendRecord - Page overflow.");
  uint8_t* record = FData + size_t(FRecCount) * FRecordSize;
  ++FRecCount;
  if (image)
    std::memcpy(record, image, size_t(FRecordSize));
  Touch();
  return record;
}

void TRecordsPage::CopyRecords(int32_t startRecNo, uint8_t* dest, int32_t n)
{
  if (!HasRecord(startRecNo))
    throw Exception("TRecordsPage.CopyRecords - StartRecNo is not in this page.");
  if (n < 0 || int64_t(startRecNo) + n > int64_t(FFirstRecNo) + FRecCount)
    throw Exception("TRecordsPage.CopyRecords - Copy more records than available.");
  std::memcpy(dest, FData + size_t(startRecNo - FFirstRecNo) * FRecordSize, size_t(n) * FRecordSize);
}

void TRecordsPage::DeleteLastRecord()
{
  if (FRecCount == 0)
    throw Exception("TRecordsPage.DeleteLastRecord - Page is already empty.");
  --FRecCount;
  Touch();
}

void TRecordsPage::LoadPage(int32_t pageNo)
{
  FPageNo = pageNo;
  FHits = 0;
  FHeat = 0;
  FLastAccess = GetCoarseTickCount();
  const int64_t first = int64_t(pageNo) * FMaxRecordCount;
  const int64_t left = int64_t(FDataManager->CacheRecordCount()) - first;
  ReadRecords(static_cast<int32_t>(first), static_cast<int32_t>(std::clamp<int64_t>(left, 0, FMaxRecordCount)));
}

void TRecordsPage::ReadRecords(int32_t firstRecNo, int32_t n)
{
  if (n < 0 || n > FMaxRecordCount)
    throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
  FFirstRecNo = firstRecNo;
  FRecCount = 0;
  if (n == 0)
    return;

  const bool designTime = FDataManager->CacheDataFile() == nullptr;
  if (designTime)
    FDataManager->CacheDesignTimeOpenFiles();
  struct TDesignTimeClose {
    TRecordCacheHost* Host;
    bool Active;
    ~TDesignTimeClose()
    {
      if (Active)
        Host->CacheDesignTimeCloseFiles();
    }
  } closer{FDataManager, designTime};

  TAbstractFile* file = FDataManager->CacheDataFile();
  TaaBufferLogArray* log = FDataManager->CacheLog();
  const int64_t offset = FDataManager->CacheDataOffset();
  const bool encrypted = FDataManager->CacheEncrypted();
  // Records with a pending image come from the log; every run of records between them is read
  // from the file in one call, so filling a large page costs a few reads, not one per record.
  auto pendingImage = [&](int32_t recNo, uint8_t*& image) {
    int32_t size = 0;
    if (!log || !log->FindRecordBuffer(recNo, image, size))
      return false;
    // The log holds images in their stored form, enciphered for an encrypted table.
    if (size != FRecordSize)
      throw Exception("TRecordsPage.ReadRecords - Pending image of record " + std::to_string(recNo) + " has " +
                      std::to_string(size) + " bytes, records have " + std::to_string(FRecordSize) + ".");
    return true;
  };

  int32_t i = 0;
  while (i < n) {
    uint8_t* record = FData + size_t(i) * FRecordSize;
    uint8_t* pending = nullptr;
    int32_t run = 1;
    if (pendingImage(firstRecNo + i, pending)) {
      std::memcpy(record, pending, size_t(FRecordSize));
    } else {
      if (!file)
        throw Exception("TRecordsPage.ReadRecords - Data file is not open.");
      const int32_t maxRun = std::max(1, std::numeric_limits<int32_t>::max() / FRecordSize);
      while (i + run < n && run < maxRun && !pendingImage(firstRecNo + i + run, pending))
        ++run;
      const int64_t position = int64_t(firstRecNo + i) * FRecordSize + offset;
      const int32_t bytes = run * FRecordSize;
      const int32_t got = file->Seek(position, 0) == position ? file->Read(record, bytes) : -1;
      if (got != bytes)
        throw EReadError("TRecordsPage.ReadRecords - error reading data file, xx = " + std::to_string(got) +
                         ", bc = " + std::to_string(bytes));
    }
    if (encrypted)
      for (int32_t k = 0; k < run; ++k)
        FDataManager->CacheChangeBufferEncryption(record + size_t(k) * FRecordSize, false);
    i += run;
    FRecCount = i;
  }
}

void TRecordsPage::ResetPage(int32_t pageNo)
{
  FPageNo = pageNo;
  FHits = 0;
  FHeat = 0;
  FLastAccess = GetCoarseTickCount();
  FFirstRecNo = pageNo * FMaxRecordCount;
  FRecCount = 0;
}

// --- TaaRecordsArray ---------------------------------------------------------------------------

TaaRecordsArray::TaaRecordsArray(TRecordCacheHost* dataManager, bool noCache)
  : FDataManager(dataManager), FNoCache(noCache)
{
  InitCache();
}

// Records per page in whole-table mode for a setting (-1: the default), 0 or less when the setting
// leaves none.
static int64_t WholeTableRecordsPerPage(int32_t setting)
{
  return setting == -1 ? kDefaultRecordsPerPage : setting / 3 + 1;
}

int64_t TaaRecordsArray::SettingBytes() const
{
  if (FNoCache)
    return int64_t(kSmallSlots) * FDataManager->CacheRecordSize();
  return int64_t(kWholeTableSlots) * std::max<int64_t>(WholeTableRecordsPerPage(FDataManager->CacheSizeSetting()), 0) *
         FDataManager->CacheRecordSize();
}

void TaaRecordsArray::InitCache()
{
  const int32_t recordSize = FDataManager->CacheRecordSize();
  if (recordSize <= 0)
    throw Exception("TaaRecordsArray.InitCache - Invalid record size " + std::to_string(recordSize) + ".");
  const int64_t recordCount = FDataManager->CacheRecordCount();

  if (uint64_t(std::max<int64_t>(recordCount, 0)) > AvailablePhysicalMemory() / 3 / uint64_t(recordSize))
    FWholeTable = false;
  if (FNoCache)
    FWholeTable = false;
  if (FWholeTable) {
    const int32_t setting = FDataManager->CacheSizeSetting();
    const int32_t perPage = int32_t(WholeTableRecordsPerPage(setting));
    // A setting that leaves no record per page would divide by zero later.
    if (perPage <= 0)
      throw Exception("TaaRecordsArray.InitCache - Invalid cache size " + std::to_string(setting) + ".");
    FRecordsPerPage = perPage;
    FSlotCount = kWholeTableSlots;
    if (int64_t(FSlotCount) * FRecordsPerPage < recordCount)
      FWholeTable = false;
  }
  if (!FWholeTable) {
    FRecordsPerPage = 1;
    // As many records as the setting lets the whole-table mode hold, within a third of the free
    // memory: a binary search over a large table passes through the same top records on every
    // lookup, and they stay in memory.
    const int32_t setting = FDataManager->CacheSizeSetting();
    const int64_t wanted = int64_t(kWholeTableSlots) * WholeTableRecordsPerPage(setting);
    const int64_t memoryHolds = int64_t(std::min<uint64_t>(AvailablePhysicalMemory() / 3 / uint64_t(recordSize), kMaxSmallSlots));
    FSlotCount = FNoCache ? kSmallSlots : int32_t(std::clamp<int64_t>(std::min(wanted, memoryHolds), kSmallSlots, kMaxSmallSlots));
  }
  // Every page goes with the map that pointed at it.
  FPageMap.Reset();
  FSlots = std::vector<TRecordsPage>();
  FImages.reset();
  try {
    FSlots.reserve(size_t(FSlotCount));
    // Taken from the system as the slots fill (a large block is mapped, not written, here).
    if (!FWholeTable)
      FImages.reset(new uint8_t[size_t(FSlotCount) * size_t(recordSize)]);
  } catch (const std::bad_alloc&) {
    throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
  FHand = 0;
  FLoadsSinceCooling = 0;
  FAppendSlot = -1;
  FEvicted = false;
}

void TaaRecordsArray::CheckCacheMode()
{
  if (!FEvicted || !FWholeTable)
    return;
  for (const auto& page : FSlots)
    if (page.LockCount() > 0)
      return;
  FWholeTable = false;
  InitCache();
}

int32_t TaaRecordsArray::FindPageSlot(int32_t pageNo) const
{
  return FPageMap.Find(pageNo);
}

void TaaRecordsArray::Unmap(int32_t slot)
{
  const TRecordsPage& page = FSlots[size_t(slot)];
  if (page.PageNo() < 0)
    return;
  FPageMap.Erase(page.PageNo(), slot);
}

TRecordsPage* TaaRecordsArray::Slot(int32_t index) const
{
  if (index < 0 || index >= FSlotCount)
    throw std::out_of_range("TaaRecordsArray::Slot");
  return size_t(index) < FSlots.size() ? const_cast<TRecordsPage*>(&FSlots[size_t(index)]) : nullptr;
}

void TaaRecordsArray::CoolAll()
{
  for (auto& page : FSlots)
    page.Cool();
  FLoadsSinceCooling = 0;
}

// Slots are filled in order while some are empty; then the clock hand weighs the next few
// unpinned pages and takes the least used (a free page at once). Starting past the last choice,
// a page just loaded is safe until the hand has gone round.
int32_t TaaRecordsArray::ChooseVictim()
{
  if (int32_t(FSlots.size()) < FSlotCount) {
    const size_t slot = FSlots.size();
    if (FImages)
      FSlots.emplace_back(FDataManager, FImages.get() + slot * size_t(FDataManager->CacheRecordSize()));
    else
      FSlots.emplace_back(FRecordsPerPage, FDataManager);
    return int32_t(slot);
  }
  if (++FLoadsSinceCooling >= kLoadsPerCooling * FSlotCount)
    CoolAll();
  int32_t best = -1;
  int32_t weighed = 0;
  for (int32_t step = 0; step < FSlotCount && weighed < kVictimSample; ++step) {
    const int32_t i = FHand;
    FHand = FHand + 1 == FSlotCount ? 0 : FHand + 1;
    const TRecordsPage& page = FSlots[size_t(i)];
    if (i == FAppendSlot || page.LockCount() > 0)
      continue;
    if (page.PageNo() == -1)
      return i;
    ++weighed;
    if (best < 0 || page.Heat() < FSlots[size_t(best)].Heat())
      best = i;
  }
  return best;
}

int32_t TaaRecordsArray::GetPageToUse(int32_t pageNo)
{
  // A page that is held already is reset where it is.
  int32_t chosen = FindPageSlot(pageNo);
  if (chosen < 0) {
    chosen = ChooseVictim();
    if (chosen < 0)
      throw Exception("TaaRecordsArray.GetPageToUse - There are no free pages.");
    TRecordsPage* page = &FSlots[size_t(chosen)];
    // The old page leaves the map whenever it was mapped, used or not, so that the map never
    // points at a slot that now holds another page.
    if (page->PageNo() >= 0) {
      if (page->Hits() > 0)
        FEvicted = true;
      Unmap(chosen);
    }
    FPageMap.Set(pageNo, chosen);
  }
  FSlots[size_t(chosen)].ResetPage(pageNo);
  return chosen;
}

void TaaRecordsArray::InitAppendPage()
{
  if (FAppendSlot >= 0)
    return;
  const int32_t recordCount = FDataManager->CacheRecordCount();
  if (int64_t(FSlotCount) * FRecordsPerPage < recordCount) {
    FEvicted = true;
    CheckCacheMode();
  }
  const int32_t lastPage = recordCount > 0 ? (recordCount - 1) / FRecordsPerPage : 0;
  FAppendSlot = GetPageToUse(lastPage);
  if (recordCount > 0)
    LoadSlot(FAppendSlot, lastPage);
}

void TaaRecordsArray::LoadSlot(int32_t slot, int32_t pageNo)
{
  try {
    FSlots[size_t(slot)].LoadPage(pageNo);
  } catch (...) {
    // A page that failed to load must not stay mapped as if it held its records.
    Unmap(slot);
    FSlots[size_t(slot)].ResetPage(-1);
    if (slot == FAppendSlot)
      FAppendSlot = -1;
    throw;
  }
}

TRecordsPage* TaaRecordsArray::PageForRecord(int32_t recNo)
{
  if (FAppendSlot < 0)
    InitAppendPage();
  const int32_t pageNo = PageOfRecord(recNo);
  int32_t slot = FindPageSlot(pageNo);
  if (slot < 0) {
    // Nothing to load for a record the table does not hold.
    if (recNo < 0 || recNo >= FDataManager->CacheRecordCount())
      throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
    slot = GetPageToUse(pageNo);
    LoadSlot(slot, pageNo);
  }
  return &FSlots[size_t(slot)];
}

uint8_t* TaaRecordsArray::GetRecordBuffer(int32_t recNo)
{
  return PageForRecord(recNo)->GetRecordPtr(recNo);
}

void TaaRecordsArray::AppendRecord(const uint8_t* image)
{
  CheckCacheMode();
  InitAppendPage();
  TRecordsPage* page = &FSlots[size_t(FAppendSlot)];
  if (page->RecCount() >= page->MaxRecordCount()) {
    FAppendSlot = GetPageToUse(page->PageNo() + 1);
    page = &FSlots[size_t(FAppendSlot)];
  }
  page->AppendRecord(image);
}

void TaaRecordsArray::DeleteRecord(int32_t recNo)
{
  // With no append page nothing is cached yet. Setting one up now would use the lowered count
  // and load a page without the old last record, and dropping "the last record" from it would
  // lose a live one; later reads load what the files and the log hold instead.
  if (FAppendSlot < 0)
    return;
  const int32_t last = FDataManager->CacheRecordCount();   // already lowered: the old last record
  TRecordsPage* appendPage = &FSlots[size_t(FAppendSlot)];
  if (recNo != last) {
    const int32_t slot = FindPageSlot(PageOfRecord(recNo));
    if (slot >= 0 && FSlots[size_t(slot)].HasRecord(recNo)) {
      if (!appendPage->HasRecord(last))
        throw Exception("TaaRecordsArray.DeleteRecord - Cannot find record");
      std::memmove(FSlots[size_t(slot)].GetRecordPtr(recNo), appendPage->GetRecordPtr(last),
                   size_t(appendPage->RecordSize()));
    }
  }
  appendPage->DeleteLastRecord();
  if (appendPage->RecCount() == 0 && appendPage->PageNo() > 0) {
    const int32_t previous = appendPage->PageNo() - 1;
    Unmap(FAppendSlot);
    appendPage->ResetPage(-1);
    int32_t slot = FindPageSlot(previous);
    if (slot < 0) {
      slot = GetPageToUse(previous);
      FAppendSlot = slot;
      LoadSlot(slot, previous);
    }
    FAppendSlot = slot;
  }
}

void TaaRecordsArray::LockRecordPage(int32_t recNo)
{
  GetRecordBuffer(recNo);
  const int32_t slot = FindPageSlot(PageOfRecord(recNo));
  if (slot < 0)
    throw Exception("TaaRecordsArray.LockRecordPage - Page is already unloaded.");
  FSlots[size_t(slot)].Pin();
}

void TaaRecordsArray::UnlockRecordPage(int32_t recNo)
{
  const int32_t slot = FindPageSlot(PageOfRecord(recNo));
  if (slot < 0)
    throw Exception("TaaRecordsArray.UnlockRecordPage - Page is already unloaded.");
  if (FSlots[size_t(slot)].LockCount() > 0)
    FSlots[size_t(slot)].Unpin();
}
