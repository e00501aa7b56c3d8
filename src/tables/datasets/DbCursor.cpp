// The cursor and record access of the table dataset: the visible records list, GetRecord,
// record numbers, bookmarks, field data and the key searches.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/db/DbError.h"
#include "platform/runtime/ByteCodec.h"
#include "storage/base/EngineException.h"
#include "tables/datasets/DbDataset.h"
#include "tables/datasets/DbSessionLock.h"
#include "tables/engine/IndexSearch.h"

namespace {
constexpr unsigned kSearchOptions = kcoExactDates;

// A date, a time, or both: "yyyy-mm-dd", "m/d/yyyy", then "h:nn[:ss[.zzz]]".
double StrToDateTimeValue(const std::string& text)
{
  const std::string s = Trim(text);
  auto fail = [&]() -> double { throw EConvertError("'" + text + "' is not a valid date and time"); };
  int y = 0, m = 0, d = 0, h = 0, n = 0, sec = 0, ms = 0, used = 0;
  TDateTime date = 0, time = 0;
  size_t rest = 0;
  if (std::sscanf(s.c_str(), "%d-%d-%d%n", &y, &m, &d, &used) == 3 ||
      std::sscanf(s.c_str(), "%d/%d/%d%n", &m, &d, &y, &used) == 3) {
    if (!TryEncodeDate(y, m, d, date))
      return fail();
    rest = static_cast<size_t>(used);
  }
  const std::string t = Trim(s.substr(rest));
  if (!t.empty()) {
    int fields = std::sscanf(t.c_str(), "%d:%d:%d.%d%n", &h, &n, &sec, &ms, &used);
    if (fields < 4) {
      ms = 0;
      fields = std::sscanf(t.c_str(), "%d:%d:%d%n", &h, &n, &sec, &used);
      if (fields < 3) {
        sec = 0;
        fields = std::sscanf(t.c_str(), "%d:%d%n", &h, &n, &used);
        if (fields < 2)
          return fail();
      }
    }
    if (static_cast<size_t>(used) != t.size() || !TryEncodeTime(h, n, sec, ms, time))
      return fail();
  } else if (rest == 0) {
    return fail();
  }
  return date < 0 ? date - time : date + time;
}
}  // namespace

int32_t TDbDataset::RecordImageSize() const { return FEngine ? FEngine->Geometry().RecordSize : 0; }

int32_t TDbDataset::RecordIdOf(const uint8_t* image) const
{
  return GetLE<int32_t>(image + FEngine->Geometry().IdOffset());
}

void TDbDataset::CheckTableOpen(const char* method) const
{
  if (!FTableOpen || !FEngine)
    throw Exception(std::string("Error in TDbDataSet.") + method + " - no table was opened.");
}

// ---- the visible records list

void TDbDataset::SyncVisibleRecordsList()
{
  if (!FTableOpen || !FEngine)
    return;
  // Under the engine's lock: a table that another process writes catches up with it first.
  TDataManagerLock engineLock(*FEngine);
  if (static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter) != FChangeCounterCopy)
    RebuildVisibleRecordsList();
}

void TDbDataset::RebuildVisibleRecordsList()
{
  if (!FTableOpen || !FEngine || CursorRebuildDisabled())
    return;
  TDataManagerLock engineLock(*FEngine);
  const int32_t remembered =
      FCursorPos >= 0 && FCursorPos < VisibleRecordCount() ? FVisible[static_cast<size_t>(FCursorPos)] : -1;
  FVisible.clear();
  FListBuilt = true;
  const int32_t recordCount = std::max(FEngine->TableHeader().RecordCount, 0);
  if (FCurrentIndex < 0 || FCurrentIndex >= FEngine->IndexCount())
    FCurrentIndex = 0;
  FPositionOf.assign(static_cast<size_t>(recordCount), -1);
  // Master link and Filter: one flag per physical record, or nullptr when neither applies.
  const TBitsArray* selected = SelectRecordsByConditions();
  if (FEngine->IndexCount() > 0) {
    EnsureIndexBuilt(FCurrentIndex);
    TIndexList& order = FEngine->IndexArray(FCurrentIndex);
    // The walk below reads much of the list: read it whole, checked to be a permutation.
    order.Settle();
    const int32_t n = std::min(recordCount, order.Count());
    int32_t low = 0, high = n - 1;
    if (FRangeActive) {
      // Range bounds over the full index list; each key buffer searched with its own count.
      const uint8_t* k1 = FKeyBuffers[1];
      const uint8_t* k2 = FKeyBuffers[2];
      const int c1 = GetLE<int32_t>(k1 + 2), c2 = GetLE<int32_t>(k2 + 2);
      const uint8_t* r1 = k1 + KeyBufferRecordOffset();
      const uint8_t* r2 = k2 + KeyBufferRecordOffset();
      if (k1[1]) {
        low = FindKeyInIndex(r1, FCurrentIndex, false, true, c1);
        if (low >= 0 && CompareWithIndexEntry(r1, FCurrentIndex, c1, low) >= 0)
          ++low;
      } else {
        low = FindKeyInIndex(r1, FCurrentIndex, false, false, c1);
        if (low >= 0 && CompareWithIndexEntry(r1, FCurrentIndex, c1, low) > 0)
          ++low;
      }
      // An exclusive end stops before the first entry equal to it, an inclusive one at the last.
      high = FindKeyInIndex(r2, FCurrentIndex, false, !k2[1], c2);
      if (high >= 0) {
        const int c = CompareWithIndexEntry(r2, FCurrentIndex, c2, high);
        if (k2[1] ? c <= 0 : c < 0)
          --high;
      }
    }
    FVisible.reserve(static_cast<size_t>(std::max(0, high - low + 1)));
    for (int32_t pos = std::max(low, 0); pos <= high && pos < n; ++pos) {
      const int32_t rec = order[pos];
      if (rec < 0 || rec >= recordCount)
        throw ETblException(1089, this);  // an index entry that names no record
      if (selected && (rec >= selected->Size() || !selected->GetValue(rec)))
        continue;
      FPositionOf[static_cast<size_t>(rec)] = static_cast<int32_t>(FVisible.size());
      FVisible.push_back(rec);
    }
  }
  FCursorPos = -1;
  if (remembered >= 0 && remembered < recordCount)
    FCursorPos = FPositionOf[static_cast<size_t>(remembered)];
  FChangeCounterCopy = static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter);
}

void TDbDataset::EnsureIndexBuilt(int indexNo)
{
  if (!FEngine->IndexBuilt(indexNo))
    FEngine->BuildIndex(indexNo, 1);
}

// ---- key comparison and searches

int TDbDataset::CompareRecordKeys(const uint8_t* rec1, const uint8_t* rec2, int keyCount, int indexNo) const
{
  // The key count travels as an argument; the shared index header is never changed for a call.
  return FEngine->KeyCompare(rec2, rec1, indexNo, keyCount, kSearchOptions);
}

int TDbDataset::CompareWithIndexEntry(const uint8_t* key, int indexNo, int keyCount, int pos)
{
  const int32_t rec = FEngine->IndexArray(indexNo)[pos];
  return CompareRecordKeys(key, FEngine->GetRecordBuffer(rec), keyCount, indexNo);
}

int TDbDataset::BinarySearch(const uint8_t* key, int indexNo, int keyCount, int n,
                             const std::function<int32_t(int)>& recordAt, unsigned options)
{
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = FEngine->KeyCompare(FEngine->GetRecordBuffer(recordAt(mid)), key, indexNo, keyCount, options);
    // c > 0: the entry comes before the key.
    if (c > 0)
      lo = mid + 1;
    else if (c < 0)
      hi = mid - 1;
    else
      return mid;
  }
  return lo;
}

int TDbDataset::FindKeyIn(const uint8_t* key, int indexNo, int keyCount, bool exact, bool last, int n,
                          const std::function<int32_t(int)>& recordAt, int firstNotBefore)
{
  int p = firstNotBefore >= 0 ? firstNotBefore : BinarySearch(key, indexNo, keyCount, n, recordAt, kSearchOptions);
  if (p < 0)
    return exact ? -1 : 0;
  if (p >= n)
    return exact ? -1 : n - 1;
  auto equalAt = [&](int pos) {
    return FEngine->KeyCompare(FEngine->GetRecordBuffer(recordAt(pos)), key, indexNo, keyCount, kSearchOptions) == 0;
  };
  if (!equalAt(p))
    return exact ? -1 : p;
  // The first or last entry of the run of equal keys, found by halving so that long runs of
  // duplicates cost no more than a search.
  if (last) {
    int lo = p, hi = n - 1;
    while (lo < hi) {
      const int mid = lo + (hi - lo + 1) / 2;
      if (equalAt(mid))
        lo = mid;
      else
        hi = mid - 1;
    }
    return lo;
  }
  int lo = 0, hi = p;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (equalAt(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

int TDbDataset::FindKeyInIndex(const uint8_t* key, int indexNo, bool exact, bool last, int keyCount)
{
  TIndexList& order = FEngine->IndexArray(indexNo);
  const int n = std::min(FEngine->TableHeader().RecordCount, order.Count());
  // The index's own search: it keeps the keys of its first levels, so a lookup in a large table
  // reads few records.
  const int p = SearchIndexList(*FEngine, indexNo, key, keyCount, kSearchOptions, n);
  return FindKeyIn(key, indexNo, keyCount, exact, last, n, [&](int pos) { return order[pos]; }, p);
}

int TDbDataset::FindKeyInCursor(const uint8_t* key, int keyCount, bool exact, bool last)
{
  SyncVisibleRecordsList();
  return FindKeyIn(key, FCurrentIndex, keyCount, exact, last, VisibleRecordCount(),
                   [&](int pos) { return FVisible[static_cast<size_t>(pos)]; });
}

int TDbDataset::FindRecordPosition(int32_t physRecNo)
{
  SyncVisibleRecordsList();
  if (physRecNo < 0 || physRecNo >= static_cast<int32_t>(FPositionOf.size()))
    return -1;
  return FPositionOf[static_cast<size_t>(physRecNo)];
}

int TDbDataset::FindRecordIdPosition(int32_t recordId, bool useIdIndex, bool idIndexPos)
{
  if (State() != dsEdit && State() != dsInsert)
    SyncVisibleRecordsList();
  if (CursorRebuildDisabled())
    throw ETblException(1089, this);
  if (!FEngine || FEngine->IndexCount() == 0)
    return -1;
  std::vector<uint8_t> key(static_cast<size_t>(RecordImageSize()), 0);
  PutLE<int32_t>(key.data() + FEngine->Geometry().IdOffset(), recordId);
  const int p = FindKeyInIndex(key.data(), 0, true, true, 1);
  if (idIndexPos)
    return p;
  if (p < 0)
    return -1;
  (void)useIdIndex;  // the reverse map answers for every current index alike
  return FindRecordPosition(FEngine->IndexArray(0)[p]);
}

// ---- GetRecord and the cursor moves

bool TDbDataset::CursorShowsRecordId(int32_t id)
{
  // Checked before any search by ID: in a table damaged by a repeated record ID the search would
  // find the same one of the records every time, and a walk would never get past it.
  SyncVisibleRecordsList();
  if (FCursorPos < 0 || FCursorPos >= VisibleRecordCount())
    return false;
  TDataManagerLock engineLock(*FEngine);
  return RecordIdOf(FEngine->GetRecordBuffer(FVisible[static_cast<size_t>(FCursorPos)])) == id;
}

void TDbDataset::SetCursorFromRecordId(int32_t id, const uint8_t* image, TGetMode mode)
{
  if (id > GetLastRecordId()) {
    FCursorPos = VisibleRecordCount();  // a record being inserted
    return;
  }
  // The record under the cursor is usually the one asked for: no search then.
  if (CursorShowsRecordId(id))
    return;
  const int p = FindRecordIdPosition(id, false, false);
  if (p >= 0) {
    FCursorPos = p;
    return;
  }
  // A record still stored but no longer shown (a new master record, filter or range) keeps the
  // old position.
  if (!image || FEngine->IndexCount() == 0 || FCurrentIndex < 0 || FCurrentIndex >= FEngine->IndexCount() ||
      FindRecordIdPosition(id, false, true) >= 0)
    return;
  // Another dataset deleted the record: the cursor goes where its key stood, between the records
  // before and after it, so that a walk goes on from there instead of from a slot the table
  // has since given to another record.
  const int at = UpkeepKeySearch(image);
  FCursorPos = mode == gmNext ? at - 1 : at;
}

TGetResult TDbDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck)
{
  TSessionLock lock(*this);
  CheckTableOpen("GetRecord");
  SyncVisibleRecordsList();
  const int count = VisibleRecordCount();
  if (count == 0)
    return grEOF;
  if (!FRereadInPlace) {
    int32_t id = -1;
    bool have = false;
    const uint8_t* image = nullptr;
    if (!FBuffers.empty() && Active() && FCurrentRecord >= 0 && FCurrentRecord < FBufferCount) {
      image = FBuffers[static_cast<size_t>(FCurrentRecord)];
      id = RecordIdOf(image);
      have = true;
      if (GetBookmarkFlag(FBuffers[static_cast<size_t>(FCurrentRecord)]) != bfCurrent)
        image = nullptr;
    }
    if (FPendingRecordId != -1) {
      id = FPendingRecordId;
      FPendingRecordId = -1;
      have = true;
      image = nullptr;
    }
    if (have)
      SetCursorFromRecordId(id, image, mode);
  }
  ClearBLOBStreamCache();
  const int32_t imageSize = RecordImageSize();
  TGetResult result;
  bool accepted;
  do {
    result = grOK;
    if (mode == gmNext) {
      if (FCursorPos < count - 1)
        ++FCursorPos;
      else
        result = grEOF;
    } else if (mode == gmPrior) {
      if (FCursorPos > 0) {
        --FCursorPos;
      } else {
        result = grBOF;
        FCursorPos = -1;
      }
    } else if (FCursorPos < 0 || FCursorPos >= count) {
      result = grError;
    }
    if (result != grOK)
      break;
    InternalInitRecord(buffer);
    {
      TDataManagerLock engineLock(*FEngine);
      std::memcpy(buffer, FEngine->GetRecordBuffer(FVisible[static_cast<size_t>(FCursorPos)]),
                  static_cast<size_t>(imageSize));
      FBufferViews[buffer] = {FEngine->ViewSerial(), FVisible[static_cast<size_t>(FCursorPos)]};
    }
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
    PutLE<int32_t>(buffer + imageSize, RecordIdOf(buffer));
    PutLE<uint32_t>(buffer + imageSize + 4, 0);
    accepted = !Filtered() || RecordPassesFilter(buffer);
    if (!accepted && mode == gmCurrent)
      result = grError;
  } while (result == grOK && !accepted);
  if (result == grError && doCheck)
    throw Exception("TDbDataSet.GetRecord - No records");
  return result;
}

void TDbDataset::InternalLast()
{
  SyncVisibleRecordsList();
  FCursorPos = VisibleRecordCount();
}

int TDbDataset::GetRecNo()
{
  TSessionLock lock(*this);
  CheckTableOpen("GetRecNo");
  CheckActive();
  SyncVisibleRecordsList();
  int result;
  if (VisibleRecordCount() == 0) {
    result = 0;
  } else if (!IsEmpty()) {
    // The record under the cursor is usually the active one: its position is the answer. A search
    // by ID would find, in a table damaged by a repeated or misplaced record ID, another record
    // or none, and asking the number must not move a walk back to where it has been.
    const int32_t id = RecordIdOf(ActiveBuffer());
    const int p = CursorShowsRecordId(id) ? FCursorPos : FindRecordIdPosition(id, false, false);
    if (p >= 0) {
      FCursorPos = p;
      result = p + 1;
    } else {
      result = State() == dsInsert ? FEngine->TableHeader().RecordCount + 1 : 0;
    }
  } else {
    result = 1;
  }
  ClearBLOBStreamCache();
  return result;
}

void TDbDataset::SetRecNo(int value)
{
  TSessionLock lock(*this);
  CheckTableOpen("SetRecNo");
  LeaveEditState();
  if (FEngine->TableHeader().RecordCount <= 0 || value < 1 || value > FEngine->TableHeader().RecordCount ||
      !Active() || value == GetRecNo())
    return;
  DoBeforeScroll();
  FCursorPos = value - 1;
  if (Filtered() && OnFilterRecord && value <= VisibleRecordCount()) {
    std::vector<uint8_t> probe(static_cast<size_t>(FRecordBufferSize), 0);
    {
      TDataManagerLock engineLock(*FEngine);
      std::memcpy(probe.data(), FEngine->GetRecordBuffer(FVisible[static_cast<size_t>(value - 1)]),
                  static_cast<size_t>(RecordImageSize()));
    }
    if (!RecordPassesFilter(probe.data())) {
      DisableControls();
      First();
      for (int steps = 0; !Eof() && steps < value - 1; ++steps)
        Next();
      EnableControls();
    }
  }
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

void TDbDataset::RereadActiveRecord()
{
  FRereadInPlace = true;
  try {
    GetRecord(ActiveBuffer(), gmCurrent, false);
  } catch (...) {
    FRereadInPlace = false;
    throw;
  }
  FRereadInPlace = false;
}

int TDbDataset::GetRecordCount()
{
  TSessionLock lock(*this);
  CheckTableOpen("GetRecordCount");
  SyncVisibleRecordsList();
  return VisibleRecordCount();
}

void TDbDataset::InternalRefresh()
{
  TSessionLock lock(*this);
  if (FTableOpen && Active()) {
    DataEvent(deDataSetChange, 0);
    RebuildVisibleRecordsList();
  }
}

// ---- bookmarks

void TDbDataset::GetBookmarkData(TRecordBuffer buffer, uint8_t* data)
{
  if (!data)
    throw Exception("Error in TDbDataSet.GetBookmarkData - 0 pointer Data");
  if (!buffer)
    throw Exception("Error in TDbDataSet.GetBookmarkData - 0 pointer Buffer");
  std::memcpy(data, buffer + RecordImageSize(), 4);
}

TBookmarkFlag TDbDataset::GetBookmarkFlag(TRecordBuffer buffer)
{
  if (!buffer)
    throw Exception("Error in TDbDataSet.GetBookmarkFlag - 0 pointer Buffer");
  return static_cast<TBookmarkFlag>(buffer[RecordImageSize() + 4]);
}

void TDbDataset::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data)
{
  if (!data)
    return;
  if (!buffer)
    throw Exception("Error in TDbDataSet.SetBookmarkData - 0 pointer to Buffer.");
  std::memcpy(buffer + RecordImageSize(), data, 4);
}

void TDbDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value)
{
  if (!buffer)
    throw Exception("Error in TDbDataSet.SetBookmarkFlag - 0 pointer Buffer");
  buffer[RecordImageSize() + 4] = value;
}

void TDbDataset::InternalGotoBookmark(const uint8_t* bookmark)
{
  TSessionLock lock(*this);
  SyncVisibleRecordsList();
  if (!bookmark)
    throw Exception("Error in TDbDataSet.InternalGoToBookmark - 0 pointer Bookmark");
  if (Bof() && Eof())
    return;
  const int32_t id = GetLE<int32_t>(bookmark);
  FPendingRecordId = id;
  const int old = FCursorPos;
  const int p = FindRecordIdPosition(id, false, false);
  FCursorPos = p < 0 ? -1 : std::min(p, VisibleRecordCount() - 1);
  if (FCursorPos != old && State() != dsInsert)
    ClearBLOBStreamCache();
}

void TDbDataset::InternalSetToRecord(TRecordBuffer buffer)
{
  uint8_t bookmark[TableFormat::kBookmarkSize] = {};
  PutLE<int32_t>(bookmark, RecordIdOf(buffer));
  InternalGotoBookmark(bookmark);
}

int TDbDataset::CompareBookmarks(const uint8_t* b1, const uint8_t* b2)
{
  if (!b1 && !b2)
    return 0;
  if (!b1)
    return 1;
  if (!b2)
    return -1;
  if (!FTableOpen)
    return 0;
  TSessionLock lock(*this);
  const int32_t id1 = GetLE<int32_t>(b1), id2 = GetLE<int32_t>(b2);
  if (id1 == id2)
    return 0;
  const int p1 = FindRecordIdPosition(id1, true, false), p2 = FindRecordIdPosition(id2, true, false);
  return p1 == p2 ? 0 : p1 > p2 ? 1 : -1;
}

bool TDbDataset::BookmarkValid(const uint8_t* bookmark)
{
  TSessionLock lock(*this);
  SyncVisibleRecordsList();
  if (!bookmark || !FTableOpen)
    return false;
  const int p = FindRecordIdPosition(GetLE<int32_t>(bookmark), false, false);
  return p >= 0 && p < VisibleRecordCount();
}

// ---- records and fields

TRecordBuffer TDbDataset::CurrentRecordBuffer() const
{
  switch (State()) {
  case dsBrowse:
    return IsEmpty() ? nullptr : ActiveBuffer();
  case dsEdit:
  case dsInsert:
    return ActiveBuffer();
  case dsSetKey:
    return FEditKeyBuffer ? FEditKeyBuffer + KeyBufferRecordOffset() : nullptr;
  case dsCalcFields:
    return FCalcBuffer;
  case dsFilter:
    return FFilterBuffer;
  default:
    return nullptr;
  }
}

bool TDbDataset::RecordPassesFilter(TRecordBuffer buffer)
{
  if (!Filtered() || !OnFilterRecord)
    return true;
  TDataSetState saved = SetTempState(dsFilter);
  FFilterBuffer = buffer;
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return accept;
}

void TDbDataset::ClearCalcFields(TRecordBuffer buffer)
{
  if (CalcFieldsSize() > 0 && FEngine)
    std::memset(buffer + RecordImageSize() + TableFormat::kBookmarkSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

bool TDbDataset::GetFieldData(TField* field, void* buffer)
{
  TRecordBuffer b = CurrentRecordBuffer();
  if (!FTableOpen || !FEngine || !b)
    return false;
  const int fieldCount = static_cast<int>(FEngine->FieldHeaders().size());
  const int n = field->FieldNo() - 1;
  const TRecordGeometry& g = FEngine->Geometry();
  if (field->Calculated()) {
    const uint8_t* at = b + g.RecordSize + TableFormat::kBookmarkSize + field->Offset;
    if (at[0] && buffer)
      std::memcpy(buffer, at + 1, static_cast<size_t>(field->DataSize()));
    return at[0] != 0;
  }
  if (n == fieldCount) {
    if (buffer)
      std::memcpy(buffer, b + g.IdOffset(), 4);
    return true;
  }
  if (n < 0 || n > fieldCount)
    return false;
  if (IsFieldNull(b, g, n))
    return false;
  if (!buffer)
    return true;
  const TFieldHeader& fh = FEngine->FieldHeaders()[static_cast<size_t>(n)];
  const uint8_t* at = b + fh.Offset;
  switch (fh.FieldType) {
  case ftBlob:
  case ftMemo:
  case ftGraphic:
  case ftFmtMemo:
    return true;
  case ftWideString: {
    const void* address = at;
    std::memcpy(buffer, &address, sizeof(address));
    return true;
  }
  default:
    break;
  }
  // The copy never runs past what the field object's buffer holds.
  std::memcpy(buffer, at, static_cast<size_t>(std::min<int32_t>(fh.Size, std::max(field->DataSize(), 0))));
  if (fh.FieldType == ftDate && GetLE<int32_t>(at) <= 0)
    return false;
  if (fh.FieldType == ftDateTime) {
    const double ms = GetLE<double>(at);
    if (!(std::fabs(ms) < 1e18) || static_cast<int64_t>(std::llround(ms)) / MSecsPerDay == 0)
      return false;
  }
  return true;
}

void TDbDataset::SetFieldData(TField* field, const void* buffer)
{
  // Every state's write, the calculated-field slot included, is the editing side's.
  WriteFieldData(field, buffer);
}

bool TDbDataset::GetIsIndexField(TField* field)
{
  if (field->FieldNo() <= 0 || !FEngine)
    return false;
  // Asked outside any dataset operation, while another thread's dataset may add an index.
  TDataManagerLock engineLock(*FEngine);
  if (FCurrentIndex < 0 || FCurrentIndex >= FEngine->IndexCount())
    return false;
  const auto& keys = FEngine->IndexHeader(FCurrentIndex).KeyFields;
  return std::find(keys.begin(), keys.end(), field->FieldNo() - 1) != keys.end();
}

// ---- index selection

void TDbDataset::OpenIndex(const std::string& name, int indexNo)
{
  TSessionLock lock(*this);
  LeaveEditState();
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataSet.OpenIndex - table is not opened.");
  if (FEngine->IndexCount() == 0)
    throw Exception("Error in TDbDataSet.OpenIndex - empty index header list.");
  int found;
  if (indexNo == -1) {
    found = FEngine->FindIndex(name);
    if (found < 0)
      throw Exception("Error in TDbDataSet.OpenIndex - index \"" + name + "\" not found!");
  } else {
    if (indexNo < 0 || indexNo >= FEngine->IndexCount())
      throw Exception("Error in TDbDataSet.OpenIndex - index number \"" + std::to_string(indexNo) +
                      "\" not found!");
    found = indexNo;
  }
  FCurrentIndex = found;
  FIndexSelected = true;
  if (Active() && !CursorRebuildDisabled()) {
    RefreshFromMaster();
    RebuildVisibleRecordsList();
    RereadActiveRecord();
    Resync({});
  }
}

void TDbDataset::SelectDefaultIndex()
{
  TSessionLock lock(*this);
  LeaveEditState();
  FIndexSelected = true;
  FCurrentIndex = 0;
  FRangeActive = false;
  RebuildVisibleRecordsList();
  if (Active() && !CursorRebuildDisabled()) {
    RereadActiveRecord();
    Resync({});
  }
}

int TDbDataset::CurrentIndexKeyCount() const
{
  if (!FIndexSelected || !FEngine)
    return 0;
  TDataManagerLock engineLock(*FEngine);
  if (FCurrentIndex < 0 || FCurrentIndex >= FEngine->IndexCount())
    return 0;
  return FEngine->IndexHeader(FCurrentIndex).KeyCount();
}

int32_t TDbDataset::GetLastRecordId() const
{
  if (!FEngine)
    return 0;
  // A new record's ID is read while other threads' datasets may be posting to the table.
  TDataManagerLock engineLock(*FEngine);
  return FEngine->TableHeader().LastRecordId;
}

// ---- key buffers and search values

void TDbDataset::AllocKeyBuffers()
{
  FreeKeyBuffers();
  try {
    for (int i = 0; i < 4; ++i) {
      FKeyBuffers.push_back(new uint8_t[static_cast<size_t>(FRecordBufferSize) + KeyBufferRecordOffset()]());
      ResetSearchKey(FKeyBuffers.back());
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
  FRangeActive = false;
}

void TDbDataset::FreeKeyBuffers()
{
  for (TRecordBuffer& b : FKeyBuffers)
    delete[] b;
  FKeyBuffers.clear();
  FEditKeyBuffer = nullptr;
  FMemoSearchValues.clear();
}

void TDbDataset::ResetSearchKey(TRecordBuffer keyBuffer)
{
  std::memset(keyBuffer, 0, static_cast<size_t>(FRecordBufferSize) + KeyBufferRecordOffset());
  InternalInitRecord(keyBuffer + KeyBufferRecordOffset());
  PutLE<int32_t>(keyBuffer + 2, CurrentIndexKeyCount());
  keyBuffer[1] = 0;
}

void DateTimeToNative(uint8_t kind, void* dest, TDateTime value)
{
  TTimeStamp ts = DateTimeToTimeStamp(value);
  if (kind == ftDate)
    PutLE<int32_t>(dest, ts.Date);
  else if (kind == ftTime)
    PutLE<int32_t>(dest, ts.Time);
  else
    PutLE<double>(dest, static_cast<double>(ts.Date) * MSecsPerDay + ts.Time);
}

const std::string* TDbDataset::MemoSearchValue(const uint8_t* buffer, int fieldNo) const
{
  auto it = FMemoSearchValues.find({buffer, fieldNo});
  return it == FMemoSearchValues.end() ? nullptr : &it->second;
}

namespace {
// A wide value in a field of size bytes: at most (size - 2) / 2 characters, then a two-byte NUL.
void PutWideValue(uint8_t* at, size_t size, const std::u16string& w)
{
  const size_t n = std::min(w.size(), size >= 2 ? (size - 2) / 2 : 0);
  for (size_t i = 0; i < n; ++i)
    PutLE<uint16_t>(at + 2 * i, w[i]);
  if (size >= 2)
    PutLE<uint16_t>(at + 2 * n, 0);
}

// The text a value is written as when it has no form of the field's own kind; false for Null.
bool ValueText(const TVariant& value, std::string& text)
{
  const TVariant::Storage& v = value.Value();
  if (std::holds_alternative<TVarNull>(v))
    return false;
  if (std::holds_alternative<TVarEmpty>(v))
    throw Exception("TDbDataset.PrepareAndLocate - Unsupported variant type 0");
  if (const bool* b = std::get_if<bool>(&v))
    text = *b ? "true" : "false";
  else if (const double* d = std::get_if<double>(&v))
    text = FloatToStr(*d);
  else if (const TVarDate* t = std::get_if<TVarDate>(&v))
    text = DateTimeToStr(t->Value);
  else
    text = value.AsString();  // integers in decimal, texts as they are
  return true;
}
}  // namespace

const TFieldHeader* TDbDataset::StartValueBuffer(int fieldNo, uint8_t& op, TRecordBuffer& buffer, bool hasValue)
{
  const TRecordGeometry& g = FEngine->Geometry();
  const TFieldHeader* fh = nullptr;
  if (fieldNo >= 0) {
    if (fieldNo >= static_cast<int>(FEngine->FieldHeaders().size()))
      throw Exception("Error in TDbDataSet.PrepareValueBuffer - unsupported field type!");
    fh = &FEngine->FieldHeaders()[static_cast<size_t>(fieldNo)];
  }
  if (!buffer)
    buffer = AllocRecordBuffer();
  if (!buffer)
    throw Exception("Error in TDbDataSet.PrepareValueBuffer - valueBuffer 0 pointer!");
  if (hasValue && fh) {
    const uint8_t t = fh->FieldType;
    if ((op == soLike || op == soNotLike) && t != ftString && t != ftMemo && t != ftFmtMemo && t != ftWideString)
      throw Exception("Error in TDbDataSet.PrepareValueBuffer - 'like / not like' operation call with not string field!");
  }
  if (hasValue && fieldNo >= -1)
    InternalInitRecord(buffer);
  uint8_t* bitmap = buffer + g.BitmapOffset();
  if (op == soIsNull || (op == soEqual && !hasValue)) {
    op = soEqual;
    std::memset(bitmap, 0xFF, static_cast<size_t>(g.BitmapSize));
  } else if (op == soIsNotNull || (op == soNotEqual && !hasValue)) {
    op = soNotEqual;
    std::memset(bitmap, 0xFF, static_cast<size_t>(g.BitmapSize));
  } else {
    std::memset(bitmap, 0, static_cast<size_t>(g.BitmapSize));
  }
  return fh;
}

uint8_t TDbDataset::DateKindOf(int fieldNo)
{
  // The dataset's field decides between date, time and date-time; the stored type otherwise.
  for (const auto& f : Fields())
    if (f->FieldNo() == fieldNo + 1)
      return static_cast<uint8_t>(f->DataType());
  return FEngine->FieldHeaders()[static_cast<size_t>(fieldNo)].FieldType;
}

void TDbDataset::PrepareValueBuffer(int fieldNo, uint8_t& op, TRecordBuffer& buffer, const std::string& text)
{
  const TFieldHeader* fh = StartValueBuffer(fieldNo, op, buffer, !text.empty());
  if (text.empty())
    return;
  if (!fh) {
    if (fieldNo == -1)
      PutLE<int32_t>(buffer + FEngine->Geometry().IdOffset(), StrToInt(text));
    return;
  }
  uint8_t* at = buffer + fh->Offset;
  const size_t size = static_cast<size_t>(std::max(fh->Size, 0));
  switch (fh->FieldType) {
  case ftString: {
    const size_t n = std::min(text.size(), size > 0 ? size - 1 : 0);
    std::memcpy(at, text.data(), n);
    if (size > 0)
      at[n] = 0;
    break;
  }
  case ftMemo:
  case ftFmtMemo:
    // Kept beside the buffer: a memo has no room of its own in the record image.
    FMemoSearchValues[{buffer, fieldNo}] = text;
    break;
  case ftSmallint:
  case ftWord: {
    // A value the field cannot hold is refused: stored in 16 bits it would match another value.
    const int64_t v = StrToInt64(text);
    const bool word = fh->FieldType == ftWord;
    if (v < (word ? 0 : INT16_MIN) || v > (word ? UINT16_MAX : INT16_MAX))
      throw Exception("Error in TDbDataSet.PrepareValueBuffer - value " + text + " is out of range for field \"" +
                      fh->Name + "\".");
    PutLE<uint16_t>(at, static_cast<uint16_t>(v));
    break;
  }
  case ftInteger:
    PutLE<int32_t>(at, StrToInt(text));
    break;
  case ftBoolean:
    PutLE<uint16_t>(at, SameText(text, "true") ? 1 : 0);
    break;
  case ftFloat:
  case ftCurrency:
    PutLE<double>(at, StrToFloat(text));
    break;
  case ftDate:
  case ftTime:
  case ftDateTime:
    DateTimeToNative(DateKindOf(fieldNo), at, StrToDateTimeValue(text));
    break;
  case ftWideString:
    PutWideValue(at, size, NarrowToWide(text));
    break;
  case ftLargeint:
    PutLE<int64_t>(at, StrToInt64(text));
    break;
  default:
    throw Exception("Error in TDbDataSet.PrepareValueBuffer - unsupported field type!");
  }
}

bool TDbDataset::PrepareVariantValue(int fieldNo, uint8_t& op, TRecordBuffer& buffer, const TVariant& value)
{
  const TVariant::Storage& v = value.Value();
  const TFieldHeader* fh = fieldNo >= 0 && fieldNo < static_cast<int>(FEngine->FieldHeaders().size())
                               ? &FEngine->FieldHeaders()[static_cast<size_t>(fieldNo)]
                               : nullptr;
  const uint8_t type = fh ? fh->FieldType : 0;
  const double* number = std::get_if<double>(&v);
  const TVarDate* date = std::get_if<TVarDate>(&v);
  const std::u16string* wide = std::get_if<std::u16string>(&v);
  if (number && (type == ftFloat || type == ftCurrency)) {
    if (std::isnan(*number))
      return false;  // no field holds NaN, and it would compare equal to every value
    StartValueBuffer(fieldNo, op, buffer, true);
    PutLE<double>(buffer + fh->Offset, *number);
    return true;
  }
  if (date && (type == ftDate || type == ftTime || type == ftDateTime)) {
    // The field's own rule: a value no field holds finds nothing.
    if (!IsFieldDateTime(date->Value))
      return false;
    StartValueBuffer(fieldNo, op, buffer, true);
    DateTimeToNative(DateKindOf(fieldNo), buffer + fh->Offset, date->Value);
    return true;
  }
  if (wide && !wide->empty() && type == ftWideString) {
    StartValueBuffer(fieldNo, op, buffer, true);
    PutWideValue(buffer + fh->Offset, static_cast<size_t>(std::max(fh->Size, 0)), *wide);
    return true;
  }
  // UTF-16 text in a field of 8-bit text: a character the code page lacks would become '?' and
  // match a stored '?'.
  if (wide && type != ftWideString && !WideFitsCodePage(*wide))
    return false;
  std::string text;
  if (!ValueText(value, text))
    return false;
  PrepareValueBuffer(fieldNo, op, buffer, text);
  return true;
}
