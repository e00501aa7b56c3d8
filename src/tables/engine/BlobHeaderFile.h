#pragma once
// The BLOB header file T.bif: an int32 with the size of the plain image, then the image
// compressed at the fastest level, to the end of the file (tables older than 1.249 hold the
// plain image alone). The plain image:
//   0    24               BLOB file header: block size, free-part count, BLOB fields per
//                         record, BLOB record count (int32 each), version (double)
//   24   32 * f * r       BLOB headers, record by record, one per BLOB field in field order
//   then 8 * parts        each header's part list, in header order
//   end - 8 * free        the free parts
// BLOB header (32 bytes): 0 part count; 4 offset of its part list in the image; 8 stored size
// (in T.bdf); 12 plain size; 16 CRC text (13 bytes); 29 three unused bytes.
// BLOB part (8 bytes): first block, block count.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/stores/EngineContainers.h"
#include "tables/engine/TableFormat.h"

namespace BlobFile {
constexpr int kFileHeaderSize = 24;
constexpr int kBlobHeaderSize = 32;
constexpr int kPartSize = 8;
constexpr int32_t kDefaultBlockSize = 512;
constexpr int32_t kMaxBlockSize = 1 << 24;
// The largest plain image we agree to expand: far beyond any real table, small enough that a
// corrupt size field cannot make us allocate without bound.
constexpr int64_t kMaxPlainImage = int64_t(1) << 30;
}  // namespace BlobFile

struct TBLOBFileHeader {
  int32_t BlockSize = BlobFile::kDefaultBlockSize;
  int32_t FreeCount = 0;
  int32_t FieldsPerRecord = 0;
  int32_t RecordCount = 0;
  double Version = TableFormat::kCurrentVersion;
};

// The in-memory BLOB headers of a table: BlobMap[r] is the index of record r's first header;
// Headers holds each header beside its part list.
struct TBlobHeaders {
  TBLOBFileHeader FileHeader;
  TaaBLOBHeadersArray Headers;
  TaaIntArray BlobMap{0, 10000, 1000};
  TaaBLOBPartsArray FreeParts;
};

// Assembles the plain image. Each header gets the offset its part list has in the image, and a
// header whose stored size is 0 or less is cleared (in memory too). Records go in BlobMap order.
std::vector<uint8_t> EncodeBlobImage(TBlobHeaders& blobs);

// Parses a plain image with every count and offset checked against its size and against the
// table's BLOB field count; raises Exception naming the fault.
void DecodeBlobImage(const uint8_t* data, size_t size, int32_t blobFieldCount, TBlobHeaders& blobs);

// True when every part (values and free parts) lies inside the first blockCount blocks of T.bdf
// and every stored size fits the blocks of its parts.
bool BlobPartsInside(const TBlobHeaders& blobs, int64_t blockCount);
