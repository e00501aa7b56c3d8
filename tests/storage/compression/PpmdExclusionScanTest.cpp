#include "storage/compression/PpmdExclusionScan.h"
#include "storage/compression/PpmdRangeCoder.h"
#include "storage/compression/PpmdRecordFind.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Bytes that end right where an unreadable page begins, so a pass that reads past the
// records (or past the mask's spare bytes) faults instead of reading a neighbour.
class TGuardedBytes {
public:
  explicit TGuardedBytes(std::size_t size) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    FBytes = (size + page - 1) / page * page + page;
    void* p = mmap(nullptr, FBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    FBase = static_cast<std::uint8_t*>(p);
    mprotect(FBase + FBytes - page, page, PROT_NONE);
    FData = FBase + FBytes - page - size;
  }
  ~TGuardedBytes() { munmap(FBase, FBytes); }
  TGuardedBytes(const TGuardedBytes&) = delete;
  TGuardedBytes& operator=(const TGuardedBytes&) = delete;
  std::uint8_t* Data() const { return FData; }

private:
  std::uint8_t* FBase;
  std::uint8_t* FData;
  std::size_t FBytes;
};

// The wide passes against the one-record-at-a-time pass, over context sizes around the
// eight-record steps and the order-0 context, with symbols excluded at random and the coded
// symbol first, in the last (partial) step, elsewhere, or absent.
TEST(PpmdExclusionScan, WidePassesAgreeWithTheNarrowOne) {
  if (!PpmdHaveWide()) GTEST_SKIP() << "no wide pass on this processor";
  std::mt19937 rng(7);
  TGuardedBytes mask(256 + kPpmdCharMaskPad);
  const std::uint8_t generation = 9;
  for (unsigned n : {16u, 17u, 23u, 24u, 25u, 31u, 63u, 64u, 100u, 255u, 256u}) {
    TGuardedBytes records(6 * n);
    std::uint8_t* stats = records.Data();
    std::vector<int> symbols(256);
    std::iota(symbols.begin(), symbols.end(), 0);
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (unsigned i = 0; i < n; i++) {
      stats[6 * i] = static_cast<std::uint8_t>(symbols[i]);
      stats[6 * i + 1] = static_cast<std::uint8_t>(1 + rng() % 255);
      std::uint32_t successor = static_cast<std::uint32_t>(rng());
      std::memcpy(stats + 6 * i + 2, &successor, 4);
    }
    const int absent = n < 256 ? symbols[n] : -1;
    for (unsigned excludedPercent : {0u, 30u, 90u}) {
      // Stale marks from older generations must count as not excluded.
      for (unsigned s = 0; s < 256 + kPpmdCharMaskPad; s++)
        mask.Data()[s] = rng() % 100 < excludedPercent ? generation : static_cast<std::uint8_t>(rng() % 9);
      for (int symbol : {symbols[0], symbols[n / 2], symbols[n - 1], absent, -1}) {
        SCOPED_TRACE(::testing::Message() << "n=" << n << " excluded=" << excludedPercent << "% symbol=" << symbol);
        if (symbol >= 0) mask.Data()[symbol] = 0;  // the coded symbol is never excluded
        const TPpmdScanResult narrow = PpmdScanNarrow(stats, n, mask.Data(), generation, symbol);
        // Both forms of the wide passes: runs of 32 records where the processor allows them,
        // and the eight-record steps that other processors take.
        for (bool allowWidest : {false, true}) {
          SCOPED_TRACE(allowWidest ? "widest" : "eight-record steps");
          const TPpmdScanResult wide = PpmdScanWide(stats, n, mask.Data(), generation, symbol, allowWidest);
          EXPECT_EQ(wide.Total, narrow.Total);
          EXPECT_EQ(wide.Found, narrow.Found);
          if (narrow.Found >= 0) {
            EXPECT_EQ(wide.Before, narrow.Before);
          }
          std::uint16_t stepSums[32];
          EXPECT_EQ(PpmdSumWideSteps(stats, n, mask.Data(), generation, stepSums, allowWidest), narrow.Total);
          for (unsigned g = 0; g < (n + 7) / 8; g++) {
            const unsigned k = n - 8 * g < 8 ? n - 8 * g : 8;
            EXPECT_EQ(stepSums[g], PpmdSumNarrow(stats + 48 * g, k, mask.Data(), generation)) << "step " << g;
          }
        }
      }
    }
  }
}

TEST(PpmdExclusionScan, NarrowPassCountsOnlyWhatIsNotExcluded) {
  // Records: symbol, frequency, successor (unused here).
  const std::uint8_t stats[] = {'a', 10, 0, 0, 0, 0, 'b', 20, 0, 0, 0, 0, 'c', 30, 0, 0, 0, 0};
  std::uint8_t mask[256 + kPpmdCharMaskPad] = {};
  mask[static_cast<std::uint8_t>('b')] = 4;
  const TPpmdScanResult r = PpmdScanNarrow(stats, 3, mask, 4, 'c');
  EXPECT_EQ(r.Total, 40u);
  EXPECT_EQ(r.Found, 2);
  EXPECT_EQ(r.Before, 10u);
  EXPECT_EQ(PpmdScanNarrow(stats, 3, mask, 4, 'z').Found, -1);
  EXPECT_EQ(PpmdSumNarrow(stats, 3, mask, 5), 60u);
}

// The decoder's running totals and the place of the count among them: for every count below
// the total, Rank must name the first record whose running total passes it (an unmasked one,
// since an excluded record repeats the total before it), as the division-based count says.
// Totals up to 2^16 with the range at its widest check that the products fit in 32 bits.
TEST(PpmdExclusionScan, RankFindsTheRecordWhoseIntervalHoldsTheCount) {
  std::mt19937 rng(5);
  struct TCase {
    unsigned N, MaxFreq, ExcludedPercent, Escape;
  };
  const TCase cases[] = {{1, 255, 0, 1},     {2, 3, 0, 1},
                         {5, 255, 50, 7},    {16, 124, 30, 40},
                         {31, 255, 90, 1},   {31, 255, 0, 65535 - 31 * 255},
                         {47, 124, 60, 300}, {63, 255, 0, 65535 - 63 * 255}};
  for (const TCase& c : cases) {
    // The pass reads whole steps of four records: the bytes past the context hold a
    // frequent symbol that is not excluded, which must not show in the totals.
    std::uint8_t stats[6 * (kPpmdRankBelow - 1 + kPpmdPrefixSlack)];
    std::memset(stats, 0xFF, sizeof stats);
    std::uint8_t mask[256 + kPpmdCharMaskPad] = {};
    const std::uint8_t generation = 3;
    for (unsigned i = 0; i < c.N; i++) {
      stats[6 * i] = static_cast<std::uint8_t>(i * 7);  // all different, none 0xFF
      stats[6 * i + 1] = static_cast<std::uint8_t>(c.MaxFreq == 255 && i % 2 ? 255 : 1 + rng() % c.MaxFreq);
      if (i > 0 && rng() % 100 < c.ExcludedPercent) mask[stats[6 * i]] = generation;
    }
    std::uint32_t cum[kPpmdRankBelow - 1 + kPpmdPrefixSlack];
    const unsigned total = PpmdPrefixNarrow(stats, c.N, mask, generation, cum);
    ASSERT_EQ(total, PpmdSumNarrow(stats, c.N, mask, generation));
    for (unsigned i = 0; i < c.N; i++) ASSERT_EQ(cum[i], PpmdSumNarrow(stats, i + 1, mask, generation)) << i;
    // A fresh decoder's code is its first four bytes and its range all ones: the codes just
    // below and at each record's upper end, then codes at random.
    const std::uint32_t unit = 0xFFFFFFFFu / (total + c.Escape);
    std::vector<std::uint32_t> codes;
    for (unsigned i = 0; i < c.N; i++) {
      codes.push_back(cum[i] * unit - 1);
      codes.push_back(cum[i] * unit);
    }
    for (int trial = 0; trial < 2000; trial++) codes.push_back(static_cast<std::uint32_t>(rng()));
    for (std::uint32_t code : codes) {
      SCOPED_TRACE(::testing::Message() << "n=" << c.N << " code=" << code);
      const std::uint8_t coded[4] = {static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
                                     static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
      TPpmdRangeDecoder rc(coded, sizeof coded);
      rc.SetTotal(total + c.Escape);
      const std::uint32_t count = rc.Count();
      ASSERT_EQ(rc.CountBelow(total), count < total);
      if (count >= total) continue;
      unsigned expected = 0;
      while (cum[expected] <= count) expected++;
      const unsigned rank = rc.Rank(cum, c.N);
      ASSERT_EQ(rank, expected);
      EXPECT_NE(PpmdUnmaskedFreq(stats + 6 * rank, mask, generation), 0u);
    }
  }
}

// The search compares eight records at once and reads past the context's last record: a
// symbol byte that stands there, or in a frequency or successor byte of a record before it,
// must not be taken for the record.
TEST(PpmdRecordFind, FindsTheRecordAndNothingAroundIt) {
  std::mt19937 rng(11);
  for (unsigned n : {1u, 2u, 7u, 8u, 9u, 16u, 17u, 40u, 256u}) {
    std::vector<std::uint8_t> stats(6 * n + kPpmdFindSlack);
    std::vector<int> symbols(256);
    std::iota(symbols.begin(), symbols.end(), 0);
    std::shuffle(symbols.begin(), symbols.end(), rng);
    for (unsigned at : {0u, n / 2, n - 1}) {
      SCOPED_TRACE(::testing::Message() << "n=" << n << " at=" << at);
      const std::uint8_t symbol = static_cast<std::uint8_t>(symbols[at]);
      // Every other byte, in the records and past them, repeats the symbol searched for.
      std::fill(stats.begin(), stats.end(), symbol);
      for (unsigned i = 0; i < n; i++) stats[6 * i] = static_cast<std::uint8_t>(symbols[i]);
      // The offset is the record's first byte, not a byte inside it.
      EXPECT_EQ(PpmdFindRecordOffset(stats.data(), symbol), 6 * at);
    }
  }
}

}  // namespace
