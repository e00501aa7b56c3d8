// Locate and Lookup over any list of fields, positioning on a physical record, the search-key
// state with its key buffers, going to a key, key ranges, and the field of the n-th key.
#include <algorithm>
#include <cstring>

#include "platform/db/DbError.h"
#include "platform/runtime/ByteCodec.h"
#include "storage/base/EngineException.h"
#include "tables/datasets/DbSearchState.h"
#include "tables/datasets/DbSessionLock.h"

// ---- Locate and Lookup

bool TDbDataset::Locate(const std::string& keyFields, const std::vector<TVariant>& keyValues, TLocateOptions options)
{
  // An empty cursor answers false before any key value is prepared, so no condition is built for
  // nothing.
  TSessionLock lock(*this);
  // Like navigation: a pending edit is posted (or an untouched one cancelled) before the cursor moves.
  CheckBrowseMode();
  if (GetRecordCount() <= 0)
    return false;
  uint8_t byte = 0;
  if (options.Contains(loCaseInsensitive))
    byte |= kSearchCaseInsensitive;
  // Without loPartialKey the compare is whole-value: a key of "Jo" finds only "Jo", not "John".
  if (!options.Contains(loPartialKey))
    byte |= kSearchNoPartialCompare;
  const int32_t rec = PrepareAndLocate(keyFields, keyValues, byte, sopEqual);
  if (rec < 0)
    return false;
  // The scroll events bracket the move only after a record was found, so a Locate that finds
  // nothing leaves the cursor and its events untouched.
  DoBeforeScroll();
  SetTablePositionByPhysRecNo(rec);
  if (Active())
    Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

std::vector<TVariant> TDbDataset::LookupValues(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                                               const std::string& resultFields)
{
  TSessionLock lock(*this);
  // The lookup visits the found record through the active buffer: a pending edit goes first.
  CheckBrowseMode();
  // The lookup must not move the cursor the user sees: the position is restored on both exits, and
  // a saved -1 (no current record) comes back as 0.
  const int saved = FCursorPos;
  std::vector<TVariant> result;
  const int32_t rec = PrepareAndLocate(keyFields, keyValues, kSearchNoPartialCompare, sopEqual);
  if (rec < 0)
    return result;
  SetTablePositionByPhysRecNo(rec);
  if (Active())
    Resync(TResyncMode{rmExact, rmCenter});
  std::vector<std::string> names;
  SplitFieldNames(resultFields, names);
  try {
    for (const std::string& name : names)
      result.push_back(FieldByName(name).AsVariant());
  } catch (...) {
    FCursorPos = std::max(saved, 0);
    // As in SetTablePositionByPhysRecNo, the restored position must win over a bookmark taken
    // while the found record was current.
    FPendingRecordId = -1;
    Resync(TResyncMode{rmExact, rmCenter});
    throw;
  }
  FCursorPos = std::max(saved, 0);
  FPendingRecordId = -1;
  Resync(TResyncMode{rmExact, rmCenter});
  return result;
}

TVariant TDbDataset::Lookup(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                            const std::string& resultFields)
{
  // The names are split first so a bad result list raises before any search; no name at all raises
  // the list-index error.
  std::vector<std::string> names;
  SplitFieldNames(resultFields, names);
  // A variant here holds one value: several result fields are answered by LookupValues.
  if (names.size() > 1)
    throw Exception("TDbDataset.Lookup - several result fields need LookupValues");
  if (names.empty())
    throw Exception("List index out of bounds (0)");
  std::vector<TVariant> values = LookupValues(keyFields, keyValues, resultFields);
  // LookupValues answers an empty vector when no record matched, which reads here as Null.
  return values.empty() ? TVariant::Null() : values[0];
}

int32_t TDbDataset::PrepareAndLocate(const std::string& keyFields, const std::vector<TVariant>& keyValues,
                                     uint8_t options, uint8_t op)
{
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataSet.PrepareAndLocate - no table was opened.");
  std::vector<std::string> names;
  SplitFieldNames(keyFields, names);
  TOwnedConditions conditions(*this);
  bool anyNull = false;
  for (size_t i = 0; i < names.size(); ++i) {
    TSearchOperation c;
    c.FieldName = names[i];
    c.FieldNo = FEngine->InternalGetFieldNo(names[i], true);
    c.Operator = op;
    // PartialCompare is 1 unless the caller set kSearchNoPartialCompare.
    c.PartialCompare = (options & kSearchNoPartialCompare) ? 0 : 1;
    const TVariant empty;
    // With several key fields the i-th value pairs with the i-th name, and a missing value is an
    // empty variant: two fields with one value give the second an empty variant. A single field
    // takes the first value.
    const TVariant& value = names.size() > 1 ? (i < keyValues.size() ? keyValues[i] : empty)
                                             : (keyValues.empty() ? empty : keyValues[0]);
    // The condition is stored before its value is prepared, so the buffer belongs to conditions
    // and is freed even if preparing throws.
    conditions.Items.push_back(c);
    // The value keeps its own form where the field has one (a float, a date-time to the
    // millisecond, UTF-16 text): rounded through text it would find a neighbouring value.
    TSearchOperation& added = conditions.Items.back();
    if (!PrepareVariantValue(added.FieldNo, added.Operator, added.ValueBuffer, value))
      anyNull = true;
  }
  // One key value the field cannot take makes the whole search find nothing rather than match on
  // the remaining fields.
  if (anyNull || conditions.Items.empty())
    return -1;
  return LocateRecord(conditions.Items, options);
}

int32_t TDbDataset::LocateInCursor(const TSearchOperation& operation, uint8_t options)
{
  // Tested once: with no OnFilterRecord handler the predicate call is skipped for every record.
  const bool filterEvent = Filtered() && OnFilterRecord;
  std::vector<uint8_t> image(static_cast<size_t>(RecordImageSize()));
  // The scan follows cursor order, so the first match is the record the cursor shows first.
  for (int32_t rec : FVisible) {
    {
      // Each record is copied under the engine lock, so the tests read a stable private image
      // rather than the shared cache.
      TDataManagerLock engineLock(*FEngine);
      std::memcpy(image.data(), FEngine->GetRecordBuffer(rec), image.size());
    }
    // A listed record that OnFilterRecord rejects is not shown, so it is not found either.
    if (IsRecordMatches(operation, options, image.data()) && (!filterEvent || IsRecordVisible(image.data(), true)))
      return rec;
  }
  return -1;
}

int32_t TDbDataset::LocateRecord(std::vector<TSearchOperation>& operations, uint8_t options)
{
  TSessionLock lock(*this);
  // The visible list is brought in step first, since both the linear scan and FindRecordPosition
  // below read it.
  SyncVisibleRecordsList();
  if (VisibleRecordCount() == 0 || operations.empty())
    return -1;
  // One condition that no index serves is answered by a scan of the visible records.
  if (operations.size() == 1 && UsableIndexFor(operations[0], options) < 0)
    return LocateInCursor(operations[0], options);
  const int32_t recordCount = std::max(FEngine->TableHeader().RecordCount, 0);
  size_t driver = 0;
  // Picking the driving condition: counts are taken one by one; the first matching at most a
  // twentieth of the table is taken at once, otherwise the smallest count wins. With 1000 records
  // a count of 50 stops the search; counts of 300 and 120 choose the second.
  if (operations.size() > 1) {
    int32_t fewest = -1;
    for (size_t i = 0; i < operations.size(); ++i) {
      int32_t count = 0;
      std::vector<int32_t> unused;
      GetMatchedRecordsArray(operations[i], options, count, unused, 1);
      if (count <= recordCount / 20) {
        driver = i;
        break;
      }
      if (fewest < 0 || count < fewest) {
        fewest = count;
        driver = i;
      }
    }
  }
  int32_t count = 0;
  std::vector<int32_t> candidates;
  // Only the driving condition's matches are fetched; every other condition is tested on each
  // candidate's image.
  GetMatchedRecordsArray(operations[driver], options, count, candidates, 0);
  // Kept candidates with their images (a test may read other records, so nothing points into the cache).
  std::vector<int32_t> kept;
  std::vector<std::vector<uint8_t>> images;
  const size_t imageSize = static_cast<size_t>(RecordImageSize());
  for (int32_t rec : candidates) {
    std::vector<uint8_t> image(imageSize);
    {
      TDataManagerLock engineLock(*FEngine);
      std::memcpy(image.data(), FEngine->GetRecordBuffer(rec), imageSize);
    }
    bool keep = true;
    for (size_t i = 0; i < operations.size() && keep; ++i)
      if (i != driver)
        keep = IsRecordMatches(operations[i], options, image.data());
    // Only a record the cursor shows can be the answer: the visible list and the predicate agree,
    // and a record outside the list is never reported as found.
    if (keep && FindRecordPosition(rec) >= 0 && IsRecordVisible(image.data(), true)) {
      kept.push_back(rec);
      // Images are kept only while nine or fewer candidates exist; past nine the answer is chosen
      // by cursor order, which needs no images.
      if (kept.size() <= 9)
        images.push_back(std::move(image));
    }
  }
  if (kept.empty())
    return -1;
  // With many candidates they are marked in a bit set over physical numbers and the visible list
  // is walked in order, so the first kept record the cursor shows is returned.
  if (kept.size() > 9) {
    TBitsArray marks(recordCount);
    for (int32_t rec : kept)
      marks.SetValue(rec, 1);
    for (int32_t rec : FVisible)
      if (rec < recordCount && marks.GetValue(rec))
        return rec;
    return -1;
  }
  // With nine or fewer the lowest by the current index's keys wins; the strict compare keeps the
  // earlier candidate on a tie.
  const int keyCount = FEngine->IndexCount() > 0 ? FEngine->IndexHeader(FCurrentIndex).KeyCount() : 0;
  size_t best = 0;
  for (size_t i = 1; i < kept.size(); ++i)
    if (CompareRecordKeys(images[i].data(), images[best].data(), keyCount, FCurrentIndex) < 0)
      best = i;
  return kept[best];
}

void TDbDataset::SetTablePositionByPhysRecNo(int32_t physRecNo)
{
  TSessionLock lock(*this);
  SyncVisibleRecordsList();
  // A record outside the visible list cannot be positioned on; the key landing position is worked
  // out only for the error text.
  const int p = FindRecordPosition(physRecNo);
  if (p < 0) {
    int landing = -1;
    if (physRecNo >= 0 && physRecNo < FEngine->TableHeader().RecordCount) {
      std::vector<uint8_t> image(static_cast<size_t>(RecordImageSize()));
      {
        TDataManagerLock engineLock(*FEngine);
        std::memcpy(image.data(), FEngine->GetRecordBuffer(physRecNo), image.size());
      }
      landing = FindKeyInCursor(image.data(), CurrentIndexKeyCount(), false, false);
    }
    throw Exception("TDbDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " +
                    std::to_string(physRecNo) + ", result = " + std::to_string(landing) +
                    ", recCount = " + std::to_string(VisibleRecordCount()));
  }
  FCursorPos = p;
  FPendingRecordId = -1;  // the position just set wins over a bookmark taken before
}

// ---- the search-key state

void TDbDataset::EnterKeyState(int buffer, bool clear)
{
  CheckBrowseMode();
  // Buffers 0 to 2 are the ones edited: 0 is the key SeekExactKey reads, 1 and 2 the range bounds.
  // Slot 3 holds the backup, so four buffers are needed.
  if (buffer < 0 || buffer > 2 || FKeyBuffers.size() < 4)
    throw Exception("Error in TDbDataSet.EnterKeyState - no key buffers.");
  FEditKeyBuffer = FKeyBuffers[static_cast<size_t>(buffer)];
  if (clear)
    ResetSearchKey(FEditKeyBuffer);
  // The copy a cancelled key edit goes back to.
  std::memcpy(FKeyBuffers[3], FEditKeyBuffer, static_cast<size_t>(FRecordBufferSize) + KeyBufferRecordOffset());
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

void TDbDataset::LeaveKeyState(bool commit)
{
  if (State() != dsSetKey)
    return;
  DataEvent(deCheckBrowseMode, 0);
  if (FEditKeyBuffer) {
    if (commit) {
      bool modified = false;
      for (const auto& f : Fields())
        modified = modified || f->Modified;
      // Byte 0 of the key buffer records whether any field changed in the key edit; a cancel
      // restores the whole backup, this byte included.
      FEditKeyBuffer[0] = modified ? 1 : 0;
    } else {
      std::memcpy(FEditKeyBuffer, FKeyBuffers[3], static_cast<size_t>(FRecordBufferSize) + KeyBufferRecordOffset());
    }
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TDbDataset::SetRangeBoundExclusive(int buffer, bool value)
{
  if (buffer < 1 || buffer > 2 || FKeyBuffers.size() < 4)
    throw Exception("Error in TDbDataSet.SetRangeBoundExclusive - no such range bound.");
  // Byte 1 of a bound buffer is its exclusive flag.
  FKeyBuffers[static_cast<size_t>(buffer)][1] = value ? 1 : 0;
}

bool TDbDataset::SeekExactKey()
{
  TSessionLock lock(*this);
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  const uint8_t* key = FKeyBuffers.at(0);
  // The key buffer carries its key field count as a little-endian int32 at byte 2, and the record
  // image starts at KeyBufferRecordOffset.
  const int p = FindKeyInCursor(key + KeyBufferRecordOffset(), GetLE<int32_t>(key + 2), true, false);
  // A missing key leaves FCursorPos as it was, and AfterScroll is not fired.
  if (p < 0)
    return false;
  FCursorPos = p;
  FPendingRecordId = -1;
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

void TDbDataset::ActivateRange()
{
  TSessionLock lock(*this);
  CheckBrowseMode();
  SetState(dsBrowse);
  FRangeActive = true;
  // The list is rebuilt with the range flag already set, then First moves onto the first record
  // inside the range.
  RebuildVisibleRecordsList();
  if (Active()) {
    RereadActiveRecord();
    Refresh();
  }
  First();
}

void TDbDataset::DeactivateRange()
{
  TSessionLock lock(*this);
  CheckBrowseMode();
  SetState(dsBrowse);
  // Unlike ActivateRange, the cursor is resynced at the end instead of being sent to the first
  // record.
  UpdateCursorPos();
  FRangeActive = false;
  RebuildVisibleRecordsList();
  if (Active()) {
    RereadActiveRecord();
    Refresh();
  }
  Resync({});
}

TField* TDbDataset::GetIndexField(int keyNo)
{
  const int keyCount = CurrentIndexKeyCount();
  if (keyNo < 0 || keyNo >= keyCount)
    throw Exception("Error in TDbDataSet.GetIndexField - invalid index, index = " + std::to_string(keyNo) + ".");
  const int32_t key = FEngine->IndexHeader(FCurrentIndex).KeyFields[static_cast<size_t>(keyNo)];
  // A key field of -1 stands for the record ID; with no ID field named, the answer is nullptr.
  if (key == -1) {
    const std::string& idName = FEngine->TableHeader().IdFieldName;
    return idName.empty() ? nullptr : FindField(idName);
  }
  // Key field numbers start at zero while FieldNo starts at one: key 3 matches FieldNo 4.
  for (const auto& f : Fields())
    if (f->FieldNo() == key + 1)
      return f.get();
  throw Exception("Error in TDbDataSet.GetIndexField - no such field, FieldNo = " + std::to_string(key + 1) + ".");
}
