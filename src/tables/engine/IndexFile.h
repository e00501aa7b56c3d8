#pragma once
// The index file T.idx: a 16-byte header, one index header per stored index, then (when the
// table has records) one record-number array per stored index, in the same order.
//
// File header:
//   0  4  change counter of the table when the file was written (int32)
//   4  4  number of stored indexes (int32)
//   8  8  version (double)
// Index header (n = key count):
//   name field, 256 bytes (21 when the TABLE version is 4.499 or below)
//   4       key count n
//   4 * n   key field numbers, -1 for the record ID
//   (n+7)/8 ascending bitmap (bit set: ascending)
//   (n+7)/8 case-insensitive bitmap
//   1       all keys case-insensitive
//   1       all keys descending (overrides the ascending bitmap)
//   1       TIndexOptions set byte; present only when the table version + 0.001 is above 2.2
// Record-number array: RecordCount int32 record numbers in key order.
// Indexes whose name begins with "$" are temporary and never written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// TIndexOptions as the platform's set byte.
enum : uint8_t {
  ixoPrimary = 1 << 0,
  ixoUnique = 1 << 1,
  ixoDescending = 1 << 2,
  ixoCaseInsensitive = 1 << 3,
  ixoExpression = 1 << 4,
  ixoNonMaintained = 1 << 5,
};

struct IndexHeaderType {
  std::string Name;
  std::vector<int32_t> KeyFields;     // n entries; -1 is the record ID
  std::vector<uint8_t> Ascending;     // (n + 7) / 8 bytes
  std::vector<uint8_t> CaseInsensitive;
  uint8_t AllCaseInsensitive = 0;
  uint8_t AllDescending = 0;
  uint8_t Options = 0;

  int KeyCount() const { return static_cast<int>(KeyFields.size()); }
  bool IsAscending(int key) const
  {
    return AllDescending == 0 && ((Ascending[static_cast<size_t>(key / 8)] >> (key % 8)) & 1);
  }
  bool IsCaseInsensitive(int key) const
  {
    return AllCaseInsensitive != 0 || ((CaseInsensitive[static_cast<size_t>(key / 8)] >> (key % 8)) & 1);
  }
  bool IsTemporary() const { return !Name.empty() && Name[0] == '$'; }
};

struct TIndexFileHeader {
  int32_t ChangeCounter = 0;
  int32_t IndexCount = 0;
  double Version = 4.5;
};

namespace IndexFile {
constexpr int kHeaderSize = 16;
}

void EncodeIndexFileHeader(const TIndexFileHeader& header, uint8_t out[IndexFile::kHeaderSize]);
TIndexFileHeader DecodeIndexFileHeader(const uint8_t in[IndexFile::kHeaderSize]);

void EncodeIndexHeader(const IndexHeaderType& index, double tableVersion, std::vector<uint8_t>& out);

// Reads one index header at pos, checking every item against the bytes left; on success
// advances pos and returns true. Refuses an empty name, a key count outside
// 0 < n <= (fieldCount + 1)^2 * 10 and key field numbers outside -1 .. fieldCount - 1.
bool DecodeIndexHeader(const uint8_t* data, size_t size, size_t& pos, double tableVersion,
                       int32_t fieldCount, IndexHeaderType& index);
