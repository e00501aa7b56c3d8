#pragma once
// The table data file T.dat: table header, field headers and the fixed-size record images.
//
// All integers are little-endian (int32 unless noted); versions are IEEE doubles. A "name field"
// is a length byte followed by the characters in a fixed-width slot; bytes past the length are
// zero when we write them and ignored when we read them.
//
// Table header, current layout (version 4.49 and above), 284 bytes:
//   0   4    LastRecordId       last record ID issued; a new record gets LastRecordId + 1
//   4   256  IdFieldName        name field, at most 255 characters; empty on read means "id"
//   260 4    FieldCount         stored fields (the record ID is not one of them)
//   264 4    RecordCount
//   268 8    Version            4.5 for tables we create
//   276 1    IdFieldMarker      0xF0 the ID is shown as an auto-increment field, 0xFC hidden
//   277 1    CompressionLevel   TCompressionLevel ordinal of the BLOB data
//   278 1    Encrypted          0 or 1
//   279 1    low byte of ChangeCounter (ignored on read)
//   280 4    ChangeCounter      moves with every change of the table
// The tail of the IdFieldName slot (bytes 220..259, past any name of at most 215 characters)
// may hold the collation that ordered the table's indexes; readers that know nothing of it
// ignore it with the rest of the slot past the name:
//   220 4    "COL1"
//   224 1    length L of the name, at most 35
//   225 L    the collation's name, "<ICU locale>/<code page>" (ASCII)
// A table without it (or with a longer ID-field name) is ordered by the reading program's own.
// Old layout (below 4.49), 56 bytes: 0 last ID; 4 ID name (24-byte name field); 28 FieldCount;
// 32 RecordCount; 36 four unused bytes; 40 Version; 48 marker; 49 level; 50 encrypted;
// 51 counter's low byte; 52 ChangeCounter.
//
// Field headers follow directly, one per stored field, 267 bytes when the version is above
// 4.499, else 32:
//   name field (256 | 21), type code (1), unused (2), size in the record image (4),
//   required flag (1), unused (3).
//
// Record n starts at H + n * R, H = table header + FieldCount * field header. A record image is
// the data part (D = sum of field sizes), then a trailer of T = max(32, B + 17) bytes:
//   RecordId (4), NullBitmap (B = (FieldCount + 7) div 8; always 8 below version 1.24; bit set
//   means NULL), CRC text (13: a length byte and up to 12 characters), padding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/FieldType.h"

namespace TableFormat {
constexpr double kCurrentVersion = 4.5;
constexpr int kHeaderSize = 284;
constexpr int kOldHeaderSize = 56;
constexpr int kFieldHeaderSize = 267;
constexpr int kOldFieldHeaderSize = 32;
constexpr int kNameWidth = 256;        // current name fields: a length byte + 255 characters
constexpr int kOldIdNameWidth = 24;    // old table header's ID-field name
constexpr int kOldFieldNameWidth = 21; // old field headers and old index headers
constexpr int kCrcSlotSize = 13;
constexpr int kMinTrailerSize = 32;
constexpr int kBookmarkSize = 8;       // the in-memory record buffer carries a bookmark after R

// Offsets in the current table header.
constexpr int kOffLastRecordId = 0;
constexpr int kOffIdFieldName = 4;
constexpr int kOffFieldCount = 260;
constexpr int kOffRecordCount = 264;
constexpr int kOffVersion = 268;
constexpr int kOffIdFieldMarker = 276;
constexpr int kOffCompression = 277;
constexpr int kOffEncrypted = 278;
constexpr int kOffCounterLowByte = 279;
constexpr int kOffChangeCounter = 280;
constexpr int kOffCollation = 220;
constexpr int kCollationSlotSize = 40;
constexpr char kCollationMagic[4] = {'C', 'O', 'L', '1'};
// Offset of the version in the old table header, where the version probe looks first.
constexpr int kOldOffVersion = 40;

// Field-header offsets, current / old.
constexpr int kFhOffType = 256, kOldFhOffType = 21;
constexpr int kFhOffSize = 259, kOldFhOffSize = 24;
constexpr int kFhOffRequired = 263, kOldFhOffRequired = 28;

// Sanity bounds for sizes read from a file: no real table comes near them, and they keep every
// product and sum well inside 64 bits and every allocation modest.
constexpr int32_t kMaxFieldCount = 65535;
constexpr int32_t kMaxFieldSize = 1 << 20;
constexpr int64_t kMaxRecordSize = 1 << 24;

constexpr uint8_t kIdShown = 0xF0;
constexpr uint8_t kIdHidden = 0xFC;
}  // namespace TableFormat


struct TTableHeader {
  int32_t LastRecordId = 0;
  std::string IdFieldName;
  int32_t FieldCount = 0;
  int32_t RecordCount = 0;
  double Version = TableFormat::kCurrentVersion;
  uint8_t IdFieldMarker = TableFormat::kIdHidden;
  uint8_t CompressionLevel = 0;
  uint8_t Encrypted = 0;
  int32_t ChangeCounter = 0;
  std::string Collation;  // the collation that ordered the indexes (current layout only)

  // One more change: the counter wraps from its largest value to its smallest, as the stored
  // 32-bit field does.
  void CountChange() { ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + 1u); }
};

struct TFieldHeader {
  std::string Name;
  uint8_t FieldType = 0;
  int32_t Size = 0;
  uint8_t Required = 0;
  int32_t Offset = 0;  // in the data part; derived, not stored
};

// Where things are in one record image, derived from the version and the field headers.
struct TRecordGeometry {
  int32_t DataSize = 0;       // D
  int32_t BitmapSize = 0;     // B
  int32_t TrailerSize = 0;    // T
  int32_t RecordSize = 0;     // R = D + T
  int32_t BufferSize = 0;     // R + bookmark
  int64_t RecordsOffset = 0;  // H

  int32_t IdOffset() const { return DataSize; }
  int32_t BitmapOffset() const { return DataSize + 4; }
  int32_t CrcOffset() const { return DataSize + 4 + BitmapSize; }
};

// The layout widths that a version selects.
int TableHeaderSize(double version);
int FieldHeaderSize(double version);
int IndexNameWidth(double tableVersion);

// A version as messages write it: two decimals, "." as the separator ("4.50").
std::string FormatVersion(double version);

// Name fields: a length byte and the characters. Reading clamps a length larger than the slot.
void PutNameField(uint8_t* slot, int width, const std::string& name);
std::string GetNameField(const uint8_t* slot, int width);

// Version probe over the first bytes of T.dat (Size: the whole file's size); reads offset 40,
// then offset 268. Raises EReadError when the file is too short for the probe.
double ProbeTableVersion(const uint8_t* data, size_t available, int64_t fileSize);

// Table header in the layout of header.Version.
void EncodeTableHeader(const TTableHeader& header, std::vector<uint8_t>& out);
// Decodes the header at the start of data in the layout of `version`; the stored version
// replaces it. REQUIRES: size >= TableHeaderSize(version).
TTableHeader DecodeTableHeader(const uint8_t* data, size_t size, double version);

void EncodeFieldHeader(const TFieldHeader& field, double version, uint8_t* out);
TFieldHeader DecodeFieldHeader(const uint8_t* data, double version);

bool IsBlobTypeCode(uint8_t type);
// The record image size a field of this type must have at least, 0 when any size will do.
int32_t MinFieldSize(uint8_t type);

// Offsets and the record geometry; raises Exception when a size is out of range.
TRecordGeometry ComputeGeometry(double version, std::vector<TFieldHeader>& fields);

// The CRC text of a byte range into a 13-byte slot: CRC-32, its four bytes little-endian, in
// standard Base64 (8 characters) after a length byte.
void CountBufferCrc(const void* buffer, size_t size, uint8_t* slot);
// The same slot from a CRC-32 already counted (a value read in slices).
void StoreCrcText(uint32_t crc, uint8_t* slot);
// True when the stored text is not empty and its characters equal those of the buffer's text.
bool CompareBufferCrc(const void* buffer, size_t size, const uint8_t* storedSlot);

// Field offsets and NULL bits of one record image; used by the key compare and the datasets.
inline bool IsFieldNull(const uint8_t* record, const TRecordGeometry& g, int field)
{
  return (record[g.BitmapOffset() + field / 8] >> (field % 8)) & 1;
}
