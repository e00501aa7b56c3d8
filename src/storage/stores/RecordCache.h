#pragma once
// The record cache of one open table: fixed-size record images in pages.
//
// Modes:
//   whole-table  up to 50 pages of R records (R = 1000 for cache size -1, else cache size div 3 + 1),
//                chosen when a third of the free memory holds the table and 50 * R covers it;
//   small        pages of one record each: as many as whole-table mode would hold records
//                (50 * R, at least 25), within a third of the free memory; 25 with caching off.
//                Their images lie in one block, slot after slot.
//
// Replacement: each page keeps a use count; a clock hand looks at the next few unpinned pages and
// reuses the least used of them. The counts are halved now and then, so pages that were busy once
// give way in time. A binary search thus keeps the top levels it passes through on every lookup.
//
//   whole-table --(a page that had hits is reused, then the next append or append-page set-up,
//                  with no page pinned: CheckCacheMode)--> small       (never back)
//
// Invariants:
//   1. The page map holds exactly the pages that are in a slot with PageNo >= 0, each once.
//   2. The append slot (once set) holds the page of the table's last record.
//   3. A pinned page (LockCount > 0) is never reused.
// Pages are loaded from the write-behind log's pending image where there is one, else from T.dat.
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/stores/AbstractFile.h"
#include "storage/stores/EngineContainers.h"
#include "storage/stores/PageSlotMap.h"

class TaaBufferLogArray;

// What the cache and the log need of the table engine that owns them.
class TRecordCacheHost {
public:
  virtual ~TRecordCacheHost() = default;
  virtual int32_t CacheRecordSize() const = 0;
  virtual int32_t CacheRecordCount() const = 0;
  // Offset of record 0 in T.dat.
  virtual int64_t CacheDataOffset() const = 0;
  virtual bool CacheEncrypted() const = 0;
  // Deciphers (encrypt False) or enciphers one record image in place.
  virtual void CacheChangeBufferEncryption(uint8_t* image, bool encrypt) = 0;
  // The open T.dat, nil while closed.
  virtual TAbstractFile* CacheDataFile() = 0;
  virtual void CacheDesignTimeOpenFiles() {}
  virtual void CacheDesignTimeCloseFiles() {}
  // The cache size setting: 1000 by default, -1 accepted.
  virtual int32_t CacheSizeSetting() const = 0;
  // The table's write-behind log, nil when none.
  virtual TaaBufferLogArray* CacheLog() = 0;
};

// One page of consecutive records.
class TRecordsPage {
public:
  TRecordsPage(int32_t maxRecordCount, TRecordCacheHost* dataManager);
  // A one-record page whose image lives in `storage` (RecordSize bytes the caller owns), so that
  // the small mode keeps all its images in one block.
  TRecordsPage(TRecordCacheHost* dataManager, uint8_t* storage);
  TRecordsPage(const TRecordsPage&) = delete;
  TRecordsPage& operator=(const TRecordsPage&) = delete;
  TRecordsPage(TRecordsPage&&) = default;
  TRecordsPage& operator=(TRecordsPage&&) = default;

  int32_t MaxRecordCount() const { return FMaxRecordCount; }
  int32_t RecordSize() const { return FRecordSize; }
  int32_t FirstRecNo() const { return FFirstRecNo; }
  int32_t RecCount() const { return FRecCount; }
  int32_t PageNo() const { return FPageNo; }
  int32_t Hits() const { return FHits; }
  // When the page was last loaded or reset; hits do not read the clock (a clock read on every
  // record access cost a good part of an index lookup).
  uint32_t LastAccess() const { return FLastAccess; }
  int32_t LockCount() const { return FLockCount; }
  // Uses since the page was loaded, halved from time to time; what replacement weighs.
  uint32_t Heat() const { return FHeat; }
  void Cool() { FHeat >>= 1; }
  void Pin() { ++FLockCount; }
  void Unpin() { --FLockCount; }

  // Reallocates the page's own buffer to n records (a page on the cache's block gets its own).
  void SetMaxRecordCount(int32_t n);
  void Touch();
  bool HasRecord(int32_t recNo) const { return recNo >= FFirstRecNo && recNo < FFirstRecNo + FRecCount; }
  uint8_t* GetRecordPtr(int32_t recNo);
  uint8_t* AppendRecord(const uint8_t* image);
  void CopyRecords(int32_t startRecNo, uint8_t* dest, int32_t n);
  void DeleteLastRecord();
  void LoadPage(int32_t pageNo);
  void ReadRecords(int32_t firstRecNo, int32_t n);
  void ResetPage(int32_t pageNo);

private:
  int32_t FMaxRecordCount = 0;
  std::vector<uint8_t> FBuffer;
  // The images: FBuffer's data, or the cache's block for a one-record page made on it.
  uint8_t* FData = nullptr;
  TRecordCacheHost* FDataManager;
  int32_t FRecordSize;
  int32_t FFirstRecNo = 0;
  int32_t FRecCount = 0;
  int32_t FPageNo = -1;
  int32_t FHits = 0;
  uint32_t FLastAccess = 0;
  int32_t FLockCount = 0;
  uint32_t FHeat = 0;
};

class TaaRecordsArray {
public:
  TaaRecordsArray(TRecordCacheHost* dataManager, bool noCache);

  void InitCache();
  void CheckCacheMode();
  int32_t FindPageSlot(int32_t pageNo) const;
  int32_t PageOfRecord(int32_t recNo) const { return FRecordsPerPage == 1 ? recNo : recNo / FRecordsPerPage; }
  int32_t GetPageToUse(int32_t pageNo);
  void InitAppendPage();
  // The plain image of a record; raises for a record the table does not hold.
  uint8_t* GetRecordBuffer(int32_t recNo);
  // The caller raises the table's record count afterwards.
  void AppendRecord(const uint8_t* image);
  // Called once the table's record count has been lowered.
  void DeleteRecord(int32_t recNo);
  void LockRecordPage(int32_t recNo);
  void UnlockRecordPage(int32_t recNo);

  // The bytes of record images the cache size setting allows (what the whole-table mode holds at
  // most; the 25 images of the small mode with caching off): the small mode holds no more, and
  // the table's other caches are sized by it.
  int64_t SettingBytes() const;
  bool WholeTable() const { return FWholeTable; }
  bool NoCache() const { return FNoCache; }
  bool Evicted() const { return FEvicted; }
  int32_t SlotCount() const { return FSlotCount; }
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t AppendSlot() const { return FAppendSlot; }
  // The page in a slot, nil while the slot is still empty.
  TRecordsPage* Slot(int32_t index) const;
  int32_t MappedPageCount() const { return FPageMap.Count(); }

private:
  TRecordsPage* PageForRecord(int32_t recNo);
  void LoadSlot(int32_t slot, int32_t pageNo);
  void Unmap(int32_t slot);
  int32_t ChooseVictim();
  void CoolAll();
  TRecordCacheHost* FDataManager;
  // The slots that have a page, made in order as the cache fills; the rest are still empty.
  // Room for every slot is reserved at sizing, so pages never move and lie side by side: the
  // clock hand weighs neighbours, not pages strewn over the heap.
  std::vector<TRecordsPage> FSlots;
  // Small mode: the record images of all slots, one after the other (slot i at i * RecordSize).
  std::unique_ptr<uint8_t[]> FImages;
  TPageSlotMap FPageMap;
  int32_t FSlotCount = 0;
  int32_t FHand = 0;
  int32_t FLoadsSinceCooling = 0;
  int32_t FRecordsPerPage = 1;
  int32_t FAppendSlot = -1;
  bool FWholeTable = true;
  bool FEvicted = false;
  bool FNoCache;
};
