// The dataset's BLOB stream cache and the BLOB stream.
#include "tables/datasets/DbBlobStream.h"

#include <cstring>

#include "tables/datasets/DbDataset.h"
#include "tables/datasets/DbSessionLock.h"

namespace {

// A BLOB that cannot be read with the fields its record shows: `what` became of the record.
Exception ShownRecordLost(const std::string& what)
{
  return Exception("Error in TDbDataSet.CreateBlobStream - the record shown was " + what +
                   " since it was read; read the table again.");
}

}  // namespace

// ---- the cache

void TDbDataset::ClearBLOBStreamCache()
{
  // Streams handed out keep their value through their own reference.
  for (TBlobSlot& slot : FBlobCache)
    slot.Stream.reset();
}

// Fills the cached stream of slot fieldNo from the engine. With useRecNo it reads physical record
// recNo; otherwise it reads the record under the cursor, after the visible list is brought up to
// date. The caller must create the slot's stream first, because an empty slot is skipped.
void TDbDataset::LoadBLOBValue(int fieldNo, bool useRecNo, int32_t recNo)
{
  TSessionLock lock(*this);
  if (!useRecNo) {
    SyncVisibleRecordsList();
    // A record being inserted has no stored value to load, so its stream stays as it is.
    if (State() == dsInsert)
      return;
  }
  // A cursor of -1 (before the first record) or of the visible count (after the last) names no
  // stored record.
  if (FCursorPos < 0 || FCursorPos >= VisibleRecordCount() || !FEngine)
    return;
  if (fieldNo < 0 || fieldNo >= static_cast<int>(FBlobCache.size()) || !FBlobCache[static_cast<size_t>(fieldNo)].Stream)
    return;
  FEngine->ReadBLOBValue(*FBlobCache[static_cast<size_t>(fieldNo)].Stream, fieldNo,
                         useRecNo ? recNo : FVisible[static_cast<size_t>(FCursorPos)]);
}

// Returns the slot's shared stream positioned at 0, or nullptr when there is no current record
// buffer. The value comes from one of three places: the commit the shown fields were read from, a
// fresh load, or the slot's existing stream.
std::shared_ptr<TMemoryStream> TDbDataset::InternalCreateBLOBStream(TField* field, TBlobStreamMode mode)
{
  TSessionLock lock(*this);
  TRecordBuffer b = CurrentRecordBuffer();
  if (!b)
    return nullptr;
  // The cache belongs to the cursor position, so if the cursor shows another record it is moved to
  // the buffer's record and the cache is dropped.
  if (FTableOpen && FEngine && !CursorShowsRecordId(RecordIdOf(b))) {
    const int p = FindRecordIdPosition(RecordIdOf(b), false, false);
    if (p != FCursorPos) {
      FCursorPos = p;
      ClearBLOBStreamCache();
    }
  }
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataSet.InternalCreateBLOBStream - table is not opened.");
  // While editing, the slot's stream holds the unposted value and is reused rather than reloaded.
  const bool editing = State() == dsEdit || State() == dsInsert;
  // FieldNo is 1-based and slots are 0-based, so field 3 uses slot 2.
  const int n = field->FieldNo() - 1;
  if (n < 0 || n >= static_cast<int>(FBlobCache.size()))
    throw Exception("Error in TDbDataSet.InternalCreateBLOBStream - field \"" + field->FieldName +
                    "\" is not a BLOB field.");
  std::shared_ptr<TMemoryStream> shown;
  // Only a read outside editing needs the committed value, since a write replaces it anyway.
  if (!editing && mode != bmWrite)
    shown = ValueOfCommitShown(b, n);
  TBlobSlot& slot = FBlobCache[static_cast<size_t>(n)];
  if (shown) {
    slot.Stream = std::move(shown);
  } else if (slot.Stream) {
    // A new stream replaces the slot's one, so streams already handed out keep their old value
    // through their own reference.
    if (!editing)
      slot.Stream = std::make_shared<TMemoryStream>();
    // While editing, this empties the shared stream that other open streams on the slot also see.
    if (mode == bmWrite)
      slot.Stream->SetSize(0);
    else if (!editing)
      LoadBLOBValue(n, false);
  } else {
    slot.Stream = std::make_shared<TMemoryStream>();
    if (mode != bmWrite)
      LoadBLOBValue(n, false);
  }
  slot.Mode = mode;
  // A reused stream may have been left at its end.
  slot.Stream->SetPosition(0);
  return slot.Stream;
}

// Returns nullptr when the buffer was read at the engine's current view serial, or was never
// recorded. Otherwise it reads the BLOB as of the serial the fields were read at; for example,
// with the buffer read at 5 and the engine at 7, it reads view 5.
std::shared_ptr<TMemoryStream> TDbDataset::ValueOfCommitShown(TRecordBuffer b, int fieldNo)
{
  TDataManagerLock engineLock(*FEngine);
  const auto read = FBufferViews.find(b);
  if (read == FBufferViews.end() || read->second.Serial == FEngine->ViewSerial())
    return nullptr;
  auto value = std::make_shared<TMemoryStream>();
  const auto got = FEngine->ReadBLOBValueOfView(*value, fieldNo, read->second.RecNo, read->second.Serial);
  if (got == TDbDataManager::TViewValue::Read)
    return value;
  // That commit's value is gone: a later one wrote over its blocks.
  if (got == TDbDataManager::TViewValue::Gone) {
    // With idIndexPos set the search answers from index 0, so a result of 0 or more means the
    // record is still stored but changed.
    const bool stored = FindRecordIdPosition(RecordIdOf(b), false, true) >= 0;
    throw ShownRecordLost(stored ? "changed by another program" : "deleted by another program");
  }
  // Any other result re-reads the record, and the nullptr return makes the caller load the current
  // value to match it.
  RereadIfCommitCame(b);
  return nullptr;
}

void TDbDataset::RereadIfCommitCame(TRecordBuffer b)
{
  const auto read = FBufferViews.find(b);
  if (read == FBufferViews.end() || read->second.Serial == FEngine->ViewSerial())
    return;
  // The BLOB would come from a later commit than the fields shown: the record is read again from
  // that commit first.
  const int p = FindRecordIdPosition(RecordIdOf(b), false, false);
  if (p < 0) {
    const bool stored = FindRecordIdPosition(RecordIdOf(b), false, true) >= 0;
    throw ShownRecordLost(stored ? "changed by another program so that this view no longer shows it"
                                 : "deleted by another program");
  }
  TDataManagerLock engineLock(*FEngine);
  // Only the record image is copied; the calculated fields that follow it are recomputed next.
  std::memcpy(b, FEngine->GetRecordBuffer(FVisible[static_cast<size_t>(p)]), static_cast<size_t>(RecordImageSize()));
  ClearCalcFields(b);
  GetCalcFields(b);
  // The buffer now counts as read at the current serial, so the next call returns at once.
  FBufferViews[b] = {FEngine->ViewSerial(), FVisible[static_cast<size_t>(p)]};
  FCursorPos = p;
  ClearBLOBStreamCache();
}

std::unique_ptr<TStream> TDbDataset::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
  TSessionLock lock(*this);
  if (mode != bmRead && FReadOnly)
    throw Exception("Error in TDbDataset.CreateBlobStream - Dataset is read only!");
  return std::make_unique<TDbBlobStream>(field, mode);
}

// Sets the field's null bit from the cached value's size: an empty value sets the bit, and any
// bytes clear it. For example, n = 10 uses byte BitmapOffset() + 1 and mask 0x04.
void TDbDataset::CloseBlob(TField* field)
{
  TSessionLock lock(*this);
  TRecordBuffer b = CurrentRecordBuffer();
  const int n = field->FieldNo() - 1;
  if (!b || !FEngine || n < 0 || n >= static_cast<int>(FBlobCache.size()) ||
      !FBlobCache[static_cast<size_t>(n)].Stream)
    return;
  const TRecordGeometry& g = FEngine->Geometry();
  uint8_t& bits = b[g.BitmapOffset() + n / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
  if (FBlobCache[static_cast<size_t>(n)].Stream->Size() > 0)
    bits = static_cast<uint8_t>(bits & ~mask);
  else
    bits = static_cast<uint8_t>(bits | mask);
}

// ---- the stream

TDbBlobStream::TDbBlobStream(TField* field, TBlobStreamMode mode)
    : FFieldName(field->FieldName), FDataSet(dynamic_cast<TDbDataset*>(field->DataSet())), FMode(mode)
{
  if (!FDataSet)
    throw Exception("Error in TDbBlobStream.Create - field \"" + field->FieldName + "\" has no table dataset.");
  // The weak token lets the destructor tell whether the dataset still exists.
  FDataSetAlive = FDataSet->LifeToken();
  if (mode != bmRead && FDataSet->ReadOnly())
    throw Exception("Error in TDbBlobStream.Create - Dataset is read only!");
  if (FDataSet->CurrentRecordBuffer()) {
    TField* own = FDataSet->FindField(FFieldName);
    FStream = FDataSet->InternalCreateBLOBStream(own ? own : field, mode);
    // With no current record, every operation does nothing and returns 0.
    FOpened = FStream != nullptr;
    FModified = false;
    // Marks the stream modified, so closing it reports a field change even if nothing is written.
    if (mode == bmWrite)
      Truncate();
  }
}

TDbBlobStream::~TDbBlobStream()
{
  // The dataset may be gone, or closed with its fields: reach both again only by name.
  if (!FOpened || FDataSetAlive.expired())
    return;
  try {
    TField* own = FDataSet->FindField(FFieldName);
    if (!own)
      return;
    if (FModified) {
      // The dataset learns of the change only when the stream is destroyed.
      own->Modified = true;
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(own));
    }
    // Only while the cache still holds this stream's value does the record buffer follow it.
    const int n = own->FieldNo() - 1;
    // If the cursor moved and the slot now holds another stream, the record buffer belongs to
    // another value and is left alone.
    if (FDataSet->TableOpen() && n >= 0 && n < static_cast<int>(FDataSet->FBlobCache.size()) &&
        FDataSet->FBlobCache[static_cast<size_t>(n)].Stream == FStream)
      FDataSet->CloseBlob(own);
  } catch (...) {
    // A destructor must not throw.
  }
}

int64_t TDbBlobStream::Read(void* buffer, int64_t count) { return FOpened ? FStream->Read(buffer, count) : 0; }

int64_t TDbBlobStream::Write(const void* buffer, int64_t count)
{
  if (FMode == bmRead)
    throw Exception("Error in TDbBlobStream.Write - blob stream is read only!");
  FModified = true;
  return FOpened ? FStream->Write(buffer, count) : 0;
}

int64_t TDbBlobStream::Seek(int64_t offset, TSeekOrigin origin)
{
  return FOpened ? FStream->Seek(offset, origin) : 0;
}

void TDbBlobStream::SetSize(int64_t newSize)
{
  if (FMode == bmRead)
    throw Exception("Error in TDbBlobStream.Write - blob stream is read only!");
  if (FOpened) {
    FStream->SetSize(newSize);
    FModified = true;
  }
}

void TDbBlobStream::Truncate()
{
  if (FOpened) {
    // Cuts the value at the current position: after 10 bytes are written into a 100-byte value,
    // its size becomes 10.
    FStream->SetSize(FStream->Position());
    FModified = true;
  }
}
