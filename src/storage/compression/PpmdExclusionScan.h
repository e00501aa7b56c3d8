#pragma once
// The pass over a context's symbol records after an escape: the total frequency of the
// symbols not excluded yet, and (for the encoder) where the coded symbol stands and the total
// of the symbols not excluded before it. Records are 6 bytes apart, symbol in byte 0 and
// frequency in byte 1. A symbol counts as excluded when charMask[symbol] == generation.
//
// The order-0 context has 256 records and is passed over on every escape into it, so this
// is a large share of the coder's time on new text: where the processor has AVX2 eight
// records are taken per step; elsewhere one at a time, without a branch on the mask (which
// symbols are excluded follows no pattern a branch predictor could learn).
#include <cstdint>

// charMask must be readable three bytes past its 256 entries (the wide pass reads a 32-bit
// word at each symbol).
constexpr unsigned kPpmdCharMaskPad = 3;

struct TPpmdScanResult {
  unsigned Total = 0;  // frequencies of the records not excluded
  unsigned Before = 0;  // the same, of the records before the one found
  int Found = -1;       // index of the record of `symbol`, or -1
};

inline unsigned PpmdUnmaskedFreq(const std::uint8_t* rec, const std::uint8_t* charMask, std::uint8_t generation) {
  unsigned freq = rec[1];
#if defined(__x86_64__)
  // A conditional move: left to itself the compiler either branches on the mark, whose
  // outcome no predictor learns, or masks in four instructions where this takes two.
  asm("cmpb %b[gen], %[mark]\n\tcmove %[zero], %[freq]"
      : [freq] "+r"(freq)
      : [gen] "q"(generation), [mark] "m"(charMask[rec[0]]), [zero] "r"(0u)
      : "cc");
  return freq;
#else
  return charMask[rec[0]] == generation ? 0u : freq;
#endif
}

// One record at a time (also the reference the wide passes are tested against).
inline TPpmdScanResult PpmdScanNarrow(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                  std::uint8_t generation, int symbol) {
  TPpmdScanResult r;
  for (unsigned i = 0; i < n; i++) {
    const std::uint8_t* rec = stats + 6 * i;
    if (rec[0] == symbol) {
      r.Found = static_cast<int>(i);
      r.Before = r.Total;
    }
    r.Total += PpmdUnmaskedFreq(rec, charMask, generation);
  }
  return r;
}

inline unsigned PpmdSumNarrow(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask, std::uint8_t generation) {
  unsigned total = 0;
  for (unsigned i = 0; i < n; i++) total += PpmdUnmaskedFreq(stats + 6 * i, charMask, generation);
  return total;
}

// The same, noting the running total after each record in cum[0..n-1] (a record that is
// excluded repeats the total before it), for a decoder that looks the count up afterwards.
// Four records per step, so that the loop's own work is shared and its exit depends on n / 4
// only: the last step may read up to three records past the context (the model's area keeps
// spare bytes after its end) and note totals for them, which are then overwritten. cum must
// hold n rounded up to a multiple of four entries; those past n hold the total, which the
// count never reaches, so a rank may take whole steps of four. n is at least 1.
constexpr unsigned kPpmdPrefixSlack = 3;
inline unsigned PpmdPrefixNarrow(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                 std::uint8_t generation, std::uint32_t* cum) {
  unsigned total = 0;
  for (unsigned i = 0; i < n; i += 4) {
    const std::uint8_t* rec = stats + 6 * i;
    cum[i] = total += PpmdUnmaskedFreq(rec, charMask, generation);
    cum[i + 1] = total += PpmdUnmaskedFreq(rec + 6, charMask, generation);
    cum[i + 2] = total += PpmdUnmaskedFreq(rec + 12, charMask, generation);
    cum[i + 3] = total += PpmdUnmaskedFreq(rec + 18, charMask, generation);
  }
  total = cum[n - 1];
  cum[n] = cum[n + 1] = cum[n + 2] = total;
  return total;
}

// Eight records per step; only to be called where PpmdHaveWide() holds. With AVX-512 VBMI
// (below) whole runs of 32 records at a time, unless `allowWidest` is false (so that tests
// reach the eight-record steps on such a processor too).
TPpmdScanResult PpmdScanWide(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                             std::uint8_t generation, int symbol, bool allowWidest = true);
// Also notes the total of each step of eight records (the last one partial) in stepSums.
// Where the processor also has byte permutes over 64-byte registers (AVX-512 VBMI), whole
// runs of 32 records look their marks up in the mark table held in registers, without the
// gather: about 20% on coding JPEG data either way, where most symbols pass through the
// order-0 context.
unsigned PpmdSumWideSteps(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                          std::uint8_t generation, std::uint16_t* stepSums, bool allowWidest = true);
bool PpmdHaveWide();

// Contexts this small are quicker one record at a time.
constexpr unsigned kPpmdWideFrom = 16;
// From this size on the decoder's pass also notes the totals of its steps, and its walk to the
// count passes over whole steps: that pays on data that is hard to predict, which spends most
// of its time in the order-0 context; in smaller contexts the totals cost more than they save.
constexpr unsigned kPpmdStepsFrom = 64;
// Below this size the decoder's pass notes the running totals, and the symbol is found by
// counting the totals the count has reached, without a branch per record: where a symbol
// stands after an escape follows no pattern, so the exit of a walk to it was mispredicted
// most of the time (2-3% of decoding text). The first context keeps its walk: there the
// prediction is right often enough that waiting for the count costs more. Up to the size
// where the wide pass notes its step totals the count is the quicker of the two (1% on
// text); in the largest contexts, frequent on data that is hard to predict, the steps are.
constexpr unsigned kPpmdRankBelow = kPpmdStepsFrom;

// Pass for the encoder: `symbol` is -1 for the end marker (then nothing is found).
inline TPpmdScanResult PpmdScanExcluded(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                        std::uint8_t generation, int symbol) {
  static const bool wide = PpmdHaveWide();
  if (wide && n >= kPpmdWideFrom) return PpmdScanWide(stats, n, charMask, generation, symbol);
  return PpmdScanNarrow(stats, n, charMask, generation, symbol);
}

// Pass for the decoder in a context of kPpmdStepsFrom records or more (smaller ones take the
// running totals): the total and, with the wide pass, the totals of its steps of eight
// records (`steps` of them, in stepSums, which has room for 32), so that the walk to the
// count can pass over whole steps; steps is 0 otherwise.
inline unsigned PpmdSumExcluded(const std::uint8_t* stats, unsigned n, const std::uint8_t* charMask,
                                std::uint8_t generation, std::uint16_t* stepSums, unsigned& steps) {
  static const bool wide = PpmdHaveWide();
  if (wide) {
    steps = (n + 7) / 8;
    return PpmdSumWideSteps(stats, n, charMask, generation, stepSums);
  }
  steps = 0;
  return PpmdSumNarrow(stats, n, charMask, generation);
}
