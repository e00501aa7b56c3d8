#pragma once
// Memory of one PPM model, allocated by the rules of the compressed format: when the model
// runs out of memory (and starts afresh) is part of the format, so blocks are asked for and
// given back exactly as the format's own model does. Addresses are ours; only the sizes and
// counts of the blocks, and when they are taken, decide the moment memory runs out.
//
//   HeapStart            UnitsStart        reserve end   LoUnit        HiUnit
//   | text (our own) ->  | reserve (16,384 units) | lists grow up -> | (gap) | <- contexts grow down |
//
// The model memory of M bytes is floor(M / 12) units of 12 bytes; the lowest 16,384 of them
// are a reserve, the rest the gap. A context takes one unit, a run of n symbol records (6
// bytes each) (n + 1) / 2 units, rounded up to one of 38 size classes (1, 2, 3, 4, 6, 8, 10,
// 12, 15, 18, 21, 24, then 28..128 by 4); each class has a singly linked free list.
// - A context comes from the top of the gap while the gap is not empty, even when free blocks
//   of its size are about; then it is a request for one unit.
// - A request takes the last freed block of its class; else the class's size from the bottom
//   of the gap; else, once per start, the reserve is put into use as 128 free blocks of 128
//   units; then the smallest free block of a larger class is split (the front part taken, the
//   rest freed as a class block, or as the largest class below it and the leftover). A
//   request for the largest class never splits: it fails even right after the reserve has
//   added blocks of its own class. When nothing fits, the model has run out of memory.
// - Growing into the next class takes the new block first and frees the old one after;
//   shrinking takes a free block of the smaller class if there is one (freeing the old one),
//   else splits the old block in place. Free blocks are never joined and never go back to
//   the gap.
// The text below the units is not part of the format's memory: the model keeps a copy of
// the input where the format keeps provisional contexts (which it asks for here all the same).
//
// Offset 0 is never a block (the area starts a few bytes in), so 0 serves as null. A free
// block holds the offset of the next free block of its list in bytes 0..3.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <array>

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
static_assert(kPpmdIndx2Units[37] == 128);

class TPpmdSubAllocator {
public:
  static constexpr std::uint32_t UNIT_SIZE = 12;
  static constexpr unsigned N_INDEXES = kPpmdIndx2Units.size();
  static constexpr std::uint32_t MAX_MEMORY = std::uint32_t{256} << 20;
  static constexpr std::uint32_t RESERVE_UNITS = 16384;
  static constexpr unsigned MAX_BLOCK_UNITS = kPpmdUnits2Indx.size();
  // The least model memory whose gap is not empty.
  static constexpr std::uint32_t MIN_MEMORY = (RESERVE_UNITS + 1) * UNIT_SIZE;

  TPpmdSubAllocator();
  ~TPpmdSubAllocator();
  TPpmdSubAllocator(const TPpmdSubAllocator&) = delete;
  TPpmdSubAllocator& operator=(const TPpmdSubAllocator&) = delete;

  // Reserves the area for a model memory of `memory` bytes (MIN_MEMORY..MAX_MEMORY) and the
  // text beside it; false when that is not available.
  bool Start(std::uint32_t memory);
  // Forgets every block: the gap spans all but the reserve, the text is empty.
  void Init();

  std::uint8_t* Base() const { return FBase; }

  // Each returns 0 when the model has run out of memory.
  std::uint32_t AllocContext();
  std::uint32_t AllocUnits(unsigned nu);
  std::uint32_t ExpandUnits(std::uint32_t block, unsigned oldNU);
  std::uint32_t ShrinkUnits(std::uint32_t block, unsigned oldNU, unsigned newNU);
  void FreeUnits(std::uint32_t block, unsigned nu);

  // Boundaries, as offsets into the area.
  std::uint32_t Text = 0;        // next free byte of the text area
  std::uint32_t UnitsStart = 0;  // first unit (of the reserve); the text area ends here
  std::uint32_t LoUnit = 0;
  std::uint32_t HiUnit = 0;

  // For tests.
  bool ReserveUsed() const { return FReserveUsed; }
  unsigned FreeBlocks(unsigned indx) const {
    unsigned n = 0;
    for (std::uint32_t b = FFreeList[indx]; b != 0; b = Get32(b)) n++;
    return n;
  }

private:
  static constexpr std::uint32_t kAreaStart = UNIT_SIZE;  // offset of the first byte of the area
  // The text takes at most a byte per provisional context the format asks for, and one more
  // for each of those that the next byte leaves unused; 64 bytes to spare.
  static constexpr std::uint32_t TextBytes(std::uint32_t memory) { return 2 * (memory / UNIT_SIZE) + 64; }

  std::uint32_t U2B(unsigned nu) const { return nu * UNIT_SIZE; }
  // The small helpers are defined in the class: the library is built position-independent,
  // and there a member defined out of line in the source stays a call, even from its own file.
  void InsertNode(std::uint32_t block, unsigned indx) {
    Put32(block, FFreeList[indx]);
    FFreeList[indx] = block;
  }
  void CopyUnits(std::uint32_t to, std::uint32_t from, unsigned nu);
  std::uint32_t RemoveNode(unsigned indx) {
    std::uint32_t block = FFreeList[indx];
    FFreeList[indx] = Get32(block);
    return block;
  }
  void SplitBlock(std::uint32_t block, unsigned oldIndx, unsigned newIndx);
  std::uint32_t AllocUnitsRare(unsigned indx);

  std::uint32_t Get32(std::uint32_t at) const {
    std::uint32_t v;
    std::memcpy(&v, FBase + at, 4);
    return v;
  }
  void Put32(std::uint32_t at, std::uint32_t v) { std::memcpy(FBase + at, &v, 4); }

  void Release();

  std::uint8_t* FBase = nullptr;
  std::size_t FMapped = 0;  // bytes of the mapping behind FBase
  std::uint32_t FSize = 0;
  std::uint32_t FTextBytes = 0;
  std::uint32_t FFreeList[N_INDEXES] = {};
  bool FReserveUsed = false;
  // The size classes, known to the compiler.
  static constexpr auto& FIndx2Units = kPpmdIndx2Units;
  static constexpr auto& FUnits2Indx = kPpmdUnits2Indx;

public:
  static unsigned Indx2Units(unsigned indx) { return FIndx2Units[indx]; }
  static unsigned Units2Indx(unsigned nu) { return FUnits2Indx[nu - 1]; }
};

// The common cases of the two allocations stay in the header: the model asks for a block on
// most symbols it learns, and a call per request shows in its profile.
inline std::uint32_t TPpmdSubAllocator::AllocUnits(unsigned nu) {
  unsigned indx = FUnits2Indx[nu - 1];
  if (FFreeList[indx] != 0) return RemoveNode(indx);
  std::uint32_t block = LoUnit;
  std::uint32_t bytes = U2B(FIndx2Units[indx]);
  if (HiUnit - LoUnit >= bytes) {
    LoUnit += bytes;
    return block;
  }
  return AllocUnitsRare(indx);
}

// Copies a block to another (the two never overlap) in 16-byte steps, the last one ending at
// the block's end, instead of a call to the library's copy for a few dozen bytes.
inline void TPpmdSubAllocator::CopyUnits(std::uint32_t to, std::uint32_t from, unsigned nu) {
  std::uint8_t* d = FBase + to;
  const std::uint8_t* s = FBase + from;
  const std::uint32_t bytes = U2B(nu);
  if (nu == 1) {
    std::memcpy(d, s, 8);
    std::memcpy(d + 8, s + 8, 4);
    return;
  }
  std::uint8_t chunk[16];
  for (std::uint32_t at = 0; at + 16 < bytes; at += 16) {
    std::memcpy(chunk, s + at, 16);
    std::memcpy(d + at, chunk, 16);
  }
  std::memcpy(chunk, s + bytes - 16, 16);
  std::memcpy(d + bytes - 16, chunk, 16);
}

inline std::uint32_t TPpmdSubAllocator::AllocContext() {
  if (HiUnit != LoUnit) return HiUnit -= UNIT_SIZE;
  if (FFreeList[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}
