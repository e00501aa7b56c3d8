/*
 * Checks TRegion pixel regions built from rectangles, polygons, round rectangles and ellipses
 * against plain per-pixel reasoning. Most tests build the same pixels two ways and compare them,
 * either with operator== or by probing Contains over a window wider than the shapes. Results of
 * Combine, FromRects, UnionOf and Offset are also passed through CheckValid. Random shapes come
 * from std::mt19937 with fixed seeds, so a failure repeats with the same shapes on every run.
 */
#include "platform/graphics/Region.h"

#include <random>

#include <gtest/gtest.h>

namespace {

// Copies the brace list into a vector so each test can write a polygon inline.
TRegion Poly(std::initializer_list<TPoint> points) { return TRegion::Polygon(std::vector<TPoint>(points)); }

// Pixel-by-pixel comparison over a window, so a failure names the first wrong pixel.
void ExpectSamePixels(const TRegion& a, const TRegion& b, const TRect& window)
{
  // ASSERT_EQ here returns from this helper only, so the calling test goes on after the first
  // wrong pixel is reported.
  for (int y = window.Top; y < window.Bottom; ++y)
    for (int x = window.Left; x < window.Right; ++x)
      ASSERT_EQ(a.Contains(x, y), b.Contains(x, y)) << "pixel " << x << "," << y;
}

}  // namespace

TEST(Region, AxisAlignedPolygonEqualsRectangle)
{
  // One pixel, a single row, negative corners, a full screen and a one-column strip.
  const TRect rects[] = {{0, 0, 1, 1}, {2, 3, 10, 4}, {-5, -7, 3, 2}, {0, 0, 640, 480}, {7, 7, 8, 20}};
  for (const TRect& r : rects) {
    const TRegion rect = TRegion::FromRect(r);
    // Either direction around the rectangle, starting at any corner.
    const TRegion cw = Poly({{r.Left, r.Top}, {r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom}});
    const TRegion ccw = Poly({{r.Right, r.Bottom}, {r.Right, r.Top}, {r.Left, r.Top}, {r.Left, r.Bottom}});
    // Equality with FromRect means a polygon edge at Right or Bottom leaves that column or row
    // out: the outline of {0,0,1,1} covers exactly one pixel.
    EXPECT_TRUE(rect == cw) << r.Left << "," << r.Top << "," << r.Right << "," << r.Bottom;
    EXPECT_TRUE(rect == ccw);
    EXPECT_EQ(rect.PixelCount(), int64_t(r.Width()) * r.Height());
    EXPECT_TRUE(rect.CheckValid());
  }
}

TEST(Region, PolygonsSharingAnEdgeSplitItsPixelsExactly)
{
  // Rectangles cut along a slanted line, and a fan of triangles around an inner point.
  struct Cut {
    TRect r;
    TPoint a, b;  // the cut runs from a on the top edge to b on the bottom edge
  };
  // The cuts include a corner-to-corner diagonal of a narrow box and an almost flat cut across a
  // wide one, so the slopes range from steep to shallow.
  const Cut cuts[] = {{{0, 0, 17, 9}, {5, 0}, {12, 9}},
                      {{-3, -2, 40, 31}, {39, -2}, {-3, 31}},
                      {{0, 0, 3, 100}, {0, 0}, {3, 100}},
                      {{0, 0, 100, 3}, {99, 0}, {1, 3}}};
  for (const Cut& c : cuts) {
    const TRect& r = c.r;
    const TRegion left = Poly({{r.Left, r.Top}, c.a, c.b, {r.Left, r.Bottom}});
    const TRegion right = Poly({c.a, {r.Right, r.Top}, {r.Right, r.Bottom}, c.b});
    // An empty And with an Or equal to the box means each pixel on the cut goes to exactly one
    // side.
    EXPECT_TRUE(TRegion::Combine(left, right, TRegionOp::And).IsEmpty());
    EXPECT_TRUE(TRegion::Combine(left, right, TRegionOp::Or) == TRegion::FromRect(r));
  }
  const TPoint centre{13, 7};
  // Extra points lie on the sides of the 30 x 20 box, so the fan has eight triangles whose shared
  // edges all run through the centre at different slopes.
  const std::vector<TPoint> ring = {{0, 0}, {9, 0}, {30, 0}, {30, 11}, {30, 20}, {4, 20}, {0, 20}, {0, 5}};
  TRegion all;
  int64_t total = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const TRegion piece = Poly({centre, ring[i], ring[(i + 1) % ring.size()]});
    // Each new triangle is tested against the union of those before it, so an overlap names the
    // triangle that caused it.
    EXPECT_TRUE(TRegion::Combine(all, piece, TRegionOp::And).IsEmpty()) << "triangle " << i << " overlaps";
    all = TRegion::Combine(all, piece, TRegionOp::Or);
    total += piece.PixelCount();
  }
  EXPECT_TRUE(all == TRegion::FromRect({0, 0, 30, 20}));
  // The counts add up to 600 only if no pixel is counted twice, a check made apart from
  // operator==.
  EXPECT_EQ(total, 30 * 20);
}

TEST(Region, WindingRuleFillsOverlapsOfOneOutline)
{
  // A five-pointed star drawn in one stroke: the centre pentagon has winding number 2, which
  // the winding rule fills and an even-odd rule would leave open.
  const TRegion star = Poly({{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}});
  EXPECT_TRUE(star.Contains(50, 50));
  EXPECT_TRUE(star.Contains(50, 5));
  // Below the star's lowest points at y = 90.
  EXPECT_FALSE(star.Contains(50, 95));
  EXPECT_TRUE(star.CheckValid());
  // Two overlapping squares in one outline, both counter-clockwise.
  const TRegion twice = Poly({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}, {5, 5}, {5, 15}, {15, 15}, {15, 5}, {5, 5}});
  // The edge from (0,0) to (5,5) is walked once by the outline and once back by the closing edge,
  // so it adds no winding of its own; (7,7) lies in both squares.
  EXPECT_TRUE(twice.Contains(7, 7));
  EXPECT_TRUE(twice.Contains(1, 1));
  EXPECT_TRUE(twice.Contains(14, 14));
}

TEST(Region, DegeneratePolygonsAreEmpty)
{
  // Too few points, or points that all lie on one line, enclose no area.
  EXPECT_TRUE(Poly({}).IsEmpty());
  EXPECT_TRUE(Poly({{1, 1}, {5, 5}}).IsEmpty());
  EXPECT_TRUE(Poly({{0, 0}, {10, 0}, {20, 0}}).IsEmpty());  // flat
  EXPECT_TRUE(Poly({{0, 0}, {10, 10}, {20, 20}}).IsEmpty());  // on one line
}

TEST(Region, CombineMatchesPixelLogic)
{
  std::mt19937 rng(7);
  auto randomRegion = [&] {
    std::vector<TRect> rects;
    for (int i = 0; i < 6; ++i) {
      // Widths and heights may be zero, so empty rectangles are mixed in.
      const int x = static_cast<int>(rng() % 40) - 5, y = static_cast<int>(rng() % 30) - 5;
      rects.push_back({x, y, x + static_cast<int>(rng() % 15), y + static_cast<int>(rng() % 12)});
    }
    // About half of the regions also get an ellipse, which brings curved edges into the
    // comparison.
    if (rng() % 2)
      return TRegion::FromRects(rects);
    const int x = static_cast<int>(rng() % 30), y = static_cast<int>(rng() % 20);
    return TRegion::Combine(TRegion::FromRects(rects), TRegion::Ellipse(x - 8, y - 6, x + 9, y + 7), TRegionOp::Or);
  };
  for (int round = 0; round < 60; ++round) {
    const TRegion a = randomRegion(), b = randomRegion();
    // Each operation is paired with the boolean rule it must follow at every pixel.
    const struct {
      TRegionOp op;
      bool (*rule)(bool, bool);
    } ops[] = {{TRegionOp::Or, [](bool p, bool q) { return p || q; }},
               {TRegionOp::And, [](bool p, bool q) { return p && q; }},
               {TRegionOp::Xor, [](bool p, bool q) { return p != q; }},
               {TRegionOp::Diff, [](bool p, bool q) { return p && !q; }}};
    for (const auto& o : ops) {
      const TRegion c = TRegion::Combine(a, b, o.op);
      ASSERT_TRUE(c.CheckValid());
      // The window reaches past every shape: rectangles span x -5..48 and y -5..35, ellipses x
      // -8..38 and y -6..26.
      for (int y = -8; y < 50; ++y)
        for (int x = -8; x < 60; ++x)
          ASSERT_EQ(c.Contains(x, y), o.rule(a.Contains(x, y), b.Contains(x, y)))
              << "round " << round << " op " << static_cast<int>(o.op) << " at " << x << "," << y;
    }
  }
}

TEST(Region, RoundRectAndEllipseShapes)
{
  // No rounding gives the rectangle; rounding only removes corner pixels.
  EXPECT_TRUE(TRegion::RoundRect(2, 3, 20, 12, 0, 0) == TRegion::FromRect({2, 3, 20, 12}));
  // With a rounding of 10 on a 40 x 20 box, the corner pixel goes while the middles of the top and
  // left sides stay.
  const TRegion rr = TRegion::RoundRect(0, 0, 40, 20, 10, 10);
  EXPECT_FALSE(rr.Contains(0, 0));
  EXPECT_TRUE(rr.Contains(20, 0));
  EXPECT_TRUE(rr.Contains(0, 10));
  // Rounding leaves the bounds at the full box.
  EXPECT_TRUE(rr.Bounds() == (TRect{0, 0, 40, 20}));
  // An ellipse is symmetric about both axes and touches the middle of each side.
  const TRegion e = TRegion::Ellipse(-10, 4, 31, 25);
  for (int y = 4; y < 25; ++y)
    for (int x = -10; x < 31; ++x) {
      ASSERT_EQ(e.Contains(x, y), e.Contains(20 - x, y)) << x << "," << y;
      ASSERT_EQ(e.Contains(x, y), e.Contains(x, 28 - y)) << x << "," << y;
    }
  EXPECT_TRUE(e.Contains(10, 4) && e.Contains(10, 24) && e.Contains(-10, 14) && e.Contains(30, 14));
  EXPECT_FALSE(e.Contains(-10, 4));
  // Inverted corners are put in order; an empty rectangle gives nothing.
  ExpectSamePixels(TRegion::Ellipse(31, 25, -10, 4), e, {-12, 2, 33, 27});
  // Zero width with a nonzero height.
  EXPECT_TRUE(TRegion::Ellipse(5, 5, 5, 9).IsEmpty());
}

TEST(Region, FromRectsIgnoresEmptyAndClampsWildCoordinates)
{
  // The first rectangle is inverted and the second has zero width; only {1,1,3,2} adds pixels, two
  // of them.
  const TRegion r = TRegion::FromRects({{5, 5, 2, 9}, {0, 0, 0, 10}, {1, 1, 3, 2}});
  EXPECT_EQ(r.PixelCount(), 2);
  // A rectangle two billion pixels wide: stored clamped, without a giant allocation.
  const TRegion huge = TRegion::FromRect({-2000000000, -2000000000, 2000000000, 2000000000});
  EXPECT_TRUE(huge.Contains(0, 0));
  // Clamping still keeps pixel (32766,32766).
  EXPECT_TRUE(huge.Contains(32766, 32766));
  // The row count stays within twice kRegionCoordLimit however tall the rectangle claims to be.
  EXPECT_LE(huge.RowCount(), 2 * kRegionCoordLimit);
  EXPECT_TRUE(TRegion().IsEmpty());
  // An empty region reports the all-zero TRect as its bounds.
  EXPECT_TRUE(TRegion().Bounds() == TRect{});
}

TEST(Region, FromRectsMatchesPixelLogic)
{
  std::mt19937 rng(11);
  // Thin strips of random length from one edge, as the torn-edge effects build them: hundreds of
  // rectangles whose tops all differ.
  std::vector<TRect> strips;
  // Strips start every 3 columns and are 4 wide, so neighbours overlap by one column, with tops
  // between 11 and 40.
  for (int x = 0; x < 300; x += 3)
    strips.push_back({x, 40 - static_cast<int>(rng() % 30), x + 4, 40});
  std::vector<TRect> scattered;
  for (int i = 0; i < 80; ++i) {
    const int x = static_cast<int>(rng() % 60) - 10, y = static_cast<int>(rng() % 50) - 10;
    // The offsets of -1 allow widths from -1 to 7 and heights from -1 to 5, so inverted and empty
    // rectangles appear among the others.
    scattered.push_back({x, y, x + static_cast<int>(rng() % 9) - 1, y + static_cast<int>(rng() % 7) - 1});
  }
  const struct {
    const char* Name;
    std::vector<TRect> Rects;
  } cases[] = {
      {"none", {}},
      {"only empty ones", {{3, 3, 3, 9}, {5, 5, 1, 9}}},
      {"rows left empty between two boxes", {{0, 0, 4, 3}, {2, 9, 6, 12}}},
      {"side by side, touching", {{0, 2, 5, 6}, {5, 2, 9, 6}, {9, 4, 12, 8}}},
      {"one inside another", {{0, 0, 20, 20}, {5, 5, 8, 8}, {1, 19, 3, 25}}},
      {"same top, different bottoms", {{0, 0, 3, 5}, {4, 0, 7, 9}, {8, 0, 11, 2}}},
      {"ending where the next begins", {{0, 0, 5, 4}, {0, 4, 5, 8}, {6, 8, 9, 10}}},
      {"strips", strips},
      {"scattered, empty ones among them", scattered},
  };
  for (const auto& c : cases) {
    const TRegion r = TRegion::FromRects(c.Rects);
    ASSERT_TRUE(r.CheckValid()) << c.Name;
    int64_t count = 0;
    // The window covers the strips, which reach x 301, and the scattered boxes, which span x
    // -10..56 and y -10..44.
    for (int y = -12; y < 60; ++y)
      for (int x = -12; x < 310; ++x) {
        bool inside = false;
        for (const TRect& rect : c.Rects)
          inside = inside || (x >= rect.Left && x < rect.Right && y >= rect.Top && y < rect.Bottom);
        count += inside;
        ASSERT_EQ(r.Contains(x, y), inside) << c.Name << " at " << x << "," << y;
      }
    // The count over the window must match PixelCount, so no pixel may lie outside the window
    // either.
    EXPECT_EQ(r.PixelCount(), count) << c.Name;
  }
}

TEST(Region, UnionOfEqualsPairwiseUnion)
{
  std::mt19937 rng(5);
  auto randomShape = [&]() -> TRegion {
    const int x = static_cast<int>(rng() % 80) - 10, y = static_cast<int>(rng() % 60) - 10;
    const int w = static_cast<int>(rng() % 25), h = static_cast<int>(rng() % 20);
    switch (rng() % 4) {
    case 0: return Poly({{x, y}, {x + w, y + h / 2}, {x, y + h}});
    case 1: return TRegion::Ellipse(x, y, x + w, y + h);
    case 2: return TRegion::FromRects({{x, y, x + w, y + 2}, {x + w / 2, y + h / 2, x + w, y + h}});
    default: return TRegion();  // empty parts add nothing
    }
  };
  for (int round = 0; round < 40; ++round) {
    // Round 0 has no parts, so UnionOf must give an empty region for an empty list.
    std::vector<TRegion> parts(static_cast<size_t>(round));
    for (TRegion& part : parts)
      part = randomShape();
    TRegion expected;
    for (const TRegion& part : parts)
      expected = TRegion::Combine(expected, part, TRegionOp::Or);
    const TRegion all = TRegion::UnionOf(parts);
    ASSERT_TRUE(all.CheckValid()) << "round " << round;
    EXPECT_TRUE(all == expected) << "round " << round;
  }
}

TEST(Region, OffsetMovesEveryPixel)
{
  TRegion r = TRegion::Combine(TRegion::FromRect({0, 0, 4, 4}), TRegion::FromRect({10, 2, 12, 8}), TRegionOp::Or);
  // Copy kept before moving, since Offset changes r in place.
  const TRegion before = r;
  r.Offset(-3, 5);
  for (int y = -2; y < 12; ++y)
    for (int x = -5; x < 15; ++x)
      ASSERT_EQ(r.Contains(x - 3, y + 5), before.Contains(x, y));
  EXPECT_TRUE(r.CheckValid());
}
