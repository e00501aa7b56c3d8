/*
 * Checks the BLOB header image encoder and decoder. Sample builds headers for two fields over
 * three records, and EncodeBlobImage turns them into a byte image whose offsets the first test
 * reads directly. DecodeBlobImage must then restore the headers, part lists and free parts. The
 * second test damages copies of a good image one field at a time and expects each decode to throw
 * Exception.
 */
#include "tables/engine/BlobHeaderFile.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"

namespace {

// Two BLOB fields, three records; record 1's first value has two parts, record 2's second one.
TBlobHeaders Sample()
{
  TBlobHeaders blobs;
  blobs.FileHeader.FieldsPerRecord = 2;
  // Six headers are two fields for each of three records. BlobMap[r] = 2r gives each record's
  // first header index: record 1 maps to header 2, and record 2's second value is header 5.
  blobs.Headers.SetCount(6);
  blobs.BlobMap.SetCount(3);
  for (int32_t r = 0; r < 3; ++r)
    blobs.BlobMap[r] = 2 * r;
  blobs.Headers.Header(2).StoredSize = 700;
  blobs.Headers.Header(2).PlainSize = 900;
  blobs.Headers.PartList(2) = {{0, 1}, {5, 1}};
  blobs.Headers.Header(5).StoredSize = 10;
  blobs.Headers.Header(5).PlainSize = 10;
  blobs.Headers.PartList(5) = {{7, 1}};
  // A header with parts but no stored size is written cleared.
  blobs.Headers.PartList(0) = {{9, 1}};
  TBLOBPart free{1, 4};
  blobs.FreeParts.AppendParts(&free, 1);
  return blobs;
}

TEST(BlobHeaderFileTest, ImageRoundTripsWithPartListOffsets)
{
  TBlobHeaders blobs = Sample();
  const std::vector<uint8_t> image = EncodeBlobImage(blobs);
  // 24 + 6 headers + 3 parts + 1 free part.
  ASSERT_EQ(image.size(), 24u + 6u * 32u + 3u * 8u + 8u);
  // Offset 4 holds the free part count and offset 12 the record count, the same offsets the damage
  // cases overwrite.
  EXPECT_EQ(GetLE<int32_t>(&image[4]), 1);
  EXPECT_EQ(GetLE<int32_t>(&image[12]), 3);
  const size_t header2 = 24 + 2 * 32;
  EXPECT_EQ(GetLE<int32_t>(&image[header2]), 2);
  // Header 2 starts at 24 + 64 = 88. Its part list offset points just past the six headers, at
  // 216, so its two parts open the part area.
  EXPECT_EQ(GetLE<int32_t>(&image[header2 + 4]), 24 + 6 * 32);
  // Header 0 has parts but a stored size of 0, so it is written with part count 0 and decodes with
  // an empty list.
  EXPECT_EQ(GetLE<int32_t>(&image[24]), 0);  // the cleared header

  TBlobHeaders back;
  // The 2 is the expected fields per record; the "other field count" case writes 3 at offset 8 so
  // the image disagrees with it.
  DecodeBlobImage(image.data(), image.size(), 2, back);
  EXPECT_EQ(back.BlobMap.Count(), 3);
  EXPECT_EQ(back.Headers.Header(2).PlainSize, 900);
  ASSERT_EQ(back.Headers.PartList(2).size(), 2u);
  EXPECT_EQ(back.Headers.PartList(2)[1].FirstBlock, 5);
  EXPECT_EQ(back.Headers.PartList(5)[0].FirstBlock, 7);
  EXPECT_TRUE(back.Headers.PartList(0).empty());
  ASSERT_EQ(back.FreeParts.Count(), 1);
  EXPECT_EQ(back.FreeParts[0].BlockCount, 4);
}

TEST(BlobHeaderFileTest, DamagedImagesAreRefused)
{
  TBlobHeaders blobs = Sample();
  const std::vector<uint8_t> good = EncodeBlobImage(blobs);
  const size_t header2 = 24 + 2 * 32;
  const struct {
    const char* Label;
    std::function<void(std::vector<uint8_t>&)> Damage;
  } cases[] = {
      {"shorter than the file header", [](std::vector<uint8_t>& b) { b.resize(23); }},
      {"block size 0", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[0], 0); }},
      {"other field count", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[8], 3); }},
      {"record count beyond the image", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[12], 1000000); }},
      {"negative record count", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[12], -1); }},
      {"free count beyond the image", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[4], 100); }},
      {"part list past the end", [&](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[header2 + 4], 0x7FFFFFF0); }},
      {"part list inside the headers", [&](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[header2 + 4], 24); }},
      {"negative part count", [&](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[header2], -2); }},
      {"huge part count", [&](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[header2], 0x10000000); }},
      {"negative first block", [](std::vector<uint8_t>& b) { PutLE<int32_t>(&b[24 + 6 * 32], -1); }},
  };
  // Each case damages a fresh copy of the good image, so only one field is wrong at a time, and
  // SCOPED_TRACE names the case that fails to throw.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    auto image = good;
    c.Damage(image);
    TBlobHeaders back;
    EXPECT_THROW(DecodeBlobImage(image.data(), image.size(), 2, back), Exception);
  }
}

}  // namespace
