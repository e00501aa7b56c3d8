// Dataset editing: field values written into the record buffer, the required-value and
// unique-key checks, and the post, delete and cancel steps that hand a record image to the
// cursor upkeep (DbCursorUpkeep.cpp) and its BLOB values to the engine.
//
// Edit and insert end in InternalPost:
//   checks (state, required values, unique keys) -- nothing written yet; a failure leaves the
//     dataset in dsEdit/dsInsert
//   auto-flush suspended -> BLOB values into the write-behind log -> record image -> flush once
// so a record and its BLOBs reach the files together.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/db/DbError.h"
#include "platform/runtime/ByteCodec.h"
#include "storage/base/EngineException.h"
#include "tables/datasets/DbDataset.h"
#include "tables/datasets/DbSessionLock.h"

namespace {

// A name in double quotes, inner double quotes doubled.
std::string DoubleQuoted(const std::string& name)
{
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"')
      out += '"';
  }
  return out + "\"";
}

void SetNullBit(uint8_t* image, const TRecordGeometry& g, int field, bool isNull)
{
  uint8_t& bits = image[g.BitmapOffset() + field / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (field % 8));
  bits = isNull ? static_cast<uint8_t>(bits | mask) : static_cast<uint8_t>(bits & ~mask);
}

// Whether a native value stands for NULL in the record: empty text, day 0, or a time stamp
// whose date is 0.
bool IsNullValue(uint8_t type, const uint8_t* value)
{
  switch (type) {
  case ftString:
  case ftFixedChar:
    return value[0] == 0;
  case ftWideString:
    return value[0] == 0 && value[1] == 0;
  case ftDate:
    return GetLE<int32_t>(value) == 0;
  case ftDateTime: {
    const double ms = GetLE<double>(value);
    return std::fabs(ms) < 1e18 && std::llround(ms) / MSecsPerDay == 0;
  }
  default:
    return false;
  }
}

}  // namespace

// ---- field values

void TDbDataset::WriteFieldData(TField* field, const void* buffer)
{
  const TDataSetState state = State();
  switch (state) {
  case dsEdit:
  case dsInsert:
  case dsSetKey:
  case dsCalcFields:
  case dsFilter:
  case dsNewValue:
  case dsInternalCalc:
    break;
  default:
    throw ETblException(1085, this);
  }
  const int fieldCount = FEngine ? static_cast<int>(FEngine->FieldHeaders().size()) : 0;
  const int n = field->FieldNo() - 1;
  if (state == dsSetKey && field->FieldKind == fkData) {
    bool isKey = false;
    std::optional<TDataManagerLock> engineLock;
    if (FEngine)
      engineLock.emplace(*FEngine);  // another thread's dataset may add an index meanwhile
    if (n >= 0 && FEngine && FCurrentIndex >= 0 && FCurrentIndex < FEngine->IndexCount()) {
      const auto& keys = FEngine->IndexHeader(FCurrentIndex).KeyFields;
      // The record ID is key -1 in an index header.
      const int32_t keyNo = n == fieldCount ? -1 : n;
      isKey = keys.empty() || std::find(keys.begin(), keys.end(), keyNo) != keys.end();
    }
    if (field->FieldNo() < 0 || !isKey)
      throw ETblException(1086, nullptr, {field->FieldName});
  }
  TRecordBuffer b = CurrentRecordBuffer();
  if (field->FieldKind != fkData) {
    if (b && FEngine) {
      uint8_t* at = b + FEngine->Geometry().RecordSize + TableFormat::kBookmarkSize + field->Offset;
      at[0] = buffer ? 1 : 0;
      if (buffer)
        std::memcpy(at + 1, buffer, static_cast<size_t>(std::max(field->DataSize(), 0)));
    }
  } else if (n == fieldCount && FEngine) {
    // The record ID: written only while keys are edited or an import copies an ID.
    if (b && buffer && (state == dsSetKey || FRecordIdWritable))
      std::memcpy(b + FEngine->Geometry().IdOffset(), buffer, 4);
    if (FEngine->TableHeader().IdFieldMarker == TableFormat::kIdHidden)
      return;
  } else {
    if (!FTableOpen || !FEngine || !b)
      return;
    if (n < 0 || n >= fieldCount)
      throw Exception("Error in TDbDataSet.SetFieldData - FieldNo=." + std::to_string(n + 1) + " 0 pointer!");
    const TFieldHeader& fh = FEngine->FieldHeaders()[static_cast<size_t>(n)];
    const TRecordGeometry& g = FEngine->Geometry();
    const auto* value = static_cast<const uint8_t*>(buffer);
    const bool isNull = !value || (!IsBlobTypeCode(fh.FieldType) && IsNullValue(fh.FieldType, value));
    SetNullBit(b, g, n, isNull);
    if (!isNull && !IsBlobTypeCode(fh.FieldType)) {
      uint8_t* at = b + fh.Offset;
      const size_t stored = static_cast<size_t>(std::max(fh.Size, 0));
      std::memset(at, 0, stored);
      if (fh.FieldType == ftString || fh.FieldType == ftFixedChar) {
        // Up to stored size - 1 characters; the copy stops at the text's own end.
        const size_t limit = stored > 0 ? stored - 1 : 0;
        const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, limit));
        std::memcpy(at, value, end ? static_cast<size_t>(end - value) : limit);
      } else if (fh.FieldType == ftWideString) {
        // Text of n bytes, cut to stored size - 2 so that a zero character always follows.
        const size_t room = stored >= 2 ? (stored - 2) & ~size_t{1} : 0;
        size_t bytes = 0;
        while (bytes < room && (value[bytes] != 0 || value[bytes + 1] != 0))
          bytes += 2;
        std::memcpy(at, value, bytes);
      } else {
        // Never more than the field object's native form holds.
        const int own = field->DataSize();
        std::memcpy(at, value, own > 0 ? std::min(stored, static_cast<size_t>(own)) : stored);
      }
    }
  }
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    if (field->FieldKind == fkData && (state == dsEdit || state == dsInsert))
      field->Modified = true;
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
}

void TDbDataset::CheckRequiredValues(const uint8_t* image) const
{
  if (!FEngine || !image)
    return;
  const auto& fields = FEngine->FieldHeaders();
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].Required && IsFieldNull(image, FEngine->Geometry(), static_cast<int>(i)))
      throw Exception("Field '" + fields[i].Name + "' must have a value");
}

std::string TDbDataset::KeyViolationMessage(const char* method, const std::string& table, const std::string& index)
{
  return std::string("TDbDataSet.") + method + " - key violation.\r\nTable name = " + DoubleQuoted(table) +
         ".\r\nUnique index name = " + DoubleQuoted(index) + ".";
}

// For each unique index, the image's full key must not belong to another record. On the
// record-ID index of an insert a taken ID is replaced by a fresh one instead.
void TDbDataset::CheckUniqueKeys(uint8_t* image, bool uniqueOnly, bool replaceTakenId, const char* method)
{
  const uint8_t wanted = uniqueOnly ? uint8_t{ixoUnique} : static_cast<uint8_t>(ixoPrimary | ixoUnique);
  const TRecordGeometry& g = FEngine->Geometry();
  for (int i = 0; i < FEngine->IndexCount(); ++i) {
    const IndexHeaderType& index = FEngine->IndexHeader(i);
    if (!(index.Options & wanted) || index.KeyCount() == 0)
      continue;
    EnsureIndexBuilt(i);
    // A write is decided here: on the list read whole and checked, not on pages of it.
    FEngine->IndexArray(i).Settle();
    const int p = FindKeyInIndex(image, i, true, true, index.KeyCount());
    if (p < 0)
      continue;
    TDataManagerLock engineLock(*FEngine);
    const int32_t foundId = RecordIdOf(FEngine->GetRecordBuffer(FEngine->IndexArray(i)[p]));
    if (replaceTakenId && index.KeyCount() == 1 && index.KeyFields[0] == -1 && FInserting) {
      // A fresh ID past both the last one issued and the largest one stored: after
      // SetNextRecordId lowered the counter, LastRecordId + 1 may be taken as well.
      const int32_t n = std::min(FEngine->TableHeader().RecordCount, FEngine->IndexArray(i).Count());
      int32_t largest = GetLastRecordId();
      for (const int32_t pos : {0, n - 1})
        if (pos >= 0)
          largest = std::max(largest, RecordIdOf(FEngine->GetRecordBuffer(FEngine->IndexArray(i)[pos])));
      PutLE<int32_t>(image + g.IdOffset(), largest + 1);
      continue;
    }
    if (foundId != RecordIdOf(image)) {
      FViolatedIndex = i;
      FViolatingRecNo = FEngine->IndexArray(i)[p];
      DatabaseError(KeyViolationMessage(method, FTableName, index.Name));
    }
  }
}

// ---- post, insert, cancel, delete

void TDbDataset::InternalInsert()
{
  FInserting = true;
  // Streams cached for the record shown before must not become the new record's values.
  ClearBLOBStreamCache();
}

void TDbDataset::InternalCancel()
{
  TSessionLock lock(*this);
  ClearBLOBStreamCache();
  // A cancelled insert must not leave later BLOB writes aimed at a record still to come.
  FInserting = false;
}

void TDbDataset::InternalPost()
{
  TSessionLock lock(*this);
  if (FReadOnly)
    throw Exception("Error in TDbDataSet.InternalPost - table is read only.");
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataSet.InternalPost - table is not open.");
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert)
    throw Exception("Error in TDbDataSet.InternalPost - invalid state.");
  TRecordBuffer b = ActiveBuffer();
  if (!b)
    throw Exception("Error in TDbDataSet.InternalPost - 0 pointer to buffer.");
  SyncVisibleRecordsList();
  FCursorPos = VisibleRecordCount() == 0 ? -1 : std::clamp(FCursorPos, 0, VisibleRecordCount() - 1);
  CheckRequiredValues(b);
  CheckUniqueKeys(b, false, true, "InternalPost");
  // The conditions that place the record in the cursor compile now: a failure stores nothing.
  CompileRecordConditions();
  PostRecordImage(b, state == dsInsert);
  FInserting = false;
  FChangeCounterCopy = static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter);
}

void TDbDataset::WithAutoFlushSuspended(const std::function<void()>& work)
{
  FEngine->SuspendAutoFlush();
  try {
    work();
  } catch (...) {
    try {
      FEngine->ResumeAutoFlush(true);
    } catch (...) {
      // The write's own failure is the one to report.
    }
    throw;
  }
  FEngine->ResumeAutoFlush(true);
}

// The writes of a post: BLOB values first, then the record image.
void TDbDataset::PostRecordImage(uint8_t* image, bool inserting)
{
  const int32_t id = RecordIdOf(image);
  FPendingRecordId = id;
  WithAutoFlushSuspended([&] {
    if (inserting) {
      if (FEngine->HasBlobFields()) {
        FEngine->aaAddBLOBRecord();
        WriteCachedBLOBs();
        ClearBLOBStreamCache();
      }
      CursorInsertRecord(image);
    } else {
      PositionOnShownRecord(id, "InternalPost");
      if (FEngine->HasBlobFields()) {
        WriteCachedBLOBs();
        ClearBLOBStreamCache();
      }
      CursorUpdateRecord(image);
    }
  });
}

void TDbDataset::InternalAddRecord(TRecordBuffer buffer, bool append)
{
  (void)append;
  TSessionLock lock(*this);
  if (!buffer)
    throw Exception("Error in TDbDataSet.InternalAddRecord - 0 pointer to Buffer.");
  if (FReadOnly)
    throw Exception("Error in TDbDataSet.InternalAddRecord - table is read only.");
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataSet.InternalAddRecord - table is not open.");
  CheckRequiredValues(buffer);
  CheckUniqueKeys(buffer, true, false, "InternalAddRecord");
  CompileRecordConditions();
  WithAutoFlushSuspended([&] {
    if (FEngine->HasBlobFields())
      FEngine->aaAddBLOBRecord();
    CursorInsertRecord(buffer);
    FPendingRecordId = RecordIdOf(buffer);
    if (FEngine->HasBlobFields()) {
      // The record now exists: its values go to its own slot.
      const int32_t recNo = FEngine->TableHeader().RecordCount - 1;
      for (int i = 0; i < static_cast<int>(FBlobCache.size()); ++i)
        if (FBlobCache[static_cast<size_t>(i)].Stream)
          FEngine->WriteBLOBValue(*FBlobCache[static_cast<size_t>(i)].Stream, i, recNo);
      ClearBLOBStreamCache();
    }
  });
  FChangeCounterCopy = static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter);
}

void TDbDataset::InternalDelete()
{
  TSessionLock lock(*this);
  if (FReadOnly)
    throw Exception("Error in TDbDataSet.InternalDelete - table is read only.");
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataSet.InternalDelete - table is not open.");
  SyncVisibleRecordsList();
  if (VisibleRecordCount() == 0)
    throw Exception("Error in TDbDataSet.InternalDelete - no records in table.");
  if (TRecordBuffer shown = CurrentRecordBuffer())
    PositionOnShownRecord(RecordIdOf(shown), "InternalDelete");
  if (FEngine->HasBlobFields())
    DeleteRecordBLOBs();
  CursorDeleteRecord();
  FChangeCounterCopy = static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter);
  if (ActiveBuffer())
    RereadActiveRecord();
}

void TDbDataset::Post()
{
  TDataSet::Post();
  if (State() == dsSetKey)
    LeaveKeyState(true);
}

void TDbTable::DoOnNewRecord()
{
  if (HasActiveMasterLink()) {
    const std::vector<TField*>& masters = MasterFieldList();
    for (size_t i = 0; i < masters.size(); ++i)
      AssignMasterValue(static_cast<int>(i), *masters[i]);
  }
  TDbDataset::DoOnNewRecord();
}

// ---- BLOB values of the current record

void TDbDataset::aaWriteBLOBValue(int fieldNo)
{
  TSessionLock lock(*this);
  SyncVisibleRecordsList();
  TRecordBuffer b = CurrentRecordBuffer();
  if (!b || !FEngine || fieldNo < 0 || fieldNo >= static_cast<int>(FBlobCache.size()) ||
      !FBlobCache[static_cast<size_t>(fieldNo)].Stream)
    return;
  int32_t recNo;
  if (FInserting) {
    // The post writes BLOBs before it inserts the record: the number it will get.
    recNo = FEngine->TableHeader().RecordCount;
  } else {
    recNo = FVisible[static_cast<size_t>(PositionOnShownRecord(RecordIdOf(b), "aaWriteBLOBValue"))];
  }
  TMemoryStream& stream = *FBlobCache[static_cast<size_t>(fieldNo)].Stream;
  FEngine->WriteBLOBValue(stream, fieldNo, recNo);
  SetNullBit(b, FEngine->Geometry(), fieldNo, stream.Size() == 0);
}

void TDbDataset::WriteCachedBLOBs()
{
  TSessionLock lock(*this);
  for (int i = 0; i < static_cast<int>(FBlobCache.size()); ++i)
    if (FBlobCache[static_cast<size_t>(i)].Stream)
      aaWriteBLOBValue(i);
}

void TDbDataset::DeleteRecordBLOBs()
{
  TSessionLock lock(*this);
  SyncVisibleRecordsList();
  TRecordBuffer b = CurrentRecordBuffer();
  if (!b || !FEngine)
    return;
  FEngine->DeleteBLOBRecord(FVisible[static_cast<size_t>(PositionOnShownRecord(RecordIdOf(b), "DeleteRecordBLOBs"))]);
}

int TDbDataset::PositionOnShownRecord(int32_t id, const char* method)
{
  SyncVisibleRecordsList();
  // Another dataset's changes may have moved the record to another physical slot (a delete moves
  // the last record into the hole) while this cursor still names the old slot: the record is
  // found again by its ID. The cursor's own record is kept when it carries the ID, so that a
  // table with a repeated ID still acts on the record shown.
  if (CursorShowsRecordId(id))
    return FCursorPos;
  const int p = FindRecordIdPosition(id, false, false);
  if (p < 0 || p >= VisibleRecordCount()) {
    const bool stored = FindRecordIdPosition(id, false, true) >= 0;
    throw Exception(std::string("Error in TDbDataSet.") + method + " - record ID = " + std::to_string(id) +
                    (stored ? " is no longer shown by the dataset." : " was deleted by another user."));
  }
  FCursorPos = p;
  return p;
}
