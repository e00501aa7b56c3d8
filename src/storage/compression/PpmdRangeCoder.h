#pragma once
// The carry-less range coder under the PPM model: 32-bit low and range; a byte leaves (or
// enters) whenever the top byte of low is settled, or the range has fallen below 2^15, in
// which case the range is cut back to the next 2^15 boundary of low. The encoder ends with
// the four bytes of low; a decoder reading past its input sees all-ones bytes.
#include <cstddef>
#include <cstdint>

#include "platform/runtime/Exception.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Output that would pass the end of the block given to the encoder.
class EPpmdOutputFull : public Exception {
public:
  EPpmdOutputFull() : Exception("PPM coder: output block full") {}
};

// Sees every coding step of an encoder (for tools that compare our model with another
// coder's stream step by step); a binary step reports a total of 2^shift.
class TPpmdStepObserver {
public:
  virtual ~TPpmdStepObserver() = default;
  virtual void OnStep(std::uint32_t start, std::uint32_t size, std::uint32_t total) = 0;
};

class TPpmdRangeEncoder {
public:
  TPpmdRangeEncoder(std::uint8_t* out, std::size_t capacity) : FOut(out), FCapacity(capacity) {}

  void SetObserver(TPpmdStepObserver* observer) { FObserver = observer; }

  void Encode(std::uint32_t start, std::uint32_t size, std::uint32_t total) {
    if (__builtin_expect(FObserver != nullptr, 0)) FObserver->OnStep(start, size, total);
    FRange /= total;
    if (FRange == 0) throw Exception("PPM coder: frequency total out of range");
    FLow += start * FRange;
    FRange *= size;
    Normalize();
  }
  void EncodeShift(std::uint32_t start, std::uint32_t size, unsigned shift) {
    if (__builtin_expect(FObserver != nullptr, 0)) FObserver->OnStep(start, size, 1u << shift);
    FRange >>= shift;
    FLow += start * FRange;
    FRange *= size;
    Normalize();
  }
  void Flush() {
    for (int i = 0; i < 4; i++) {
      Put(static_cast<std::uint8_t>(FLow >> 24));
      FLow <<= 8;
    }
  }
  std::size_t Written() const { return FPos; }

private:
  static constexpr std::uint32_t kTop = 1u << 24, kBot = 1u << 15;

  void Normalize() {
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= kTop) {
        if (FRange >= kBot) break;
        FRange = (0u - FLow) & (kBot - 1);
      }
      Put(static_cast<std::uint8_t>(FLow >> 24));
      FRange <<= 8;
      FLow <<= 8;
    }
  }
  void Put(std::uint8_t b) {
    if (FPos >= FCapacity) throw EPpmdOutputFull();
    FOut[FPos++] = b;
  }

  TPpmdStepObserver* FObserver = nullptr;
  std::uint8_t* FOut;
  std::size_t FCapacity;
  std::size_t FPos = 0;
  std::uint32_t FLow = 0, FRange = 0xFFFFFFFFu;
};

class TPpmdRangeDecoder {
public:
  TPpmdRangeDecoder(const std::uint8_t* in, std::size_t size) : FOwnInput{in, size, 0} {
    for (int i = 0; i < 4; i++) FCode = (FCode << 8) | NextByte();
  }
  // Not copied: a decoder reads its input through a pointer to it (see Borrow).
  TPpmdRangeDecoder(const TPpmdRangeDecoder&) = delete;
  TPpmdRangeDecoder& operator=(const TPpmdRangeDecoder&) = delete;

  // A decoder that goes on from this one's state and reads on from its input, for a hot
  // loop to keep low, code and range in registers (the input, needed only now and then, is
  // left where it is). Only one of the two decodes at a time: Return takes over the other's
  // state (either way round) before the other one goes on.
  TPpmdRangeDecoder Borrow() { return TPpmdRangeDecoder(FInput, FLow, FCode, FRange); }
  void Return(const TPpmdRangeDecoder& borrowed) {
    FLow = borrowed.FLow;
    FCode = borrowed.FCode;
    FRange = borrowed.FRange;
  }

  // The count of the next symbol in a total of `total`; total is at most 2^16, range at least 2^15.
  std::uint32_t GetCurrentCount(std::uint32_t total) {
    SetTotal(total);
    return Count();
  }

  // The same in parts, for a model that finds the symbol without the count: after SetTotal,
  // CountBelow(c) is Count() < c by a multiplication. The decoder waits for this answer
  // before it can go on, so the division it saves is time saved on every step.
  void SetTotal(std::uint32_t total) {
    FRange /= total;
    if (FRange == 0) throw Exception("PPM coder: corrupt data");
  }
  void SetShiftTotal(unsigned shift) { FRange >>= shift; }
  bool CountBelow(std::uint32_t cum) const { return FCode - FLow < std::uint64_t{cum} * FRange; }
  std::uint32_t Count() const { return (FCode - FLow) / FRange; }
  // How many of the running totals cum[0..n-1] (ascending, each below the total) the count
  // has reached: the index of the symbol whose interval holds it. No branch per entry, so
  // where the symbol stands costs no mispredicted loop exit while the division is awaited.
  // Four entries per step: cum must hold n rounded up to a multiple of four, the entries past
  // n at least the total reached so far (the count stays below them).
  unsigned Rank(const std::uint32_t* cum, unsigned n) const {
    const std::uint32_t offset = FCode - FLow;
#if defined(__SSE2__)
    // cum[i] x range/total stays below the range, so each product fits in 32 bits; they are
    // compared unsigned by flipping their top bits.
    const __m128i range = _mm_set1_epi32(static_cast<int>(FRange));
    const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i limit = _mm_set1_epi32(static_cast<int>(offset ^ 0x80000000u));
    __m128i above = _mm_setzero_si128();
    unsigned i = 0;
    for (; i < n; i += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cum + i));
      const __m128i even = _mm_mul_epu32(c, range);
      const __m128i odd = _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(c, 32), range), 32);
      const __m128i product = _mm_xor_si128(_mm_or_si128(even, odd), flip);
      above = _mm_sub_epi32(above, _mm_cmpgt_epi32(product, limit));
    }
    above = _mm_add_epi32(above, _mm_shuffle_epi32(above, _MM_SHUFFLE(1, 0, 3, 2)));
    above = _mm_add_epi32(above, _mm_shuffle_epi32(above, _MM_SHUFFLE(2, 3, 0, 1)));
    return i - static_cast<unsigned>(_mm_cvtsi128_si32(above));
#else
    unsigned rank = 0;
    for (unsigned i = 0; i < n; i++) rank += cum[i] * FRange <= offset;
    return rank;
#endif
  }
  void Decode(std::uint32_t start, std::uint32_t size) {
    FLow += start * FRange;
    FRange *= size;
    Normalize();
  }
  // Bytes taken from the input so far, those past its end included.
  std::size_t Consumed() const { return FInput->Pos; }

private:
  static constexpr std::uint32_t kTop = 1u << 24, kBot = 1u << 15;

  struct TInput {
    const std::uint8_t* In;
    std::size_t Size;
    std::size_t Pos;
  };

  TPpmdRangeDecoder(TInput* input, std::uint32_t low, std::uint32_t code, std::uint32_t range)
      : FInput(input), FLow(low), FCode(code), FRange(range) {}

  std::uint32_t NextByte() {
    TInput& in = *FInput;
    return in.Pos < in.Size ? in.In[in.Pos++] : (in.Pos++, 0xFFFFFFFFu);
  }
  void Normalize() {
    for (;;) {
      if ((FLow ^ (FLow + FRange)) >= kTop) {
        if (FRange >= kBot) break;
        FRange = (0u - FLow) & (kBot - 1);
      }
      FCode = (FCode << 8) | NextByte();
      FRange <<= 8;
      FLow <<= 8;
    }
  }

  TInput FOwnInput{};  // unused in a borrowed decoder
  TInput* FInput = &FOwnInput;
  std::uint32_t FLow = 0, FCode = 0, FRange = 0xFFFFFFFFu;
};
