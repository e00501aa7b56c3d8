/*
 * Provides AVX2 scans over arrays of 6-byte records, each holding a symbol byte and then a
 * frequency byte. A record counts as excluded when charMask[symbol] equals the current generation,
 * and an excluded record adds no frequency. PpmdScanWide finds a symbol and returns the frequency
 * sum before it along with the total. PpmdSumWide returns the total alone, and PpmdSumWideSteps
 * also stores the sum of each step of eight records. Off x86, the same functions forward to the
 * narrow versions.
 */
#include "storage/PpmdExclusionScan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// The target attribute lets these functions use AVX2 without the whole build requiring it. They
// may run only where PpmdHaveWide is true.
#define PPMD_WIDE __attribute__((target("avx2")))

namespace {

// Eight records from `rec` (only the lanes set in `live` are read, so this serves the last,
// partial step): symbol and frequency of each, the frequency cleared where the symbol is
// excluded.
struct TLanes {
  __m256i Symbol, Freq;
};

PPMD_WIDE inline TLanes Load8(const std::uint8_t* rec, __m256i live, const std::uint8_t* charMask,
                              __m256i generation) {
  // These are the byte offsets of eight consecutive 6-byte records; the gather scale of 1 treats
  // them as bytes.
  const __m256i offsets = _mm256_setr_epi32(0, 6, 12, 18, 24, 30, 36, 42);
  const __m256i low = _mm256_set1_epi32(0xFF);
  // Symbol, frequency and the successor's first half of each record, one lane each.
  __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(rec), offsets,
                                              live, 1);
  // Each gathered lane is four bytes from its record's start, so the gather touches bytes up to 45
  // of the step.
  TLanes l;
  l.Symbol = _mm256_and_si256(words, low);
  __m256i freq = _mm256_and_si256(_mm256_srli_epi32(words, 8), low);
  // This gather reads four bytes at charMask + symbol and keeps the low byte, so for symbol 255
  // the bytes up to charMask[258] are read.
  __m256i mark = _mm256_and_si256(
      _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(charMask), l.Symbol, live, 1),
      low);
  // Excluded lanes lose their frequency; dead lanes read 0 and keep it.
  l.Freq = _mm256_andnot_si256(_mm256_cmpeq_epi32(mark, generation), freq);
  return l;
}

// The same for a whole step of eight records, from three plain loads inside its 48 bytes.
PPMD_WIDE inline TLanes Load8Full(const std::uint8_t* rec, const std::uint8_t* charMask, __m256i generation) {
  // Symbol and frequency of records 0-2 (bytes 0, 6, 12 of the first load), 3-5 (0, 6, 12 of
  // the second, 18 bytes on) and 6-7 (4, 10 of the third, 32 bytes on), one 32-bit lane each.
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec));
  // All three loads end within the step's 48 bytes: the last spans bytes 32 to 47.
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 18));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 32));
  // A -1 index makes the shuffle write a zero byte, so each lane gets the symbol in byte 0, the
  // frequency in byte 1, and zeros above.
  const __m128i takeA = _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
  const __m128i takeB3 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1);
  const __m128i takeB45 = _mm_setr_epi8(6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i takeC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1, 10, 11, -1, -1);
  // After the shuffles, lo holds records 0-3 and hi holds records 4-7, lane by lane.
  const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(a, takeA), _mm_shuffle_epi8(b, takeB3));
  const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(b, takeB45), _mm_shuffle_epi8(c, takeC));
  const __m256i words = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  const __m256i low = _mm256_set1_epi32(0xFF);
  TLanes l;
  l.Symbol = _mm256_and_si256(words, low);
  // The upper bytes are already zero, so the shift alone leaves the frequency without a mask.
  __m256i freq = _mm256_srli_epi32(words, 8);
  // Every lane is live in a full step, so the gather needs no mask.
  __m256i mark = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(charMask), l.Symbol, 1), low);
  l.Freq = _mm256_andnot_si256(_mm256_cmpeq_epi32(mark, generation), freq);
  return l;
}

PPMD_WIDE inline unsigned Sum8(__m256i v) {
  // The sum is reduced in three steps: the two halves are added, then lanes two apart, then
  // adjacent lanes. Lane 0 ends with the sum of all eight.
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<unsigned>(_mm_cvtsi128_si32(s));
}

PPMD_WIDE inline __m256i LiveLanes(unsigned left) {
  // For example, left 3 sets lanes 0-2 to all ones; left 8 or more sets every lane.
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)), lane);
}

}  // namespace

PPMD_WIDE TPpmdScanResult PpmdScanWide(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                       std::uint8_t generation, int symbol) {
  const __m256i gen = _mm256_set1_epi32(generation);
  const __m256i sym = _mm256_set1_epi32(symbol);
  const __m256i all = _mm256_set1_epi32(-1);
  __m256i acc = _mm256_setzero_si256();
  TPpmdScanResult r;
  for (unsigned i = 0; i < n; i += 8) {
    // Only the final partial step uses the masked gather, so no record at or past n is read.
    __m256i live = n - i >= 8 ? all : LiveLanes(n - i);
    TLanes l = n - i >= 8 ? Load8Full(stats + 6 * i, charMask, gen) : Load8(stats + 6 * i, live, charMask, gen);
    // Matching tests the symbol and not the frequency, so an excluded record can still be found.
    // Dead lanes are masked out.
    unsigned hit = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(l.Symbol, sym), live))));
    if (__builtin_expect(hit != 0, 0)) {
      // A context holds each symbol once: this is the only hit.
      unsigned at = static_cast<unsigned>(__builtin_ctz(hit));
      r.Found = static_cast<int>(i + at);
      // Before is the sum of all earlier steps plus this step's lanes below the hit. For example,
      // at 2 adds lanes 0 and 1.
      r.Before = Sum8(acc) + Sum8(_mm256_and_si256(l.Freq, LiveLanes(at)));
    }
    // The step holding the hit is added too, so Total covers all n records. If nothing matches, r
    // keeps its initial Found and Before.
    acc = _mm256_add_epi32(acc, l.Freq);
  }
  r.Total = Sum8(acc);
  return r;
}

PPMD_WIDE unsigned PpmdSumWide(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                               std::uint8_t generation) {
  const __m256i gen = _mm256_set1_epi32(generation);
  __m256i acc = _mm256_setzero_si256();
  for (unsigned i = 0; i < n; i += 8) {
    acc = _mm256_add_epi32(acc, n - i >= 8 ? Load8Full(stats + 6 * i, charMask, gen).Freq
                                           : Load8(stats + 6 * i, LiveLanes(n - i), charMask, gen).Freq);
  }
  return Sum8(acc);
}

PPMD_WIDE unsigned PpmdSumWideSteps(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                    std::uint8_t generation, std::uint16_t* stepSums) {
  const __m256i gen = _mm256_set1_epi32(generation);
  // Four steps at a time, their totals summed across the lanes together (three pairwise adds
  // and one of the halves) instead of one reduction per step.
  __m128i acc = _mm_setzero_si128();
  unsigned i = 0;
  // Each round takes 32 records, which is four steps or 192 bytes; the remaining steps are handled
  // by the loop below.
  for (; i + 32 <= n; i += 32) {
    const std::uint8_t* rec = stats + 6 * i;
    const __m256i a = Load8Full(rec, charMask, gen).Freq, b = Load8Full(rec + 48, charMask, gen).Freq;
    const __m256i c = Load8Full(rec + 96, charMask, gen).Freq, d = Load8Full(rec + 144, charMask, gen).Freq;
    // The nested horizontal adds, followed by adding the two halves, leave lane j with the total
    // of step j of a, b, c and d. Lane 0 holds a0 through a7.
    const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
    const __m128i steps = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    // Saturating packing to 16 bits keeps each step total, which is at most 8 × 255 = 2040. Four
    // entries are written from stepSums[i / 8].
    _mm_storel_epi64(reinterpret_cast<__m128i*>(stepSums + i / 8), _mm_packus_epi32(steps, steps));
    acc = _mm_add_epi32(acc, steps);
  }
  // These two shuffles reduce the four step lanes of acc to one total in lane 0.
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  unsigned total = static_cast<unsigned>(_mm_cvtsi128_si32(acc));
  // Fewer than four steps remain here and are handled one at a time; stepSums must hold one entry
  // for every started step, that is ⌈n / 8⌉.
  for (; i < n; i += 8) {
    unsigned step = Sum8(n - i >= 8 ? Load8Full(stats + 6 * i, charMask, gen).Freq
                                    : Load8(stats + 6 * i, LiveLanes(n - i), charMask, gen).Freq);
    stepSums[i / 8] = static_cast<std::uint16_t>(step);
    total += step;
  }
  return total;
}

// The CPU is asked at run time, so one binary serves machines with and without AVX2.
bool PpmdHaveWide() { return __builtin_cpu_supports("avx2"); }

#else

TPpmdScanResult PpmdScanWide(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                             std::uint8_t generation, int symbol) {
  return PpmdScanNarrow(stats, n, charMask, generation, symbol);
}
unsigned PpmdSumWide(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask, std::uint8_t generation) {
  return PpmdSumNarrow(stats, n, charMask, generation);
}
unsigned PpmdSumWideSteps(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask, std::uint8_t generation,
                          std::uint16_t* stepSums) {
  unsigned total = 0;
  for (unsigned i = 0; i < n; i += 8) {
    // Each step passes at most eight records, so stepSums has the same layout as the wide
    // version's.
    unsigned step = PpmdSumNarrow(stats + 6 * i, n - i < 8 ? n - i : 8, charMask, generation);
    stepSums[i / 8] = static_cast<std::uint16_t>(step);
    total += step;
  }
  return total;
}
bool PpmdHaveWide() { return false; }

#endif
