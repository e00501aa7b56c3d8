// Record writes of the table engine: insert, update and delete with incremental index upkeep,
// the change counter, the keep-all-indexes throttle and the automatic flush.
//
// Every write goes to three places: the record cache gets the plain image at once, each
// maintained index's record-number list stays in key order, and the write-behind log gets the
// image for T.dat (enciphered for an encrypted table). An insert places the new record at once
// only in the current index, whose position it reports; the other lists take it as unplaced and
// sort it in at their next read (IndexList.h), so a run of inserts costs one sort and one merge
// per index rather than a search and a shift of half the list per record.
//
// Invariants after every write, for each index i marked built, as its reads see it:
//   1. IndexArray(i) is a permutation of 0..RecordCount-1;
//   2. neighbouring entries compare "first before second" or equal (KeyCompare >= 0).
// An index that is not maintained by a write is marked not built and sorted again on next use.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/system/TickCount.h"
#include "tables/engine/DataManager.h"

namespace {

// The first position p in the first n entries of an index list at which R keeps the list in key
// order: every entry before p comes first, no entry from p on does. Equal keys place R before
// them. A plain binary search: about log2(n) compares through the record cache.
int32_t KeySearch(TDbDataManager& engine, int indexNo, const uint8_t* image, int32_t n)
{
  TIndexList& list = engine.IndexArray(indexNo);
  const int keys = engine.IndexHeader(indexNo).KeyCount();
  int32_t lo = 0, hi = std::min(n, list.Count());
  // Appends in key order (record IDs, rising keys) are the common case: one compare places them.
  if (hi > 0 && engine.KeyCompare(engine.GetRecordBuffer(list[hi - 1]), image, indexNo, keys, 0) > 0)
    return hi;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint8_t* entry = engine.GetRecordBuffer(list[mid]);
    // +1: the entry's record comes before R in the index order.
    if (engine.KeyCompare(entry, image, indexNo, keys, 0) > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The image of a record copied out of the cache: the cache may reuse its page while the
// searches read other records.
std::vector<uint8_t> CopyRecord(TDbDataManager& engine, int32_t recNo)
{
  const uint8_t* cached = engine.GetRecordBuffer(recNo);
  return std::vector<uint8_t>(cached, cached + engine.Geometry().RecordSize);
}

int32_t RecordIdOf(const TDbDataManager& engine, const uint8_t* record)
{
  return GetLE<int32_t>(record + engine.Geometry().IdOffset());
}

}  // namespace

// The log entry of one record image: the image itself, or an enciphered copy carrying the plain
// data's CRC text.
static void LogRecordImage(TDbDataManager& engine, const uint8_t* record, int32_t recNo)
{
  const int32_t size = engine.Geometry().RecordSize;
  if (engine.TableHeader().Encrypted) {
    std::vector<uint8_t> copy(record, record + size);
    engine.ChangeBufferEncryption(copy.data(), true);
    engine.Log()->AddEntry(lekRecord, copy.data(), 0, nullptr, recNo, size);
  } else {
    engine.Log()->AddEntry(lekRecord, record, 0, nullptr, recNo, size);
  }
}

// Which indexes a write keeps up to date: all built ones while the throttle allows, else only
// the current one. Every other index is marked not built.
static std::vector<bool> MaintainedIndexes(TDbDataManager& engine, int currentIndex, bool keepAll)
{
  std::vector<bool> maintained(static_cast<size_t>(engine.IndexCount()), false);
  for (int i = 0; i < engine.IndexCount(); ++i) {
    if ((i == currentIndex || keepAll) && engine.IndexBuilt(i)) {
      maintained[static_cast<size_t>(i)] = true;
    } else {
      engine.SetIndexBuilt(i, false);
      // Deferred work on a list that is sorted afresh anyway would only describe a table that
      // no longer exists.
      if (!engine.IndexArray(i).Settled())
        engine.IndexArray(i).SetCount(0);
    }
  }
  return maintained;
}

// Unplaced entries are sorted in by the images they have now: an update or a delete settles
// every list it keeps before it changes an image or moves a record.
static void SettleLists(TDbDataManager& engine, const std::vector<bool>& maintained)
{
  for (int i = 0; i < engine.IndexCount(); ++i)
    if (maintained[static_cast<size_t>(i)])
      engine.IndexArray(i).Settle();
}

static void BuildAllWhenLarge(TDbDataManager& engine)
{
  if (engine.TableHeader().RecordCount > engine.KeepIndexesThrottle.Threshold)
    engine.BuildAllIndexes();
}

static void RaiseLastRecordId(TDbDataManager& engine, const uint8_t* record)
{
  const int32_t id = RecordIdOf(engine, record);
  if (id >= engine.TableHeader().LastRecordId)
    engine.TableHeader().LastRecordId = id;
}

void TDbDataManager::BuildAllIndexes()
{
  TDataManagerLock lock(*this);
  for (int i = 0; i < IndexCount(); ++i)
    if (!IndexBuilt(i))
      BuildIndex(i, 1);
}

bool TDbDataManager::KeepAllIndexes()
{
  TDataManagerLock lock(*this);
  auto& t = KeepIndexesThrottle;
  if (FHeader.RecordCount > t.Threshold)
    return true;
  const uint32_t now = GetCoarseTickCount();
  bool keep = true;
  if (now - t.LastTime < t.Window) {
    ++t.Count;
    keep = t.Count <= t.Limit;
  } else {
    t.Count = 0;
  }
  t.LastTime = now;
  return keep;
}

int TDbDataManager::FindRecordInIndex(int indexNo, int32_t recNo, int32_t count)
{
  TDataManagerLock lock(*this);
  TIndexList& list = IndexArray(indexNo);
  if (count < 0)
    count = FHeader.RecordCount;
  count = std::min(count, list.Count());
  if (count <= 0)
    return -1;
  const std::vector<uint8_t> image = CopyRecord(*this, recNo);
  const int32_t p = KeySearch(*this, indexNo, image.data(), count);
  if (p < count && list[p] == recNo)
    return p;
  // Equal keys sit side by side: look outward from the search's position.
  for (int32_t d = 1;; ++d) {
    const int32_t before = p - d, after = p + d;
    if (before < 0 && after >= count)
      return -1;
    if (before >= 0 && before < count && list[before] == recNo)
      return before;
    if (after < count && list[after] == recNo)
      return after;
  }
}

int TDbDataManager::aaInsertRecord(uint8_t* record, int currentIndex)
{
  TDataManagerLock lock(*this);
  BuildAllWhenLarge(*this);
  RaiseLastRecordId(*this, record);
  FHeader.CountChange();
  const int32_t n = FHeader.RecordCount;
  // The current index is placed by a search of its list: settled while it still matches the
  // table (a stored list found damaged is sorted afresh over the records without this one).
  if (currentIndex >= 0 && currentIndex < IndexCount() && IndexBuilt(currentIndex))
    IndexArray(currentIndex).Settle();
  FRecords->AppendRecord(record);
  ++FHeader.RecordCount;
  const std::vector<bool> maintained = MaintainedIndexes(*this, currentIndex, KeepAllIndexes());
  int result = 0;
  for (int i = 0; i < IndexCount(); ++i) {
    if (!maintained[static_cast<size_t>(i)])
      continue;
    TIndexList& list = IndexArray(i);
    if (i != currentIndex) {
      list.AddUnplaced(n, EngineIndexListSettler(*this));
      continue;
    }
    const int32_t p = n > 0 ? KeySearch(*this, i, record, n) : 0;
    list.Insert(p, n);
    result = p;
  }
  LogRecordImage(*this, record, n);
  AutoFlush();
  return result;
}

int TDbDataManager::aaUpdateRecord(uint8_t* record, int currentIndex, int32_t recNo)
{
  TDataManagerLock lock(*this);
  // A record the table does not hold is refused before anything changes.
  if (recNo < 0 || recNo >= FHeader.RecordCount)
    throw Exception("TDbDataManager.aaUpdateRecord - invalid record Number, recNo = " + std::to_string(recNo));
  BuildAllWhenLarge(*this);
  RaiseLastRecordId(*this, record);
  FHeader.CountChange();
  const int32_t n = FHeader.RecordCount;
  const std::vector<bool> maintained = MaintainedIndexes(*this, currentIndex, KeepAllIndexes());
  SettleLists(*this, maintained);
  // The old image stays in the cache (and so in the lists) until every list is placed.
  const std::vector<uint8_t> old = CopyRecord(*this, recNo);
  int result = 0;
  for (int i = 0; i < IndexCount(); ++i) {
    if (!maintained[static_cast<size_t>(i)])
      continue;
    const int keys = IndexHeader(i).KeyCount();
    if (KeyCompare(record, old.data(), i, keys, 0) == 0) {
      if (i == currentIndex)
        result = FindRecordInIndex(i, recNo, n);
      continue;
    }
    const int32_t from = FindRecordInIndex(i, recNo, n);
    if (from < 0)
      throw Exception("TDbDataManager.aaUpdateRecord - invalid record Number, recPos = " + std::to_string(recNo));
    const int32_t to = KeySearch(*this, i, record, n);
    if (to != from && to != from + 1) {
      // Just before the entry that stood at `to`.
      TIndexList& list = IndexArray(i);
      list.Delete(from);
      list.Insert(to < from ? to : to - 1, recNo);
    }
    if (i == currentIndex)
      result = to;
  }
  FRecords->LockRecordPage(recNo);
  try {
    std::memcpy(FRecords->GetRecordBuffer(recNo), record, static_cast<size_t>(FGeometry.RecordSize));
    LogRecordImage(*this, record, recNo);
  } catch (...) {
    FRecords->UnlockRecordPage(recNo);
    throw;
  }
  FRecords->UnlockRecordPage(recNo);
  AutoFlush();
  return result;
}

int TDbDataManager::aaDeleteRecord(int currentIndex, int32_t recNo)
{
  TDataManagerLock lock(*this);
  if (recNo < 0 || recNo >= FHeader.RecordCount)
    throw Exception("TDbDataManager.aaDeleteRecord - invalid record Number, recPos = " + std::to_string(recNo));
  BuildAllWhenLarge(*this);
  FHeader.CountChange();
  const int32_t n = FHeader.RecordCount;
  const int32_t last = n - 1;
  const std::vector<bool> maintained = MaintainedIndexes(*this, currentIndex, KeepAllIndexes());
  SettleLists(*this, maintained);
  int result = 0;
  for (int i = 0; i < IndexCount(); ++i) {
    if (!maintained[static_cast<size_t>(i)])
      continue;
    const int32_t p = FindRecordInIndex(i, recNo, n);
    if (p < 0)
      throw Exception("TDbDataManager.aaDeleteRecord - invalid record Number, recPos = " + std::to_string(recNo));
    int32_t q = 0;
    if (recNo < last) {
      q = FindRecordInIndex(i, last, n);
      if (q < 0)
        throw Exception("TDbDataManager.aaDeleteRecord - invalid record Number, last = " + std::to_string(last));
      // The last record moves into the hole.
      IndexArray(i).Set(q, recNo);
    }
    IndexArray(i).Delete(p);
    if (i == currentIndex)
      result = q;
  }
  std::vector<uint8_t> moved;
  if (recNo < last)
    moved = CopyRecord(*this, last);
  --FHeader.RecordCount;
  if (recNo < last)
    LogRecordImage(*this, moved.data(), recNo);
  FRecords->DeleteRecord(recNo);
  AutoFlush();
  return result;
}

void TDbDataManager::AutoFlush()
{
  TDataManagerLock lock(*this);
  if (!FAutoFlushEnabled || FReadOnly || FFilesOpenedReadOnly || !FLog)
    return;
  // The log decides when it is due; its records and BLOB blocks then reach the files together
  // with the headers that name them.
  if (!FLog->FlushDue())
    return;
  WritePendingInOrder();
}

void TDbDataManager::SuspendAutoFlush()
{
  TDataManagerLock lock(*this);
  FAutoFlushEnabled = false;
}

void TDbDataManager::ResumeAutoFlush(bool flushNow)
{
  TDataManagerLock lock(*this);
  FAutoFlushEnabled = true;
  if (flushNow)
    AutoFlush();
}
