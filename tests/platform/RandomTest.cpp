#include <gtest/gtest.h>

#include "platform/runtime/Random.h"

// The generator's sequence is observable behaviour (which transition, which track), so it is
// checked against values computed by hand from its definition.
TEST(Random, FollowsTheLinearCongruentialDefinition)
{
  RandSeed = 0;
  EXPECT_EQ(Random(100), 0u);  // state 1: (100 * 1) >> 32 == 0
  EXPECT_EQ(RandSeed, 1u);
  EXPECT_EQ(Random(0x80000000u), (uint64_t(0x80000000u) * 134775814u) >> 32);
  RandSeed = 0xFFFFFFFFu;
  const uint32_t next = 0xFFFFFFFFu * 134775813u + 1u;
  EXPECT_EQ(Random(29), static_cast<uint32_t>((uint64_t(29) * next) >> 32));
  for (int i = 0; i < 1000; ++i)
    EXPECT_LT(Random(29), 29u);
}
