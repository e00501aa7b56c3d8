#pragma once
// Page number to cache slot, for the pages a record cache holds: open addressing with linear
// probing in one flat array, so that a lookup touches one or two cache lines and an insert or
// erase allocates nothing. Page numbers are never negative; -1 marks an empty cell.
#include <cstddef>
#include <cstdint>
#include <vector>

class TPageSlotMap {
public:
  // Empty; the cells grow with the entries, so that a large cache costs nothing at open.
  void Reset()
  {
    FCells.assign(16, TCell{});
    FMask = FCells.size() - 1;
    FCount = 0;
  }

  int32_t Count() const { return FCount; }

  // The slot of a page, -1 when the page is not held.
  int32_t Find(int32_t pageNo) const
  {
    for (size_t i = Home(pageNo);; i = (i + 1) & FMask) {
      const TCell& cell = FCells[i];
      if (cell.PageNo == pageNo)
        return cell.Slot;
      if (cell.PageNo < 0)
        return -1;
    }
  }

  // Adds the page or moves it to another slot; at most half the cells are ever full.
  void Set(int32_t pageNo, int32_t slot)
  {
    if (size_t(FCount + 1) * 2 > FCells.size())
      Grow();
    size_t i = Home(pageNo);
    while (FCells[i].PageNo >= 0 && FCells[i].PageNo != pageNo)
      i = (i + 1) & FMask;
    if (FCells[i].PageNo < 0)
      ++FCount;
    FCells[i] = TCell{pageNo, slot};
  }

  // Removes the page when it maps to this slot.
  void Erase(int32_t pageNo, int32_t slot)
  {
    size_t i = Home(pageNo);
    while (FCells[i].PageNo != pageNo) {
      if (FCells[i].PageNo < 0)
        return;
      i = (i + 1) & FMask;
    }
    if (FCells[i].Slot != slot)
      return;
    --FCount;
    // Close the gap: move back every later entry of the run that may no longer be found past it.
    size_t hole = i;
    for (size_t j = (i + 1) & FMask; FCells[j].PageNo >= 0; j = (j + 1) & FMask) {
      const size_t home = Home(FCells[j].PageNo);
      // The entry may fill the hole unless its home lies cyclically in (hole, j].
      if (((j - home) & FMask) >= ((j - hole) & FMask)) {
        FCells[hole] = FCells[j];
        hole = j;
      }
    }
    FCells[hole] = TCell{};
  }

private:
  struct TCell {
    int32_t PageNo = -1;
    int32_t Slot = -1;
  };
  void Grow()
  {
    std::vector<TCell> old(FCells.size() * 2);
    old.swap(FCells);
    FMask = FCells.size() - 1;
    FCount = 0;
    for (const TCell& cell : old)
      if (cell.PageNo >= 0)
        Set(cell.PageNo, cell.Slot);
  }
  size_t Home(int32_t pageNo) const { return (uint32_t(pageNo) * 0x9E3779B1u) & FMask; }
  std::vector<TCell> FCells = std::vector<TCell>(16);
  size_t FMask = 15;
  int32_t FCount = 0;
};
