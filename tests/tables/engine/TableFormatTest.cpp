/*
 * Tests the byte layout of table files. It covers the record geometry that ComputeGeometry derives
 * from a field list and version, the 284-byte current and 56-byte old table headers, and the
 * version probe. It also covers length-prefixed name slots, field headers for each version and the
 * Base64 CRC text. Most tests encode a value, read bytes at fixed offsets and decode it back. The
 * last test, outside the unnamed namespace, checks the collation record placed after the ID field
 * name in the header's name slot.
 */
#include "tables/engine/TableFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"

namespace {

// Names stay empty; only the type and size matter to the geometry.
std::vector<TFieldHeader> IntegerFields(int count)
{
  std::vector<TFieldHeader> fields(static_cast<size_t>(count));
  for (auto& f : fields) {
    f.FieldType = ftInteger;
    f.Size = 4;
  }
  return fields;
}

struct GeometryCase {
  int FieldCount;
  double Version;
  int Bitmap;
  int Trailer;
};

TEST(TableFormatTest, TrailerGeometryFollowsFieldCountAndVersion)
{
  // At 4.5 the bitmap has one bit per field, rounded up to bytes, and the cases fit a trailer of
  // max(32, bitmap + 17): 121 fields give a 16-byte bitmap and a 33-byte trailer, 200 fields give
  // 25 and 42.
  const GeometryCase cases[] = {
      {0, 4.5, 0, 32},   {1, 4.5, 1, 32},   {8, 4.5, 1, 32},  {9, 4.5, 2, 32},
      {120, 4.5, 15, 32}, {121, 4.5, 16, 33}, {200, 4.5, 25, 42},
      // Tables older than 1.24 always keep an 8-byte bitmap.
      {1, 1.20, 8, 32},  {9, 1.20, 8, 32},   {64, 1.20, 8, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.FieldCount << " fields, version " << c.Version);
    auto fields = IntegerFields(c.FieldCount);
    const TRecordGeometry g = ComputeGeometry(c.Version, fields);
    EXPECT_EQ(g.BitmapSize, c.Bitmap);
    EXPECT_EQ(g.TrailerSize, c.Trailer);
    EXPECT_EQ(g.DataSize, 4 * c.FieldCount);
    EXPECT_EQ(g.RecordSize, 4 * c.FieldCount + c.Trailer);
    EXPECT_EQ(g.BufferSize, g.RecordSize + 8);
    // The trailer starts right after the data: a 4-byte ID, then the bitmap, then the CRC.
    EXPECT_EQ(g.CrcOffset(), g.DataSize + 4 + c.Bitmap);
    // From 4.5 on the headers take 284 bytes plus 267 per field, otherwise 56 plus 32 per field.
    const int64_t headers = c.Version > 4.499 ? 284 + 267 * c.FieldCount : 56 + 32 * c.FieldCount;
    EXPECT_EQ(g.RecordsOffset, headers);
  }
}

TEST(TableFormatTest, GeometryRefusesSizesThatBreakTheRecord)
{
  // Fixed-size types with the wrong size, strings of zero or negative length and an oversized
  // bytes field must each be refused.
  const std::pair<uint8_t, int32_t> bad[] = {
      {ftInteger, 2}, {ftDateTime, 4}, {ftString, 0}, {ftString, -5}, {ftBytes, 1 << 30}};
  for (const auto& [type, size] : bad) {
    SCOPED_TRACE(testing::Message() << "type " << int(type) << " size " << size);
    std::vector<TFieldHeader> fields{TFieldHeader{"f", type, size, 0, 0}};
    EXPECT_THROW(ComputeGeometry(4.5, fields), Exception);
  }
  // 65 fields do not fit the old 8-byte bitmap, which holds 64 bits.
  auto tooMany = IntegerFields(65);
  EXPECT_THROW(ComputeGeometry(1.2, tooMany), Exception);
}

TEST(TableFormatTest, CurrentHeaderRoundTripsAtItsOffsets)
{
  TTableHeader h;
  h.LastRecordId = 77;
  h.IdFieldName = "RecId";
  h.FieldCount = 3;
  h.RecordCount = 12;
  h.IdFieldMarker = 0xF0;
  h.CompressionLevel = 2;
  h.Encrypted = 1;
  h.ChangeCounter = 0x01020304;
  std::vector<uint8_t> bytes;
  EncodeTableHeader(h, bytes);
  ASSERT_EQ(bytes.size(), 284u);
  EXPECT_EQ(GetLE<int32_t>(&bytes[0]), 77);
  // The name slot at 4 is a length byte followed by the characters.
  EXPECT_EQ(bytes[4], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[5]), 5), "RecId");
  EXPECT_EQ(GetLE<int32_t>(&bytes[260]), 3);
  EXPECT_EQ(GetLE<int32_t>(&bytes[264]), 12);
  EXPECT_EQ(GetLE<double>(&bytes[268]), 4.5);
  EXPECT_EQ(bytes[276], 0xF0);
  EXPECT_EQ(bytes[277], 2);
  EXPECT_EQ(bytes[278], 1);
  // Byte 279 holds the counter's low byte, 0x04, just before the full counter at 280.
  EXPECT_EQ(bytes[279], 0x04);
  EXPECT_EQ(GetLE<int32_t>(&bytes[280]), 0x01020304);

  const TTableHeader back = DecodeTableHeader(bytes.data(), bytes.size(), 4.5);
  EXPECT_EQ(back.IdFieldName, "RecId");
  EXPECT_EQ(back.RecordCount, 12);
  EXPECT_EQ(back.ChangeCounter, 0x01020304);
}

TEST(TableFormatTest, OldHeaderRoundTripsAndKeepsItsShorterName)
{
  TTableHeader h;
  h.Version = 2.2;
  h.IdFieldName = std::string(30, 'x');  // the old slot keeps 23 characters
  h.FieldCount = 2;
  h.RecordCount = 5;
  h.ChangeCounter = 9;
  std::vector<uint8_t> bytes;
  EncodeTableHeader(h, bytes);
  ASSERT_EQ(bytes.size(), 56u);
  EXPECT_EQ(GetLE<double>(&bytes[40]), 2.2);
  const TTableHeader back = DecodeTableHeader(bytes.data(), bytes.size(), 2.2);
  // The 24-byte slot minus its length byte leaves room for 23 characters.
  EXPECT_EQ(back.IdFieldName, std::string(23, 'x'));
  EXPECT_EQ(back.RecordCount, 5);
  EXPECT_EQ(back.ChangeCounter, 9);
}

TEST(TableFormatTest, VersionProbeLooksAtOldThenCurrentOffset)
{
  std::vector<uint8_t> file(600, 0);
  PutLE<double>(&file[268], 4.5);
  EXPECT_EQ(ProbeTableVersion(file.data(), file.size(), 600), 4.5);  // zero at 40

  PutLE<double>(&file[40], 2.2);
  EXPECT_EQ(ProbeTableVersion(file.data(), file.size(), 600), 2.2);

  PutLE<double>(&file[40], 0.5);  // out of the old range: fall back to the current offset
  EXPECT_EQ(ProbeTableVersion(file.data(), file.size(), 600), 4.5);

  PutLE<double>(&file[268], 4.6);  // neither fits: the default
  EXPECT_EQ(ProbeTableVersion(file.data(), file.size(), 600), 2.1);

  // A 100-byte buffer cannot hold the double at 268, so the default 2.1 comes back while offset 40
  // still holds 0.5.
  EXPECT_EQ(ProbeTableVersion(file.data(), 100, 100), 2.1);  // too short for the current header
  // 20 bytes do not reach the end of the double at 40, so the probe throws instead of returning
  // the default.
  EXPECT_THROW(ProbeTableVersion(file.data(), 20, 20), EReadError);
}

TEST(TableFormatTest, NameFieldClampsALengthLargerThanItsSlot)
{
  uint8_t slot[21];
  std::memset(slot, 'a', sizeof slot);
  // A length of 200 is clamped to the 20 characters that the slot holds after its length byte.
  slot[0] = 200;
  EXPECT_EQ(GetNameField(slot, 21), std::string(20, 'a'));
  PutNameField(slot, 21, "abc");
  EXPECT_EQ(slot[0], 3);
  // Writing zero-fills the rest of the slot: byte 4 held 'a' before.
  EXPECT_EQ(slot[4], 0);
  EXPECT_EQ(GetNameField(slot, 21), "abc");
}

TEST(TableFormatTest, FieldHeaderLayoutsByVersion)
{
  // The fourth member, 1, goes to byte 263 of the 267-byte header and to byte 28 of the 32-byte
  // one.
  TFieldHeader f{"Name", ftString, 31, 1, 0};
  uint8_t current[267], old[32];
  EncodeFieldHeader(f, 4.5, current);
  EncodeFieldHeader(f, 2.2, old);
  EXPECT_EQ(current[256], ftString);
  EXPECT_EQ(GetLE<int32_t>(current + 259), 31);
  EXPECT_EQ(current[263], 1);
  EXPECT_EQ(old[21], ftString);
  EXPECT_EQ(GetLE<int32_t>(old + 24), 31);
  EXPECT_EQ(old[28], 1);
  EXPECT_EQ(DecodeFieldHeader(current, 4.5).Name, "Name");
  EXPECT_EQ(DecodeFieldHeader(old, 2.2).Size, 31);
}

TEST(TableFormatTest, CrcTextIsBase64OfTheLittleEndianCrc)
{
  // CRC-32 of "123456789" is CBF43926; little-endian bytes 26 39 F4 CB.
  uint8_t slot[13];
  CountBufferCrc("123456789", 9, slot);
  EXPECT_EQ(slot[0], 8);
  // Base64 of the bytes 26 39 F4 CB is "Jjn0yw==", 8 characters, hence the length byte 8.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slot + 1), 8), "Jjn0yw==");
  EXPECT_TRUE(CompareBufferCrc("123456789", 9, slot));
  EXPECT_FALSE(CompareBufferCrc("123456780", 9, slot));

  slot[0] = 0;  // an empty stored text never matches
  EXPECT_FALSE(CompareBufferCrc("123456789", 9, slot));
  // With a length of 4 only "Jjn0" is compared, so the changed slot[5] is never read.
  slot[0] = 4;  // only the stored length is compared
  slot[5] = 'X';
  EXPECT_TRUE(CompareBufferCrc("123456789", 9, slot));
}

}  // namespace

// The collation's record lives past the ID-field name in its slot, where readers that know
// nothing of it stop reading: the name reads the same with or without it.
TEST(TableFormatTest, TheCollationRecordSitsPastTheIdFieldName)
{
  TTableHeader h;
  h.IdFieldName = "RecId";
  h.Collation = "ja_JP/932";
  std::vector<uint8_t> bytes;
  EncodeTableHeader(h, bytes);
  ASSERT_EQ(bytes.size(), 284u);
  // The record is a "COL1" tag at 220, a length byte at 224 and the text from 225.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[220]), 4), "COL1");
  EXPECT_EQ(bytes[224], 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[225]), 9), "ja_JP/932");
  EXPECT_EQ(GetNameField(&bytes[4], 256), "RecId");
  EXPECT_EQ(DecodeTableHeader(bytes.data(), bytes.size(), 4.5).Collation, "ja_JP/932");

  // Without a record the slot is as before, and reads as none.
  h.Collation.clear();
  EncodeTableHeader(h, bytes);
  // The name "RecId" fills bytes 4 to 9, so everything from 10 to the end of the 256-byte slot is
  // zero.
  EXPECT_TRUE(std::all_of(&bytes[10], &bytes[260], [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(DecodeTableHeader(bytes.data(), bytes.size(), 4.5).Collation, "");

  // A name that reaches into the tail leaves no room: the name wins.
  h.IdFieldName = std::string(216, 'n');
  h.Collation = "ja_JP/932";
  EncodeTableHeader(h, bytes);
  const TTableHeader longName = DecodeTableHeader(bytes.data(), bytes.size(), 4.5);
  EXPECT_EQ(longName.IdFieldName, std::string(216, 'n'));
  EXPECT_EQ(longName.Collation, "");
  h.IdFieldName = std::string(215, 'n');
  EncodeTableHeader(h, bytes);
  EXPECT_EQ(DecodeTableHeader(bytes.data(), bytes.size(), 4.5).Collation, "ja_JP/932");

  // Old tables have no room for it; a damaged record reads as none.
  h.Version = 2.2;
  h.IdFieldName = "id";
  EncodeTableHeader(h, bytes);
  // The 56-byte old header has no room for the record.
  EXPECT_EQ(DecodeTableHeader(bytes.data(), bytes.size(), 2.2).Collation, "");
  h.Version = 4.5;
  EncodeTableHeader(h, bytes);
  // A length of 200 runs past the slot and reads as no collation.
  bytes[224] = 200;
  EXPECT_EQ(DecodeTableHeader(bytes.data(), bytes.size(), 4.5).Collation, "");
  bytes[224] = 9;
  // A second text byte changed to 0x01 also makes the record read as none.
  bytes[226] = 0x01;
  EXPECT_EQ(DecodeTableHeader(bytes.data(), bytes.size(), 4.5).Collation, "");
}
