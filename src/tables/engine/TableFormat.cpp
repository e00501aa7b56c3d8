// Encodes and decodes what TableFormat.h lays out; every integer goes through the byte codec.
#include "tables/engine/TableFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"

using namespace TableFormat;

// Versions below 4.49 use the old, shorter table header; EncodeTableHeader and DecodeTableHeader
// test the same bound, so the size given here always matches the layout they choose.
int TableHeaderSize(double version)
{
  return version < 4.49 ? kOldHeaderSize : kHeaderSize;
}

// Field headers switch at a different bound (above 4.499) than the table header; EncodeFieldHeader
// and DecodeFieldHeader test the same bound, so size and layout always agree.
int FieldHeaderSize(double version)
{
  return version > 4.499 ? kFieldHeaderSize : kOldFieldHeaderSize;
}

// Index names keep the old field-name width up to and including 4.499, the same bound the field
// headers use.
int IndexNameWidth(double tableVersion)
{
  return tableVersion <= 4.499 ? kOldFieldNameWidth : kNameWidth;
}

// Two decimals, as in the error texts: 2.1 prints as "2.10" and 4.499 rounds to "4.50".
std::string FormatVersion(double version)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", version);
  return text;
}

// Byte 0 holds the length, the text follows, and the rest of the slot stays zero. A name longer
// than width - 1 is cut, so a width of 24 keeps at most 23 characters.
void PutNameField(uint8_t* slot, int width, const std::string& name)
{
  std::memset(slot, 0, static_cast<size_t>(width));
  const size_t length = std::min<size_t>(name.size(), static_cast<size_t>(width - 1));
  slot[0] = static_cast<uint8_t>(length);
  std::memcpy(slot + 1, name.data(), length);
}

std::string GetNameField(const uint8_t* slot, int width)
{
  // A length byte larger than the slot would read into the next item: clamp it to the slot.
  const size_t length = std::min<size_t>(slot[0], static_cast<size_t>(width - 1));
  // The length byte alone bounds the text, so no terminating zero is needed in the slot.
  return std::string(reinterpret_cast<const char*>(slot + 1), length);
}

namespace {
// Whether the slot's tail past the ID-field name is free for the collation's record.
bool CollationSlotFree(const uint8_t* header)
{
  // The ID-field name's text runs from kOffIdFieldName + 1 to kOffIdFieldName + length; this holds
  // only when its last byte lies before kOffCollation.
  return header[kOffIdFieldName] < kOffCollation - kOffIdFieldName;
}

void PutCollation(uint8_t* header, const TTableHeader& h)
{
  // The room is the slot minus the marker and one length byte.
  const size_t room = kCollationSlotSize - sizeof kCollationMagic - 1;
  // Nothing is written for an empty or too long name, or when the ID-field name reaches into the
  // slot; such a header then decodes with an empty Collation.
  if (h.Collation.empty() || h.Collation.size() > room || !CollationSlotFree(header))
    return;
  uint8_t* p = header + kOffCollation;
  // Slot layout: the marker, one length byte, then the name without a terminator.
  std::memcpy(p, kCollationMagic, sizeof kCollationMagic);
  p[sizeof kCollationMagic] = static_cast<uint8_t>(h.Collation.size());
  std::memcpy(p + sizeof kCollationMagic + 1, h.Collation.data(), h.Collation.size());
}

std::string GetCollation(const uint8_t* header)
{
  const uint8_t* p = header + kOffCollation;
  const size_t room = kCollationSlotSize - sizeof kCollationMagic - 1;
  // The free-slot test and the marker are both required, so an ID-field name or other bytes lying
  // in that area read as no collation.
  if (!CollationSlotFree(header) || std::memcmp(p, kCollationMagic, sizeof kCollationMagic) != 0)
    return {};
  const size_t length = p[sizeof kCollationMagic];
  // A length past the room is not one PutCollation could have written.
  if (length > room)
    return {};
  std::string name(reinterpret_cast<const char*>(p + sizeof kCollationMagic + 1), length);
  // Printable ASCII only: anything else is not a record we wrote.
  for (const char c : name)
    if (c <= ' ' || c > '~')
      return {};
  return name;
}
}  // namespace

// The old layout's version slot is tried first, and a value in (1.11, current + 0.001) is taken.
// Otherwise the newer slot is read when the file reaches into it, and a value above 4.499 there
// wins. When neither slot holds such a value, 2.1 is returned. EReadError is thrown when the
// buffer stops short of a slot that must be read.
double ProbeTableVersion(const uint8_t* data, size_t available, int64_t fileSize)
{
  if (available < kOldOffVersion + 8)
    throw EReadError();
  const double atOld = GetLE<double>(data + kOldOffVersion);
  if (atOld > 1.11 && atOld < kCurrentVersion + 0.001)
    return atOld;
  double version = 2.1;
  // The file size only shows that the slot can exist; the 8-byte read is still checked against the
  // bytes actually given.
  if (fileSize > kOffVersion + 4) {
    if (available < kOffVersion + 8)
      throw EReadError();
    const double atCurrent = GetLE<double>(data + kOffVersion);
    if (atCurrent > 4.499 && atCurrent < kCurrentVersion + 0.001)
      version = atCurrent;
  }
  return version;
}

void EncodeTableHeader(const TTableHeader& h, std::vector<uint8_t>& out)
{
  // In both layouts the change counter is stored twice: its low byte alone, and the full 32-bit
  // value.
  const bool old = h.Version < 4.49;
  out.assign(static_cast<size_t>(TableHeaderSize(h.Version)), 0);
  uint8_t* p = out.data();
  if (old) {
    PutLE<int32_t>(p + 0, h.LastRecordId);
    PutNameField(p + 4, kOldIdNameWidth, h.IdFieldName);
    PutLE<int32_t>(p + 28, h.FieldCount);
    PutLE<int32_t>(p + 32, h.RecordCount);
    PutLE<double>(p + 40, h.Version);
    p[48] = h.IdFieldMarker;
    p[49] = h.CompressionLevel;
    p[50] = h.Encrypted;
    p[51] = static_cast<uint8_t>(h.ChangeCounter & 0xFF);
    PutLE<int32_t>(p + 52, h.ChangeCounter);
    return;
  }
  PutLE<int32_t>(p + kOffLastRecordId, h.LastRecordId);
  PutNameField(p + kOffIdFieldName, kNameWidth, h.IdFieldName);
  // Runs after the ID-field name is written, because CollationSlotFree reads that name's length
  // byte.
  PutCollation(p, h);
  PutLE<int32_t>(p + kOffFieldCount, h.FieldCount);
  PutLE<int32_t>(p + kOffRecordCount, h.RecordCount);
  PutLE<double>(p + kOffVersion, h.Version);
  p[kOffIdFieldMarker] = h.IdFieldMarker;
  p[kOffCompression] = h.CompressionLevel;
  p[kOffEncrypted] = h.Encrypted;
  p[kOffCounterLowByte] = static_cast<uint8_t>(h.ChangeCounter & 0xFF);
  PutLE<int32_t>(p + kOffChangeCounter, h.ChangeCounter);
}

TTableHeader DecodeTableHeader(const uint8_t* p, size_t size, double version)
{
  // Too few bytes for this version's header gives EReadError. The Version returned is the one
  // stored in the bytes, which can differ from the one passed in.
  if (size < static_cast<size_t>(TableHeaderSize(version)))
    throw EReadError();
  TTableHeader h;
  if (version < 4.49) {
    h.LastRecordId = GetLE<int32_t>(p + 0);
    h.IdFieldName = GetNameField(p + 4, kOldIdNameWidth);
    h.FieldCount = GetLE<int32_t>(p + 28);
    h.RecordCount = GetLE<int32_t>(p + 32);
    h.Version = GetLE<double>(p + 40);
    h.IdFieldMarker = p[48];
    h.CompressionLevel = p[49];
    h.Encrypted = p[50];
    h.ChangeCounter = GetLE<int32_t>(p + 52);
  } else {
    h.LastRecordId = GetLE<int32_t>(p + kOffLastRecordId);
    h.IdFieldName = GetNameField(p + kOffIdFieldName, kNameWidth);
    h.Collation = GetCollation(p);
    h.FieldCount = GetLE<int32_t>(p + kOffFieldCount);
    h.RecordCount = GetLE<int32_t>(p + kOffRecordCount);
    h.Version = GetLE<double>(p + kOffVersion);
    h.IdFieldMarker = p[kOffIdFieldMarker];
    h.CompressionLevel = p[kOffCompression];
    h.Encrypted = p[kOffEncrypted];
    h.ChangeCounter = GetLE<int32_t>(p + kOffChangeCounter);
  }
  return h;
}

void EncodeFieldHeader(const TFieldHeader& f, double version, uint8_t* out)
{
  const bool current = version > 4.499;
  const int size = FieldHeaderSize(version);
  // The whole slot is zeroed first, so bytes past the name and the fixed fields are always zero on
  // disk.
  std::memset(out, 0, static_cast<size_t>(size));
  PutNameField(out, current ? kNameWidth : kOldFieldNameWidth, f.Name);
  out[current ? kFhOffType : kOldFhOffType] = f.FieldType;
  PutLE<int32_t>(out + (current ? kFhOffSize : kOldFhOffSize), f.Size);
  out[current ? kFhOffRequired : kOldFhOffRequired] = f.Required ? 1 : 0;
}

TFieldHeader DecodeFieldHeader(const uint8_t* p, double version)
{
  const bool current = version > 4.499;
  TFieldHeader f;
  f.Name = GetNameField(p, current ? kNameWidth : kOldFieldNameWidth);
  f.FieldType = p[current ? kFhOffType : kOldFhOffType];
  f.Size = GetLE<int32_t>(p + (current ? kFhOffSize : kOldFhOffSize));
  // Any nonzero byte reads as required, and it is normalised to 1.
  f.Required = p[current ? kFhOffRequired : kOldFhOffRequired] ? 1 : 0;
  return f;
}

bool IsBlobTypeCode(uint8_t type)
{
  // Relies on the BLOB type codes forming one unbroken range from ftBlob to ftFmtMemo.
  return type >= ftBlob && type <= ftFmtMemo;
}

// The fewest bytes a value of the type needs. Unlisted types get 0, so only kMaxFieldSize bounds
// them.
int32_t MinFieldSize(uint8_t type)
{
  switch (type) {
    case ftString: return 1;       // at least the terminating NUL
    case ftWideString: return 2;
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime: return 4;
    case ftFloat: case ftCurrency: case ftBCD: case ftDateTime: case ftLargeint: return 8;
    default: return 0;
  }
}

// Also sets each field's Offset in place. Example: an ftInteger of size 4 and an ftString of size
// 21 at version 2.0 get offsets 0 and 4, DataSize 25, BitmapSize 1 and TrailerSize
// max(kMinTrailerSize, 18).
TRecordGeometry ComputeGeometry(double version, std::vector<TFieldHeader>& fields)
{
  if (fields.size() > static_cast<size_t>(kMaxFieldCount))
    throw Exception("Table is corrupted - too many fields");
  TRecordGeometry g;
  int64_t data = 0;
  for (TFieldHeader& f : fields) {
    // A size smaller than the type's value would make every reader of that field run into
    // the next one; a negative or huge one would break the record arithmetic.
    if (f.Size < MinFieldSize(f.FieldType) || f.Size > kMaxFieldSize)
      throw Exception("Table is corrupted - invalid size of field \"" + f.Name + "\"");
    f.Offset = static_cast<int32_t>(data);
    data += f.Size;
  }
  const int32_t count = static_cast<int32_t>(fields.size());
  // Tables older than 1.24 always keep an 8-byte NULL bitmap, room for 64 fields only.
  const bool fixedBitmap = version < 1.24;
  if (fixedBitmap && count > 64)
    throw Exception("Table is corrupted - too many fields for the NULL bitmap");
  g.DataSize = static_cast<int32_t>(data);
  // Rounds up to whole bytes: 9 fields need 2.
  g.BitmapSize = fixedBitmap ? 8 : (count + 7) / 8;
  g.TrailerSize = std::max(kMinTrailerSize, g.BitmapSize + 17);
  const int64_t record = data + g.TrailerSize;
  if (record > kMaxRecordSize)
    throw Exception("Table is corrupted - record size too large");
  g.RecordSize = static_cast<int32_t>(record);
  g.BufferSize = g.RecordSize + kBookmarkSize;
  // Records start right after the table header and all field headers, so adding a field moves
  // every record.
  g.RecordsOffset = TableHeaderSize(version) + static_cast<int64_t>(count) * FieldHeaderSize(version);
  return g;
}

// Always writes exactly 8 characters and no terminator.
static void CrcText(uint32_t crc, char text[8])
{
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint8_t b[4];
  PutLE<uint32_t>(b, crc);
  // Base64 of four bytes: two full groups' worth of characters, the last two as padding.
  text[0] = kAlphabet[b[0] >> 2];
  text[1] = kAlphabet[((b[0] & 3) << 4) | (b[1] >> 4)];
  text[2] = kAlphabet[((b[1] & 15) << 2) | (b[2] >> 6)];
  text[3] = kAlphabet[b[2] & 63];
  text[4] = kAlphabet[b[3] >> 2];
  text[5] = kAlphabet[(b[3] & 3) << 4];
  text[6] = '=';
  text[7] = '=';
}

void CountBufferCrc(const void* buffer, size_t size, uint8_t* slot)
{
  // The checksum is stored as text, so a stored slot compares byte for byte with a computed one.
  StoreCrcText(Crc32(buffer, size), slot);
}

void StoreCrcText(uint32_t crc, uint8_t* slot)
{
  char text[8];
  CrcText(crc, text);
  std::memset(slot, 0, kCrcSlotSize);
  // Slot layout: a length byte of 8, the eight characters, then zeros up to kCrcSlotSize.
  slot[0] = 8;
  std::memcpy(slot + 1, text, 8);
}

bool CompareBufferCrc(const void* buffer, size_t size, const uint8_t* stored)
{
  const size_t length = stored[0];
  // A zero or oversized length byte fails at once, before any checksum is computed.
  if (length == 0 || length > kCrcSlotSize - 1)
    return false;
  uint8_t computed[kCrcSlotSize];
  CountBufferCrc(buffer, size, computed);
  // Only as many characters as the stored length are compared; a shorter stored length compares a
  // prefix.
  return std::memcmp(stored + 1, computed + 1, length) == 0;
}
