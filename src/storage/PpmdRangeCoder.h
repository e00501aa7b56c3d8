#pragma once
// The carry-less range coder under the PPM model: 32-bit low and range; a byte leaves (or
// enters) whenever the top byte of low is settled, or the range has fallen below 2^15, in
// which case the range is cut back to the next 2^15 boundary of low. The encoder ends with
// the four bytes of low; a decoder reading past its input sees all-ones bytes.
#include <cstddef>
#include <cstdint>

#include "platform/runtime/Exception.h"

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
    // The first byte of a step is moved without a branch on whether there is one: that
    // follows the data, and a mispredicted branch costs more than the shifts done either way.
    // The byte is stored at the next place even when it is not taken (the next byte taken, or
    // the flush, writes over it). A second byte in one step is rare.
    const std::uint32_t settled = (FLow ^ (FLow + FRange)) < kTop;
    const std::uint32_t small = FRange < kBot;
    const std::uint32_t take = settled | small;
    // Masks rather than conditions, which the compiler would turn back into branches.
    const std::uint32_t cutMask = 0u - (small & (settled ^ 1u));
    FRange = (((0u - FLow) & (kBot - 1)) & cutMask) | (FRange & ~cutMask);
    if (__builtin_expect(FPos >= FCapacity, 0)) {
      if (take) throw EPpmdOutputFull();
    } else {
      FOut[FPos] = static_cast<std::uint8_t>(FLow >> 24);
    }
    FPos += take;
    FRange <<= 8 * take;
    FLow <<= 8 * take;
    if (__builtin_expect(((FLow ^ (FLow + FRange)) < kTop) | (FRange < kBot), 0)) NormalizeRest();
  }
  void NormalizeRest() {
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
  TPpmdRangeDecoder(const std::uint8_t* in, std::size_t size) : FIn(in), FSize(size) {
    for (int i = 0; i < 4; i++) FCode = (FCode << 8) | NextByte();
  }

  // The count of the next symbol in a total of `total`; total is at most 2^16, range at least 2^15.
  std::uint32_t GetCurrentCount(std::uint32_t total) {
    SetTotal(total);
    return Count();
  }
  std::uint32_t GetCurrentShiftCount(unsigned shift) {
    SetShiftTotal(shift);
    return Count();
  }

  // The same in parts, for a model that can often tell the symbol without the count: after
  // SetTotal, CountBelow(c) is Count() < c by a multiplication. The decoder waits for this
  // answer before it can go on, so a division saved here is time saved; the most likely
  // symbol of a context, and the binary contexts, never need the count itself.
  void SetTotal(std::uint32_t total) {
    FRange /= total;
    if (FRange == 0) throw Exception("PPM coder: corrupt data");
  }
  void SetShiftTotal(unsigned shift) { FRange >>= shift; }
  bool CountBelow(std::uint32_t cum) const { return FCode - FLow < std::uint64_t{cum} * FRange; }
  std::uint32_t Count() const { return (FCode - FLow) / FRange; }
  void Decode(std::uint32_t start, std::uint32_t size) {
    FLow += start * FRange;
    FRange *= size;
    Normalize();
  }
  // Bytes taken from the input so far, those past its end included.
  std::size_t Consumed() const { return FPos; }

private:
  static constexpr std::uint32_t kTop = 1u << 24, kBot = 1u << 15;

  std::uint32_t NextByte() { return FPos < FSize ? FIn[FPos++] : (FPos++, 0xFFFFFFFFu); }
  // Left with its branch, unlike the encoder's: here the range is on the path that decides
  // the next symbol, and a predicted branch adds nothing to it where the masks would.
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

  const std::uint8_t* FIn;
  std::size_t FSize;
  std::size_t FPos = 0;
  std::uint32_t FLow = 0, FCode = 0, FRange = 0xFFFFFFFFu;
};
