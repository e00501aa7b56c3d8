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
#include <cstdint>

class TPpmdMemoryLedger {
public:
  static constexpr std::uint32_t UNIT_SIZE = 12;
  static constexpr unsigned N_INDEXES = 38;
  static constexpr std::uint32_t RESERVE_UNITS = 16384;
  static constexpr unsigned MAX_BLOCK_UNITS = 128;

  TPpmdMemoryLedger();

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
  unsigned Indx2Units(unsigned indx) const { return FIndx2Units[indx]; }
  unsigned Units2Indx(unsigned nu) const { return FUnits2Indx[nu - 1]; }

private:
  bool AllocRare(unsigned indx);
  // Frees the back part of a block of class oldIndx whose front part keeps class newIndx.
  void SplitBlock(unsigned oldIndx, unsigned newIndx);

  std::uint32_t FGapLo = 0, FGapHi = 0;
  bool FReserveUsed = false;
  std::uint32_t FFree[N_INDEXES] = {};
  std::uint8_t FIndx2Units[N_INDEXES];
  std::uint8_t FUnits2Indx[MAX_BLOCK_UNITS];
};
