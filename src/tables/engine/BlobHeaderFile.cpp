// Encodes and decodes the plain BLOB header image laid out in BlobHeaderFile.h.
#include "tables/engine/BlobHeaderFile.h"

#include <string>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"

using namespace BlobFile;

// Writes each record's headers, in BlobMap order, into consecutive slots after the file header.
// All part lists follow, packed in the same order, and the free parts come last. Header r * fields
// + k of the image is therefore record r's field k, whatever BlobMap held. For example, with 2
// fields, record 1's second header sits at kFileHeaderSize + 3 * kBlobHeaderSize.
std::vector<uint8_t> EncodeBlobImage(TBlobHeaders& blobs)
{
  const int32_t fields = blobs.FileHeader.FieldsPerRecord;
  const int32_t records = blobs.BlobMap.Count();
  // The size_t products keep a large fields × records count from wrapping in int32.
  const size_t headersEnd = kFileHeaderSize + size_t(kBlobHeaderSize) * size_t(fields) * size_t(records);
  size_t parts = 0;
  for (int32_t r = 0; r < records; ++r)
    for (int32_t k = 0; k < fields; ++k) {
      const int32_t i = blobs.BlobMap[r] + k;
      // A header with no stored bytes is cleared before its part list is counted, so the buffer
      // size matches what the second pass writes.
      if (blobs.Headers.Header(i).StoredSize <= 0)
        blobs.Headers.ClearHeader(i);
      parts += blobs.Headers.PartList(i).size();
    }
  // The buffer is zero-filled and sized exactly: the part lists and free parts written below fill
  // it to the end with no gap.
  std::vector<uint8_t> image(headersEnd + kPartSize * (parts + size_t(blobs.FreeParts.Count())), 0);

  uint8_t* p = image.data();
  PutLE<int32_t>(p + 0, blobs.FileHeader.BlockSize);
  PutLE<int32_t>(p + 4, blobs.FreeParts.Count());
  PutLE<int32_t>(p + 8, fields);
  PutLE<int32_t>(p + 12, records);
  PutLE<double>(p + 16, blobs.FileHeader.Version);

  size_t headerPos = kFileHeaderSize;
  size_t partPos = headersEnd;
  for (int32_t r = 0; r < records; ++r)
    for (int32_t k = 0; k < fields; ++k, headerPos += kBlobHeaderSize) {
      const int32_t i = blobs.BlobMap[r] + k;
      TBLOBHeader& h = blobs.Headers.Header(i);
      const std::vector<TBLOBPart>& list = blobs.Headers.PartList(i);
      // PartCount and PartListOffset are rewritten from the list and its new position, so stale
      // values in the header never reach the image.
      h.PartCount = static_cast<int32_t>(list.size());
      h.PartListOffset = static_cast<int32_t>(partPos);
      WriteBLOBHeader(p + headerPos, h);
      for (const TBLOBPart& part : list) {
        WriteBLOBPart(p + partPos, part);
        partPos += kPartSize;
      }
    }
  for (int32_t k = 0; k < blobs.FreeParts.Count(); ++k, partPos += kPartSize)
    WriteBLOBPart(p + partPos, blobs.FreeParts[k]);
  // The in-memory file header takes the same counts that were just written into the image.
  blobs.FileHeader.FreeCount = blobs.FreeParts.Count();
  blobs.FileHeader.RecordCount = records;
  return image;
}

[[noreturn]] static void Corrupt(const std::string& what)
{
  throw Exception("Table is corrupted - blob headers: " + what);
}

static TBLOBPart CheckedPart(const uint8_t* p)
{
  const TBLOBPart part = ReadBLOBPart(p);
  if (part.FirstBlock < 0 || part.BlockCount < 0)
    Corrupt("negative part");
  return part;
}

// Reads an image in the layout that EncodeBlobImage writes and refills blobs from it. It throws
// through Corrupt when block size, counts, part list offsets or part fields fall outside the image
// or are negative, before any of them is used to index data.
void DecodeBlobImage(const uint8_t* data, size_t size, int32_t blobFieldCount, TBlobHeaders& blobs)
{
  if (size < size_t(kFileHeaderSize))
    Corrupt("image shorter than its header");
  TBLOBFileHeader fh;
  fh.BlockSize = GetLE<int32_t>(data + 0);
  fh.FreeCount = GetLE<int32_t>(data + 4);
  fh.FieldsPerRecord = GetLE<int32_t>(data + 8);
  fh.RecordCount = GetLE<int32_t>(data + 12);
  fh.Version = GetLE<double>(data + 16);
  if (fh.BlockSize <= 0 || fh.BlockSize > kMaxBlockSize)
    Corrupt("invalid block size");
  // Headers are addressed as record * fields + k: a count other than the table's BLOB field
  // count would hand each record someone else's values.
  if (fh.FieldsPerRecord != blobFieldCount || fh.RecordCount < 0 || fh.FreeCount < 0)
    Corrupt("invalid counts");
  const uint64_t headerCount = uint64_t(fh.FieldsPerRecord) * uint64_t(fh.RecordCount);
  const uint64_t headersEnd = kFileHeaderSize + kBlobHeaderSize * headerCount;
  const uint64_t freeBytes = uint64_t(kPartSize) * uint64_t(fh.FreeCount);
  // headersEnd is tested first so that size - headersEnd cannot wrap. The second test subtracts
  // instead of adding, so headersEnd + freeBytes is never formed and cannot overflow.
  if (headersEnd > size || freeBytes > size - headersEnd)
    Corrupt("counts larger than the image");

  blobs.FileHeader = fh;
  blobs.Headers.SetCount(0);
  blobs.Headers.SetCount(static_cast<int32_t>(headerCount));
  for (int32_t i = 0; i < static_cast<int32_t>(headerCount); ++i) {
    TBLOBHeader h = ReadBLOBHeader(data + kFileHeaderSize + size_t(kBlobHeaderSize) * size_t(i));
    if (h.PartCount < 0)
      Corrupt("negative part count");
    std::vector<TBLOBPart>& list = blobs.Headers.PartList(i);
    list.clear();
    if (h.PartCount > 0) {
      // The part list lies after the headers and before the free parts.
      const uint64_t listEnd = uint64_t(uint32_t(h.PartListOffset)) + uint64_t(kPartSize) * uint64_t(h.PartCount);
      if (h.PartListOffset < 0 || uint64_t(h.PartListOffset) < headersEnd || listEnd > size - freeBytes)
        Corrupt("part list outside the image");
      list.reserve(static_cast<size_t>(h.PartCount));
      for (int32_t k = 0; k < h.PartCount; ++k)
        list.push_back(CheckedPart(data + h.PartListOffset + size_t(kPartSize) * size_t(k)));
    }
    blobs.Headers.Header(i) = h;
  }
  // BlobMap becomes the dense layout r * fields, which matches the order the encoder writes.
  blobs.BlobMap.SetCount(fh.RecordCount);
  for (int32_t r = 0; r < fh.RecordCount; ++r)
    blobs.BlobMap[r] = r * fh.FieldsPerRecord;
  blobs.FreeParts.SetCount(0);
  blobs.FreeParts.SetCount(fh.FreeCount);
  for (int32_t k = 0; k < fh.FreeCount; ++k)
    blobs.FreeParts[k] = CheckedPart(data + size - freeBytes + size_t(kPartSize) * size_t(k));
}

// Returns true only when every part, used or free, lies within the first blockCount blocks and
// each header's sizes are non-negative and fit its blocks. For example, a block size of 512 with
// parts totalling 3 blocks allows a StoredSize up to 1536; 1537 fails.
bool BlobPartsInside(const TBlobHeaders& blobs, int64_t blockCount)
{
  auto inside = [blockCount](const TBLOBPart& part) {
    // The sum is taken in int64, so a FirstBlock + BlockCount near the int32 limit cannot wrap
    // below blockCount.
    return part.FirstBlock >= 0 && part.BlockCount >= 0 && int64_t(part.FirstBlock) + part.BlockCount <= blockCount;
  };
  const int64_t blockSize = blobs.FileHeader.BlockSize;
  for (int32_t i = 0; i < blobs.Headers.Count(); ++i) {
    const TBLOBHeader& h = blobs.Headers.Header(i);
    int64_t blocks = 0;
    for (const TBLOBPart& part : blobs.Headers.PartList(i)) {
      if (!inside(part))
        return false;
      blocks += part.BlockCount;
    }
    // A value's stored bytes must fit its blocks; a size that does not would make a reader
    // allocate or read beyond what the parts hold.
    if (h.StoredSize < 0 || h.PlainSize < 0 || (h.StoredSize > 0 && h.StoredSize > blocks * blockSize))
      return false;
  }
  for (int32_t k = 0; k < blobs.FreeParts.Count(); ++k)
    if (!inside(blobs.FreeParts[k]))
      return false;
  return true;
}
