#include "storage/compression/PpmdSubAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using A = TPpmdSubAllocator;
constexpr std::uint32_t U = A::UNIT_SIZE;

// An allocator whose gap holds `gap` units above the reserve.
void StartWithGap(A& a, std::uint32_t gap) {
  if (!a.Start((A::RESERVE_UNITS + gap) * U)) throw std::runtime_error("no area");
  a.Init();
}

// The model memory is whole units: a reserve of 16,384 at the bottom, the gap above; the
// text lies below them, outside.
TEST(PpmdSubAllocator, AreaIsWholeUnitsAboveTheReserveBesideTheText) {
  struct TCase {
    std::uint32_t Memory;
    std::uint32_t Units;
  };
  const TCase cases[] = {{20u << 20, 1747626}, {50u << 20, 4369066}, {A::MIN_MEMORY + U - 1, A::RESERVE_UNITS + 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Memory);
    A a;
    ASSERT_TRUE(a.Start(c.Memory));
    a.Init();
    EXPECT_EQ(a.UnitsStart - a.Text, 2 * (c.Memory / U) + 64);
    EXPECT_EQ(a.LoUnit, a.UnitsStart + A::RESERVE_UNITS * U);
    EXPECT_EQ(a.HiUnit - a.UnitsStart, c.Units * U);
    EXPECT_FALSE(a.ReserveUsed());
  }
  A a;
  EXPECT_FALSE(a.Start(A::MIN_MEMORY - 1));
  EXPECT_FALSE(a.Start(A::MAX_MEMORY + 1));
}

TEST(PpmdSubAllocator, SizeClasses) {
  const unsigned expected[A::N_INDEXES] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,
                                           32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
                                           84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (unsigned i = 0; i < A::N_INDEXES; i++) EXPECT_EQ(A::Indx2Units(i), expected[i]) << i;
  // A request takes the smallest class that holds it.
  EXPECT_EQ(A::Units2Indx(5), 4u);
  EXPECT_EQ(A::Units2Indx(13), 8u);
  EXPECT_EQ(A::Units2Indx(125), 37u);
}

TEST(PpmdSubAllocator, ContextsFromTheTopUnitsFromTheBottom) {
  A a;
  StartWithGap(a, 1000);
  const std::uint32_t hi = a.HiUnit, lo = a.LoUnit;
  EXPECT_EQ(a.AllocContext(), hi - U);
  EXPECT_EQ(a.AllocUnits(3), lo);
  EXPECT_EQ(a.LoUnit, lo + 3 * U);
  // Five units come from the six-unit class, also when cut from the gap.
  EXPECT_EQ(a.AllocUnits(5), lo + 3 * U);
  EXPECT_EQ(a.LoUnit, lo + 9 * U);
}

TEST(PpmdSubAllocator, FreedBlocksAreReusedLastInFirstOut) {
  A a;
  StartWithGap(a, 1000);
  const std::uint32_t b1 = a.AllocUnits(2), b2 = a.AllocUnits(2);
  a.FreeUnits(b1, 2);
  a.FreeUnits(b2, 2);
  EXPECT_EQ(a.AllocUnits(2), b2);
  EXPECT_EQ(a.AllocUnits(2), b1);
}

// Contexts take the gap while it lasts, even with free blocks of their size about; then
// they are requests for one unit.
TEST(PpmdSubAllocator, ContextsTakeTheGapBeforeFreeBlocks) {
  A a;
  StartWithGap(a, 3);
  const std::uint32_t one = a.AllocUnits(1);
  a.FreeUnits(one, 1);
  EXPECT_EQ(a.AllocContext(), a.HiUnit);
  EXPECT_EQ(a.AllocContext(), a.HiUnit);
  EXPECT_EQ(a.LoUnit, a.HiUnit);
  EXPECT_EQ(a.AllocContext(), one);
  EXPECT_FALSE(a.ReserveUsed());
}

// With the gap too small the reserve is put into use once, as 128-unit blocks, and a block
// of the smallest larger class is split: the front part is taken, the rest freed as a class
// block, or as the largest class below it and the leftover.
TEST(PpmdSubAllocator, ReserveIsReleasedOnceAndSplit) {
  A a;
  StartWithGap(a, 3);
  const std::uint32_t b = a.AllocUnits(4);  // the gap holds 3
  EXPECT_TRUE(a.ReserveUsed());
  EXPECT_GE(b, a.UnitsStart);
  EXPECT_LT(b, a.UnitsStart + A::RESERVE_UNITS * U);
  EXPECT_EQ(a.HiUnit - a.LoUnit, 3 * U);
  EXPECT_EQ(a.FreeBlocks(A::N_INDEXES - 1), 127u);
  EXPECT_EQ(a.FreeBlocks(A::Units2Indx(124)), 1u);  // 128 - 4, a class of its own
  const std::uint32_t c = a.AllocUnits(5);  // a 6-unit block: the 124 is split
  EXPECT_EQ(c, b + 4 * U);
  EXPECT_EQ(a.FreeBlocks(A::Units2Indx(124)), 0u);
  EXPECT_EQ(a.FreeBlocks(A::Units2Indx(116)), 1u);  // 118 = 116 + 2
  EXPECT_EQ(a.FreeBlocks(A::Units2Indx(2)), 1u);
  EXPECT_EQ(a.AllocUnits(2), c + (6 + 116) * U);
  // The context still takes the gap.
  EXPECT_EQ(a.AllocContext(), a.HiUnit);
  EXPECT_EQ(a.HiUnit - a.LoUnit, 2 * U);
}

// The largest class never splits: a request for it fails when the reserve is released,
// although the reserve has just added blocks of that class; the next request for it is served.
TEST(PpmdSubAllocator, LargestClassFailsAtTheRelease) {
  for (unsigned nu : {125u, 128u}) {
    SCOPED_TRACE(nu);
    A a;
    StartWithGap(a, 100);
    EXPECT_EQ(a.AllocUnits(nu), 0u);
    EXPECT_TRUE(a.ReserveUsed());
    EXPECT_EQ(a.FreeBlocks(A::N_INDEXES - 1), 128u);
    EXPECT_NE(a.AllocUnits(nu), 0u);
  }
  A a;
  StartWithGap(a, 100);
  EXPECT_NE(a.AllocUnits(124), 0u);
}

// A block growing into the next class asks for the new block before it gives the old one
// back, so the old block cannot serve the request; with memory all taken the growth fails.
TEST(PpmdSubAllocator, GrowAsksBeforeItGivesBack) {
  A a;
  StartWithGap(a, 1);
  ASSERT_NE(a.AllocContext(), 0u);   // the gap's one unit
  ASSERT_NE(a.AllocUnits(124), 0u);  // releases the reserve, splits a 128
  for (int i = 0; i < 127; i++) ASSERT_NE(a.AllocUnits(128), 0u);
  const std::uint32_t b = a.AllocUnits(4);  // the last 4 units, from the split
  ASSERT_NE(b, 0u);
  EXPECT_EQ(a.ExpandUnits(b, 4), 0u);
  EXPECT_EQ(a.FreeBlocks(A::Units2Indx(4)), 0u);
}

TEST(PpmdSubAllocator, ExpandAndShrinkKeepTheContents) {
  A a;
  StartWithGap(a, 1000);
  std::uint32_t b = a.AllocUnits(4);
  for (unsigned i = 0; i < 4 * U; i++) a.Base()[b + i] = static_cast<std::uint8_t>(i);
  const std::uint32_t grown = a.ExpandUnits(b, 4);  // 4 -> 5 units: a new class, so it moves
  ASSERT_NE(grown, 0u);
  EXPECT_NE(grown, b);
  for (unsigned i = 0; i < 4 * U; i++) ASSERT_EQ(a.Base()[grown + i], i) << i;
  const std::uint32_t same = a.ExpandUnits(grown, 5);  // 5 -> 6: same class, stays
  EXPECT_EQ(same, grown);
  // Shrinking into a class with a free block moves there (the old 4-unit block).
  const std::uint32_t shrunk = a.ShrinkUnits(same, 6, 4);
  EXPECT_EQ(shrunk, b);
  for (unsigned i = 0; i < 4 * U; i++) ASSERT_EQ(a.Base()[shrunk + i], i) << i;
  // With no free block of the smaller class the block is split in place: 21 -> 8 frees 13,
  // as a 12-unit block and a 1-unit one.
  const std::uint32_t big = a.AllocUnits(20);
  EXPECT_EQ(a.ShrinkUnits(big, 20, 7), big);
  EXPECT_EQ(a.AllocUnits(12), big + 8 * U);
  EXPECT_EQ(a.AllocUnits(1), big + 20 * U);
}

// A block that grows into the next size class moves, whatever its size: every byte of its
// records arrives, nothing past them in the new block is written, and the old block is free.
TEST(PpmdSubAllocator, ExpandMovesEveryRecordAtEverySize) {
  A a;
  StartWithGap(a, 1000);
  for (unsigned nu = 1; nu < 128; nu++) {
    SCOPED_TRACE(nu);
    a.Init();
    const std::uint32_t b = a.AllocUnits(nu);
    ASSERT_NE(b, 0u);
    for (unsigned i = 0; i < nu * U; i++) a.Base()[b + i] = static_cast<std::uint8_t>(i * 7 + nu);
    std::memset(a.Base() + a.LoUnit, 0xEE, a.HiUnit - a.LoUnit);
    const std::uint32_t moved = a.ExpandUnits(b, nu);
    ASSERT_NE(moved, 0u);
    const unsigned newUnits = A::Indx2Units(A::Units2Indx(nu + 1));
    if (A::Units2Indx(nu) == A::Units2Indx(nu + 1)) {
      EXPECT_EQ(moved, b);
      continue;
    }
    ASSERT_NE(moved, b);
    for (unsigned i = 0; i < nu * U; i++) ASSERT_EQ(a.Base()[moved + i], static_cast<std::uint8_t>(i * 7 + nu)) << i;
    for (unsigned i = nu * U; i < newUnits * U; i++) ASSERT_EQ(a.Base()[moved + i], 0xEE) << i;
    EXPECT_EQ(a.AllocUnits(nu), b);
  }
}

// Areas are kept for reuse between models: two models alive at once must still have areas
// of their own, and an area taken again at another size must be that size, up to the unit
// past its end.
TEST(PpmdSubAllocator, AreasInUseTogetherAreSeparateAndTakeTheirSize) {
  const std::uint32_t sizes[] = {20u << 20, TPpmdSubAllocator::MIN_MEMORY, 50u << 20, 20u << 20};
  // First, middle and last byte of the area, and the last of the spare unit after it.
  auto marks = [](std::uint32_t size) { return std::vector<std::uint32_t>{U, U + size / 2, U + size - 1, 2 * U + size - 1}; };
  auto fill = [&](TPpmdSubAllocator& a, std::uint32_t size, std::uint8_t value) {
    for (std::uint32_t at : marks(size)) a.Base()[at] = value;
  };
  auto holds = [&](const TPpmdSubAllocator& a, std::uint32_t size, std::uint8_t value) {
    for (std::uint32_t at : marks(size))
      if (a.Base()[at] != value) return false;
    return true;
  };
  for (std::uint32_t size : sizes) {
    SCOPED_TRACE(size);
    TPpmdSubAllocator first;
    ASSERT_TRUE(first.Start(size));
    fill(first, size, 0x11);
    {
      TPpmdSubAllocator second;
      ASSERT_TRUE(second.Start(size));
      EXPECT_NE(second.Base(), first.Base());
      fill(second, size, 0x22);
      EXPECT_TRUE(holds(first, size, 0x11));
      EXPECT_TRUE(holds(second, size, 0x22));
    }
    // The same allocator started at another size.
    ASSERT_TRUE(first.Start(size + 12000));
    fill(first, size + 12000, 0x33);
    EXPECT_TRUE(holds(first, size + 12000, 0x33));
  }
  // An area released on a thread that ends is not handed to anyone afterwards.
  std::thread([&] {
    TPpmdSubAllocator a;
    ASSERT_TRUE(a.Start(TPpmdSubAllocator::MIN_MEMORY));
    fill(a, TPpmdSubAllocator::MIN_MEMORY, 0x44);
  }).join();
  TPpmdSubAllocator after;
  ASSERT_TRUE(after.Start(TPpmdSubAllocator::MIN_MEMORY));
  fill(after, TPpmdSubAllocator::MIN_MEMORY, 0x55);
  EXPECT_TRUE(holds(after, TPpmdSubAllocator::MIN_MEMORY, 0x55));
}

}  // namespace
