#include "storage/compression/PpmdMemoryLedger.h"

#include <gtest/gtest.h>

namespace {

using L = TPpmdMemoryLedger;

// An area whose gap holds `gap` units above the reserve.
L WithGap(std::uint32_t gap) {
  L l;
  l.Init((L::RESERVE_UNITS + gap) * L::UNIT_SIZE);
  return l;
}

TEST(PpmdMemoryLedger, AreaIsWholeUnitsAboveTheReserve) {
  L l;
  l.Init(20u << 20);
  EXPECT_EQ(l.GapUnits(), 1747626u - L::RESERVE_UNITS);
  l.Init(50u << 20);
  EXPECT_EQ(l.GapUnits(), 4369066u - L::RESERVE_UNITS);
  // A byte short of a unit does not count.
  l.Init(L::MIN_BYTES + L::UNIT_SIZE - 1);
  EXPECT_EQ(l.GapUnits(), 1u);
  EXPECT_FALSE(l.ReserveUsed());
}

TEST(PpmdMemoryLedger, RequestsAreRoundedUpToTheirClass) {
  const L l;
  const unsigned expected[L::N_INDEXES] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,
                                           32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
                                           84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (unsigned i = 0; i < L::N_INDEXES; i++) EXPECT_EQ(l.Indx2Units(i), expected[i]) << i;
  L g = WithGap(100);
  ASSERT_TRUE(g.AllocUnits(13));  // a 15-unit block, also from the gap
  EXPECT_EQ(g.GapUnits(), 85u);
}

// A freed block serves its own class before the gap; contexts take the gap while it lasts,
// even with free blocks of their size about.
TEST(PpmdMemoryLedger, FreeBlocksServeTheirClassContextsTakeTheGap) {
  L l = WithGap(10);
  ASSERT_TRUE(l.AllocUnits(2));
  l.FreeUnits(2);
  ASSERT_TRUE(l.AllocUnits(1));
  l.FreeUnits(1);
  EXPECT_EQ(l.GapUnits(), 7u);
  ASSERT_TRUE(l.AllocUnits(2));
  EXPECT_EQ(l.GapUnits(), 7u);
  EXPECT_EQ(l.FreeBlocks(1), 0u);
  ASSERT_TRUE(l.AllocContext());
  EXPECT_EQ(l.GapUnits(), 6u);
  EXPECT_EQ(l.FreeBlocks(0), 1u);
}

// With the gap too small the reserve is put into use once, as 128-unit blocks that are split;
// a split keeps the front and frees the rest as a class block, or the largest class below it
// and the leftover.
TEST(PpmdMemoryLedger, ReserveIsReleasedOnceAndSplit) {
  L l = WithGap(3);
  ASSERT_TRUE(l.AllocUnits(4));  // the gap holds 3: the reserve goes into use
  EXPECT_TRUE(l.ReserveUsed());
  EXPECT_EQ(l.GapUnits(), 3u);
  EXPECT_EQ(l.FreeBlocks(L::N_INDEXES - 1), 127u);
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(124)), 1u);  // 128 - 4 = 124, a class of its own
  ASSERT_TRUE(l.AllocUnits(5));  // a 6-unit block: no 6..120 free, so a 124 is split
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(124)), 0u);
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(116)), 1u);  // 118 = 116 + 2
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(2)), 1u);
  // The context still takes the gap.
  ASSERT_TRUE(l.AllocContext());
  EXPECT_EQ(l.GapUnits(), 2u);
}

// The largest class never splits: a request for it fails when the reserve is released,
// although the reserve has just added blocks of that class; smaller requests then succeed.
TEST(PpmdMemoryLedger, LargestClassFailsAtTheRelease) {
  for (unsigned nu : {125u, 128u}) {
    L l = WithGap(0);
    EXPECT_FALSE(l.AllocUnits(nu)) << nu;
    EXPECT_TRUE(l.ReserveUsed());
    EXPECT_EQ(l.FreeBlocks(L::N_INDEXES - 1), 128u);
    EXPECT_TRUE(l.AllocUnits(nu));  // now from its own free list
  }
  L l = WithGap(0);
  EXPECT_TRUE(l.AllocUnits(124));
}

// Growing asks for the new block before the old one is given back, so the old block cannot
// serve it; within a class nothing is asked for.
TEST(PpmdMemoryLedger, GrowAsksBeforeItGivesBack) {
  L l = WithGap(200);
  ASSERT_TRUE(l.AllocUnits(1));
  const std::uint32_t gap = l.GapUnits();
  ASSERT_TRUE(l.ExpandUnits(1));  // 1 -> 2 units
  EXPECT_EQ(l.GapUnits(), gap - 2);
  EXPECT_EQ(l.FreeBlocks(0), 1u);
  ASSERT_TRUE(l.ExpandUnits(5));  // 5 -> 6 units: the same class
  EXPECT_EQ(l.GapUnits(), gap - 2);

  // Memory all taken but the growing block: the growth fails.
  L full = WithGap(0);
  ASSERT_TRUE(full.AllocUnits(124));
  for (int i = 0; i < 127; i++) ASSERT_TRUE(full.AllocUnits(128));
  ASSERT_TRUE(full.AllocUnits(4));
  EXPECT_FALSE(full.ExpandUnits(4));
}

// Shrinking takes a free block of the smaller class if there is one, else splits in place;
// it never fails.
TEST(PpmdMemoryLedger, ShrinkReusesOrSplits) {
  L l = WithGap(100);
  l.ShrinkUnits(20, 19);  // same class (21)
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(21)), 0u);
  l.ShrinkUnits(20, 5);  // 21 -> 6: splits off 15
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(15)), 1u);
  l.FreeUnits(3);
  l.ShrinkUnits(10, 3);  // a free 3-unit block is taken, the 10-unit block freed
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(3)), 0u);
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(10)), 1u);
  l.ShrinkUnits(128, 1);  // 127 = 124 + 3
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(124)), 1u);
  EXPECT_EQ(l.FreeBlocks(l.Units2Indx(3)), 1u);
  EXPECT_EQ(l.GapUnits(), 100u);
}

}  // namespace
