#pragma once
// Storage of one PPM model's records: a single area addressed by 32-bit offsets. When the
// model runs out of memory (and starts afresh) is part of the compressed format, but it is
// decided by the model's ledger of the format's units (TPpmdMemoryLedger), not here: this
// area is larger than the model memory it stands for, so that it never runs out first.
//
//   HeapStart                UnitsStart        LoUnit        HiUnit            HeapEnd
//   | text (symbols seen) -> |  units grow up -> |   (gap)    | <- contexts grow down |
//
// The area is cut into 12-byte units. A context takes one unit, a run of n symbol records
// (6 bytes each) takes (n + 1) / 2 units. Blocks of 1..128 units are kept in 38 size
// classes, each with a singly linked free list. When a class is empty and nothing is left
// in the gap, the free blocks are glued together once in a while and larger blocks are
// split; when that fails too, the storage is exhausted (which the ledger rules out).
//
// Offset 0 is never a block (the area starts a few bytes in), so 0 serves as null.
// Free-block records inside the area, little-endian:
//   on a free list: bytes 0..3 offset of the next free block;
//   while gluing:   bytes 0..1 stamp 0xFFFF, 2..3 size in units, 4..7 next, 8..11 previous.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/compression/PpmdMemoryLedger.h"

class TPpmdSubAllocator {
public:
  static constexpr std::uint32_t UNIT_SIZE = 12;
  static constexpr unsigned N_INDEXES = kPpmdIndx2Units.size();
  static constexpr std::uint32_t MAX_MEMORY = std::uint32_t{256} << 20;

  TPpmdSubAllocator();
  ~TPpmdSubAllocator();
  TPpmdSubAllocator(const TPpmdSubAllocator&) = delete;
  TPpmdSubAllocator& operator=(const TPpmdSubAllocator&) = delete;

  // Reserves an area of exactly `size` bytes; false when the memory is not available.
  bool Start(std::uint32_t size);
  // Forgets every block: text at the bottom (TextBytes()), units above it.
  void Init();

  std::uint8_t* Base() const { return FBase; }

  // Each returns 0 when the area is exhausted.
  std::uint32_t AllocContext();
  std::uint32_t AllocUnits(unsigned nu);
  std::uint32_t ExpandUnits(std::uint32_t block, unsigned oldNU);
  std::uint32_t ShrinkUnits(std::uint32_t block, unsigned oldNU, unsigned newNU);
  void FreeUnits(std::uint32_t block, unsigned nu);

  // Boundaries, as offsets into the area.
  std::uint32_t Text = 0;        // next free byte of the text area
  std::uint32_t UnitsStart = 0;  // first unit; the text area ends here
  std::uint32_t LoUnit = 0;
  std::uint32_t HiUnit = 0;

private:
  static constexpr std::uint32_t kAreaStart = UNIT_SIZE;  // offset of the first byte of the area
  // The storage behind a model memory of `memory` bytes. When the model runs out of memory is
  // decided elsewhere, by the units the format counts; the storage only has to hold the
  // records until then. The text grows by at most two bytes per context the format counts,
  // and the records take no more units than the format counts; the units are given three
  // times that, as the blocks here are reused by other rules.
  static constexpr std::uint32_t TextBytes(std::uint32_t memory) { return 2 * (memory / UNIT_SIZE) + 64; }
  static constexpr std::uint32_t UnitBytes(std::uint32_t memory) { return 3 * (memory / UNIT_SIZE) * UNIT_SIZE; }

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
  void GlueFreeBlocks();
  std::uint32_t AllocUnitsRare(unsigned indx);

  std::uint32_t Get32(std::uint32_t at) const {
    std::uint32_t v;
    std::memcpy(&v, FBase + at, 4);
    return v;
  }
  void Put32(std::uint32_t at, std::uint32_t v) { std::memcpy(FBase + at, &v, 4); }
  std::uint16_t Get16(std::uint32_t at) const;
  void Put16(std::uint32_t at, std::uint16_t v);

  void Release();

  std::uint8_t* FBase = nullptr;
  std::size_t FMapped = 0;  // bytes of the mapping behind FBase
  std::uint32_t FSize = 0;
  std::uint32_t FTextBytes = 0;
  std::uint32_t FHeapEnd = 0;
  std::uint32_t FFreeList[N_INDEXES] = {};
  int FGlueCount = 0;
  // The size classes the format counts (the ledger's), known to the compiler.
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
