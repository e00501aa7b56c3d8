#pragma once
// How much of its memory the PPM model has used, kept in the units the coder's format counts,
// so that the model runs out of memory (and starts afresh) at exactly the byte where every
// other coder of the format does. Only sizes and counts matter for that, not where a block
// lies, so the ledger keeps counters: the free gap, the reserve, and the free blocks of each
// size class.
//
// The area holds floor(memory / 12) units of 12 bytes. The lowest 16,384 units are a reserve,
// the rest is the free gap. Blocks come in 38 size classes (1, 2, 3, 4, 6, 8, 10, 12, 15, 18,
// 21, 24, then 28..128 in steps of 4 units); a request takes the smallest class that holds it.
// - A context (one unit) comes from the top of the gap while the gap is not empty; after that
//   it is a request for one unit.
// - A request for a class takes a free block of that class; else the class's size from the
//   bottom of the gap; else, once per start, the reserve is put into use as 128 free blocks of
//   128 units; then the smallest free block of a larger class is split (the front part is
//   taken, the rest freed). A request for the largest class never splits, so it fails even
//   right after the reserve has added blocks of its own class.
// - Growing a block into the next class asks for the new block first and frees the old one
//   after; shrinking takes a free block of the smaller class if there is one (freeing the old
//   one), else splits the old block in place. Freed blocks stay in their class for good: they
//   are never joined and never go back to the gap.
#include <array>
#include <cstdint>

// Size classes: 1,2,3,4 units; then 6..12 by 2; 15..24 by 3; 28..128 by 4. Known to the
// compiler, so that a request of a fixed size needs no look-up.
constexpr std::array<std::uint8_t, 38> PpmdIndx2Units() {
  std::array<std::uint8_t, 38> t{};
  unsigned k = 0;
  for (unsigned i = 0; i < t.size(); i++) {
    k += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
    t[i] = static_cast<std::uint8_t>(k);
  }
  return t;
}
inline constexpr std::array<std::uint8_t, 38> kPpmdIndx2Units = PpmdIndx2Units();
constexpr std::array<std::uint8_t, 128> PpmdUnits2Indx() {
  std::array<std::uint8_t, 128> t{};
  for (unsigned nu = 1, i = 0; nu <= t.size(); nu++) {
    if (kPpmdIndx2Units[i] < nu) i++;
    t[nu - 1] = static_cast<std::uint8_t>(i);
  }
  return t;
}
inline constexpr std::array<std::uint8_t, 128> kPpmdUnits2Indx = PpmdUnits2Indx();

class TPpmdMemoryLedger {
public:
  static constexpr std::uint32_t UNIT_SIZE = 12;
  static constexpr unsigned N_INDEXES = kPpmdIndx2Units.size();
  static constexpr std::uint32_t RESERVE_UNITS = 16384;
  static constexpr unsigned MAX_BLOCK_UNITS = kPpmdUnits2Indx.size();

  // Units in an area of `bytes`.
  static constexpr std::uint32_t Units(std::uint32_t bytes) { return bytes / UNIT_SIZE; }
  // The smallest area whose gap is not empty.
  static constexpr std::uint32_t MIN_BYTES = (RESERVE_UNITS + 1) * UNIT_SIZE;

  // Forgets every block. REQUIRES: bytes >= MIN_BYTES.
  void Init(std::uint32_t bytes);

  // Each returns false when the memory has run out.
  bool AllocContext() {
    if (FGapHi != FGapLo) {
      FGapHi--;
      return true;
    }
    return AllocUnits(1);
  }
  // `n` contexts one after the other.
  bool AllocContexts(unsigned n) {
    if (FGapHi - FGapLo >= n) {
      FGapHi -= n;
      return true;
    }
    for (; n != 0; n--)
      if (!AllocContext()) return false;
    return true;
  }
  bool AllocUnits(unsigned nu) {
    const unsigned indx = FUnits2Indx[nu - 1];
    if (FFree[indx] != 0) {
      FFree[indx]--;
      return true;
    }
    if (FGapHi - FGapLo >= FIndx2Units[indx]) {
      FGapLo += FIndx2Units[indx];
      return true;
    }
    return AllocRare(indx);
  }
  // A block of oldNU units grows by one unit.
  bool ExpandUnits(unsigned oldNU) {
    const unsigned i0 = FUnits2Indx[oldNU - 1];
    if (i0 == FUnits2Indx[oldNU]) return true;
    if (!AllocUnits(oldNU + 1)) return false;
    FFree[i0]++;
    return true;
  }
  void ShrinkUnits(unsigned oldNU, unsigned newNU);
  void FreeUnits(unsigned nu) { FFree[FUnits2Indx[nu - 1]]++; }

  // For tests.
  std::uint32_t GapUnits() const { return FGapHi - FGapLo; }
  std::uint32_t FreeBlocks(unsigned indx) const { return FFree[indx]; }
  bool ReserveUsed() const { return FReserveUsed; }
  static unsigned Indx2Units(unsigned indx) { return FIndx2Units[indx]; }
  static unsigned Units2Indx(unsigned nu) { return FUnits2Indx[nu - 1]; }

private:
  bool AllocRare(unsigned indx);
  // Frees the back part of a block of class oldIndx whose front part keeps class newIndx.
  void SplitBlock(unsigned oldIndx, unsigned newIndx);

  std::uint32_t FGapLo = 0, FGapHi = 0;
  bool FReserveUsed = false;
  std::uint32_t FFree[N_INDEXES] = {};

  static constexpr auto& FIndx2Units = kPpmdIndx2Units;
  static constexpr auto& FUnits2Indx = kPpmdUnits2Indx;
};
