#include "storage/compression/PpmdExclusionScan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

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
  const __m256i offsets = _mm256_setr_epi32(0, 6, 12, 18, 24, 30, 36, 42);
  const __m256i low = _mm256_set1_epi32(0xFF);
  // Symbol, frequency and the successor's first half of each record, one lane each.
  __m256i words = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(rec), offsets,
                                              live, 1);
  TLanes l;
  l.Symbol = _mm256_and_si256(words, low);
  __m256i freq = _mm256_and_si256(_mm256_srli_epi32(words, 8), low);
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
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 18));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rec + 32));
  const __m128i takeA = _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1);
  const __m128i takeB3 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1);
  const __m128i takeB45 = _mm_setr_epi8(6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i takeC = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1, 10, 11, -1, -1);
  const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(a, takeA), _mm_shuffle_epi8(b, takeB3));
  const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(b, takeB45), _mm_shuffle_epi8(c, takeC));
  const __m256i words = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
  const __m256i low = _mm256_set1_epi32(0xFF);
  TLanes l;
  l.Symbol = _mm256_and_si256(words, low);
  __m256i freq = _mm256_srli_epi32(words, 8);
  __m256i mark = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(charMask), l.Symbol, 1), low);
  l.Freq = _mm256_andnot_si256(_mm256_cmpeq_epi32(mark, generation), freq);
  return l;
}

PPMD_WIDE inline unsigned Sum8(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<unsigned>(_mm_cvtsi128_si32(s));
}

PPMD_WIDE inline __m256i LiveLanes(unsigned left) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)), lane);
}

}  // namespace

#define PPMD_WIDEST __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

// Where the processor has byte permutes over 64-byte registers, 32 records at a time: the
// exclusion marks of their symbols are looked up in the whole 256-byte mark table held in
// four registers (two permutes and a blend), with no gather, and the totals of the four steps
// of eight records come from one sum of absolute differences.
//
// A run of 32 records is rearranged so that for step g (records 8g..8g+7) bytes 16g..16g+7
// hold their frequencies, cleared where the symbol is excluded, and bytes 16g+8..16g+15 their
// symbols. Records 0..21 lie in the first 128 bytes of the run's 192, records 22..31 in the
// last 64.
struct TWidestPass {
  static constexpr __mmask64 kFreqLanes = 0x00FF00FF00FF00FFull, kSymbolLanes = kFreqLanes << 8;
  __m512i TakeLow, TakeHigh, Mark0, Mark1, Mark2, Mark3, Generation;
  __mmask64 FromHigh;

  PPMD_WIDEST TWidestPass(const std::uint8_t* charMask, std::uint8_t generation) {
    struct TPicks {
      std::uint8_t Low[64], High[64];
      std::uint64_t FromHigh;
    };
    static constexpr TPicks kPicks = [] {
      TPicks p{};
      for (unsigned r = 0; r < 32; r++) {
        const unsigned out = 16 * (r / 8) + r % 8;
        if (r <= 21) {
          p.Low[out] = static_cast<std::uint8_t>(6 * r + 1);
          p.Low[out + 8] = static_cast<std::uint8_t>(6 * r);
        } else {
          p.High[out] = static_cast<std::uint8_t>(6 * r + 1 - 128);
          p.High[out + 8] = static_cast<std::uint8_t>(6 * r - 128);
          p.FromHigh |= 1ull << out | 1ull << (out + 8);
        }
      }
      return p;
    }();
    TakeLow = _mm512_loadu_si512(kPicks.Low);
    TakeHigh = _mm512_loadu_si512(kPicks.High);
    FromHigh = kPicks.FromHigh;
    Mark0 = _mm512_loadu_si512(charMask);
    Mark1 = _mm512_loadu_si512(charMask + 64);
    Mark2 = _mm512_loadu_si512(charMask + 128);
    Mark3 = _mm512_loadu_si512(charMask + 192);
    Generation = _mm512_set1_epi8(static_cast<char>(generation));
  }

  // Symbols and unexcluded frequencies of the 32 records at rec (laid out as above).
  PPMD_WIDEST __m512i Load(const std::uint8_t* rec) const {
    const __m512i a = _mm512_loadu_si512(rec), b = _mm512_loadu_si512(rec + 64), c = _mm512_loadu_si512(rec + 128);
    const __m512i v = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(a, TakeLow, b), FromHigh, TakeHigh, c);
    // The mark of each symbol byte: its low seven bits pick from one half of the table, its
    // top bit picks the half.
    const __m512i marks = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), _mm512_permutex2var_epi8(Mark0, v, Mark1),
                                                 _mm512_permutex2var_epi8(Mark2, v, Mark3));
    const __mmask64 excluded = _mm512_mask_cmpeq_epi8_mask(kSymbolLanes, marks, Generation);
    const __mmask64 kept = _kandn_mask64(_kshiftri_mask64(excluded, 8), kFreqLanes);
    return _mm512_mask_mov_epi8(v, kFreqLanes, _mm512_maskz_mov_epi8(kept, v));
  }

  // Totals of the four steps, in quadwords 0, 2, 4 and 6 (the others 0), of the frequency
  // bytes in `lanes`.
  PPMD_WIDEST static __m512i StepSums(__m512i v, __mmask64 lanes) {
    return _mm512_sad_epu8(_mm512_maskz_mov_epi8(lanes, v), _mm512_setzero_si512());
  }

  // The zeroing forms of the extracts (and of the narrowing below): the plain ones start from
  // an undefined register, which the compiler's headers make it warn about.
  PPMD_WIDEST static unsigned Total(__m512i quads) {
    const __m256i half = _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xF, quads, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, quads, 1));
    const __m128i quarter = _mm_add_epi64(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_add_epi64(quarter, _mm_unpackhi_epi64(quarter, quarter))));
  }
};

// The first n & ~31 records: their total, and the step totals in stepSums.
PPMD_WIDEST unsigned SumStepsBy32(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                  std::uint8_t generation, std::uint16_t* stepSums) {
  const TWidestPass pass(charMask, generation);
  __m512i acc = _mm512_setzero_si512();
  for (unsigned i = 0; i + 32 <= n; i += 32) {
    const __m512i sums = TWidestPass::StepSums(pass.Load(stats + 6 * i), TWidestPass::kFreqLanes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(stepSums + i / 8),
                     _mm512_maskz_cvtepi64_epi16(0xFF, _mm512_maskz_compress_epi64(0x55, sums)));
    acc = _mm512_add_epi64(acc, sums);
  }
  return TWidestPass::Total(acc);
}

// The encoder's pass over the first n & ~31 records: their total, and where `symbol` stands
// among them (r.Found, r.Before) if it does.
PPMD_WIDEST unsigned ScanBy32(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                              std::uint8_t generation, int symbol, TPpmdScanResult& r) {
  const TWidestPass pass(charMask, generation);
  const __m512i want = _mm512_set1_epi8(static_cast<char>(symbol));
  const __mmask64 wantLanes = symbol >= 0 ? TWidestPass::kSymbolLanes : 0;  // none for the end marker
  __m512i acc = _mm512_setzero_si512();
  for (unsigned i = 0; i + 32 <= n; i += 32) {
    const __m512i v = pass.Load(stats + 6 * i);
    const __mmask64 hit = _mm512_mask_cmpeq_epi8_mask(wantLanes, v, want);
    if (__builtin_expect(hit != 0, 0)) {
      // The symbol's byte is 8 lanes past its frequency's; the records before it in the run
      // have their frequencies in the frequency lanes below that.
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(hit)) - 8;
      r.Found = static_cast<int>(i + at / 16 * 8 + at % 16);
      r.Before = TWidestPass::Total(acc) +
                 TWidestPass::Total(TWidestPass::StepSums(v, TWidestPass::kFreqLanes & ((1ull << at) - 1)));
    }
    acc = _mm512_add_epi64(acc, TWidestPass::StepSums(v, TWidestPass::kFreqLanes));
  }
  return TWidestPass::Total(acc);
}

bool HaveWidest() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

}  // namespace

PPMD_WIDE TPpmdScanResult PpmdScanWide(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                       std::uint8_t generation, int symbol, bool allowWidest) {
  const __m256i gen = _mm256_set1_epi32(generation);
  const __m256i sym = _mm256_set1_epi32(symbol);
  const __m256i all = _mm256_set1_epi32(-1);
  __m256i acc = _mm256_setzero_si256();
  TPpmdScanResult r;
  unsigned i = 0;
  static const bool widest = HaveWidest();
  if (widest && allowWidest) {
    acc = _mm256_setr_epi32(static_cast<int>(ScanBy32(stats, n, charMask, generation, symbol, r)), 0, 0, 0, 0, 0, 0, 0);
    i = n & ~31u;
  }
  for (; i < n; i += 8) {
    __m256i live = n - i >= 8 ? all : LiveLanes(n - i);
    TLanes l = n - i >= 8 ? Load8Full(stats + 6 * i, charMask, gen) : Load8(stats + 6 * i, live, charMask, gen);
    unsigned hit = static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(l.Symbol, sym), live))));
    if (__builtin_expect(hit != 0, 0)) {
      // A context holds each symbol once: this is the only hit.
      unsigned at = static_cast<unsigned>(__builtin_ctz(hit));
      r.Found = static_cast<int>(i + at);
      r.Before = Sum8(acc) + Sum8(_mm256_and_si256(l.Freq, LiveLanes(at)));
    }
    acc = _mm256_add_epi32(acc, l.Freq);
  }
  r.Total = Sum8(acc);
  return r;
}

PPMD_WIDE unsigned PpmdSumWideSteps(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                    std::uint8_t generation, std::uint16_t* stepSums, bool allowWidest) {
  const __m256i gen = _mm256_set1_epi32(generation);
  // Four steps at a time, their totals summed across the lanes together (three pairwise adds
  // and one of the halves) instead of one reduction per step.
  __m128i acc = _mm_setzero_si128();
  unsigned i = 0;
  static const bool widest = HaveWidest();
  if (widest && allowWidest) {
    acc = _mm_cvtsi32_si128(static_cast<int>(SumStepsBy32(stats, n, charMask, generation, stepSums)));
    i = n & ~31u;
  }
  for (; i + 32 <= n; i += 32) {
    const std::uint8_t* rec = stats + 6 * i;
    const __m256i a = Load8Full(rec, charMask, gen).Freq, b = Load8Full(rec + 48, charMask, gen).Freq;
    const __m256i c = Load8Full(rec + 96, charMask, gen).Freq, d = Load8Full(rec + 144, charMask, gen).Freq;
    const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
    const __m128i steps = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(stepSums + i / 8), _mm_packus_epi32(steps, steps));
    acc = _mm_add_epi32(acc, steps);
  }
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  unsigned total = static_cast<unsigned>(_mm_cvtsi128_si32(acc));
  for (; i < n; i += 8) {
    unsigned step = Sum8(n - i >= 8 ? Load8Full(stats + 6 * i, charMask, gen).Freq
                                    : Load8(stats + 6 * i, LiveLanes(n - i), charMask, gen).Freq);
    stepSums[i / 8] = static_cast<std::uint16_t>(step);
    total += step;
  }
  return total;
}

bool PpmdHaveWide() { return __builtin_cpu_supports("avx2"); }

#else

TPpmdScanResult PpmdScanWide(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                             std::uint8_t generation, int symbol, bool) {
  return PpmdScanNarrow(stats, n, charMask, generation, symbol);
}
unsigned PpmdSumWideSteps(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask, std::uint8_t generation,
                          std::uint16_t* stepSums, bool) {
  unsigned total = 0;
  for (unsigned i = 0; i < n; i += 8) {
    unsigned step = PpmdSumNarrow(stats + 6 * i, n - i < 8 ? n - i : 8, charMask, generation);
    stepSums[i / 8] = static_cast<std::uint16_t>(step);
    total += step;
  }
  return total;
}
bool PpmdHaveWide() { return false; }

#endif
