#pragma once
// Finding a symbol's record in a context known to hold it. Records are 6 bytes apart, the
// symbol in byte 0. A loop over the records ends after a number of steps that follows the
// data, and its last branch is mispredicted more often than not; eight records compared at
// once end in the first step for most searches, since records are kept roughly by falling
// frequency and the symbols searched for are the common ones.
//
// The wide search reads up to 48 bytes from the first record of each step, past the context's
// last record: the model's area keeps that many spare bytes after its end.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr unsigned kPpmdFindSlack = 48;

// Returns the record's byte offset from `stats` (six times its index): the wide search finds
// the symbol's byte, which is where the record starts, so no index is worked out on the way.
inline unsigned PpmdFindRecordOffset(const std::uint8_t* stats, std::uint8_t symbol) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(symbol));
  for (unsigned at = 0;; at += 48) {
    const std::uint8_t* p = stats + at;
    const std::uint64_t eq0 = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), want)));
    const std::uint64_t eq1 = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), want)));
    const std::uint64_t eq2 = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), want)));
    // Only the symbol bytes count: bits 0, 6, ..., 42. The lowest is the record, since the
    // bytes past the context's records come after it.
    const std::uint64_t hits = (eq0 | eq1 << 16 | eq2 << 32) & 0x041041041041ull;
    if (__builtin_expect(hits != 0, 1)) return at + static_cast<unsigned>(__builtin_ctzll(hits));
  }
#else
  unsigned at = 0;
  while (stats[at] != symbol) at += 6;
  return at;
#endif
}
