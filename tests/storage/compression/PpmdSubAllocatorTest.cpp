#include "storage/compression/PpmdSubAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t U = TPpmdSubAllocator::UNIT_SIZE;

// The storage behind a model memory: text at the bottom, units above, both larger than the
// format's own count needs (when the model runs out is decided by that count, not here).
TEST(PpmdSubAllocator, StorageHoldsTextAndUnitsBeyondTheModelMemory) {
  const std::uint32_t sizes[] = {20u << 20, 50u << 20, 1u << 20, 1000};
  for (std::uint32_t size : sizes) {
    SCOPED_TRACE(size);
    TPpmdSubAllocator a;
    ASSERT_TRUE(a.Start(size));
    a.Init();
    EXPECT_EQ(a.UnitsStart - a.Text, 2 * (size / U) + 64);
    EXPECT_EQ(a.HiUnit - a.UnitsStart, 3 * (size / U) * U);
    EXPECT_EQ(a.LoUnit, a.UnitsStart);
  }
  TPpmdSubAllocator a;
  EXPECT_FALSE(a.Start(TPpmdSubAllocator::MAX_MEMORY + 1));
}

TEST(PpmdSubAllocator, SizeClasses) {
  TPpmdSubAllocator a;
  const unsigned expected[TPpmdSubAllocator::N_INDEXES] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,
                                                           32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
                                                           84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (unsigned i = 0; i < TPpmdSubAllocator::N_INDEXES; i++) EXPECT_EQ(a.Indx2Units(i), expected[i]) << i;
  // A request takes the smallest class that holds it.
  EXPECT_EQ(a.Units2Indx(5), 4u);
  EXPECT_EQ(a.Units2Indx(13), 8u);
  EXPECT_EQ(a.Units2Indx(125), 37u);
}

TEST(PpmdSubAllocator, ContextsFromTheTopUnitsFromTheBottom) {
  TPpmdSubAllocator a;
  ASSERT_TRUE(a.Start(12000));
  a.Init();
  const std::uint32_t hi = a.HiUnit, lo = a.LoUnit;
  EXPECT_EQ(a.AllocContext(), hi - U);
  EXPECT_EQ(a.AllocUnits(3), lo);
  EXPECT_EQ(a.LoUnit, lo + 3 * U);
  // Five units come from the six-unit class.
  EXPECT_EQ(a.AllocUnits(5), lo + 3 * U);
  EXPECT_EQ(a.LoUnit, lo + 9 * U);
}

TEST(PpmdSubAllocator, FreedBlocksAreReusedLastInFirstOut) {
  TPpmdSubAllocator a;
  ASSERT_TRUE(a.Start(12000));
  a.Init();
  const std::uint32_t b1 = a.AllocUnits(2), b2 = a.AllocUnits(2);
  a.FreeUnits(b1, 2);
  a.FreeUnits(b2, 2);
  EXPECT_EQ(a.AllocUnits(2), b2);
  EXPECT_EQ(a.AllocUnits(2), b1);
}

// Fills the units area with one-unit blocks; returns them in address order.
std::vector<std::uint32_t> FillWithSingleUnits(TPpmdSubAllocator& a) {
  std::vector<std::uint32_t> blocks;
  while (a.LoUnit != a.HiUnit) blocks.push_back(a.AllocUnits(1));
  return blocks;
}

TEST(PpmdSubAllocator, NeighbouringFreeBlocksAreGluedForALargerRequest) {
  TPpmdSubAllocator a;
  ASSERT_TRUE(a.Start(1200));
  a.Init();
  std::vector<std::uint32_t> blocks = FillWithSingleUnits(a);
  ASSERT_GE(blocks.size(), 6u);
  // Three neighbours freed one by one: no class holds three units until they are glued.
  a.FreeUnits(blocks[2], 1);
  a.FreeUnits(blocks[3], 1);
  a.FreeUnits(blocks[4], 1);
  EXPECT_EQ(a.AllocUnits(3), blocks[2]);
}

// With every unit in use the storage is exhausted: the text area below is not lent to the
// units, however much of it is still free.
TEST(PpmdSubAllocator, RunsOutWhenNoUnitIsFreeAndKeepsTheTextArea) {
  TPpmdSubAllocator a;
  ASSERT_TRUE(a.Start(1200));
  a.Init();
  FillWithSingleUnits(a);
  const std::uint32_t unitsStart = a.UnitsStart;
  ASSERT_GT(unitsStart - a.Text, 2 * U);
  EXPECT_EQ(a.AllocUnits(2), 0u);
  EXPECT_EQ(a.AllocContext(), 0u);
  EXPECT_EQ(a.UnitsStart, unitsStart);
}

TEST(PpmdSubAllocator, ExpandAndShrinkKeepTheContents) {
  TPpmdSubAllocator a;
  ASSERT_TRUE(a.Start(12000));
  a.Init();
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
}

// A block that grows into the next size class moves, whatever its size: every byte of its
// records arrives, nothing past them in the new block is written, and the old block is free.
TEST(PpmdSubAllocator, ExpandMovesEveryRecordAtEverySize) {
  TPpmdSubAllocator a;
  ASSERT_TRUE(a.Start(12000));
  for (unsigned nu = 1; nu < 128; nu++) {
    SCOPED_TRACE(nu);
    a.Init();
    const std::uint32_t b = a.AllocUnits(nu);
    ASSERT_NE(b, 0u);
    for (unsigned i = 0; i < nu * U; i++) a.Base()[b + i] = static_cast<std::uint8_t>(i * 7 + nu);
    std::memset(a.Base() + a.LoUnit, 0xEE, a.HiUnit - a.LoUnit);
    const std::uint32_t moved = a.ExpandUnits(b, nu);
    ASSERT_NE(moved, 0u);
    const unsigned newUnits = a.Indx2Units(a.Units2Indx(nu + 1));
    if (a.Units2Indx(nu) == a.Units2Indx(nu + 1)) {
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
// of their own, and an area taken again at another size must be that size, up to the bytes
// past its end that gluing uses.
TEST(PpmdSubAllocator, AreasInUseTogetherAreSeparateAndTakeTheirSize) {
  const std::uint32_t sizes[] = {20u << 20, 1000, 50u << 20, 20u << 20};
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
    ASSERT_TRUE(a.Start(1000));
    fill(a, 1000, 0x44);
  }).join();
  TPpmdSubAllocator after;
  ASSERT_TRUE(after.Start(1000));
  fill(after, 1000, 0x55);
  EXPECT_TRUE(holds(after, 1000, 0x55));
}

}  // namespace
