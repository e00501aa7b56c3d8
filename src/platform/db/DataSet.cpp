/*
 * Implements the base dataset: opening and closing through descendant hooks (InternalOpen,
 * InternalClose, InternalFirst, GetRecord and the rest), a ring of record buffers, navigation,
 * bookmarks and the edit, insert, post, cancel and delete state machine. The ring FBuffers holds
 * FBufferCount + 1 buffers: FRecordCount of them hold fetched records, FActiveRecord indexes the
 * current one, and the slot at FRecordCount is the scratch buffer new fetches land in.
 * FCurrentRecord remembers which buffer the descendant's cursor matches, so SetCurrentRecord
 * repositions it only when needed. Every change is reported to the attached data sources through
 * DataEvent, which DisableControls can hold back.
 */
#include "platform/db/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/db/DataSource.h"
#include "platform/db/DbError.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Stream.h"

TDataSet::TDataSet(TComponent* owner) : TComponent(owner)
{
  // The field definitions refill themselves from the dataset on demand; if the cursor is closed,
  // InitFieldDefsFromDataSet opens it just long enough to read them.
  FFieldDefs.OnUpdate = [this] { InitFieldDefsFromDataSet(); };
}

TDataSet::~TDataSet()
{
  // The descendant closes the dataset in its own destructor, while its overrides still exist.
  for (TDataSource* source : FDataSources)
    source->DataSetGone();
}

// ---- opening and closing

void TDataSet::SetActive(bool value)
{
  if (Active() == value)
    return;
  if (value) {
    // The state stays dsInactive while the cursor opens: nothing is active before the fields
    // exist (dsOpening belongs to datasets that open in the background, which none of ours does).
    Notify(BeforeOpen);
    try {
      // OpenCursorComplete runs on both paths; after a throw FInternalOpenComplete is still false,
      // so it closes the half-opened cursor before the exception goes on.
      OpenCursor(false);
    } catch (...) {
      OpenCursorComplete();
      throw;
    }
    OpenCursorComplete();
  } else {
    Notify(BeforeClose);
    // The state goes inactive, and data sources hear deUpdateState, before the cursor and its
    // buffers are released.
    SetState(dsInactive);
    CloseCursor();
    Notify(AfterClose);
  }
}

// With infoQuery only the field definitions are read; otherwise the full open runs.
void TDataSet::OpenCursor(bool infoQuery)
{
  if (infoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TDataSet::DoInternalOpen()
{
  // Cleared first so that, if InternalOpen throws, OpenCursorComplete takes the failure branch.
  FInternalOpenComplete = false;
  FDefaultFields = FFields.Count() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  // Needs IsCursorOpen to be true already: sizes the ring for the attached data sources and
  // fetches the first records.
  UpdateBufferCount();
  // Set after the fetch, because ActivateBuffers clears it; a freshly opened dataset sits on its
  // first record.
  FBOF = true;
}

void TDataSet::OpenCursorComplete()
{
  if (FInternalOpenComplete) {
    SetState(dsBrowse);
    Notify(AfterOpen);
    // AfterScroll fires only when there is a record to scroll onto.
    if (!IsEmpty())
      DoAfterScroll();
  } else {
    // A failed open leaves nothing behind: the descendant's CloseCursor undoes its part.
    FState = dsInactive;
    CloseCursor();
  }
}

void TDataSet::CloseCursor()
{
  FInternalOpenComplete = false;
  // Modified flags are cleared, the counters reset and every buffer returned through
  // FreeRecordBuffer before the descendant closes.
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  // A close that raises (its last writes refused) leaves the dataset closed all the same.
  try {
    InternalClose();
  } catch (...) {
    // The same reset runs on the failure path, so a refused close still leaves no buffer count or
    // default-field mark.
    FBufferCount = 0;
    FDefaultFields = false;
    throw;
  }
  FBufferCount = 0;
  FDefaultFields = false;
}

void TDataSet::FreeFieldBuffers()
{
  for (const auto& f : FFields)
    f->Modified = false;
}

void TDataSet::InitFieldDefsFromDataSet()
{
  // An open cursor can report its definitions directly, with no open or close around it.
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  // Opened only to read the definitions: closed again whatever happens.
  try {
    OpenCursor(true);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
}

void TDataSet::CheckActive() const
{
  if (!Active())
    DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const
{
  if (Active())
    DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::SetState(TDataSetState value)
{
  if (FState == value)
    return;
  FState = value;
  DataEvent(deUpdateState, 0);
}

// Switches state without notifying and raises FDisableCount, so DataEvent passes only
// deUpdateState until RestoreState; the two must be paired, RestoreState receiving the returned
// old state.
TDataSetState TDataSet::SetTempState(TDataSetState value)
{
  TDataSetState old = FState;
  FState = value;
  ++FDisableCount;
  return old;
}

void TDataSet::RestoreState(TDataSetState value)
{
  FState = value;
  --FDisableCount;
}

// ---- fields

void TDataSet::AddField(std::unique_ptr<TField> field)
{
  // Fields can be added only while the dataset is closed.
  CheckInactive();
  field->SetDataSet(this);
  FFields.Add(std::move(field));
}

TField& TDataSet::FieldByName(const std::string& name) const
{
  TField* f = FFields.FindField(name);
  if (!f)
    DatabaseError("Field '" + name + "' not found", this);
  return *f;
}

void TDataSet::CreateFields()
{
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    std::unique_ptr<TField> f = CreateFieldForType(def.DataType, def.Size);
    // CreateFieldForType returns null for types no field class handles, so the field list can be
    // shorter than the definitions.
    if (!f)
      continue;  // a type no field class shows stays out of the list
    f->FieldName = def.Name;
    f->Required = def.Required;
    f->SetFieldNo(def.FieldNo);
    f->SetDataSet(this);
    FFields.Add(std::move(f));
  }
}

void TDataSet::DestroyFields() { FFields.Clear(); }

void TDataSet::BindFields(bool binding)
{
  // Binding lays out calculated fields one after another in a calc area: sizes 4 and 8 give
  // offsets 0 and 5 and FCalcFieldsSize 14, each value preceded by its flag byte.
  FCalcFieldsSize = 0;
  for (const auto& f : FFields) {
    if (!binding) {
      // Unbinding resets only data fields to field number 0.
      if (f->FieldKind == fkData)
        f->SetFieldNo(0);
      continue;
    }
    if (f->Calculated()) {
      f->SetFieldNo(-1);
      f->Offset = FCalcFieldsSize;
      FCalcFieldsSize += f->DataSize() + 1;  // a flag byte, then the value
    } else if (f->FieldKind == fkData) {
      int i = FFieldDefs.IndexOf(f->FieldName);
      if (i < 0)
        DatabaseError("Field '" + f->FieldName + "' not found", this);
      const TFieldDef& def = FFieldDefs[i];
      // Types must match exactly, except that an integer field may bind to an autoincrement
      // definition.
      if (def.DataType != f->DataType() && !(f->DataType() == ftInteger && def.DataType == ftAutoInc))
        DatabaseError("Type mismatch for field '" + f->FieldName + "', expecting: " +
                          FieldTypeName(f->DataType()) + " actual: " + FieldTypeName(def.DataType),
                      this);
      f->SetFieldNo(def.FieldNo);
    }
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer)
{
  if (FCalcFieldsSize <= 0)
    return;
  // The calc buffer and temporary state are set before the handler runs; state and disable count
  // are restored on both paths.
  TDataSetState saved = SetTempState(dsCalcFields);
  FCalcBuffer = buffer;
  try {
    ClearCalcFields(buffer);
    if (OnCalcFields)
      OnCalcFields(*this);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat)
{
  // A null buffer goes straight to the native call.
  if (nativeFormat || buffer == nullptr)
    return GetFieldData(field, buffer);
  // At least 8 bytes, room for the text address a wide string's native form holds and for a
  // double.
  std::vector<uint8_t> native(static_cast<size_t>(std::max(field->DataSize(), 8)));
  if (!GetFieldData(field, native.data()))
    return false;
  DataConvert(field, native.data(), buffer, false);
  return true;
}

void TDataSet::SetFieldData(TField* field, const void* buffer)
{
  (void)field;
  (void)buffer;
  // The base dataset refuses every write; writable descendants override this.
  DatabaseError("Cannot modify a read-only dataset", this);
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat)
{
  if (nativeFormat || buffer == nullptr) {
    SetFieldData(field, buffer);
    return;
  }
  // Toward the native form a wide string is its text itself: room for Size bytes and the NUL.
  std::vector<uint8_t> native(static_cast<size_t>(std::max({field->DataSize(), field->Size() + 2, 8})));
  DataConvert(field, buffer, native.data(), true);
  SetFieldData(field, native.data());
}

// Date types convert between the display double and the native form: ftDate keeps the day number,
// ftTime the milliseconds of the day, ftDateTime Date * MSecsPerDay + Time, so Date 2 and Time 500
// become 2 * MSecsPerDay + 500.
void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative)
{
  switch (field->DataType()) {
  case ftDate:
  case ftTime:
  case ftDateTime: {
    if (toNative) {
      TTimeStamp ts = DateTimeToTimeStamp(GetLE<double>(source));
      if (field->DataType() == ftDate)
        PutLE<int32_t>(dest, ts.Date);
      else if (field->DataType() == ftTime)
        PutLE<int32_t>(dest, ts.Time);
      else
        PutLE<double>(dest, static_cast<double>(ts.Date) * MSecsPerDay + ts.Time);
    } else {
      TTimeStamp ts;
      if (field->DataType() == ftDate) {
        ts.Date = GetLE<int32_t>(source);
      } else if (field->DataType() == ftTime) {
        // A native time stores no day, so ts.Date is filled with DateDelta.
        ts.Date = DateDelta;
        ts.Time = GetLE<int32_t>(source);
      } else {
        double ms = GetLE<double>(source);
        // Outside the years 1..9999 a stamp means nothing; clamp rather than overflow. The
        // last millisecond of 9999-12-31 is still inside.
        ms = std::clamp(ms, 0.0, 3652060.0 * MSecsPerDay - 1);
        // The clamp leaves ms non-negative, so adding 0.5 and truncating rounds to the nearest
        // millisecond; 3 * MSecsPerDay + 7.4 becomes Date 3, Time 7.
        int64_t whole = static_cast<int64_t>(ms + 0.5);
        ts.Date = static_cast<int32_t>(whole / MSecsPerDay);
        ts.Time = static_cast<int32_t>(whole % MSecsPerDay);
      }
      PutLE<double>(dest, TimeStampToDateTime(ts));
    }
    break;
  }
  case ftWideString: {
    // Native: the address of the text inside the record buffer. Copies stop at the NUL and
    // never run past the field's size (Size bytes of text). The text sits wherever the record
    // layout puts it, often at an odd address, so characters are copied bytewise, never loaded
    // through a char16_t pointer.
    const size_t maxChars = static_cast<size_t>(std::max(field->Size(), 0)) / 2;
    const uint8_t* text = static_cast<const uint8_t*>(source);
    // Toward the display form the source holds the text's address, read with memcpy because it may
    // be unaligned; toward the native form the source is the text itself.
    if (!toNative)
      std::memcpy(&text, source, sizeof(text));
    uint8_t* out = static_cast<uint8_t*>(dest);
    const char16_t nul = 0;
    size_t n = 0;
    // A null address yields an empty string: only the NUL is written.
    if (text)
      for (char16_t c; n < maxChars; ++n) {
        std::memcpy(&c, text + 2 * n, sizeof(c));
        if (c == 0)
          break;
        std::memcpy(out + 2 * n, &c, sizeof(c));
      }
    // The NUL is written at index n, at most maxChars, so dest needs 2 * maxChars + 2 bytes: Size
    // 7 gives maxChars 3 and up to 8 bytes.
    std::memcpy(out + 2 * n, &nul, sizeof(nul));
    break;
  }
  default:
    // Every other type is a raw copy of DataSize bytes.
    std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
  }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
  (void)field;
  (void)mode;
  DatabaseError("Cannot access BLOB values of this dataset", this);
}

// ---- buffers

TRecordBuffer TDataSet::ActiveBuffer() const
{
  // Before the ring exists there is no active buffer.
  if (FBuffers.empty())
    return nullptr;
  return FBuffers[static_cast<size_t>(FActiveRecord)];
}

void TDataSet::SetBufListSize(int count)
{
  // Shrinks from the back, freeing each buffer through the descendant, then grows with new ones; a
  // count of 0 releases them all.
  while (static_cast<int>(FBuffers.size()) > count) {
    TRecordBuffer b = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(b);
  }
  while (static_cast<int>(FBuffers.size()) < count)
    FBuffers.push_back(AllocRecordBuffer());
}

void TDataSet::UpdateBufferCount()
{
  if (!IsCursorOpen())
    return;
  // At least one buffer, even with no data source attached.
  int wanted = 1;
  for (TDataSource* s : FDataSources)
    wanted = std::max(wanted, s->MaxBufferCount());
  if (wanted == FBufferCount)
    return;
  // Shrinking drops the first buffer while the active record is above index 0, otherwise the last:
  // 5 records, active at 3, wanted 2 keep old records 3 and 4, with the active record at 0.
  if (wanted < FRecordCount) {
    // Drop records from the ends so that the active record stays in the ring.
    UpdateCursorPos();
    while (FRecordCount > wanted) {
      if (FActiveRecord > 0) {
        MoveBuffer(0, FRecordCount - 1);
        --FActiveRecord;
      }
      --FRecordCount;
    }
    CursorPosChanged();
  }
  // One more than wanted: the extra slot is the scratch buffer fetches read into.
  SetBufListSize(wanted + 1);
  FBufferCount = wanted;
  // Fills forward first; backward fetches run only when the end of the data left room.
  GetNextRecords();
  if (FRecordCount < FBufferCount)
    GetPriorRecords();
}

void TDataSet::ClearBuffers()
{
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers()
{
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Rotates one buffer to a new index, shifting those between by one: MoveBuffer(0, 3) turns a b c d
// into b c d a, MoveBuffer(3, 0) into d a b c.
void TDataSet::MoveBuffer(int curIndex, int newIndex)
{
  if (curIndex == newIndex)
    return;
  auto b = FBuffers.begin();
  if (curIndex < newIndex)
    std::rotate(b + curIndex, b + curIndex + 1, b + newIndex + 1);
  else
    std::rotate(b + newIndex, b + curIndex, b + curIndex + 1);
}

void TDataSet::SetCurrentRecord(int index)
{
  if (FCurrentRecord == index)
    return;
  TRecordBuffer buffer = FBuffers[static_cast<size_t>(index)];
  // BOF and EOF buffers hold new records at either end, so the cursor goes to the first or last
  // record; stored and inserted ones carry a bookmark to seek to.
  switch (GetBookmarkFlag(buffer)) {
  case bfCurrent:
  case bfInserted:
    InternalSetToRecord(buffer);
    break;
  case bfBOF:
    InternalFirst();
    break;
  case bfEOF:
    InternalLast();
    break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos()
{
  if (FRecordCount > 0)
    SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord()
{
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // In that case the record under the cursor is fetched again with gmCurrent instead of stepping
    // past it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // The fetch lands in the scratch slot; on failure no counter changes.
  if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0)
    ActivateBuffers();
  else if (FRecordCount < FBufferCount)
    ++FRecordCount;
  else
    MoveBuffer(0, FRecordCount);
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord()
{
  if (FRecordCount > 0)
    SetCurrentRecord(0);
  if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The fetched record moves to the front; while there is room the count and active index grow
    // so the active record stays the same, and with a full ring the last buffer becomes the
    // scratch slot.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords()
{
  int n = 0;
  // Stops when the ring is full or the descendant has no more records.
  while (FRecordCount < FBufferCount && GetNextRecord())
    ++n;
  return n;
}

int TDataSet::GetPriorRecords()
{
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord())
    ++n;
  return n;
}

// ---- navigation

void TDataSet::CheckBrowseMode()
{
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  if (FState == dsEdit || FState == dsInsert) {
    // Data sources get to push pending editor contents before the Modified flags decide between
    // Post and Cancel.
    DataEvent(deUpdateRecord, 0);
    bool modified = false;
    for (const auto& f : FFields)
      modified = modified || f->Modified;
    if (modified)
      Post();
    else
      Cancel();
  } else if (FState == dsSetKey) {
    SetState(dsBrowse);
  }
}

void TDataSet::First()
{
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after the fetches, since ActivateBuffers clears it, and on the failure path too.
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last()
{
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance)
{
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  // Moving toward an edge already reached changes nothing and returns 0, though BeforeScroll has
  // fired.
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    int scrollSize = 0;
    // The scroll event goes out even when a fetch throws, so data sources see the rows that did
    // move.
    auto finish = [&] { DataEvent(deDataSetScroll, scrollSize); };
    try {
      while (distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          // With a full ring a fetch shifts every shown row by one; in a full ring of 3 with
          // active at 2, MoveBy(2) makes two fetches, scrollSize -2, result 2.
          int shift = FRecordCount < FBufferCount ? 0 : 1;
          if (GetNextRecord()) {
            scrollSize -= shift;
          } else {
            FEOF = true;
            break;
          }
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          int shift = FRecordCount < FBufferCount ? 0 : 1;
          if (GetPriorRecord()) {
            scrollSize += shift;
          } else {
            FBOF = true;
            break;
          }
        }
        ++distance;
        --result;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Resync(TResyncMode mode)
{
  TRecordBuffer scratch = FBuffers[static_cast<size_t>(FRecordCount)];
  // rmExact demands the record at the cursor; otherwise the current, next and prior records are
  // tried in turn, and if none exists the ring is emptied.
  if (mode.Contains(rmExact)) {
    CursorPosChanged();
    if (GetRecord(scratch, gmCurrent, true) != grOK)
      DatabaseError("Record not found", this);
  } else if (GetRecord(scratch, gmCurrent, false) != grOK && GetRecord(scratch, gmNext, false) != grOK &&
             GetRecord(scratch, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Records to fetch above the found one: rmCenter puts it mid-ring (FBufferCount 5 gives 2),
  // otherwise it keeps its old row FActiveRecord.
  int count = mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  // The found record becomes the only one in the ring; each prior fetch raises FActiveRecord, then
  // the ring is filled below and, if the data ended, above again.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord())
      --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh()
{
  CheckBrowseMode();
  // The cursor is placed on the active record before the descendant refreshes, so Resync finds it
  // again.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

void TDataSet::SetFiltered(bool value)
{
  if (FFiltered == value)
    return;
  FFiltered = value;
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
    Resync({});
  }
}

// ---- bookmarks

TBookmark TDataSet::GetBookmark()
{
  // No bookmark when closed, without a bookmark size, empty, or when the active buffer is a new
  // record not yet stored.
  if (!Active() || FBookmarkSize <= 0 || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent)
    return {};
  TBookmark bm(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(ActiveBuffer(), bm.data());
  return bm;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
  if (bookmark.empty())
    return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // The bookmarked record must exist, and lands in the middle of the ring.
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

// ---- editing

void TDataSet::Edit()
{
  if (FState == dsEdit || FState == dsInsert)
    return;
  // Editing an empty dataset starts an insert.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!CanModify())
    DatabaseError("Cannot modify a read-only dataset", this);
  Notify(BeforeEdit);
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Notify(AfterEdit);
}

void TDataSet::BeginInsertAppend()
{
  CheckBrowseMode();
  if (!CanModify())
    DatabaseError("Cannot modify a read-only dataset", this);
  Notify(BeforeInsert);
}

void TDataSet::EndInsertAppend()
{
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // If the new-record handler throws, the record is discarded: flags cleared, browse state
    // restored and the ring refetched from the cursor.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  Notify(AfterInsert);
}

void TDataSet::Insert()
{
  BeginInsertAppend();
  TBookmark oldCurrent = GetBookmark();
  UpdateCursorPos();
  // The scratch buffer rotates into the active position, pushing the active and later records
  // down; with a full ring the last record falls into the scratch slot.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = ActiveBuffer();
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  if (FRecordCount == 0) {
    SetBookmarkFlag(buffer, bfBOF);
  } else {
    // A new record among others keeps the old current record's bookmark, so SetCurrentRecord can
    // seek the descendant's cursor there.
    SetBookmarkFlag(buffer, bfInserted);
    if (!oldCurrent.empty())
      SetBookmarkData(buffer, oldCurrent.data());
  }
  if (FRecordCount < FBufferCount)
    ++FRecordCount;
  InternalInsert();
  DataEvent(deDataSetChange, 0);
  EndInsertAppend();
}

void TDataSet::Append()
{
  BeginInsertAppend();
  // The ring restarts with the new record alone at index 0, flagged EOF; FEOF stays true from
  // ClearBuffers.
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  // Each prior fetch pushes the new record one row down, so it ends at the bottom of the ring.
  GetPriorRecords();
  InternalInsert();
  DataEvent(deDataSetChange, 0);
  EndInsertAppend();
}

void TDataSet::DoOnNewRecord() { Notify(OnNewRecord); }

void TDataSet::Post()
{
  if (FState != dsEdit && FState != dsInsert)
    return;
  // Data sources push pending edits before BeforePost, and the cursor is placed before the
  // descendant writes.
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforePost);
  UpdateCursorPos();
  InternalPost();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  Notify(AfterPost);
}

void TDataSet::Cancel()
{
  if (FState != dsEdit && FState != dsInsert)
    return;
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforeCancel);
  // Only cancelling an insert counts as a scroll, because the shown record then disappears.
  bool doScroll = FState == dsInsert;
  if (doScroll)
    DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  Notify(AfterCancel);
  if (doScroll)
    DoAfterScroll();
}

void TDataSet::Delete()
{
  CheckActive();
  // Deleting a record still being inserted just cancels it.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (FRecordCount == 0)
    DatabaseError("Cannot perform this operation on an empty dataset", this);
  DataEvent(deCheckBrowseMode, 0);
  Notify(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  InternalDelete();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  Notify(AfterDelete);
  DoAfterScroll();
}

void TDataSet::InternalPost() { DatabaseError("Cannot modify a read-only dataset", this); }
void TDataSet::InternalDelete() { DatabaseError("Cannot modify a read-only dataset", this); }
void TDataSet::InternalAddRecord(TRecordBuffer buffer, bool append)
{
  (void)buffer;
  (void)append;
  DatabaseError("Cannot modify a read-only dataset", this);
}

// ---- controls and events

void TDataSet::DisableControls()
{
  // The state is saved only at the outermost level, for EnableControls to compare against.
  if (FDisableCount == 0)
    FDisableState = FState;
  ++FDisableCount;
}

void TDataSet::EnableControls()
{
  // An unmatched EnableControls is ignored.
  if (FDisableCount == 0)
    return;
  if (--FDisableCount == 0) {
    if (FDisableState != FState)
      DataEvent(deUpdateState, 0);
    // A full change event follows unless the dataset was or is closed.
    if (FDisableState != dsInactive && FState != dsInactive)
      DataEvent(deDataSetChange, 0);
  }
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info)
{
  if (event == deFieldChange && info != 0) {
    auto* field = reinterpret_cast<TField*>(info);
    // Only a change to a data field recalculates, and not in key state.
    if (field->FieldKind == fkData && FState != dsSetKey && AutoCalcFields)
      GetCalcFields(ActiveBuffer());
  }
  // While controls are disabled only state changes go out; EnableControls sends the rest.
  if (FDisableCount > 0 && event != deUpdateState)
    return;
  // A copy of the list is iterated, so a source that detaches during the event does not disturb
  // the loop.
  for (TDataSource* source : std::vector<TDataSource*>(FDataSources))
    source->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* source)
{
  FDataSources.push_back(source);
  // A new source may want more buffers than the ring has.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source)
{
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source), FDataSources.end());
}
