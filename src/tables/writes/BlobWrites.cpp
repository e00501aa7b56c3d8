// BLOB writes of the table engine: BLOB records, writing and deleting values.
//
// A value is stored as: plain bytes -> CRC text of them -> compressed at the table's level ->
// enciphered when the table is encrypted -> padded to whole blocks of T.bdf. Its header holds
// the stored size, the plain size, the CRC text and the part list (first block, block count).
//
// Block allocation takes free parts from the end of the free list (last freed, first reused);
// a part larger than needed gives its first blocks. What the free list cannot give comes from
// the end of T.bdf as one part.
//
// Rewriting a value frees its old parts only after the new ones are allocated, so the old and
// new blocks never overlap and T.bdf does not grow when one value is replaced again and again.
//
// A value stored as it is (no compression, no cipher) is read from its stream in slices, each
// queued in the log for its own blocks; the log is written out whenever it holds a few slices,
// so a value of any size needs only that much memory.
//
// A freed part that T.bif on disk may still name as a value's is held out of the free list until
// the next flush has written T.bif without it: reusing it earlier would let a crash before that
// write leave the old value's header pointing at someone else's bytes. A part allocated since the
// last T.bif write (its BLOB log entry still pending) is named by no T.bif on disk and is free at
// once, which keeps a value rewritten between flushes in the same few blocks.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Stream.h"
#include "storage/compression/Compression.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/TableStructure.h"

namespace {

constexpr int kGraphicHeaderSize = 8;
constexpr int64_t kSliceBytes = int64_t(1) << 20;
constexpr int64_t kSliceFlushBytes = int64_t(8) << 20;

// The index in the header array of field fieldNo's header in BLOB record recNo. Raises the
// caller's message for a field that is not a BLOB field of the table, and a record-number
// error for a record the BLOB map does not hold.
int32_t BlobHeaderIndex(TDbDataManager& engine, int fieldNo, int32_t recNo, const std::string& fieldMessage)
{
  const auto& fields = engine.FieldHeaders();
  if (fieldNo < 0 || fieldNo >= static_cast<int>(fields.size()) ||
      !IsBlobTypeCode(fields[static_cast<size_t>(fieldNo)].FieldType))
    throw Exception(fieldMessage + std::to_string(fieldNo));
  int k = 0;
  for (int f = 0; f < fieldNo; ++f)
    k += IsBlobTypeCode(fields[static_cast<size_t>(f)].FieldType) ? 1 : 0;
  TBlobHeaders& blobs = engine.BlobHeaders();
  if (recNo < 0 || recNo >= blobs.BlobMap.Count())
    throw Exception("Error in TDbDataManager - invalid BLOB record number " + std::to_string(recNo));
  const int32_t index = blobs.BlobMap[recNo] + k;
  if (index < 0 || index >= blobs.Headers.Count())
    throw Exception("Error in TDbDataManager - invalid BLOB header for record " + std::to_string(recNo));
  return index;
}

bool NoBlobRecords(TDbDataManager& engine)
{
  return engine.BlobHeaders().FileHeader.RecordCount <= 0 || engine.BlobHeaders().BlobMap.Count() <= 0;
}

void SyncFreeCount(TBlobHeaders& blobs)
{
  blobs.FileHeader.FreeCount = blobs.FreeParts.Count();
}

// Takes `blocks` blocks: free parts from the end of the list first, then the end of T.bdf.
std::vector<TBLOBPart> AllocateBlocks(TDbDataManager& engine, int32_t blocks)
{
  TaaBLOBPartsArray& free = engine.BlobHeaders().FreeParts;
  std::vector<TBLOBPart> parts;
  int32_t needed = blocks;
  while (needed > 0 && free.Count() > 0) {
    TBLOBPart& last = free[free.Count() - 1];
    if (last.BlockCount <= 0) {  // an empty part holds nothing: drop it
      free.Delete(free.Count() - 1);
      continue;
    }
    if (last.BlockCount <= needed) {
      parts.push_back(last);
      needed -= last.BlockCount;
      free.Delete(free.Count() - 1);
    } else {
      parts.push_back(TBLOBPart{last.FirstBlock, needed});
      last.FirstBlock += needed;
      last.BlockCount -= needed;
      needed = 0;
    }
  }
  if (needed > 0) {
    const int32_t first = engine.BlobBlockCount();
    if (int64_t{first} + needed > INT32_MAX)
      throw Exception("Error in TDbDataManager.aaWriteBLOBValue - blob data file is full.");
    parts.push_back(TBLOBPart{first, needed});
    engine.SetBlobBlockCount(first + needed);
  }
  return parts;
}

// True when the part lies inside a part of a BLOB entry still waiting in the log: its blocks were
// allocated after T.bif was last written (every T.bif write first empties the log).
bool AllocatedSinceHeaderWrite(TaaBufferLogArray* log, const TBLOBPart& part)
{
  if (log == nullptr)
    return false;
  const int64_t end = int64_t{part.FirstBlock} + part.BlockCount;
  for (int32_t i = log->Count() - 1; i >= 0; --i) {
    const TLogEntry& entry = log->Entry(i);
    if (entry.Kind != lekBlob || !entry.Parts)
      continue;
    const TaaBLOBPartsArray& parts = *entry.Parts;
    for (int32_t k = 0; k < parts.Count(); ++k)
      if (parts[k].FirstBlock <= part.FirstBlock && end <= int64_t{parts[k].FirstBlock} + parts[k].BlockCount)
        return true;
  }
  return false;
}

// The blocks [first, first + count) of a value laid out over parts, in part form.
std::vector<TBLOBPart> SubParts(const std::vector<TBLOBPart>& parts, int64_t first, int64_t count)
{
  std::vector<TBLOBPart> sub;
  for (const TBLOBPart& part : parts) {
    if (count <= 0)
      break;
    if (first >= part.BlockCount) {
      first -= part.BlockCount;
      continue;
    }
    const int64_t n = std::min<int64_t>(count, part.BlockCount - first);
    sub.push_back(TBLOBPart{static_cast<int32_t>(part.FirstBlock + first), static_cast<int32_t>(n)});
    count -= n;
    first = 0;
  }
  return sub;
}

// Bytes of the stream before the value: a graphic field's picture stream carries an 8-byte
// graphic header that is not stored.
int64_t ValueOffset(TStream& stream, uint8_t fieldType)
{
  return fieldType == ftGraphic && IsStreamGraphic(stream) ? kGraphicHeaderSize : 0;
}

int64_t CheckedValueSize(TStream& stream, int64_t skip)
{
  const int64_t size = stream.Size() - skip;
  if (size > INT32_MAX - 2 * int64_t{BlobFile::kMaxBlockSize})
    throw Exception("Error in TDbDataManager.aaWriteBLOBValue - value too large.");
  return size;
}

// The value's bytes as they are to be read back, whole.
std::vector<uint8_t> ReadPlainValue(TStream& stream, int64_t skip)
{
  const int64_t size = CheckedValueSize(stream, skip);
  std::vector<uint8_t> plain(static_cast<size_t>(size));
  stream.SetPosition(skip);
  stream.ReadBuffer(plain.data(), size);
  return plain;
}

}  // namespace

void TDbDataManager::FreeBlobParts(const std::vector<TBLOBPart>& parts)
{
  for (const TBLOBPart& part : parts) {
    if (part.BlockCount <= 0)
      continue;
    if (AllocatedSinceHeaderWrite(FLog.get(), part))
      FBlobs.FreeParts.AppendParts(&part, 1);
    else
      FHeldBlobParts.push_back(part);
  }
  SyncFreeCount(FBlobs);
}

void TDbDataManager::aaAddBLOBRecord()
{
  TDataManagerLock lock(*this);
  if (FBlobs.BlobMap.Count() != FBlobs.FileHeader.RecordCount)
    throw Exception("TDbDataManager.aaAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  const int32_t first = FBlobs.Headers.Count();
  FBlobs.BlobMap.Append(first);
  FBlobs.Headers.SetCount(first + FBlobFieldCount);
  for (int k = 0; k < FBlobFieldCount; ++k)
    FBlobs.Headers.ClearHeader(first + k);
  ++FBlobs.FileHeader.RecordCount;
  FBlobHeadersChanged = true;
}

void TDbDataManager::DeleteBLOBRecord(int32_t recNo)
{
  TDataManagerLock lock(*this);
  if (NoBlobRecords(*this))
    return;
  if (recNo < 0 || recNo >= FBlobs.BlobMap.Count())
    throw Exception("Error in TDbDataManager.DeleteBLOBRecord - invalid record number " + std::to_string(recNo));
  for (int f = 0; f < static_cast<int>(FFields.size()); ++f) {
    if (!IsBlobTypeCode(FFields[static_cast<size_t>(f)].FieldType))
      continue;
    const int32_t index = BlobHeaderIndex(*this, f, recNo, "");
    const TBLOBHeader& h = FBlobs.Headers.Header(index);
    // A header with parts but no stored size still holds blocks: free them too.
    if (h.StoredSize > 0 || h.PartCount > 0)
      DeleteBLOBValue(f, recNo);
  }
  const int32_t last = FBlobs.BlobMap.Count() - 1;
  FBlobs.BlobMap[recNo] = FBlobs.BlobMap[last];
  FBlobs.BlobMap.SetCount(last);
  --FBlobs.FileHeader.RecordCount;
  FBlobHeadersChanged = true;
}

void TDbDataManager::DeleteBLOBValue(int fieldNo, int32_t recNo)
{
  TDataManagerLock lock(*this);
  if (NoBlobRecords(*this))
    return;
  const int32_t index = BlobHeaderIndex(
      *this, fieldNo, recNo, "Error in TDbDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .");
  const TBLOBHeader& h = FBlobs.Headers.Header(index);
  const std::vector<TBLOBPart> parts = FBlobs.Headers.PartList(index);
  // Even a delete that moves no change counter is written by the next flush.
  if (h.StoredSize != 0 || h.PlainSize != 0 || h.PartCount != 0 || !parts.empty())
    FBlobHeadersChanged = true;
  FBlobs.Headers.ClearHeader(index);
  FreeBlobParts(parts);
}

void TDbDataManager::WriteBLOBValue(TStream& stream, int fieldNo, int32_t recNo)
{
  TDataManagerLock lock(*this);
  if (NoBlobRecords(*this))
    return;
  const int32_t index = BlobHeaderIndex(
      *this, fieldNo, recNo, "Error in TDbDataManager.WriteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .");
  if (stream.Size() == 0) {
    DeleteBLOBValue(fieldNo, recNo);
    return;
  }
  const int64_t skip = ValueOffset(stream, FFields[static_cast<size_t>(fieldNo)].FieldType);
  const auto level = static_cast<TCompressionLevel>(FHeader.CompressionLevel);
  if (level == clNone && !FHeader.Encrypted) {
    WritePlainBLOBValue(stream, skip, index, recNo);
    return;
  }
  std::vector<uint8_t> plain = ReadPlainValue(stream, skip);
  const int32_t plainSize = static_cast<int32_t>(plain.size());

  std::array<uint8_t, TableFormat::kCrcSlotSize> crc{};
  try {
    CountBufferCrc(plain.data(), plain.size(), crc.data());
  } catch (const std::exception&) {
    throw Exception("Error in TDbDataManager.aaWriteBLOBValue - crc calc error");
  }

  // The stored bytes: the write buffer is sized from what compression actually produced.
  std::vector<uint8_t> stored;
  if (level != clNone) {
    void* out = nullptr;
    int outSize = 0;
    const bool ok = aaCompressBuffer(plain.data(), plainSize, out, level, outSize);
    std::unique_ptr<void, void (*)(void*)> guard(out, aaFreeBuffer);
    if (!ok || out == nullptr || outSize < 0)
      throw Exception("Error in TDbDataManager.aaWriteBLOBValue - aaCompress compressing error! mode = " +
                      std::to_string(level) + ", tSize = " + std::to_string(plainSize) +
                      ", hSize = " + std::to_string(outSize));
    const auto* bytes = static_cast<const uint8_t*>(out);
    stored.assign(bytes, bytes + outSize);
  } else {
    stored = std::move(plain);  // the plain bytes are not needed again
  }
  const int32_t storedSize = static_cast<int32_t>(stored.size());

  if (FHeader.Encrypted) {
    if (FPassword.empty())
      throw Exception("Error in TDbDataManager.aaWriteBLOBValue - no password specified.");
    if (!PageEncrypt(stored.data(), stored.size(), FPassword))
      throw Exception("Error in TDbDataManager.aaWriteBLOBValue - decoding error.");
  }

  const int32_t blockSize = FBlobs.FileHeader.BlockSize;
  const int32_t blocks = static_cast<int32_t>((int64_t{storedSize} + blockSize - 1) / blockSize);
  stored.resize(static_cast<size_t>(int64_t{blocks} * blockSize), 0);

  // Nothing has changed so far; from here the header and the free list move together.
  std::vector<TBLOBPart> oldParts = FBlobs.Headers.PartList(index);
  std::vector<TBLOBPart> parts = AllocateBlocks(*this, blocks);
  TBLOBHeader& h = FBlobs.Headers.Header(index);
  h.StoredSize = storedSize;
  h.PlainSize = plainSize;
  h.Crc = crc;
  h.PartCount = static_cast<int32_t>(parts.size());
  FBlobs.Headers.PartList(index) = parts;
  FLog->AddBlobEntry(std::move(stored), static_cast<int32_t>(parts.size()), parts.data(), recNo);
  FBlobHeadersChanged = true;
  // The replaced value's blocks are free once the new value has blocks of its own.
  FreeBlobParts(oldParts);
  AutoFlush();
}

void TDbDataManager::WritePlainBLOBValue(TStream& stream, int64_t skip, int32_t index, int32_t recNo)
{
  const int64_t size = CheckedValueSize(stream, skip);
  const int32_t blockSize = FBlobs.FileHeader.BlockSize;
  const int32_t blocks = static_cast<int32_t>((size + blockSize - 1) / blockSize);
  const int64_t sliceBlocks = std::max<int64_t>(1, kSliceBytes / blockSize);
  std::vector<TBLOBPart> oldParts = FBlobs.Headers.PartList(index);
  std::vector<TBLOBPart> parts = AllocateBlocks(*this, blocks);
  uint32_t crc = 0;
  try {
    stream.SetPosition(skip);
    for (int64_t done = 0; done < blocks; done += sliceBlocks) {
      const int64_t count = std::min<int64_t>(sliceBlocks, blocks - done);
      std::vector<uint8_t> slice(static_cast<size_t>(count * blockSize), 0);
      const int64_t bytes = std::min<int64_t>(count * blockSize, size - done * blockSize);
      stream.ReadBuffer(slice.data(), bytes);
      crc = Crc32(slice.data(), static_cast<size_t>(bytes), crc);
      const std::vector<TBLOBPart> sub = SubParts(parts, done, count);
      FLog->AddBlobEntry(std::move(slice), static_cast<int32_t>(sub.size()), sub.data(), recNo);
      // Only blocks go out here; the headers that name them wait for the next flush.
      if (FLog->Total() >= kSliceFlushBytes)
        FLog->FlushBuffers();
    }
  } catch (...) {
    // The header still names the old value; the new blocks are free again.
    FreeBlobParts(parts);
    throw;
  }
  TBLOBHeader& h = FBlobs.Headers.Header(index);
  h.StoredSize = static_cast<int32_t>(size);
  h.PlainSize = static_cast<int32_t>(size);
  StoreCrcText(crc, h.Crc.data());
  h.PartCount = static_cast<int32_t>(parts.size());
  FBlobs.Headers.PartList(index) = parts;
  FBlobHeadersChanged = true;
  FreeBlobParts(oldParts);
  AutoFlush();
}
