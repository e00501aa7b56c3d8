#include "storage/compression/PpmdSubAllocator.h"

#include <sys/mman.h>

#include <cstring>

#include "storage/compression/PpmdRecordFind.h"

namespace {
// The model reads and writes all over its area, a step or more per coded byte: backed by 2 MB
// pages where the system allows it, a few page-table entries cover the whole area and the
// walks through it stop missing the address cache. Each thread keeps the last area it
// released, since a model is started for every value coded and touching a fresh mapping
// (faulting and zeroing its pages) would cost more than the large pages save; the model
// starts afresh in it every time. The one cached area goes when its thread ends.
constexpr std::size_t kLargePage = std::size_t{2} << 20;

struct TAreaCache {
  std::uint8_t* Area = nullptr;
  std::size_t Bytes = 0;
  ~TAreaCache();
};
thread_local TAreaCache tAreaCache;
// Set once the thread's cache has gone (a model destroyed later in the thread's exit then
// unmaps its area itself); a plain flag, so that it can be read after that.
thread_local bool tAreaCacheGone = false;

TAreaCache::~TAreaCache() {
  if (Area) munmap(Area, Bytes);
  Area = nullptr;
  tAreaCacheGone = true;
}

std::uint8_t* MapArea(std::size_t bytes) {
  if (!tAreaCacheGone && tAreaCache.Area) {
    std::uint8_t* p = tAreaCache.Area;
    std::size_t cached = tAreaCache.Bytes;
    tAreaCache.Area = nullptr;
    if (cached == bytes) return p;
    munmap(p, cached);
  }
  // Map a large page more than needed and cut the ends off, for an area that starts on a
  // large-page boundary.
  void* raw = mmap(nullptr, bytes + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(raw);
  auto* p = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(start) + kLargePage - 1) &
                                            ~(kLargePage - 1));
  if (p != start) munmap(start, static_cast<std::size_t>(p - start));
  std::size_t tail = kLargePage - static_cast<std::size_t>(p - start);
  if (tail) munmap(p + bytes, tail);
#ifdef MADV_HUGEPAGE
  // Only a hint: where large pages are off or unknown the area stays in small pages.
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void UnmapArea(std::uint8_t* p, std::size_t bytes) {
  if (tAreaCacheGone) {
    munmap(p, bytes);
    return;
  }
  if (tAreaCache.Area) munmap(tAreaCache.Area, tAreaCache.Bytes);
  tAreaCache.Area = p;
  tAreaCache.Bytes = bytes;
}
}  // namespace

TPpmdSubAllocator::TPpmdSubAllocator() = default;

TPpmdSubAllocator::~TPpmdSubAllocator() { Release(); }

void TPpmdSubAllocator::Release() {
  if (FBase) UnmapArea(FBase, FMapped);
  FBase = nullptr;
  FMapped = 0;
  FSize = 0;
}

bool TPpmdSubAllocator::Start(std::uint32_t memory) {
  if (memory < MIN_MEMORY || memory > MAX_MEMORY) return false;
  const std::uint32_t textBytes = TextBytes(memory);
  const std::uint32_t size = textBytes + memory / UNIT_SIZE * UNIT_SIZE;
  if (FBase && FSize == size && FTextBytes == textBytes) return true;
  Release();
  // One spare unit before the area keeps offset 0 free as null; the searches of the model
  // read a little past its end.
  std::size_t bytes = (std::size_t{size} + UNIT_SIZE + kPpmdFindSlack + kLargePage - 1) & ~(kLargePage - 1);
  std::uint8_t* p = MapArea(bytes);
  if (!p) return false;
  FBase = p;
  FMapped = bytes;
  FSize = size;
  FTextBytes = textBytes;
  return true;
}

void TPpmdSubAllocator::Init() {
  std::memset(FFreeList, 0, sizeof(FFreeList));
  Text = kAreaStart;
  UnitsStart = kAreaStart + FTextBytes;
  LoUnit = UnitsStart + U2B(RESERVE_UNITS);
  HiUnit = kAreaStart + FSize;
  FReserveUsed = false;
}

// Frees the tail of a block that shrinks from class oldIndx to class newIndx.
void TPpmdSubAllocator::SplitBlock(std::uint32_t block, unsigned oldIndx, unsigned newIndx) {
  unsigned uDiff = FIndx2Units[oldIndx] - FIndx2Units[newIndx];
  std::uint32_t p = block + U2B(FIndx2Units[newIndx]);
  unsigned i = FUnits2Indx[uDiff - 1];
  if (FIndx2Units[i] != uDiff) {
    InsertNode(p, --i);
    p += U2B(FIndx2Units[i]);
    uDiff -= FIndx2Units[i];
  }
  InsertNode(p, FUnits2Indx[uDiff - 1]);
}

// The gap cannot serve a request of class indx (or is empty, for a context).
std::uint32_t TPpmdSubAllocator::AllocUnitsRare(unsigned indx) {
  if (!FReserveUsed) {
    FReserveUsed = true;
    for (unsigned k = 0; k < RESERVE_UNITS / MAX_BLOCK_UNITS; k++)
      InsertNode(UnitsStart + U2B(k * MAX_BLOCK_UNITS), N_INDEXES - 1);
  }
  // Only larger classes are looked at, so the largest class fails here.
  unsigned i = indx;
  do {
    if (++i == N_INDEXES) return 0;
  } while (FFreeList[i] == 0);
  std::uint32_t block = RemoveNode(i);
  SplitBlock(block, i, indx);
  return block;
}

// A context's records grow by one on most symbols it learns; in small contexts that moves them.
std::uint32_t TPpmdSubAllocator::ExpandUnits(std::uint32_t block, unsigned oldNU) {
  const unsigned i0 = FUnits2Indx[oldNU - 1];
  if (i0 == FUnits2Indx[oldNU]) return block;
  const std::uint32_t moved = AllocUnits(oldNU + 1);
  if (moved != 0) {
    CopyUnits(moved, block, oldNU);
    InsertNode(block, i0);
  }
  return moved;
}

std::uint32_t TPpmdSubAllocator::ShrinkUnits(std::uint32_t block, unsigned oldNU, unsigned newNU) {
  unsigned i0 = FUnits2Indx[oldNU - 1], i1 = FUnits2Indx[newNU - 1];
  if (i0 == i1) return block;
  if (FFreeList[i1] != 0) {
    std::uint32_t moved = RemoveNode(i1);
    std::memmove(FBase + moved, FBase + block, U2B(newNU));
    InsertNode(block, i0);
    return moved;
  }
  SplitBlock(block, i0, i1);
  return block;
}

void TPpmdSubAllocator::FreeUnits(std::uint32_t block, unsigned nu) { InsertNode(block, FUnits2Indx[nu - 1]); }
