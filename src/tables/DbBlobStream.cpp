// The dataset's BLOB stream cache and the BLOB stream.
#include "tables/DbBlobStream.h"

#include "platform/cipher/Cipher.h"
#include "storage/Compression.h"

#include "tables/DbDataset.h"
#include "tables/DbSessionLock.h"

namespace {

// Reads a stored value through the engine's public state, for builds whose engine has no BLOB
// reading of its own yet. The value is whole in T.bdf: its parts' blocks, deciphered with the
// table password when the table is encrypted, expanded at the table's compression level, and
// checked against the header's CRC text. No size read from a header is trusted beyond the
// bytes its parts hold.
[[maybe_unused]] void ReadBlobValueHere(TDbDataManager& engine, TMemoryStream& stream, int fieldNo, int32_t recNo)
{
  // The lock object lives until the function returns, so every header lookup, log flush and
  // data-file read below happens while it is held.
  TDataManagerLock lock(engine);
  TBlobHeaders& blobs = engine.BlobHeaders();
  if (blobs.BlobMap.Count() <= 0)  // no BLOB records: the stream is left as it is
    return;
  const auto& fields = engine.FieldHeaders();
  if (fieldNo < 0 || fieldNo >= static_cast<int>(fields.size()))
    throw Exception("Error in TDbDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, fieldNum = ." +
                    std::to_string(fieldNo));
  // k counts the BLOB-typed fields before fieldNo, which gives this field's offset among the
  // record's BLOB headers; fields [int, blob, string, blob] with fieldNo 3 give k = 1.
  int k = 0;
  for (int f = 0; f < fieldNo; ++f)
    k += IsBlobTypeCode(fields[static_cast<size_t>(f)].FieldType) ? 1 : 0;
  // The stream is cleared only after the field check passes, so a bad field number leaves the old
  // contents, while every later failure leaves it emptied or partly filled.
  stream.SetSize(0);
  if (recNo < 0 || recNo >= blobs.BlobMap.Count())
    throw Exception("Error in TDbDataManager.aaReadBLOBValue - invalid record number.");
  // BlobMap gives the record's first BLOB header and k picks this field's header; BlobMap[recNo] =
  // 10 with k = 1 selects header 11.
  const int32_t index = blobs.BlobMap[recNo] + k;
  if (index < 0 || index >= blobs.Headers.Count())
    throw Exception("Error in TDbDataManager.aaReadBLOBValue - invalid blob header.");
  const TBLOBHeader& h = blobs.Headers.Header(index);
  // A value with no parts reads as empty, since the stream was already cleared.
  if (h.PartCount <= 0)
    return;
  // Buffered log entries are flushed and the BLOB headers saved before any block of the data file
  // is read.
  if (engine.Log() && engine.Log()->Count() > 0) {
    engine.Log()->FlushBuffers();
    engine.SaveBLOBHeaders(false);
  }
  const int64_t blockSize = blobs.FileHeader.BlockSize;
  TAbstractFile* data = engine.BlobDataFile();
  const int64_t fileSize = data ? data->GetSize() : 0;
  int64_t total = 0;
  // Each part must end inside the data file: FirstBlock 3, BlockCount 2 and BlockSize 512 end at
  // byte 2560, which must not exceed fileSize.
  for (const TBLOBPart& part : blobs.Headers.PartList(index)) {
    // A part must lie inside T.bdf: the file's size bounds the buffer.
    if (part.FirstBlock < 0 || part.BlockCount <= 0 || (part.FirstBlock + int64_t{part.BlockCount}) * blockSize > fileSize)
      throw Exception("Error in TDbDataManager.aaReadBLOBValue - invalid blob header.");
    total += part.BlockCount * blockSize;
  }
  // The stored size must fit in the gathered blocks, so deciphering or expanding StoredSize bytes
  // of buffer stays inside it.
  if (total > fileSize || h.StoredSize < 0 || h.StoredSize > total || h.PlainSize < 0)
    throw Exception("Error in TDbDataManager.aaReadBLOBValue - invalid blob header.");
  // buffer holds the parts back to back in list order; parts of 2 and 3 blocks at 512 bytes make
  // 2560 bytes, and the second part starts at byte 1024.
  std::vector<uint8_t> buffer(static_cast<size_t>(total));
  int64_t at = 0;
  for (const TBLOBPart& part : blobs.Headers.PartList(index)) {
    const int32_t n = static_cast<int32_t>(part.BlockCount * blockSize);
    data->SetPosition(part.FirstBlock * blockSize);
    data->ReadBuffer(buffer.data() + at, n);
    at += n;
  }
  // Only the first StoredSize bytes are deciphered; the rest of the last block is never used.
  if (engine.TableHeader().Encrypted) {
    if (engine.Password().empty())
      throw Exception("Error in TDbDataManager.aaReadBLOBValue - no password specified.");
    if (!PageDecrypt(buffer.data(), static_cast<size_t>(h.StoredSize), engine.Password()))
      throw Exception("Error in TDbDataManager.aaReadBLOBValue - decoding error.");
  }
  const auto level = static_cast<TCompressionLevel>(engine.TableHeader().CompressionLevel);
  const uint8_t* value = buffer.data();
  std::unique_ptr<void, void (*)(void*)> expanded(nullptr, aaFreeBuffer);
  // StoredSize bytes expand into a new buffer whose length must equal PlainSize exactly; the
  // unique_ptr frees it with aaFreeBuffer on every exit, including the throws below.
  if (level != clNone) {
    const std::string failure =
        "Error in TDbDataManager.aaReadBLOBValue - decompressing error, mode=" + std::to_string(level) + ".";
    if (engine.TableHeader().Version < 2.199 && level == clFastest)
      throw Exception(failure);
    void* out = nullptr;
    int outSize = h.PlainSize;
    const bool ok = aaDecompressBuffer(buffer.data(), h.StoredSize, out, level, outSize);
    expanded.reset(out);
    if (!ok || out == nullptr || outSize != h.PlainSize)
      throw Exception(failure);
    value = static_cast<const uint8_t*>(out);
  } else if (h.PlainSize > h.StoredSize) {
    throw Exception("Error in TDbDataManager.aaReadBLOBValue - invalid blob header.");
  }
  // The value is written and rewound before the CRC check, so after a CRC error the stream still
  // holds it.
  stream.WriteBuffer(value, h.PlainSize);
  stream.SetPosition(0);
  if (!CompareBufferCrc(value, static_cast<size_t>(h.PlainSize), h.Crc.data()))
    throw Exception("Error in TDbDataManager.aaReadBLOBValue - crc error");
}

// The engine reads a stored value (its BLOB reading lives with the record writes); whether it
// takes the stream by reference or by pointer, the call below finds it.
template <typename Engine>
void ReadStoredBlob(Engine& engine, TMemoryStream& stream, int fieldNo, int32_t recNo)
{
  // The requires-expressions are decided at compile time, so only one call is compiled for a given
  // Engine, and the local reader is used only when neither signature exists.
  if constexpr (requires { engine.ReadBLOBValue(stream, fieldNo, recNo); })
    engine.ReadBLOBValue(stream, fieldNo, recNo);
  else if constexpr (requires { engine.ReadBLOBValue(&stream, fieldNo, recNo); })
    engine.ReadBLOBValue(&stream, fieldNo, recNo);
  else
    ReadBlobValueHere(engine, stream, fieldNo, recNo);
}

}  // namespace

// ---- the cache

void TDbDataset::ClearBLOBStreamCache()
{
  // Streams handed out keep their value through their own reference.
  for (TBlobSlot& slot : FBlobCache)
    slot.Stream.reset();
}

// Reads from record recNo when useRecNo is set, else from the visible record under the cursor.
// Even with useRecNo it returns early when the cursor lies outside the visible list, without an
// engine, or when the field's slot has no stream, so callers create the stream first.
void TDbDataset::LoadBLOBValue(int fieldNo, bool useRecNo, int32_t recNo)
{
  TSessionLock lock(*this);
  if (!useRecNo) {
    SyncVisibleRecordsList();
    // Inserting returns here only for the cursor's record; an explicit recNo is still read.
    if (State() == dsInsert)
      return;
  }
  if (FCursorPos < 0 || FCursorPos >= VisibleRecordCount() || !FEngine)
    return;
  if (fieldNo < 0 || fieldNo >= static_cast<int>(FBlobCache.size()) || !FBlobCache[static_cast<size_t>(fieldNo)].Stream)
    return;
  ReadStoredBlob(*FEngine, *FBlobCache[static_cast<size_t>(fieldNo)].Stream, fieldNo,
                 useRecNo ? recNo : FVisible[static_cast<size_t>(FCursorPos)]);
}

// Returns the field's cached stream, rewound. Other fields' streams in the cache are dropped first
// when the current record buffer maps to a different cursor position.
std::shared_ptr<TMemoryStream> TDbDataset::InternalCreateBLOBStream(TField* field, TBlobStreamMode mode)
{
  TSessionLock lock(*this);
  TRecordBuffer b = CurrentRecordBuffer();
  if (!b)
    return nullptr;
  if (FTableOpen && FEngine) {
    // A change of record drops every cached stream, so no slot serves another record's value.
    const int p = FindRecordIdPosition(RecordIdOf(b), false, false);
    if (p != FCursorPos) {
      FCursorPos = p;
      ClearBLOBStreamCache();
    }
  }
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataSet.InternalCreateBLOBStream - table is not opened.");
  // FieldNo is 1-based: field 1 maps to slot 0, and a number outside the cache means the field has
  // no BLOB slot.
  const int n = field->FieldNo() - 1;
  if (n < 0 || n >= static_cast<int>(FBlobCache.size()))
    throw Exception("Error in TDbDataSet.InternalCreateBLOBStream - field \"" + field->FieldName +
                    "\" is not a BLOB field.");
  TBlobSlot& slot = FBlobCache[static_cast<size_t>(n)];
  const bool editing = State() == dsEdit || State() == dsInsert;
  // Outside edit and insert, a fresh stream replaces the cached one and streams handed out earlier
  // keep their old object; while editing, the existing stream and its pending changes are reused.
  // bmWrite empties it, and other modes reload from storage only when not editing.
  if (slot.Stream) {
    if (!editing)
      slot.Stream = std::make_shared<TMemoryStream>();
    if (mode == bmWrite)
      slot.Stream->SetSize(0);
    else if (!editing)
      LoadBLOBValue(n, false);
  } else {
    // A first stream is loaded from storage unless it is about to be written from scratch.
    slot.Stream = std::make_shared<TMemoryStream>();
    if (mode != bmWrite)
      LoadBLOBValue(n, false);
  }
  slot.Mode = mode;
  slot.Stream->SetPosition(0);
  return slot.Stream;
}

std::unique_ptr<TStream> TDbDataset::CreateBlobStream(TField* field, TBlobStreamMode mode)
{
  TSessionLock lock(*this);
  // The stream's constructor repeats this check against the field's own dataset.
  if (mode != bmRead && FReadOnly)
    throw Exception("Error in TDbDataset.CreateBlobStream - Dataset is read only!");
  return std::make_unique<TDbBlobStream>(field, mode);
}

// Records in the record buffer's bitmap whether the cached value is empty: a non-empty value
// clears the field's bit, an empty one sets it. For slot 10 the byte is BitmapOffset() + 1 and the
// mask 0x04.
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
    : FField(field), FDataSet(dynamic_cast<TDbDataset*>(field->DataSet())), FMode(mode)
{
  if (!FDataSet)
    throw Exception("Error in TDbBlobStream.Create - field \"" + field->FieldName + "\" has no table dataset.");
  if (mode != bmRead && FDataSet->ReadOnly())
    throw Exception("Error in TDbBlobStream.Create - Dataset is read only!");
  // Without a current record buffer no cached stream is attached, and reads, writes and seeks
  // return 0 or do nothing.
  if (FDataSet->CurrentRecordBuffer()) {
    // The dataset's own field of that name is preferred, since its FieldNo selects the cache slot.
    TField* own = FDataSet->FindField(field->FieldName);
    FStream = FDataSet->InternalCreateBLOBStream(own ? own : field, mode);
    FOpened = FStream != nullptr;
    FModified = false;
    // InternalCreateBLOBStream left the position at 0, so this empties the value and marks the
    // stream modified even if nothing is written.
    if (mode == bmWrite)
      Truncate();
  }
}

// A modified stream marks the field modified and raises deFieldChange, then updates the bitmap bit
// when the slot still holds this stream.
TDbBlobStream::~TDbBlobStream()
{
  if (!FOpened)
    return;
  try {
    TField* own = FDataSet->FindField(FField->FieldName);
    if (FModified) {
      FField->Modified = true;
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    }
    // Only while the cache still holds this stream's value does the record buffer follow it.
    if (own && FDataSet->TableOpen()) {
      const int n = own->FieldNo() - 1;
      if (n >= 0 && n < static_cast<int>(FDataSet->FBlobCache.size()) &&
          FDataSet->FBlobCache[static_cast<size_t>(n)].Stream == FStream)
        FDataSet->CloseBlob(own);
    }
  } catch (...) {
    // A destructor must not throw.
  }
}

// While editing, streams opened on one field share one cached stream and so one position.
int64_t TDbBlobStream::Read(void* buffer, int64_t count) { return FOpened ? FStream->Read(buffer, count) : 0; }

int64_t TDbBlobStream::Write(const void* buffer, int64_t count)
{
  if (FMode == bmRead)
    throw Exception("Error in TDbBlobStream.Write - blob stream is read only!");
  // Modified is set before the open check, so a write to an unopened stream still raises the
  // field-change event on close.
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

// Cuts at the current position; after seeking to 40 within a 100-byte value, the size becomes 40.
void TDbBlobStream::Truncate()
{
  if (FOpened) {
    FStream->SetSize(FStream->Position());
    FModified = true;
  }
}
