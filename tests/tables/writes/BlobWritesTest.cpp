// BLOB values: round trips at every compression level, plain and encrypted, block allocation,
// reuse of freed blocks, graphic headers, and damaged values.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Exception.h"
#include "storage/compression/Compression.h"
#include "tables/writes/TableBuilder.h"
#include "WritesFixture.h"

namespace {

// Each byte is the low 8 bits of a Mersenne Twister seeded with `seed`, so the same size and seed
// always give the same bytes; tests rebuild the expected value from them instead of keeping a
// copy.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v)
    b = static_cast<uint8_t>(rng());
  return v;
}

// A record's BLOB headers form a run that starts at `BlobMap[recNo]`, one header per BLOB-type
// field. `k` counts the earlier fields that `IsBlobTypeCode` accepts, which gives `field`'s place
// in that run.
std::vector<TBLOBPart> PartsOf(TDbDataManager& e, int field, int32_t recNo)
{
  int k = 0;
  for (int f = 0; f < field; ++f)
    k += IsBlobTypeCode(e.FieldHeaders()[static_cast<size_t>(f)].FieldType);
  return e.BlobHeaders().Headers.PartList(e.BlobHeaders().BlobMap[recNo] + k);
}

// Reduces parts to (first block, block count) pairs, so that lists can be compared with
// `EXPECT_EQ` and printed when they differ.
std::vector<std::pair<int32_t, int32_t>> Pairs(const std::vector<TBLOBPart>& parts)
{
  std::vector<std::pair<int32_t, int32_t>> v;
  for (const TBLOBPart& p : parts)
    v.emplace_back(p.FirstBlock, p.BlockCount);
  return v;
}

// Copies the `Count()` entries that start at `Parts()`. The list keeps its stored order, which the
// allocation test relies on.
std::vector<std::pair<int32_t, int32_t>> FreeList(TDbDataManager& e)
{
  const TaaBLOBPartsArray& f = e.BlobHeaders().FreeParts;
  return Pairs(std::vector<TBLOBPart>(f.Parts(), f.Parts() + f.Count()));
}

// The ".bif" invariants: live parts disjoint from each other and from the free parts, every part
// inside T.bdf, every stored size within its parts' blocks.
void ExpectBlobHeadersSound(TDbDataManager& e, const fs::path& bdf)
{
  const TBlobHeaders& b = e.BlobHeaders();
  const int64_t blockSize = b.FileHeader.BlockSize;
  // Integer division leaves out a partial block at the end: a 1300-byte file with 512-byte blocks
  // counts as 2 blocks.
  const int64_t blocks = static_cast<int64_t>(fs::file_size(bdf)) / blockSize;
  std::vector<std::pair<int64_t, int64_t>> used;
  // Checks that a part lies inside the file and records it as the half-open range [first, first +
  // count) for the overlap check.
  auto add = [&](const TBLOBPart& p, const std::string& what) {
    // The sum is taken in 64 bits, so a large damaged `FirstBlock` plus `BlockCount` cannot wrap
    // and pass the bound.
    EXPECT_TRUE(p.FirstBlock >= 0 && p.BlockCount > 0 && p.FirstBlock + int64_t{p.BlockCount} <= blocks)
        << what << " part {" << p.FirstBlock << ", " << p.BlockCount << "} outside " << blocks << " blocks";
    used.emplace_back(p.FirstBlock, p.FirstBlock + int64_t{p.BlockCount});
  };
  // The map holds one entry per BLOB record, so its length must equal the record count in the file
  // header.
  EXPECT_EQ(b.BlobMap.Count(), b.FileHeader.RecordCount);
  for (int32_t r = 0; r < b.BlobMap.Count(); ++r)
    for (int k = 0; k < e.BlobFieldCount(); ++k) {
      const int32_t h = b.BlobMap[r] + k;
      int64_t held = 0;
      for (const TBLOBPart& p : b.Headers.PartList(h)) {
        add(p, "record " + std::to_string(r));
        // `held` is the byte capacity of the value's parts. For example, parts of 1 and 2 blocks
        // at 512 bytes hold 1536.
        held += p.BlockCount * blockSize;
      }
      EXPECT_LE(b.Headers.Header(h).StoredSize, held) << "record " << r;
      EXPECT_EQ(b.Headers.Header(h).PartCount, static_cast<int32_t>(b.Headers.PartList(h).size()));
    }
  for (int32_t i = 0; i < b.FreeParts.Count(); ++i)
    add(b.FreeParts[i], "free");
  // Once sorted by start, the ranges are disjoint only if each one ends at or before the next
  // begins. [0,2) then [2,3) passes; [0,3) then [2,4) fails at block 2.
  std::sort(used.begin(), used.end());
  for (size_t i = 1; i < used.size(); ++i)
    EXPECT_LE(used[i - 1].second, used[i].first) << "parts overlap at block " << used[i].first;
}

// Two BLOB fields around a string, a graphic and a memo field.
struct TBlobFields : TFieldDefs {
  TBlobFields()
  {
    TFieldDefs& f = *this;
    f.Add("ID", ftAutoInc);
    f.Add("Name", ftString, 20);
    f.Add("Data", ftBlob);
    f.Add("Picture", ftGraphic);
    f.Add("Note", ftMemo);
  }
};

// The password is set only for encrypted tables. The round-trip test copies it into the dataset
// before reopening.
TTableBuilderOptions Options(TCompressionLevel level, bool encrypted = false)
{
  TTableBuilderOptions o;
  o.Compression = level;
  o.Encrypted = encrypted;
  o.Password = encrypted ? "s3cret" : "";
  return o;
}

}  // namespace

// One instance of the round-trip test: a compression level and whether the table is encrypted.
struct RoundTripCase {
  TCompressionLevel Level;
  bool Encrypted;
};

class BlobRoundTripTest : public WritesTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(BlobRoundTripTest, ValuesOfEverySizeReadBackAfterReopen)
{
  const RoundTripCase c = GetParam();
  // Zero, one byte, one below, at and one above a 512-byte block, and 1 MiB.
  const std::vector<size_t> sizes = {0, 1, 511, 512, 513, 1 << 20};
  const TTableBuilderOptions options = Options(c.Level, c.Encrypted);
  {
    TTableBuilder builder(*Manager, "rt", TBlobFields(), TIndexDefs(), options);
    for (size_t i = 0; i < sizes.size(); ++i) {
      builder.SetString("Name", "v" + std::to_string(sizes[i]));
      // Seeding with the row index lets the read-back loop regenerate each row's expected bytes.
      builder.SetBlob("Data", RandomBytes(sizes[i], static_cast<uint32_t>(i)));
      builder.SetBlob("Note", std::string(sizes[i], 'm'));  // compresses well
      builder.Post();
    }
    builder.Close();
  }
  // `Reopen` uses the fixture's `Dataset`, so an encrypted table needs its password there first.
  Dataset.Password = options.Password;
  TDbDataManager* e = Reopen("rt");
  ASSERT_NE(e, nullptr);
  const int data = e->InternalGetFieldNo("Data", true), note = e->InternalGetFieldNo("Note", true);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(ReadBlob(*e, data, static_cast<int32_t>(i)), RandomBytes(sizes[i], static_cast<uint32_t>(i))) << sizes[i];
    EXPECT_EQ(ReadBlob(*e, note, static_cast<int32_t>(i)), std::vector<uint8_t>(sizes[i], 'm')) << sizes[i];
  }
  // Block counts are checked only for uncompressed tables, where the stored size does not depend
  // on the data. The check runs for both the plain and the encrypted clNone cases.
  if (c.Level == clNone) {
    // Stored plain: 1 and 512 bytes take one block, 513 two.
    const std::vector<int32_t> blocks = {0, 1, 1, 1, 2, 2048};
    for (size_t i = 0; i < sizes.size(); ++i) {
      int32_t held = 0;
      for (const TBLOBPart& p : PartsOf(*e, data, static_cast<int32_t>(i)))
        held += p.BlockCount;
      EXPECT_EQ(held, blocks[i]) << sizes[i];
    }
  }
  ExpectBlobHeadersSound(*e, Dir / "rt.bdf");
  Disconnect(e);
}

// Four levels, each plain and encrypted: eight instances.
INSTANTIATE_TEST_SUITE_P(Levels, BlobRoundTripTest,
                         testing::Values(RoundTripCase{clNone, false}, RoundTripCase{clFastest, false},
                                         RoundTripCase{clDefault, false}, RoundTripCase{clMax, false},
                                         RoundTripCase{clNone, true}, RoundTripCase{clFastest, true},
                                         RoundTripCase{clDefault, true}, RoundTripCase{clMax, true}),
                         [](const auto& info) {
                           // Builds the instance name from the level's integer value plus Plain or
                           // Encrypted, so each of the eight names is distinct.
                           return "Level" + std::to_string(info.param.Level) + (info.param.Encrypted ? "Encrypted" : "Plain");
                         });

TEST_F(WritesTest, RewritingOneValueAThousandTimesReusesItsBlocks)
{
  TTableBuilder builder(*Manager, "rewrite", TBlobFields(), TIndexDefs());
  // Posts an empty record 0, whose Data value the loop then rewrites.
  builder.Post();
  TDbDataManager& e = builder.Engine();
  const int data = e.InternalGetFieldNo("Data", true);
  std::vector<uint8_t> value;
  for (uint32_t i = 0; i < 1000; ++i) {
    // The seed changes every round, so each write stores new bytes. The last value kept is i =
    // 999: 1200 + 999 % 300 = 1299 bytes.
    value = RandomBytes(1200 + i % 300, i);  // three or four blocks
    TMemoryStream s;
    s.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    e.WriteBLOBValue(s, data, 0);
  }
  EXPECT_EQ(ReadBlob(e, data, 0), value);
  builder.Close();
  // Two values' worth of blocks at most: the live one and the one it replaced.
  EXPECT_LE(fs::file_size(Dir / "rewrite.bdf"), 2u * 4u * 512u);
  TDbDataManager* reopened = Reopen("rewrite");
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(ReadBlob(*reopened, data, 0), value);
  ExpectBlobHeadersSound(*reopened, Dir / "rewrite.bdf");
  Disconnect(reopened);
}

TEST_F(WritesTest, BlocksComeFromTheEndOfTheFreeListThenTheEndOfTheFile)
{
  struct Case {
    std::vector<TBLOBPart> free;
    int32_t fileBlocks;
    int32_t needed;
    std::vector<std::pair<int32_t, int32_t>> parts, freeAfter;
    int32_t fileBlocksAfter;
  };
  // Each case gives a free list, the file's block count, the blocks the value needs, and the
  // expected parts, free list and file size afterwards. In case 1, the last free part {40,2} is
  // taken whole, then 1 block from the front of {10,3}, leaving {11,2}. In case 4, {4,1} is too
  // small, so 2 more blocks are appended at block 20 and the file grows to 22. In case 5, {8,1}
  // and {4,2} are used up exactly.
  const Case cases[] = {
      {{{10, 3}, {40, 2}}, 50, 3, {{40, 2}, {10, 1}}, {{11, 2}}, 50},
      {{{7, 5}}, 50, 2, {{7, 2}}, {{9, 3}}, 50},
      {{}, 20, 3, {{20, 3}}, {}, 23},
      {{{4, 1}}, 20, 3, {{4, 1}, {20, 2}}, {}, 22},
      {{{4, 2}, {8, 1}}, 20, 3, {{8, 1}, {4, 2}}, {}, 20},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string table = "alloc" + std::to_string(n++);
    TTableBuilder builder(*Manager, table, TBlobFields(), TIndexDefs());
    builder.Post();
    TDbDataManager& e = builder.Engine();
    e.SuspendAutoFlush();
    // Replaces whatever the table already had free with the case's list.
    e.BlobHeaders().FreeParts.SetCount(0);
    e.BlobHeaders().FreeParts.AppendParts(c.free.data(), static_cast<int32_t>(c.free.size()));
    e.SetBlobBlockCount(c.fileBlocks);
    TMemoryStream s;
    // Seven bytes short of `needed` whole blocks: for needed = 3 this is 1529 bytes, more than 2
    // blocks (1024) can hold.
    const std::vector<uint8_t> value = RandomBytes(static_cast<size_t>(c.needed) * 512 - 7, 1);
    s.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    const int data = e.InternalGetFieldNo("Data", true);
    e.WriteBLOBValue(s, data, 0);
    EXPECT_EQ(Pairs(PartsOf(e, data, 0)), c.parts) << table;
    EXPECT_EQ(FreeList(e), c.freeAfter) << table;
    // The file header's free count must follow the free list's length.
    EXPECT_EQ(e.BlobHeaders().FileHeader.FreeCount, static_cast<int32_t>(c.freeAfter.size())) << table;
    EXPECT_EQ(e.BlobBlockCount(), c.fileBlocksAfter) << table;
    EXPECT_EQ(ReadBlob(e, data, 0), value) << table;
    builder.Close();
  }
}

TEST_F(WritesTest, AnEmptyStreamDeletesTheValueAndFreesItsParts)
{
  TTableBuilder builder(*Manager, "empty", TBlobFields(), TIndexDefs());
  builder.SetBlob("Data", RandomBytes(1000, 3));
  builder.Post();
  TDbDataManager& e = builder.Engine();
  const int data = e.InternalGetFieldNo("Data", true);
  // 1000 bytes take blocks 0 and 1 of the fresh file.
  const auto parts = Pairs(PartsOf(e, data, 0));
  ASSERT_EQ(parts, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));
  TMemoryStream none;
  e.WriteBLOBValue(none, data, 0);
  EXPECT_TRUE(PartsOf(e, data, 0).empty());
  // The freed parts go to the free list unchanged, as the single pair {0,2}.
  EXPECT_EQ(FreeList(e), parts);
  TMemoryStream read;
  // The stream is filled first so the test can show that reading an absent value empties it.
  // Compare the test below, where the stream is left alone.
  read.WriteBuffer("junk", 4);
  e.ReadBLOBValue(read, data, 0);
  EXPECT_EQ(read.Size(), 0);
}

TEST_F(WritesTest, GraphicHeaderIsStrippedFromGraphicFieldsOnly)
{
  // The same 13 bytes go to a graphic field and a BLOB field. Only the graphic field loses the
  // first 8 bytes.
  std::vector<uint8_t> picture = {1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M', 1, 2, 3};
  TTableBuilder builder(*Manager, "pics", TBlobFields(), TIndexDefs());
  builder.SetBlob("Picture", picture);
  builder.SetBlob("Data", picture);
  builder.Post();
  TDbDataManager& e = builder.Engine();
  const int pic = e.InternalGetFieldNo("Picture", true), data = e.InternalGetFieldNo("Data", true);
  EXPECT_EQ(ReadBlob(e, pic, 0), std::vector<uint8_t>(picture.begin() + 8, picture.end()));
  EXPECT_EQ(ReadBlob(e, data, 0), picture);
}

TEST_F(WritesTest, DeletingABlobRecordFreesOnlyTheValuesItHolds)
{
  TTableBuilder builder(*Manager, "delrec", TBlobFields(), TIndexDefs());
  // Record 0's only stored value takes 2 blocks. Deleting it must free exactly {0,2} and leave
  // record 1's blocks in use.
  builder.SetBlob("Data", RandomBytes(600, 1));  // blocks 0-1
  builder.Post();
  builder.SetBlob("Data", RandomBytes(100, 2));  // block 2
  builder.SetBlob("Note", std::string("last"));  // block 3
  builder.Post();
  TDbDataManager& e = builder.Engine();
  const int data = e.InternalGetFieldNo("Data", true), note = e.InternalGetFieldNo("Note", true);
  e.DeleteBLOBRecord(0);
  EXPECT_EQ(FreeList(e), (std::vector<std::pair<int32_t, int32_t>>{{0, 2}}));
  // One BLOB record remains, so the map now has a single entry.
  EXPECT_EQ(e.BlobHeaders().FileHeader.RecordCount, 1);
  // The last BLOB record took slot 0.
  EXPECT_EQ(ReadBlob(e, data, 0), RandomBytes(100, 2));
  EXPECT_EQ(ReadBlob(e, note, 0), std::vector<uint8_t>({'l', 'a', 's', 't'}));
  e.aaDeleteRecord(0, 0);  // records follow, as a dataset's delete does
}

TEST_F(WritesTest, AddingABlobRecordWhenTheMapIsOutOfStepFails)
{
  TTableBuilder builder(*Manager, "step", TBlobFields(), TIndexDefs());
  TDbDataManager& e = builder.Engine();
  // No record has been posted, so the map is empty while the header claims 5 records.
  e.BlobHeaders().FileHeader.RecordCount = 5;
  try {
    e.aaAddBLOBRecord();
    // Reached only if `aaAddBLOBRecord` did not throw.
    FAIL();
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), "TDbDataManager.aaAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  }
  // Restores the count to match the empty map before the builder goes out of scope.
  e.BlobHeaders().FileHeader.RecordCount = 0;
}

TEST_F(WritesTest, ReadingATableWithoutBlobRecordsLeavesTheStreamAlone)
{
  TTableBuilder builder(*Manager, "none", TBlobFields(), TIndexDefs());
  TMemoryStream s;
  s.WriteBuffer("keep", 4);
  // No record was posted, so the table has no BLOB record. The read returns without clearing the
  // stream.
  builder.Engine().ReadBLOBValue(s, builder.Engine().InternalGetFieldNo("Data", true), 0);
  EXPECT_EQ(s.Size(), 4);
}

// A damaged value gives the reader's CRC or read error and never a read outside its buffer.
TEST_F(WritesTest, DamagedValuesGiveTheReadersErrors)
{
  // `damage` changes the in-memory header, the in-memory part list, or bytes of the .bdf file. A
  // null `message` accepts either a decompressing or a CRC error from the reader.
  struct Case {
    const char* name;
    TCompressionLevel level;
    std::function<void(TBLOBHeader&, std::vector<TBLOBPart>&, const fs::path&)> damage;
    const char* message;
  };
  const fs::path bdf = Dir / "dmg.bdf";
  // Reads the byte at `at` and writes it back with bit 0x40 toggled. This is a single one-bit
  // change that keeps the file's size.
  auto flipByte = [](const fs::path& file, std::streamoff at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    char c;
    f.get(c);
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x40));
  };
  // A 1000-byte value takes 2 blocks, so a stored size of 5000 is past its 1024 bytes of parts.
  // Offsets 100 and 5 fall within that value's blocks.
  const Case cases[] = {
      {"flipped data byte", clNone, [&](TBLOBHeader&, auto&, const fs::path& p) { flipByte(p, 100); },
       "Error in TDbDataManager.aaReadBLOBValue - crc error"},
      {"flipped compressed byte", clFastest, [&](TBLOBHeader&, auto&, const fs::path& p) { flipByte(p, 5); },
       nullptr},
      {"stored size beyond its parts", clNone, [](TBLOBHeader& h, auto&, const fs::path&) { h.StoredSize = 5000; },
       "Error in TDbDataManager.aaReadBLOBValue - crc error"},
      {"plain size beyond the stored bytes", clNone, [](TBLOBHeader& h, auto&, const fs::path&) { h.PlainSize = 1 << 30; },
       "Error in TDbDataManager.aaReadBLOBValue - crc error"},
      {"plain size wrong for the expansion", clFastest, [](TBLOBHeader& h, auto&, const fs::path&) { h.PlainSize += 1; },
       "Error in TDbDataManager.aaReadBLOBValue - decompressing error, mode=1."},
      {"part past the end of the file", clNone, [](TBLOBHeader&, auto& parts, const fs::path&) { parts[0].FirstBlock = 1000; },
       "Stream read error"},
      {"negative part", clNone, [](TBLOBHeader&, auto& parts, const fs::path&) { parts[0].BlockCount = -3; },
       "Stream read error"},
  };
  for (const Case& c : cases) {
    {
      TTableBuilder builder(*Manager, "dmg", TBlobFields(), TIndexDefs(), Options(c.level));
      builder.SetBlob("Data", std::vector<uint8_t>(1000, 'q'));
      builder.Post();
      builder.Close();
    }
    TDbDataManager* e = Reopen("dmg");
    ASSERT_NE(e, nullptr) << c.name;
    const int data = e->InternalGetFieldNo("Data", true);
    // `BlobMap[0]` with no offset is the header of record 0's first BLOB field, which `PartsOf`
    // also gives for Data.
    const int32_t h = e->BlobHeaders().BlobMap[0];
    // The header and part list are changed through references into the engine, so the following
    // read sees the damage without a reopen.
    c.damage(e->BlobHeaders().Headers.Header(h), e->BlobHeaders().Headers.PartList(h), bdf);
    TMemoryStream s;
    try {
      e->ReadBLOBValue(s, data, 0);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Exception& x) {
      if (c.message)
        EXPECT_EQ(x.Message(), c.message) << c.name;
      else
        EXPECT_TRUE(x.Message().find("aaReadBLOBValue - decompressing error") != std::string::npos ||
                    x.Message().find("aaReadBLOBValue - crc error") != std::string::npos)
            << c.name << ": " << x.Message();
    }
    e->SetReadOnly(true);  // leave the damaged headers unsaved
    Disconnect(e);
  }
}

// One changed byte anywhere in the plain BLOB header image or in T.bdf: the table either refuses
// to open or every value reads back as written or fails with an error. Run under the sanitizers,
// this shows that no stored size or part list leads a read outside its buffers.
TEST_F(WritesTest, ChangedBytesInBlobFilesNeverReadOutsideTheValue)
{
  // Sizes 0, 700, 1400, …, 3500, seeded by their index so the checks can match them.
  std::vector<std::vector<uint8_t>> values;
  for (uint32_t i = 0; i < 6; ++i)
    values.push_back(RandomBytes(i * 700, i));
  {
    TTableBuilder builder(*Manager, "flip", TBlobFields(), TIndexDefs(), Options(clFastest));
    for (const auto& v : values) {
      builder.SetBlob("Data", v);
      builder.Post();
    }
    builder.Close();
  }
  const fs::path bif = Dir / "flip.bif", bdf = Dir / "flip.bdf";
  const std::vector<uint8_t> goodBif = ReadFileBytes(bif), goodBdf = ReadFileBytes(bdf);
  // The plain image inside T.bif, so that the change lands in a header and not only in the zlib
  // stream.
  void* out = nullptr;
  // The .bif file holds a 4-byte little-endian plain size followed by the compressed header image.
  int plainSize = GetLE<int32_t>(goodBif.data());
  ASSERT_TRUE(aaDecompressBuffer(goodBif.data() + 4, static_cast<int>(goodBif.size() - 4), out, clFastest, plainSize));
  const std::vector<uint8_t> plain(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + plainSize);
  aaFreeBuffer(out);

  std::mt19937 rng(99);
  int opened = 0, readErrors = 0;
  for (int round = 0; round < 300; ++round) {
    // Even rounds change the header image and odd rounds change the .bdf file: 150 rounds each.
    const bool inHeaders = round % 2 == 0;
    if (inHeaders) {
      std::vector<uint8_t> changed = plain;
      // Toggles one random bit of one random byte.
      changed[rng() % changed.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      void* packed = nullptr;
      int packedSize = 0;
      // The changed image is compressed again, so the file still decompresses and the changed bit
      // reaches the decoded headers.
      ASSERT_TRUE(aaCompressBuffer(changed.data(), static_cast<int>(changed.size()), packed, clFastest, packedSize));
      std::vector<uint8_t> file(4 + static_cast<size_t>(packedSize));
      PutLE<int32_t>(file.data(), static_cast<int32_t>(changed.size()));
      std::memcpy(file.data() + 4, packed, static_cast<size_t>(packedSize));
      aaFreeBuffer(packed);
      WriteFileBytes(bif, file);
      // The other file is reset to its good copy, so each round carries exactly one change.
      WriteFileBytes(bdf, goodBdf);
    } else {
      std::vector<uint8_t> changed = goodBdf;
      changed[rng() % changed.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      WriteFileBytes(bif, goodBif);
      WriteFileBytes(bdf, changed);
    }
    TStubDataset reader;
    reader.ReadOnlyFlag = true;  // leave the changed files as they are
    TDbDataManager* e = Open("flip", reader);
    // Refusing to open is one of the allowed outcomes.
    if (!e)
      continue;
    ++opened;
    const int data = e->InternalGetFieldNo("Data", true);
    for (int32_t r = 0; r < e->TableHeader().RecordCount; ++r) {
      TMemoryStream s;
      try {
        e->ReadBLOBValue(s, data, r);
      } catch (const Exception&) {
        ++readErrors;
        continue;
      }
      // Values are compared only when record `r`'s map entry still points where an unchanged map
      // puts it, at `r * BlobFieldCount()`. With 3 BLOB fields, record 2 starts at header 6.
      if (r < e->BlobHeaders().BlobMap.Count() && e->BlobHeaders().BlobMap[r] == r * e->BlobFieldCount()) {
        // A read without an error must give either the written value or nothing.
        EXPECT_TRUE(s.Bytes() == values[static_cast<size_t>(r)] || s.Bytes().empty()) << "round " << round << " record " << r;
      }
    }
    e->DisconnectDataset(&reader);
  }
  // Across the 300 rounds, at least one changed table must open, and at least one read must report
  // an error.
  EXPECT_GT(opened, 0);
  EXPECT_GT(readErrors, 0);
}
