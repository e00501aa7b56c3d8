/*
 * Checks the transition-type tables: 189 names in value order from iettNone at 0 to iettPanZoom at
 * 188, lookup from value to name and back, and the display names.
 */
#include "transitions/TransitionType.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

TEST(TransitionType, NamesInValueOrder)
{
  const auto& names = TransitionTypeNames();
  ASSERT_EQ(names.size(), 189u);
  const struct {
    int value;
    const char* name;
  } spots[] = {{0, "iettNone"},           {1, "iettCrossDissolve"},     {30, "iettCenterZoom2"},
               {31, "iettExpandFromLeft"}, {93, "iettBarsFrombothSides"}, {113, "iettExpandingRectangles"},
               {184, "iettTriangularWipeEffect"}, {187, "iettPageFlipEffect2"}, {188, "iettPanZoom"}};
  for (const auto& s : spots) {
    EXPECT_EQ(TransitionTypeName(s.value), s.name);
    EXPECT_EQ(TransitionTypeFromName(s.name), s.value);
  }
  EXPECT_EQ(iettPanZoom, 188);
  EXPECT_EQ(iettCenterZoom2, 30);
  // Every name is unique and reads back to its own value.
  std::set<std::string> seen;
  // Each name must be new to the set and read back to its own index.
  for (int i = 0; i < 189; ++i) {
    EXPECT_TRUE(seen.insert(names[static_cast<size_t>(i)]).second) << names[static_cast<size_t>(i)];
    EXPECT_EQ(TransitionTypeFromName(names[static_cast<size_t>(i)]), i);
  }
}

TEST(TransitionType, UnknownNamesAndValues)
{
  EXPECT_EQ(TransitionTypeFromName("iettnone"), -1);  // exact spelling only
  // A name not in the table, the empty one included, gives -1.
  EXPECT_EQ(TransitionTypeFromName(""), -1);
  // Values outside 0..188 give an empty name.
  EXPECT_EQ(TransitionTypeName(189), "");
  EXPECT_EQ(TransitionTypeName(-1), "");
}

TEST(TransitionType, DisplayNames)
{
  EXPECT_EQ(TransitionDisplayName(1), "Cross Fade");
  EXPECT_EQ(TransitionDisplayName(30), "Expand In to Center");
  EXPECT_EQ(TransitionDisplayName(138), "Diagonal Sweep Counter-Clockwise");
  EXPECT_EQ(TransitionDisplayName(187), "Page Flip 2");
  // iettNone and iettPanZoom have no display name.
  EXPECT_EQ(TransitionDisplayName(0), "");
  EXPECT_EQ(TransitionDisplayName(188), "");
}
