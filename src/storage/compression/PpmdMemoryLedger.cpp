#include "storage/compression/PpmdMemoryLedger.h"

#include <cstring>

TPpmdMemoryLedger::TPpmdMemoryLedger() {
  // Size classes: 1,2,3,4 units; then 6..12 by 2; 15..24 by 3; 28..128 by 4.
  unsigned k = 0;
  for (unsigned i = 0; i < N_INDEXES; i++) {
    k += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
    FIndx2Units[i] = static_cast<std::uint8_t>(k);
  }
  for (unsigned nu = 1, i = 0; nu <= MAX_BLOCK_UNITS; nu++) {
    if (FIndx2Units[i] < nu) i++;
    FUnits2Indx[nu - 1] = static_cast<std::uint8_t>(i);
  }
}

void TPpmdMemoryLedger::Init(std::uint32_t bytes) {
  std::memset(FFree, 0, sizeof(FFree));
  FGapLo = RESERVE_UNITS;
  FGapHi = Units(bytes);
  FReserveUsed = false;
}

void TPpmdMemoryLedger::SplitBlock(unsigned oldIndx, unsigned newIndx) {
  unsigned rest = FIndx2Units[oldIndx] - FIndx2Units[newIndx];
  unsigned i = FUnits2Indx[rest - 1];
  if (FIndx2Units[i] != rest) {
    FFree[--i]++;
    rest -= FIndx2Units[i];
  }
  FFree[FUnits2Indx[rest - 1]]++;
}

bool TPpmdMemoryLedger::AllocRare(unsigned indx) {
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
  if (FFree[i1] != 0) {
    FFree[i1]--;
    FFree[i0]++;
    return;
  }
  SplitBlock(i0, i1);
}
