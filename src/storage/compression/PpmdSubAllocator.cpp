#include "storage/compression/PpmdSubAllocator.h"

#include <sys/mman.h>

#include <cstring>

#include "storage/compression/PpmdRecordFind.h"

namespace {
constexpr std::uint16_t kFreeStamp = 0xFFFF;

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
  if (memory > MAX_MEMORY) return false;
  const std::uint32_t size = TextBytes(memory) + UnitBytes(memory);
  if (FBase && FSize == size) return true;
  Release();
  // One spare unit before the area keeps offset 0 free as null; one after it holds the list
  // head while free blocks are glued; the searches of the model read a little past it.
  std::size_t bytes = (std::size_t{size} + 2 * UNIT_SIZE + kPpmdFindSlack + kLargePage - 1) & ~(kLargePage - 1);
  std::uint8_t* p = MapArea(bytes);
  if (!p) return false;
  FBase = p;
  FMapped = bytes;
  FSize = size;
  FHeapEnd = kAreaStart + size;
  FTextBytes = TextBytes(memory);
  return true;
}

void TPpmdSubAllocator::Init() {
  std::memset(FFreeList, 0, sizeof(FFreeList));
  Text = kAreaStart;
  HiUnit = kAreaStart + FSize;
  LoUnit = UnitsStart = kAreaStart + FTextBytes;
  FGlueCount = 0;
}

std::uint16_t TPpmdSubAllocator::Get16(std::uint32_t at) const {
  std::uint16_t v;
  std::memcpy(&v, FBase + at, 2);
  return v;
}
void TPpmdSubAllocator::Put16(std::uint32_t at, std::uint16_t v) { std::memcpy(FBase + at, &v, 2); }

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

// Merges neighbouring free blocks and sorts them back into the size classes.
void TPpmdSubAllocator::GlueFreeBlocks() {
  const std::uint32_t head = FHeapEnd;
  Put16(head, 0);
  Put32(head + 4, head);
  Put32(head + 8, head);
  // The gap is not a free block: make sure a block just below LoUnit cannot merge into it.
  if (LoUnit != HiUnit) FBase[LoUnit] = 0;

  for (unsigned i = 0; i < N_INDEXES; i++) {
    while (FFreeList[i] != 0) {
      std::uint32_t p = RemoveNode(i);
      std::uint32_t next = Get32(head + 4);
      Put32(p + 4, next);
      Put32(p + 8, head);
      Put32(next + 8, p);
      Put32(head + 4, p);
      Put16(p, kFreeStamp);
      Put16(p + 2, static_cast<std::uint16_t>(FIndx2Units[i]));
    }
  }

  for (std::uint32_t p = Get32(head + 4); p != head; p = Get32(p + 4)) {
    for (;;) {
      std::uint32_t p1 = p + U2B(Get16(p + 2));
      if (Get16(p1) != kFreeStamp || static_cast<unsigned>(Get16(p + 2)) + Get16(p1 + 2) >= 0x10000) break;
      std::uint32_t prev1 = Get32(p1 + 8), next1 = Get32(p1 + 4);
      Put32(prev1 + 4, next1);
      Put32(next1 + 8, prev1);
      Put16(p + 2, static_cast<std::uint16_t>(Get16(p + 2) + Get16(p1 + 2)));
    }
  }

  for (std::uint32_t p = Get32(head + 4); p != head; p = Get32(head + 4)) {
    std::uint32_t prev = Get32(p + 8), next = Get32(p + 4);
    Put32(prev + 4, next);
    Put32(next + 8, prev);
    unsigned sz = Get16(p + 2);
    for (; sz > 128; sz -= 128, p += U2B(128)) InsertNode(p, N_INDEXES - 1);
    unsigned i = FUnits2Indx[sz - 1];
    if (FIndx2Units[i] != sz) {
      unsigned k = sz - FIndx2Units[--i];
      InsertNode(p + U2B(sz - k), k - 1);
    }
    InsertNode(p, i);
  }
}

std::uint32_t TPpmdSubAllocator::AllocUnitsRare(unsigned indx) {
  if (FGlueCount == 0) {
    FGlueCount = 255;
    GlueFreeBlocks();
    if (FFreeList[indx] != 0) return RemoveNode(indx);
  }
  // When no larger block is free either, the storage is exhausted; the text area is not lent.
  unsigned i = indx;
  do {
    if (++i == N_INDEXES) {
      FGlueCount--;
      return 0;
    }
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
