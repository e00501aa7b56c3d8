/*
 * Tests Compress and Decompress at every level. Round trips use sizes around the slice lengths,
 * 819200 bytes at clDefault and 1638400 at clMax. A PPM-level result is a run of chunks, each a
 * 4-byte little-endian length followed by a 4-byte parameter word and coded data. clFastest must
 * equal a plain zlib level-1 stream. Further cases cover empty, null and damaged input and
 * expected sizes that are too small, zero or negative.
 */
#include "storage/compression/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <tuple>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "TestData.h"

namespace {

// Offsets of the chunks of a PPM-level result.
std::vector<std::size_t> ChunkOffsets(const TBytes& packed) {
  // The length counts the bytes after its own field, so the next chunk starts at pos + 4 + length.
  // For example, one chunk of length 100 gives offsets {0} and ends the walk at 104.
  std::vector<std::size_t> offsets;
  // The walk stops once fewer than 4 bytes remain for a length field.
  for (std::size_t pos = 0; pos + 4 <= packed.size();) {
    offsets.push_back(pos);
    pos += 4 + static_cast<std::size_t>(GetLE<std::int32_t>(packed.data() + pos));
  }
  return offsets;
}

const char* LevelName(TCompressionLevel level) {
  switch (level) {
    case clFastest: return "Fastest";
    case clDefault: return "Default";
    case clMax: return "Max";
    // clNone, and any value not listed, print as "None".
    default: return "None";
  }
}

// ---- Round trips: every level, sizes around the chunk boundaries --------------------------

class RoundTrip : public testing::TestWithParam<std::tuple<TCompressionLevel, std::size_t>> {};

TEST_P(RoundTrip, RestoresTheInput) {
  const auto [level, size] = GetParam();
  const TBytes input = WordText(size);
  const TResult packed = Compress(input, level);
  ASSERT_TRUE(packed.Ok);
  const TResult plain = Decompress(packed.Data, level, static_cast<int>(size));
  ASSERT_TRUE(plain.Ok);
  EXPECT_EQ(plain.Size, static_cast<int>(size));
  EXPECT_TRUE(plain.Data == input);
}

// The sizes are one byte, exactly one clDefault slice, one past it, one past a clMax slice (two
// clDefault slices plus 1) and 3 MiB, so each level is tried with one chunk and with several.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RoundTrip,
    testing::Combine(testing::Values(clFastest, clDefault, clMax),
                     testing::Values(std::size_t{1}, std::size_t{819200}, std::size_t{819201}, std::size_t{1638401},
                                     std::size_t{3} << 20)),
    [](const auto& info) {
      return std::string(LevelName(std::get<0>(info.param))) + "_" + std::to_string(std::get<1>(info.param));
    });

TEST(Compression, IncompressibleDataRoundTripsAtEveryLevel) {
  // Pseudo-random bytes, so the PPM model finds little to predict and the size bound below is
  // tested.
  const TBytes input = XorShiftBytes(2463534242u, 200000);
  for (TCompressionLevel level : {clFastest, clDefault, clMax}) {
    SCOPED_TRACE(LevelName(level));
    const TResult packed = Compress(input, level);
    ASSERT_TRUE(packed.Ok);
    // The PPM levels promise at most InSize div 20 + InSize + 50 bytes.
    EXPECT_LE(packed.Size, static_cast<int>(input.size() / 20 + input.size() + 50));
    const TResult plain = Decompress(packed.Data, level, static_cast<int>(input.size()));
    ASSERT_TRUE(plain.Ok);
    EXPECT_TRUE(plain.Data == input);
  }
}

// ---- Chunk framing --------------------------------------------------------------------------

TEST(Compression, SlicesGiveOneChunkEachWithTheLevelsParameterWord) {
  struct TCase {
    TCompressionLevel Level;
    std::size_t Size;
    std::size_t Chunks;
    std::uint8_t Word[4];
  };
  // An input one byte past the level's slice gives a second chunk. The parameter word is fixed per
  // level and appears unchanged in every chunk.
  const TCase cases[] = {
      {clDefault, 819200, 1, {0x34, 0x61, 0x00, 0x00}},
      {clDefault, 819201, 2, {0x34, 0x61, 0x00, 0x00}},
      {clMax, 1638400, 1, {0x1F, 0x63, 0x00, 0x00}},
      {clMax, 1638401, 2, {0x1F, 0x63, 0x00, 0x00}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(LevelName(c.Level)) + " " + std::to_string(c.Size));
    const TBytes input = WordText(c.Size);
    const TResult packed = Compress(input, c.Level);
    ASSERT_TRUE(packed.Ok);
    const auto offsets = ChunkOffsets(packed.Data);
    ASSERT_EQ(offsets.size(), c.Chunks);
    // off + 4 skips the chunk's length field to reach its parameter word.
    for (std::size_t off : offsets) EXPECT_EQ(0, std::memcmp(packed.Data.data() + off + 4, c.Word, 4));
    // The chunks fill the result exactly: nothing before, between or after them.
    const std::size_t last = offsets.back();
    // The last offset plus 4 plus its length must equal the whole size, or bytes would be left
    // over.
    EXPECT_EQ(last + 4 + GetLE<std::int32_t>(packed.Data.data() + last), packed.Data.size());
    if (c.Chunks == 2) {
      // The second chunk codes the one byte left over; it decodes on its own.
      const TBytes tail(packed.Data.begin() + static_cast<std::ptrdiff_t>(last), packed.Data.end());
      // The second chunk alone, with an expected size of 1, must decode to the input's last byte.
      const TResult one = Decompress(tail, c.Level, 1);
      ASSERT_TRUE(one.Ok);
      EXPECT_EQ(one.Data, TBytes{input.back()});
    }
  }
}

TEST(Compression, ChunksMadeAtMaxDecodeAtDefaultAndBack) {
  const TBytes input = WordText(5000);
  const TResult atMax = Compress(input, clMax);
  const TResult atDefault = Compress(input, clDefault);
  ASSERT_TRUE(atMax.Ok && atDefault.Ok);
  // Between the two PPM levels, the level passed to Decompress need not match the one used to
  // compress.
  EXPECT_TRUE(Decompress(atMax.Data, clDefault, 5000).Data == input);
  EXPECT_TRUE(Decompress(atDefault.Data, clMax, 5000).Data == input);
}

// ---- zlib level -------------------------------------------------------------------------------

TEST(Compression, FastestIsExactlyZlibLevelOne) {
  const TBytes input = WordText(100000);
  const TResult packed = Compress(input, clFastest);
  ASSERT_TRUE(packed.Ok);
  // compressBound gives zlib's worst-case size; compress2 then shrinks size to the length it
  // wrote, and the bytes must match exactly.
  uLongf size = compressBound(input.size());
  TBytes direct(size);
  ASSERT_EQ(Z_OK, compress2(direct.data(), &size, input.data(), input.size(), 1));
  direct.resize(size);
  EXPECT_TRUE(packed.Data == direct);
}

TEST(Compression, FastestGrowsItsBlockWhenDeflateNeedsRoom) {
  // Random bytes deflate to more than InSize + InSize div 10 + 12 only for tiny inputs; the
  // growth path must still give a complete stream.
  for (std::size_t size : {std::size_t{1}, std::size_t{5}, std::size_t{40}, std::size_t{300}}) {
    // The smallest random inputs are the ones whose deflate output can outgrow the first block
    // size.
    const TBytes input = XorShiftBytes(99, size);
    const TResult packed = Compress(input, clFastest);
    ASSERT_TRUE(packed.Ok);
    EXPECT_TRUE(Decompress(packed.Data, clFastest, static_cast<int>(size)).Data == input);
  }
}

// ---- Edge cases at the interface ------------------------------------------------------------------

TEST(Compression, EmptyInput) {
  // The PPM levels refuse empty input and report size 0.
  EXPECT_FALSE(Compress({}, clDefault).Ok);
  EXPECT_EQ(Compress({}, clDefault).Size, 0);
  EXPECT_FALSE(Compress({}, clMax).Ok);
  const TResult fastest = Compress({}, clFastest);
  ASSERT_TRUE(fastest.Ok);
  // Eight bytes is zlib's stream for empty input: the header, an empty final block and the
  // Adler-32 checksum.
  EXPECT_EQ(fastest.Size, 8);
}

TEST(Compression, NilInputRaises) {
  void* out = nullptr;
  int size = 0;
  try {
    // A null input buffer raises an Exception with this message instead of returning a failed
    // result.
    aaCompressBuffer(nullptr, 10, out, clDefault, size);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "aaCompressBuffer - inBuf = nil");
  }
}

TEST(Compression, LevelNoneCopiesOnCompressAndRefusesToExpand) {
  const TBytes input = {1, 2, 3};
  const TResult packed = Compress(input, clNone);
  ASSERT_TRUE(packed.Ok);
  EXPECT_EQ(packed.Data, input);
  // At clNone, compressing copies the input, but decompressing is refused.
  EXPECT_FALSE(Decompress(input, clNone, 3).Ok);
}

TEST(Compression, ExpectedSizeZeroOrNegativeFailsAtEveryLevel) {
  const TBytes input = WordText(100);
  for (TCompressionLevel level : {clNone, clFastest, clDefault, clMax}) {
    SCOPED_TRACE(LevelName(level));
    // Compressing at clNone only copies, so the clNone case is given zlib output to decode.
    const TResult packed = Compress(input, level == clNone ? clFastest : level);
    EXPECT_FALSE(Decompress(packed.Data, level, 0).Ok);
    EXPECT_FALSE(Decompress(packed.Data, level, -5).Ok);
  }
}

// ---- Damaged input: a clear false, never a write past the expected size --------------------------

TEST(Compression, DamagedPpmInputFails) {
  const TBytes input = WordText(3000);
  const TBytes good = Compress(input, clDefault).Data;
  ASSERT_FALSE(good.empty());
  struct TCase {
    const char* Name;
    TBytes Data;
    int Expected;
  };
  // Copies the good stream and applies one change to the copy.
  auto with = [&](auto change) {
    TBytes d = good;
    change(d);
    return d;
  };
  // Offsets 0 to 3 hold the first chunk's length and 4 to 7 its parameter word. An expected size
  // of 2999 is one byte short of the real 3000.
  const TCase cases[] = {
      {"variant F in the parameter word", with([](TBytes& d) { d[5] = 0x51; }), 3000},
      {"high bits in the parameter word", with([](TBytes& d) { d[7] = 0x01; }), 3000},
      {"order 1", with([](TBytes& d) { d[4] = 0x30; }), 3000},
      {"chunk length past the input", with([](TBytes& d) { PutLE<std::int32_t>(d.data(), static_cast<std::int32_t>(d.size())); }), 3000},
      {"chunk length negative", with([](TBytes& d) { PutLE<std::int32_t>(d.data(), -8); }), 3000},
      {"chunk length shorter than the parameter word", with([](TBytes& d) { PutLE<std::int32_t>(d.data(), 3); d.resize(7); }), 3000},
      {"stray bytes after the last chunk", with([](TBytes& d) { d.push_back(1); d.push_back(2); }), 3000},
      {"expected size smaller than the value", good, 2999},
      {"only the length field", TBytes(good.begin(), good.begin() + 4), 3000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(Decompress(c.Data, clDefault, c.Expected).Ok);
  }
}

TEST(Compression, DamagedZlibInputFails) {
  const TBytes input = WordText(3000);
  const TBytes good = Compress(input, clFastest).Data;
  struct TCase {
    const char* Name;
    TBytes Data;
    int Expected;
  };
  TBytes badHeader = good;
  // Flipping the first byte breaks the zlib header, and the last byte belongs to the Adler-32
  // checksum.
  badHeader[0] ^= 0xFF;
  TBytes badAdler = good;
  badAdler.back() ^= 0x01;
  const TCase cases[] = {
      {"header", badHeader, 3000},
      {"checksum", badAdler, 3000},
      {"truncated", TBytes(good.begin(), good.end() - 6), 3000},
      // Bounded expansion: a stream larger than the expected size fails instead of growing.
      {"inflates beyond the expected size", good, 2999},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(Decompress(c.Data, clFastest, c.Expected).Ok);
  }
  // A larger expected size is fine: the result reports the size produced.
  const TResult roomy = Decompress(good, clFastest, 5000);
  ASSERT_TRUE(roomy.Ok);
  EXPECT_EQ(roomy.Size, 3000);
}

}  // namespace
