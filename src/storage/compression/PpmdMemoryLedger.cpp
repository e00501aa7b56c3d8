/*
 * Tracks only how many free blocks each size index holds, not where they lie. Init must run first;
 * AllocRare and ShrinkUnits move counts between indexes through SplitBlock.
 */
#include "storage/compression/PpmdMemoryLedger.h"

#include <cstring>

void TPpmdMemoryLedger::Init(std::uint32_t bytes) {
  std::memset(FFree, 0, sizeof(FFree));
  FGapLo = RESERVE_UNITS;
  FGapHi = Units(bytes);
  FReserveUsed = false;
}

void TPpmdMemoryLedger::SplitBlock(unsigned oldIndx, unsigned newIndx) {
  unsigned rest = FIndx2Units[oldIndx] - FIndx2Units[newIndx];
  unsigned i = FUnits2Indx[rest - 1];
  // If the remainder is no class's exact size, one block of the next smaller class is counted and
  // what is left goes to its own class.
  if (FIndx2Units[i] != rest) {
    FFree[--i]++;
    rest -= FIndx2Units[i];
  }
  FFree[FUnits2Indx[rest - 1]]++;
}

bool TPpmdMemoryLedger::AllocRare(unsigned indx) {
  // The reserve joins the largest class once, on the first rare allocation.
  if (!FReserveUsed) {
    FReserveUsed = true;
    FFree[N_INDEXES - 1] += RESERVE_UNITS / MAX_BLOCK_UNITS;
  }
  unsigned i = indx;
  do {
    if (++i == N_INDEXES) return false;
  } while (FFree[i] == 0);
  FFree[i]--;
  SplitBlock(i, indx);
  return true;
}

void TPpmdMemoryLedger::ShrinkUnits(unsigned oldNU, unsigned newNU) {
  const unsigned i0 = FUnits2Indx[oldNU - 1], i1 = FUnits2Indx[newNU - 1];
  if (i0 == i1) return;
  // If a free block of the new size exists, it is swapped for the old block instead of splitting.
  if (FFree[i1] != 0) {
    FFree[i1]--;
    FFree[i0]++;
    return;
  }
  SplitBlock(i0, i1);
}
