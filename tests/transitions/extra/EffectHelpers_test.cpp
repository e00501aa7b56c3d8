#include "transitions/extra/EffectHelpers.h"

#include <gtest/gtest.h>

#include "platform/runtime/Random.h"

namespace {

TEST(ProgressedExtents, LongerSideLeadsAndShorterFollows)
{
  struct TCase {
    int W, H, Percent, PW, PH;
  };
  const TCase cases[] = {
      {100, 50, 50, 50, 25},  // wider: the width leads
      {50, 100, 50, 25, 50},  // higher: the height leads
      {40, 40, 33, 13, 13},   // square: the width leads
      {3, 2, 50, 2, 1},       // 1.5 rounds away from zero, then 2 x 2 / 3 = 1.33
      {17, 9, 0, 0, 0},
      {17, 9, 100, 17, 9},
      {2, 1, 100, 2, 1},
      {1, 2, 100, 1, 2},
  };
  for (const TCase& c : cases) {
    const TProgress p = ProgressedExtents({0, 0, c.W, c.H}, c.Percent);
    EXPECT_EQ(p.W, c.W);
    EXPECT_EQ(p.H, c.H);
    EXPECT_EQ(p.PW, c.PW) << c.W << "x" << c.H << " at " << c.Percent;
    EXPECT_EQ(p.PH, c.PH) << c.W << "x" << c.H << " at " << c.Percent;
  }
  const TProgress empty = ProgressedExtents({0, 0, 0, 0}, 50);
  EXPECT_EQ(empty.PW, 0);
  EXPECT_EQ(empty.PH, 0);
}

TEST(ComplexRegion, GrowsByFiveHundredAndUnitesItsRectangles)
{
  TComplexRegion list;
  EXPECT_FALSE(list.CreateRegion().has_value()) << "no rectangle, no region";
  for (int i = 0; i < 501; ++i)
    list.AddRect(i, 0, i + 1, 1);
  EXPECT_EQ(list.Count(), 501);
  EXPECT_EQ(list.Capacity(), 1000);
  EXPECT_EQ(list.Bounds(), (TRect{0, 0, 501, 1}));
  const auto region = list.CreateRegion();
  ASSERT_TRUE(region.has_value());
  EXPECT_EQ(region->PixelCount(), 501);
  EXPECT_TRUE(region->CheckValid());

  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
  // An inverted rectangle (a shredded strip whose length came out negative) stays in the list,
  // widens the bounds, and adds no pixel.
  list.AddRect(10, 0, 4, 3);
  list.AddRect(0, 0, 2, 2);
  EXPECT_EQ(list.Bounds(), (TRect{0, 0, 4, 3}));
  const auto mixed = list.CreateRegion();
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(mixed->PixelCount(), 4);
}

TEST(StretchWithFlips, MirrorsExactlyInsideTheDestination)
{
  TBitmap source(8, 2), work(8, 2);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 2; ++y)
      source.SetPixel(x, y, 10 * x + y + 1);
  // Columns 4..7 mirrored into columns 1..4; neighbours untouched.
  StretchWithFlips(work.Canvas(), {1, 0, 5, 2}, source, {4, 0, 8, 2}, true, false);
  EXPECT_EQ(work.Pixel(0, 0), 0);
  EXPECT_EQ(work.Pixel(1, 0), 71);
  EXPECT_EQ(work.Pixel(4, 0), 41);
  EXPECT_EQ(work.Pixel(5, 0), 0);
  EXPECT_EQ(work.Canvas().StretchBltMode(), HALFTONE);

  TBitmap flipped(8, 2);
  StretchWithFlips(flipped.Canvas(), {0, 0, 8, 2}, source, {0, 0, 8, 2}, false, true);
  EXPECT_EQ(flipped.Pixel(3, 0), 32);
  EXPECT_EQ(flipped.Pixel(3, 1), 31);

  // A source rectangle reaching past the bitmap is cut to it; an empty one draws nothing.
  TBitmap clipped(8, 2);
  StretchWithFlips(clipped.Canvas(), {0, 0, 2, 2}, source, {6, 0, 12, 2}, true, false);
  EXPECT_EQ(clipped.Pixel(0, 0), 71);
  EXPECT_EQ(clipped.Pixel(1, 0), 61);
  TBitmap untouched(8, 2);
  StretchWithFlips(untouched.Canvas(), {0, 0, 8, 2}, source, {9, 0, 12, 2}, true, false);
  EXPECT_EQ(untouched.Pixel(0, 0), 0);
}

TEST(RotatePoints, TurnsAboutTheCentreClockwiseOnScreen)
{
  constexpr long double pi = 3.141592653589793238462643383279502884L;
  struct TCase {
    long double Angle;
    TPoint Expected;
  };
  // (13, 10) is 3 right of the centre (10, 10); y grows downward.
  const TCase cases[] = {
      {0, {13, 10}}, {pi / 2, {10, 13}}, {pi, {7, 10}}, {-pi / 2, {10, 7}}, {2 * pi, {13, 10}},
      {pi / 4, {12, 12}},  // 2.12 each way
  };
  for (const TCase& c : cases) {
    std::vector<TPoint> points{{13, 10}, {10, 10}};
    RotatePoints(points, 10, 10, c.Angle);
    EXPECT_EQ(points[0].X, c.Expected.X) << static_cast<double>(c.Angle);
    EXPECT_EQ(points[0].Y, c.Expected.Y) << static_cast<double>(c.Angle);
    EXPECT_EQ(points[1].X, 10) << "the centre stays";
    EXPECT_EQ(points[1].Y, 10);
  }
}

TEST(RandSeedGuard, PutsTheGeneratorBackAlsoOnException)
{
  RandSeed = 12345;
  try {
    TRandSeedGuard guard;
    RandSeed = 1;
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(RandSeed, 12345u);
}

}  // namespace
