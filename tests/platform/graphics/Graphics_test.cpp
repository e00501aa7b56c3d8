/*
 * Checks MulDiv's rounding and failure results and ColorToRGB's mapping of plain and system
 * colours against fixed tables of expected values.
 */
#include "platform/graphics/Graphics.h"

#include <climits>

#include <gtest/gtest.h>

TEST(MulDiv, RoundsHalfAwayFromZeroAndReportsFailure)
{
  struct Case {
    int a, b, c, expected;
  };
  // Worked rounding: 10*3/4 = 7.5 gives 8 and 6*1/4 = 1.5 gives 2; a zero divisor or a quotient
  // past INT_MAX gives -1, while INT_MAX*INT_MAX/INT_MAX gives INT_MAX, so the product must not
  // overflow on the way.
  const Case cases[] = {
      {10, 3, 4, 8},    {-10, 3, 4, -8},   {10, -3, 4, -8},        {10, 3, -4, -8},
      {5, 1, 2, 3},     {-5, 1, 2, -3},    {7, 1, 2, 4},           {6, 1, 4, 2},
      {1, 1, 0, -1},    {INT_MAX, 2, 1, -1}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {0, 5, 3, 0},     {100, 50, 100, 50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

TEST(ColorToRGB, PlainColoursPassAndSystemColoursResolve)
{
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FFu);
  EXPECT_EQ(ColorToRGB(clYellow), 0x00FFFFu);
  EXPECT_EQ(ColorToRGB(0x12345678), 0x345678u);  // the top byte is not part of the colour
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFFu);
  EXPECT_EQ(ColorToRGB(clWindowText), 0x000000u);
  EXPECT_EQ(ColorToRGB(clSystemColor | 200), 0u);  // no such system colour
}
