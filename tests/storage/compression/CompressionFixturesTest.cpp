// Reference streams of the PPM levels: each must decode to its input, and compressing the
// input must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "platform/runtime/ByteCodec.h"
#include "storage/compression/Compression.h"
#include "TestData.h"

namespace {

const std::string kDir = std::string(FIXTURES_DIR) + "/ppmd-g/";
const std::string kRestartDir = std::string(FIXTURES_DIR) + "/ppmd-g-restart/";

TBytes CompressOrEmpty(const TBytes& in, TCompressionLevel level) { return Compress(in, level).Data; }

TBytes DecompressOrEmpty(const TBytes& in, TCompressionLevel level, std::size_t expected) {
  return Decompress(in, level, static_cast<int>(expected)).Data;
}

// Where two byte strings first differ, for a readable failure.
std::string FirstDifference(const TBytes& a, const TBytes& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i);
}

struct TVector {
  const char* Name;
  TCompressionLevel Level;
};

void PrintTo(const TVector& v, std::ostream* os) { *os << v.Name << (v.Level == clDefault ? " at clDefault" : " at clMax"); }

class ReferenceStream : public testing::TestWithParam<TVector> {};

void CheckVector(const TVector& v) {
  const std::string suffix = v.Level == clDefault ? ".o5" : ".o16";
  const TBytes input = ReadFile(kDir + v.Name + ".in");
  const TBytes packed = ReadFile(kDir + v.Name + suffix);
  const TBytes plain = DecompressOrEmpty(packed, v.Level, input.size());
  EXPECT_TRUE(plain == input) << FirstDifference(plain, input);
  const TBytes again = CompressOrEmpty(input, v.Level);
  EXPECT_TRUE(again == packed) << FirstDifference(again, packed);
}

TEST_P(ReferenceStream, DecodesToItsInputAndIsReproduced) { CheckVector(GetParam()); }

auto VectorName = [](const testing::TestParamInfo<TVector>& info) {
  return std::string(info.param.Name) + (info.param.Level == clDefault ? "_o5" : "_o16");
};

INSTANTIATE_TEST_SUITE_P(Vectors, ReferenceStream,
                         testing::Values(TVector{"a", clDefault}, TVector{"a", clMax}, TVector{"seq16", clDefault},
                                         TVector{"seq16", clMax}, TVector{"zeros16", clDefault},
                                         TVector{"zeros16", clMax}, TVector{"abra1000", clDefault},
                                         TVector{"abra1000", clMax},
                                         // Large contexts (up to 180 symbols left after the
                                         // exclusions), nearly every byte coded after escapes.
                                         TVector{"random64k", clDefault}, TVector{"random64k", clMax},
                                         // English text.
                                         TVector{"text100k", clDefault}, TVector{"text100k", clMax},
                                         // Machine code and tables: contexts of up to 255
                                         // symbols whose escape estimates grow past ten bits.
                                         TVector{"sqlite200k", clDefault}, TVector{"sqlite200k", clMax},
                                         // Two chunks, and the model runs out of memory in the
                                         // first and starts afresh there.
                                         TVector{"two819201", clDefault}),
                         VectorName);

// Until every stream is reproduced, the part that is must not shrink: the coded data of each
// stream agrees with the reference for at least this many leading bytes (after the 8-byte
// chunk header, whose length field differs while the rest does).
// How many leading bytes of coded data (after the first chunk's 8-byte header) two streams share.
std::size_t SameCodedBytes(const TBytes& a, const TBytes& b) {
  std::size_t same = 0;
  while (8 + same < a.size() && 8 + same < b.size() && a[8 + same] == b[8 + same]) same++;
  return same;
}

struct TPrefix {
  const char* Name;
  TCompressionLevel Level;
  std::size_t Bytes;
};

TEST(ReferenceStreamPrefix, CodedDataAgreesForAtLeastTheKnownPrefix) {
  const TPrefix cases[] = {{"sqlite200k", clDefault, 67172}, {"sqlite200k", clMax, 64539},
                           {"two819201", clDefault, 519167}};
  for (const TPrefix& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + (c.Level == clDefault ? " at clDefault" : " at clMax"));
    const TBytes input = ReadFile(kDir + c.Name + ".in");
    const TBytes packed = ReadFile(kDir + c.Name + (c.Level == clDefault ? ".o5" : ".o16"));
    const TBytes again = CompressOrEmpty(input, c.Level);
    ASSERT_GE(again.size(), 8 + c.Bytes);
    ASSERT_GE(packed.size(), 8 + c.Bytes);
    EXPECT_GE(SameCodedBytes(again, packed), c.Bytes);
  }
}

TEST(ReferenceStream, FirstChunkIsTheWholeResultForOneSlice) {
  const TBytes input = ReadFile(kDir + "two819201.in");
  const TBytes packed = ReadFile(kDir + "two819201.o5");
  ASSERT_EQ(input.size(), 819201u);
  const std::size_t firstChunk = 4 + static_cast<std::size_t>(GetLE<std::int32_t>(packed.data()));
  const TBytes slice(input.begin(), input.begin() + 819200);
  const TBytes chunk(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(firstChunk));
  const TBytes again = CompressOrEmpty(slice, clDefault);
  EXPECT_TRUE(again == chunk) << FirstDifference(again, chunk);
}

// Not stored: the input is built from the other vectors (all of them once, then again, cut
// to 2,000,000 bytes). Its first chunk also runs out of model memory.
TBytes Mix2mInput() {
  std::vector<TBytes> parts;
  std::size_t once = 0;
  for (const char* name : {"text100k", "sqlite200k", "random64k", "two819201"}) {
    parts.push_back(ReadFile(kDir + name + std::string(".in")));
    once += parts.back().size();
  }
  if (once != 1191937u) return {};
  TBytes input;
  for (int round = 0; round < 2; round++)
    for (const TBytes& part : parts) input.insert(input.end(), part.begin(), part.end());
  input.resize(std::min<std::size_t>(input.size(), 2000000));
  return input;
}

// The model follows the mixed stream (text, then machine code, random and small-alphabet
// data on top of what it learnt before) up to where its model runs out of memory.
TEST(ReferenceStreamPrefix, Mix2mAgreesUpToItsMemoryRestart) {
  const TBytes input = Mix2mInput();
  ASSERT_EQ(input.size(), 2000000u);
  const TBytes packed = ReadFile(kDir + "mix2m.o16");
  const TBytes again = CompressOrEmpty(input, clMax);
  const std::size_t known = 694974;
  ASSERT_GE(again.size(), 8 + known);
  ASSERT_GE(packed.size(), 8 + known);
  EXPECT_GE(SameCodedBytes(again, packed), known);
}

// The whole mixed stream: both chunks, and the model's restart in the first.
TEST(ReferenceStream, Mix2mAtMax) {
  const TBytes input = Mix2mInput();
  ASSERT_EQ(input.size(), 2000000u);
  const TBytes packed = ReadFile(kDir + "mix2m.o16");
  const TBytes plain = DecompressOrEmpty(packed, clMax, input.size());
  EXPECT_TRUE(plain == input) << FirstDifference(plain, input);
  const TBytes again = CompressOrEmpty(input, clMax);
  EXPECT_TRUE(again == packed) << FirstDifference(again, packed);
}


// ---- Streams whose model runs out of memory, once or twice per slice, on every kind of
// allocation that can fail (a longer symbol list, a context's first list, a successor
// context, the contexts built above a found symbol). Inputs over 1 MB are made here.

TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// SHA-256 of a byte string, as lower-case hex.
std::string Sha256Hex(const TBytes& data) {
  CryptoPP::SHA256 hash;
  std::string digest;
  CryptoPP::StringSource(data.data(), data.size(), true,
                         new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
  return digest;
}

// A vector's input is either made here or stored beside it. Two inputs hold the text of a
// document that is not kept with the tests: for those the decoded stream must have the input's
// known SHA-256 and its generated parts, and is then compressed again.
struct TRestartVector {
  const char* Name;
  TCompressionLevel Level;
  TBytes (*Input)();
  const char* InputSha256 = nullptr;  // set when Input gives only the generated parts
  std::size_t InputSize = 0;
};

void PrintTo(const TRestartVector& v, std::ostream* os) { *os << v.Name; }

class RestartStream : public testing::TestWithParam<TRestartVector> {};

TBytes StoredInput(const char* name) { return ReadFile(kRestartDir + name + ".in"); }

// Whether plain holds the generated parts (zero bytes in generated stand for the document).
bool HoldsGeneratedParts(const TBytes& plain, const TBytes& generated) {
  if (plain.size() != generated.size()) return false;
  for (std::size_t i = 0; i < plain.size(); i++)
    if (generated[i] != 0 && plain[i] != generated[i]) return false;
  return true;
}

TEST_P(RestartStream, DecodesToItsInputAndIsReproduced) {
  const TRestartVector& v = GetParam();
  const TBytes packed = ReadFile(kRestartDir + v.Name + (v.Level == clDefault ? ".o5" : ".o16"));
  ASSERT_FALSE(packed.empty());
  TBytes input = v.Input();
  if (v.InputSha256) {
    const TBytes plain = DecompressOrEmpty(packed, v.Level, v.InputSize);
    ASSERT_EQ(plain.size(), v.InputSize);
    EXPECT_TRUE(HoldsGeneratedParts(plain, input));
    ASSERT_EQ(Sha256Hex(plain), v.InputSha256);
    input = plain;
  } else {
    const TBytes plain = DecompressOrEmpty(packed, v.Level, input.size());
    EXPECT_TRUE(plain == input) << FirstDifference(plain, input);
  }
  const TBytes again = CompressOrEmpty(input, v.Level);
  EXPECT_TRUE(again == packed) << FirstDifference(again, packed);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, RestartStream,
    testing::Values(
        // A 128-symbol alphabet: a list of 42 symbols cannot grow.
        TRestartVector{"x7f", clDefault, [] { return StoredInput("x7f"); }},
        // The same, cut so that the last byte runs out: the end marker is coded afresh.
        TRestartVector{"x7fend", clDefault, [] { return StoredInput("x7fend"); }},
        // Three slices, the first two running out.
        TRestartVector{"x7f2m", clDefault, [] { return XorShiftPart(12345, 2000000, 0x7F); }},
        // A repeated random block: twice in one slice while contexts are built.
        TRestartVector{"rep300k", clMax, [] { return XorShiftPart(1, 1638400, 0xFF, 300000); }},
        // A context's first list.
        TRestartVector{"units", clMax, [] { return XorShiftPart(1, 1638400, 0x3F, 800000, 100, 7); }},
        // The provisional successor context, when memory is all but gone.
        TRestartVector{"succ", clMax, [] { return XorShiftPart(3, 1638400, 0x7F, 550000, 100, 7); }},
        // Two symbols with a random byte after each, then text: a list of 232 symbols; the
        // byte after the restart is a 0, which starts the fresh model's chain of zeros.
        TRestartVector{"noisetext", clDefault,
                       [] { return Concat({XorShiftPart(9, 719200, 0x01, 0, 2, 33), TBytes(100000, 0)}); },
                       "5a15b29031719d577b190bdf83399b74360c6a53d8736554f6e8358b40330a9a", 819200},
        // Text between small-alphabet data: a list of 112 symbols, then contexts being built.
        TRestartVector{"textmix2m", clMax,
                       [] {
                         return Concat({XorShiftPart(3, 700000, 0x3F, 350000, 100, 7), TBytes(300000, 0),
                                        XorShiftPart(3, 1000000, 0x3F, 350000, 100, 7)});
                       },
                       "f0ad9cd4cff238708c4ab198b168e3b31f676f885f11b27f9e9ae69fc5296a73", 2000000}),
    [](const testing::TestParamInfo<TRestartVector>& info) { return std::string(info.param.Name); });

}  // namespace
