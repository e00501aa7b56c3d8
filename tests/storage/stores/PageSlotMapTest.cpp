#include "storage/stores/PageSlotMap.h"

#include <gtest/gtest.h>

#include <map>

// Inserts, moves and erases in a growing map, checked against std::map after every step:
// an erase in the middle of a probe run must leave every later entry of the run findable.
TEST(PageSlotMapTest, MatchesAnOrderedMapThroughInsertsMovesAndErases)
{
  constexpr int32_t kPages = 200;
  TPageSlotMap map;
  std::map<int32_t, int32_t> expected;
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int step = 0; step < 20000; ++step) {
    // Page numbers cluster so that runs collide; a few far ones test the hash.
    const int32_t pageNo = int32_t(next() >> 20) % 600 + (step % 7 == 0 ? 1000000 : 0);
    const auto found = expected.find(pageNo);
    if (found != expected.end() && next() % 3 != 0) {
      map.Erase(pageNo, found->second + 1);   // another slot: stays
      map.Erase(pageNo, found->second);
      expected.erase(found);
    } else if (found != expected.end() || int32_t(expected.size()) < kPages) {
      const int32_t slot = int32_t(next() >> 16) % 5000;
      map.Set(pageNo, slot);
      expected[pageNo] = slot;
    }
    ASSERT_EQ(map.Count(), int32_t(expected.size())) << step;
    if (step % 97 == 0)
      for (int32_t p = 0; p < 600; ++p) {
        const auto e = expected.find(p);
        ASSERT_EQ(map.Find(p), e == expected.end() ? -1 : e->second) << "step " << step << " page " << p;
      }
  }
  for (const auto& [pageNo, slot] : expected)
    EXPECT_EQ(map.Find(pageNo), slot);
}
