#include "storage/compression/PpmdModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

#include "storage/compression/Compression.h"
#include "TestData.h"

namespace {

TBytes Encode(TPpmdModel& model, const TBytes& input) {
  TBytes out(input.size() + input.size() / 10 + 64);
  TPpmdRangeEncoder rc(out.data(), out.size());
  for (std::uint8_t b : input) model.EncodeSymbol(rc, b);
  model.EncodeSymbol(rc, -1);
  rc.Flush();
  out.resize(rc.Written());
  return out;
}

TBytes Decode(TPpmdModel& model, const TBytes& coded, std::size_t limit, std::size_t* consumed = nullptr) {
  TBytes out;
  TPpmdRangeDecoder rc(coded.data(), coded.size());
  for (int c; (c = model.DecodeSymbol(rc)) >= 0 && out.size() <= limit;) out.push_back(static_cast<std::uint8_t>(c));
  if (consumed) *consumed = rc.Consumed();
  return out;
}

// A model too small for its input starts afresh when memory runs out, at the same symbol in
// the encoder and the decoder.
TEST(PpmdModel, RunsOutOfMemoryAndRestartsInStep) {
  struct TCase {
    unsigned Order;
    std::uint32_t Memory;
  };
  const TCase cases[] = {{5, 1u << 20}, {16, 1u << 20}, {3, 1u << 20}};
  const TBytes input = XorShiftBytes(12345, 300000, 0x1F);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Order);
    TPpmdModel encoder, decoder;
    ASSERT_TRUE(encoder.Start(c.Order, c.Memory));
    ASSERT_TRUE(decoder.Start(c.Order, c.Memory));
    const TBytes coded = Encode(encoder, input);
    EXPECT_GT(encoder.MemoryRestarts(), 0u);
    std::size_t consumed = 0;
    EXPECT_TRUE(Decode(decoder, coded, input.size(), &consumed) == input);
    EXPECT_EQ(decoder.MemoryRestarts(), encoder.MemoryRestarts());
    // The decoder stops at the end marker having read exactly the coded bytes.
    EXPECT_EQ(consumed, coded.size());
  }
}

TEST(PpmdModel, StartRefusesOrdersOutsideTwoToSixtyFour) {
  TPpmdModel model;
  EXPECT_FALSE(model.Start(1, 1u << 20));
  EXPECT_FALSE(model.Start(65, 1u << 20));
  EXPECT_TRUE(model.Start(64, 1u << 20));
}

// The least memory a parameter word names is 1 MB; the model refuses less.
TEST(PpmdModel, StartRefusesLessThanOneMegabyte) {
  TPpmdModel model;
  EXPECT_FALSE(model.Start(5, (1u << 20) - 1));
  EXPECT_TRUE(model.Start(5, 1u << 20));
}

TEST(PpmdModel, EncoderStopsAtTheEndOfItsBlock) {
  TPpmdModel model;
  ASSERT_TRUE(model.Start(5, 1u << 20));
  const TBytes input = XorShiftBytes(1, 1000);
  TBytes out(100);
  TPpmdRangeEncoder rc(out.data(), out.size());
  EXPECT_THROW(
      {
        for (std::uint8_t b : input) model.EncodeSymbol(rc, b);
      },
      EPpmdOutputFull);
  EXPECT_EQ(rc.Written(), out.size());
}

// The block loops code what the symbol-by-symbol calls code; the decoder's block stops when
// a byte finds no room, so a block one byte too small is told apart from a whole one.
TEST(PpmdModel, BlockLoopsMatchSymbolCallsAndStopWhenFull) {
  const TBytes input = WordText(20000);
  TPpmdModel bySymbol, byBlock;
  ASSERT_TRUE(bySymbol.Start(5, 1u << 20));
  ASSERT_TRUE(byBlock.Start(5, 1u << 20));
  const TBytes expected = Encode(bySymbol, input);
  TBytes coded(expected.size() + 64);
  TPpmdRangeEncoder rc(coded.data(), coded.size());
  byBlock.EncodeBlock(rc, input.data(), input.size());
  rc.Flush();
  coded.resize(rc.Written());
  ASSERT_TRUE(coded == expected);

  struct TCase {
    std::size_t Capacity;
    bool Ended;
    std::size_t Produced;
  };
  const TCase cases[] = {{input.size(), true, input.size()},
                         {input.size() + 1, true, input.size()},
                         {input.size() - 1, false, input.size() - 1},
                         {0, false, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Capacity);
    TPpmdModel decoder;
    ASSERT_TRUE(decoder.Start(5, 1u << 20));
    TPpmdRangeDecoder in(coded.data(), coded.size());
    TBytes out(input.size() + 1);
    bool ended = !c.Ended;
    EXPECT_EQ(decoder.DecodeBlock(in, out.data(), c.Capacity, ended), c.Produced);
    EXPECT_EQ(ended, c.Ended);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.Produced), input.begin()));
  }
}

// The block loop decodes on a decoder of its own and hands the state back when it stops: the
// caller's decoder goes on from there with the symbol calls (the block's last symbol, which
// found no room, is decoded and dropped) and ends where a decode symbol by symbol ends.
TEST(PpmdModel, BlockHandsTheDecoderBackWhereItStopped) {
  const TBytes input = WordText(20000);
  TPpmdModel encoder;
  ASSERT_TRUE(encoder.Start(5, 1u << 20));
  const TBytes coded = Encode(encoder, input);
  std::size_t consumedBySymbol = 0;
  {
    TPpmdModel model;
    ASSERT_TRUE(model.Start(5, 1u << 20));
    ASSERT_TRUE(Decode(model, coded, input.size(), &consumedBySymbol) == input);
  }
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{777}, input.size() - 2}) {
    SCOPED_TRACE(capacity);
    TPpmdModel model;
    ASSERT_TRUE(model.Start(5, 1u << 20));
    TPpmdRangeDecoder rc(coded.data(), coded.size());
    TBytes out(capacity);
    bool ended = true;
    ASSERT_EQ(model.DecodeBlock(rc, out.data(), capacity, ended), capacity);
    EXPECT_FALSE(ended);
    for (int c; (c = model.DecodeSymbol(rc)) >= 0 && out.size() <= input.size();)
      out.push_back(static_cast<std::uint8_t>(c));
    ASSERT_EQ(out.size() + 1, input.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(capacity), input.begin()));
    EXPECT_TRUE(std::equal(out.begin() + static_cast<std::ptrdiff_t>(capacity), out.end(),
                           input.begin() + static_cast<std::ptrdiff_t>(capacity) + 1));
    EXPECT_EQ(rc.Consumed(), consumedBySymbol);
  }
}

// Each call has its own model: calls on several threads give the same bytes as one by one.
TEST(PpmdModel, ModelIsPerCall) {
  const TBytes input = WordText(150000);
  auto compress = [&](TCompressionLevel level) { return Compress(input, level).Data; };
  const TBytes expected = compress(clDefault);
  ASSERT_FALSE(expected.empty());
  TBytes results[4];
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &compress] { r = compress(clDefault); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r == expected);
}

}  // namespace

// Inputs on which the model runs out of memory at the strong levels: small alphabets with
// random bytes strewn in, and text after random data. Each must run out at least once in its
// first slice, and every one must come back whole, at both levels.
TEST(PpmdModel, InputsThatRunOutOfMemoryRoundTripAtBothLevels) {
  struct TCase {
    TCompressionLevel Level;
    TBytes Input;
  };
  std::vector<TCase> cases;
  cases.push_back({clDefault, XorShiftPart(99, 819200, 0x7F)});
  cases.push_back({clDefault, XorShiftPart(1, 819200, 0x7F, 0, 60, 2)});
  const std::uint32_t seeds[] = {777, 99, 31337};
  const std::uint8_t masks[] = {0x3F, 0x7F, 0x0F};
  for (int i = 0; i < 3; i++)
    cases.push_back({clMax, XorShiftPart(seeds[i], 1638400, masks[i], 400000 + 100000 * i, 100, seeds[i] + 2)});
  // Small alphabets with random bytes strewn in (two symbols and a random byte after each;
  // 64 symbols repeated, every hundredth byte random), then text.
  for (TCompressionLevel level : {clDefault, clMax}) {
    const std::size_t slice = PpmdLevelParams(level).ChunkSize;
    TBytes input = level == clDefault ? XorShiftPart(9, slice - slice / 8, 0x01, 0, 2, 33)
                                      : XorShiftPart(3, slice - slice / 8, 0x3F, 350000, 100, 8);
    const TBytes text = WordText(slice / 8 + 1000, 11);
    input.insert(input.end(), text.begin(), text.end());
    cases.push_back({level, input});
  }
  for (std::size_t i = 0; i < cases.size(); i++) {
    const TCase& c = cases[i];
    SCOPED_TRACE(std::to_string(i) + (c.Level == clDefault ? " at clDefault" : " at clMax"));
    const TPpmdLevelParams params = PpmdLevelParams(c.Level);
    TPpmdModel model;
    ASSERT_TRUE(model.Start(params.Order, params.MemoryMB << 20));
    const TBytes first(c.Input.begin(), c.Input.begin() + std::min<std::size_t>(c.Input.size(), params.ChunkSize));
    Encode(model, first);
    EXPECT_GT(model.MemoryRestarts(), 0u);
    const TResult packed = Compress(c.Input, c.Level);
    ASSERT_TRUE(packed.Ok);
    const TResult plain = Decompress(packed.Data, c.Level, static_cast<int>(c.Input.size()));
    ASSERT_TRUE(plain.Ok);
    EXPECT_TRUE(plain.Data == c.Input);
  }
}

// The copy of the input the model keeps beside the format's memory never runs out before that
// memory does: small models fed inputs that fill them in different ways (random bytes, small
// alphabets, text, a mix) restart many times, never fail, and stay in step.
TEST(PpmdModel, TextNeverRunsOutBeforeTheMemory) {
  TBytes mixed = XorShiftBytes(8, 100000);
  for (const TBytes& part : {XorShiftPart(4, 100000, 0x0F, 0, 7, 5), WordText(100000, 3), XorShiftPart(6, 100000, 0x03)})
    mixed.insert(mixed.end(), part.begin(), part.end());
  const TBytes inputs[] = {XorShiftBytes(2, 400000), XorShiftPart(3, 400000, 0x3F, 0, 10, 4), WordText(400000, 5), mixed};
  for (unsigned order : {2u, 5u, 16u, 64u}) {
    for (std::size_t i = 0; i < std::size(inputs); i++) {
      SCOPED_TRACE(std::to_string(order) + " " + std::to_string(i));
      TPpmdModel encoder, decoder;
      ASSERT_TRUE(encoder.Start(order, 1u << 20));
      ASSERT_TRUE(decoder.Start(order, 1u << 20));
      TBytes coded;
      ASSERT_NO_THROW(coded = Encode(encoder, inputs[i]));
      TBytes plain;
      ASSERT_NO_THROW(plain = Decode(decoder, coded, inputs[i].size()));
      EXPECT_TRUE(plain == inputs[i]);
      EXPECT_EQ(decoder.MemoryRestarts(), encoder.MemoryRestarts());
    }
  }
}
