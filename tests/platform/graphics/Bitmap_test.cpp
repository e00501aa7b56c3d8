#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "NoiseFrame.h"
#include "platform/runtime/Exception.h"

namespace {

void ExpectSameFrame(const TBitmap& a, const TBitmap& b)
{
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    ASSERT_EQ(0, std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3)) << "row " << y;
}

// The copy a block copy must make, pixel by pixel, from a snapshot of the source.
void ReferenceBlit(TBitmap& dest, int x, int y, int w, int h, const TBitmap& src, int sx, int sy, const TRegion* clip)
{
  // Walks the destination frame and asks, for each pixel, whether the copy covers it.
  for (int dy = 0; dy < dest.Height(); ++dy)
    for (int dx = 0; dx < dest.Width(); ++dx) {
      const int64_t i = int64_t(dx) - x, j = int64_t(dy) - y;
      if (i < 0 || j < 0 || i >= w || j >= h)
        continue;
      const int64_t px = sx + i, py = sy + j;
      if (px < 0 || py < 0 || px >= src.Width() || py >= src.Height())
        continue;
      if (clip && !clip->Contains(dx, dy))
        continue;
      dest.SetPixel(dx, dy, src.Pixel(static_cast<int>(px), static_cast<int>(py)));
    }
}

}  // namespace

TEST(Bitmap, RowsArePaddedToFourBytesAndNewFramesAreBlack)
{
  const int widths[][2] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {17, 52}};
  for (const auto& w : widths) {
    TBitmap b(w[0], 3);
    EXPECT_EQ(b.RowBytes(), w[1]) << w[0];
    EXPECT_EQ(b.ByteSize(), static_cast<size_t>(w[1]) * 3);
    for (size_t i = 0; i < b.ByteSize(); ++i)
      ASSERT_EQ(b.Bits()[i], 0);
  }
}

// A frame keeps its memory when it shrinks; whatever it held before, a resize leaves it black.
TEST(Bitmap, ResizedAndAssignedFramesHoldExactlyTheirPixels)
{
  const int sizes[][4] = {{40, 30, 4, 3}, {4, 3, 40, 30}, {40, 30, 40, 30}, {40, 30, 0, 0}, {0, 0, 5, 5}};
  for (const auto& s : sizes) {
    TBitmap b(s[0], s[1]);
    b.Canvas().Brush.Color = clWhite;
    b.Canvas().FillRect({0, 0, s[0], s[1]});
    b.SetSize(s[2], s[3]);
    EXPECT_EQ(b.ByteSize(), static_cast<size_t>(TBitmap::RowBytesFor(s[2])) * s[3]);
    for (size_t i = 0; i < b.ByteSize(); ++i)
      ASSERT_EQ(b.Bits()[i], 0) << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3];
    TBitmap copy(s[1] + 7, s[0] + 3);
    b.SetPixel(1, 1, clRed);
    copy.Assign(b);
    EXPECT_TRUE(SamePixels(copy, b));
  }
}

TEST(Bitmap, RefusesNegativeAndOversizedFrames)
{
  TBitmap b;
  const int sizes[][2] = {{-1, 1}, {1, -1}, {TBitmap::kMaxSide + 1, 1}, {TBitmap::kMaxSide, TBitmap::kMaxSide}};
  for (const auto& s : sizes)
    EXPECT_THROW(b.SetSize(s[0], s[1]), Exception) << s[0] << "x" << s[1];
  EXPECT_EQ(b.Width(), 0);
}

TEST(Bitmap, PixelsAreBlueGreenRed)
{
  TBitmap b(2, 1);
  b.SetPixel(1, 0, 0x00112233);  // red 0x33, green 0x22, blue 0x11
  EXPECT_EQ(b.ScanLine(0)[3], 0x11);
  EXPECT_EQ(b.ScanLine(0)[4], 0x22);
  EXPECT_EQ(b.ScanLine(0)[5], 0x33);
  EXPECT_EQ(b.Pixel(1, 0), 0x00112233);
  EXPECT_EQ(b.Pixel(5, 5), 0);
}

TEST(BitBlt, ClipsSilentlyToBothFrames)
{
  TBitmap src(13, 9);
  FillNoise(src, 1);
  struct Case {
    int x, y, w, h, sx, sy;
  };
  const Case cases[] = {
      {0, 0, 13, 9, 0, 0},      {-4, -3, 13, 9, 0, 0},  {5, 4, 13, 9, 0, 0},     {0, 0, 13, 9, -6, -2},
      {0, 0, 13, 9, 8, 7},      {3, 2, 4, 4, 10, 6},    {-1000000, 0, 5, 5, 0, 0}, {2000000000, 2000000000, 5, 5, 0, 0},
      {0, 0, 2000000000, 2000000000, 0, 0}, {1, 1, 0, 5, 0, 0}, {1, 1, -3, 5, 0, 0}, {0, 0, 5, 5, -2000000000, 3},
  };
  for (const Case& c : cases) {
    TBitmap dest(11, 7), expected(11, 7);
    FillNoise(dest, 2);
    FillNoise(expected, 2);
    BitBlt(dest.Canvas(), c.x, c.y, c.w, c.h, src, c.sx, c.sy);
    ReferenceBlit(expected, c.x, c.y, c.w, c.h, src, c.sx, c.sy, nullptr);
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " from " << c.sx << "," << c.sy);
    ExpectSameFrame(dest, expected);
  }
}

TEST(BitBlt, OverlappingCopyWithinOneFrameActsLikeMemmove)
{
  const int moves[][2] = {{3, 0}, {-3, 0}, {0, 2}, {0, -2}, {2, 2}, {-2, -1}, {1, -3}, {0, 0}};
  for (const bool clipped : {false, true}) {
    for (const auto& m : moves) {
      TBitmap frame(16, 10), snapshot(16, 10), expected(16, 10);
      FillNoise(frame, 3);
      FillNoise(snapshot, 3);
      FillNoise(expected, 3);
      const TRegion clip = TRegion::Combine(TRegion::FromRect({0, 0, 16, 10}), TRegion::Ellipse(3, 2, 12, 9), TRegionOp::Xor);
      if (clipped)
        frame.Canvas().SetClipRegion(&clip);
      BitBlt(frame.Canvas(), 2 + m[0], 2 + m[1], 10, 6, frame, 2, 2);
      ReferenceBlit(expected, 2 + m[0], 2 + m[1], 10, 6, snapshot, 2, 2, clipped ? &clip : nullptr);
      SCOPED_TRACE(testing::Message() << "move " << m[0] << "," << m[1] << (clipped ? " clipped" : ""));
      ExpectSameFrame(frame, expected);
    }
  }
}

TEST(BitBlt, ChangesOnlyTheClipRegion)
{
  TBitmap src(20, 20), dest(20, 20), expected(20, 20);
  FillNoise(src, 4);
  const TRegion clip = TRegion::Polygon({{10, 0}, {20, 10}, {10, 20}, {0, 10}});
  dest.Canvas().SetClipRegion(&clip);
  BitBlt(dest.Canvas(), 0, 0, 20, 20, src, 0, 0);
  ReferenceBlit(expected, 0, 0, 20, 20, src, 0, 0, &clip);
  ExpectSameFrame(dest, expected);
  dest.Canvas().SetClipRegion(nullptr);
  EXPECT_EQ(dest.Canvas().ClipRegion(), nullptr);
}

TEST(StretchBlt, EqualSizesCopyExactly)
{
  TBitmap src(9, 7), dest(9, 7);
  FillNoise(src, 5);
  StretchBlt(dest.Canvas(), 0, 0, 9, 7, src, 0, 0, 9, 7);
  ExpectSameFrame(dest, src);
}

TEST(StretchBlt, AreaWeightedBoxFilter)
{
  // Halving averages each 2 x 2 block; a flat colour stays exactly flat at any scale.
  TBitmap src(4, 2), dest(2, 1);
  const uint8_t v[4][2] = {{0, 100}, {200, 40}, {10, 10}, {30, 50}};
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 2; ++y)
      std::memset(src.ScanLine(y) + x * 3, v[x][y], 3);
  StretchBlt(dest.Canvas(), 0, 0, 2, 1, src, 0, 0, 4, 2);
  EXPECT_EQ(dest.ScanLine(0)[0], 85);  // (0 + 100 + 200 + 40) / 4
  EXPECT_EQ(dest.ScanLine(0)[3], 25);  // (10 + 10 + 30 + 50) / 4
  TBitmap flat(7, 5);
  flat.Canvas().Brush.Color = 0x00336699;
  flat.Canvas().FillRect({0, 0, 7, 5});
  const int sizes[][2] = {{3, 2}, {13, 11}, {1, 1}, {100, 3}, {6, 5}};
  TBitmap tall(3, 700);  // hundreds of source rows per destination row
  tall.Canvas().Brush.Color = 0x00336699;
  tall.Canvas().FillRect({0, 0, 3, 700});
  TBitmap squeezed(2, 3);
  StretchBlt(squeezed.Canvas(), 0, 0, 2, 3, tall, 0, 0, 3, 700);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x)
      ASSERT_EQ(squeezed.Pixel(x, y), 0x00336699);
  for (const auto& s : sizes) {
    TBitmap out(s[0], s[1]);
    StretchBlt(out.Canvas(), 0, 0, s[0], s[1], flat, 0, 0, 7, 5);
    for (int y = 0; y < s[1]; ++y)
      for (int x = 0; x < s[0]; ++x)
        ASSERT_EQ(out.Pixel(x, y), 0x00336699) << s[0] << "x" << s[1] << " at " << x << "," << y;
  }
}

// The filter against a double-precision area average: every channel within one level, on
// enlargements, reductions, mixed scales and reductions with hundreds of source rows per pixel.
TEST(StretchBlt, MatchesTheAreaAverageWithinOneLevel)
{
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {{37, 23, 11, 7}, {37, 23, 80, 50}, {37, 23, 20, 60}, {5, 900, 3, 2}, {900, 5, 2, 3}, {9, 9, 9, 4}};
  for (const Case& c : cases) {
    TBitmap src(c.sw, c.sh), dest(c.dw, c.dh);
    FillNoise(src, 10);
    StretchBlt(dest.Canvas(), 0, 0, c.dw, c.dh, src, 0, 0, c.sw, c.sh);
    for (int j = 0; j < c.dh; ++j)
      for (int i = 0; i < c.dw; ++i)
        for (int ch = 0; ch < 3; ++ch) {
          // Source area of the destination pixel, in source pixels.
          const double x0 = double(i) * c.sw / c.dw, x1 = double(i + 1) * c.sw / c.dw;
          const double y0 = double(j) * c.sh / c.dh, y1 = double(j + 1) * c.sh / c.dh;
          double sum = 0;
          for (int y = int(y0); y < c.sh && y < y1; ++y)
            for (int x = int(x0); x < c.sw && x < x1; ++x) {
              const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
              const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
              sum += wx * wy * src.ScanLine(y)[x * 3 + ch];
            }
          const double expected = sum / ((x1 - x0) * (y1 - y0));
          ASSERT_NEAR(dest.ScanLine(j)[i * 3 + ch], expected, 1.0)
              << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " at " << i << "," << j;
        }
  }
}

TEST(StretchBlt, NegativeExtentsMirror)
{
  TBitmap src(6, 4);
  FillNoise(src, 6);
  TBitmap flipX(6, 4), flipY(6, 4), both(6, 4), srcFlip(6, 4);
  StretchBlt(flipX.Canvas(), 6, 0, -6, 4, src, 0, 0, 6, 4);
  StretchBlt(flipY.Canvas(), 0, 4, 6, -4, src, 0, 0, 6, 4);
  StretchBlt(both.Canvas(), 6, 4, -6, -4, src, 0, 0, 6, 4);
  StretchBlt(srcFlip.Canvas(), 0, 0, 6, 4, src, 6, 0, -6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      ASSERT_EQ(flipX.Pixel(x, y), src.Pixel(5 - x, y));
      ASSERT_EQ(flipY.Pixel(x, y), src.Pixel(x, 3 - y));
      ASSERT_EQ(both.Pixel(x, y), src.Pixel(5 - x, 3 - y));
      ASSERT_EQ(srcFlip.Pixel(x, y), src.Pixel(5 - x, y));
    }
}

TEST(StretchBlt, EmptyAndFarAwayRectanglesDrawNothing)
{
  TBitmap src(8, 8), dest(8, 8), untouched(8, 8);
  FillNoise(src, 7);
  FillNoise(dest, 8);
  FillNoise(untouched, 8);
  const int cases[][8] = {
      {0, 0, 0, 8, 0, 0, 8, 8},       {0, 0, 8, 0, 0, 0, 8, 8},        {0, 0, 8, 8, 0, 0, 0, 8},
      {-2000000000, 0, 8, 8, 0, 0, 8, 8}, {100, 100, 50, 50, 0, 0, 8, 8}, {-60, -60, 50, 50, 0, 0, 8, 8},
  };
  for (const auto& c : cases)
    StretchBlt(dest.Canvas(), c[0], c[1], c[2], c[3], src, c[4], c[5], c[6], c[7]);
  ExpectSameFrame(dest, untouched);
}

TEST(StretchBlt, HugeDestinationAndSelfStretch)
{
  // A destination many times the frame, reaching far outside on every side: only the visible
  // part is computed, and it shows the middle of the source magnified.
  TBitmap src(4, 4);
  src.Canvas().Brush.Color = clRed;
  src.Canvas().FillRect({0, 0, 4, 4});
  TBitmap dest(10, 10);
  StretchBlt(dest.Canvas(), -100000, -100000, 200010, 200010, src, 0, 0, 4, 4);
  EXPECT_EQ(dest.Pixel(5, 5), clRed);
  // Stretching a frame onto itself reads the picture as it was before the call.
  TBitmap frame(12, 8), copy(12, 8), expected(12, 8);
  FillNoise(frame, 9);
  copy.Assign(frame);
  expected.Assign(frame);
  StretchBlt(frame.Canvas(), 2, 1, 9, 6, frame, 0, 0, 12, 8);
  StretchBlt(expected.Canvas(), 2, 1, 9, 6, copy, 0, 0, 12, 8);
  ExpectSameFrame(frame, expected);
}

TEST(Canvas, LinesLeaveOutTheEndPointAndFillsHonourTheClip)
{
  TBitmap b(10, 6);
  TCanvas& c = b.Canvas();
  c.Pen.Color = clRed;
  c.MoveTo(2, 1);
  c.LineTo(7, 1);
  for (int x = 0; x < 10; ++x)
    EXPECT_EQ(b.Pixel(x, 1), x >= 2 && x < 7 ? clRed : clBlack) << x;
  c.MoveTo(9, 0);
  c.LineTo(9, 6);  // a whole column; the end lies just outside
  for (int y = 0; y < 6; ++y)
    EXPECT_EQ(b.Pixel(9, y), clRed);
  c.MoveTo(-50, -50);
  c.LineTo(-20, 400000);  // wholly outside: nothing drawn, no time spent
  EXPECT_EQ(c.PenPos().Y, 400000);
  const TRegion clip = TRegion::FromRect({0, 3, 4, 6});
  c.SetClipRegion(&clip);
  c.Brush.Color = clYellow;
  c.FillRect({-5, -5, 50, 50});
  EXPECT_EQ(b.Pixel(0, 3), clYellow);
  EXPECT_EQ(b.Pixel(4, 3), clBlack);
  EXPECT_EQ(b.Pixel(0, 2), clBlack);
}

TEST(Canvas, FillRectPaintsExactlyItsPixelsInAnyColour)
{
  // Runs of every length up to past two 16-pixel chunks, in grey (one byte repeated) and in
  // colours whose three bytes differ, on a frame whose rows are padded.
  const TColor colours[] = {clBlack, clWhite, static_cast<TColor>(0x808080), clRed, static_cast<TColor>(0x123456)};
  for (const TColor colour : colours)
    for (int left : {0, 1, 5})
      for (int length = 0; length <= 37; ++length) {
        TBitmap b(43, 3);
        FillNoise(b, 3);
        TBitmap before(43, 3);
        before.Assign(b);
        b.Canvas().Brush.Color = colour;
        b.Canvas().FillRect({left, 1, left + length, 2});
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 43; ++x) {
            const bool inside = y == 1 && x >= left && x < left + length;
            ASSERT_EQ(b.Pixel(x, y), inside ? colour : before.Pixel(x, y))
                << "colour " << std::hex << colour << std::dec << " run " << left << "+" << length << " at " << x << ","
                << y;
          }
      }
}

// The stretch's exact output, pinned by checksums over a table of cases: every code path of the
// area-weighted filter (reductions by a little and by a lot, magnifications, mixed axes, mirrors,
// rectangles half outside either frame, clip regions, strips of rows and columns that are not
// whole blocks) must keep producing the very same bytes whatever the implementation does inside.
namespace {

// FNV-1a over the pixel bytes of every row (padding left out).
uint64_t FrameHash(const TBitmap& b)
{
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width() * 3; ++x)
      h = (h ^ b.ScanLine(y)[x]) * 1099511628211ull;
  return h;
}

struct TStretchCase {
  const char* Name;
  int SrcW, SrcH;      // source frame
  int DestW, DestH;    // destination frame (filled with noise first)
  int Dx, Dy, Dw, Dh;  // destination rectangle
  int Sx, Sy, Sw, Sh;  // source rectangle
  bool Clip;           // an ellipse and a rectangle as the clip
  uint64_t Hash;
};

const TStretchCase kStretchCases[] = {
    {"zoom 0.9 centred", 192, 108, 192, 108, 10, 5, 172, 97, 0, 0, 192, 108, false, 0x5e1ef793aa7e6166ull},
    {"reduce 0.37", 101, 77, 64, 48, 3, 2, 37, 29, 0, 0, 101, 77, false, 0x6f7dd30c347d8ebeull},
    {"reduce tenfold", 300, 160, 40, 30, 2, 3, 30, 16, 0, 0, 300, 160, false, 0x2d628e8a97bc602eull},
    {"reduce 0.52", 211, 97, 120, 60, 3, 4, 110, 51, 0, 0, 211, 97, false, 0x7c4127f44492247dull},
    {"wide zoom, several chunks", 1000, 40, 900, 40, 1, 1, 897, 37, 0, 0, 1000, 40, false, 0x9e891ab45d029b7eull},
    {"magnify 1.02", 100, 70, 110, 80, 2, 1, 102, 71, 0, 0, 100, 70, false, 0x5fc2a3a38d6c1f9dull},
    {"magnify 1.5", 40, 30, 80, 60, 1, 2, 60, 45, 0, 0, 40, 30, false, 0x96dc718441688383ull},
    {"magnify 7", 9, 6, 80, 60, -3, -4, 63, 42, 0, 0, 9, 6, false, 0x2018fb59f2d90e0dull},
    {"wide, short", 120, 5, 70, 40, 0, 0, 70, 37, 0, 0, 120, 5, false, 0x9f1dbe9b287926fdull},
    {"narrow, tall", 7, 90, 40, 50, 5, 1, 29, 13, 0, 0, 7, 90, false, 0x58207dfc713d34dbull},
    {"one column", 50, 50, 20, 20, 4, 0, 1, 19, 0, 0, 50, 50, false, 0x4cc868de7f24212cull},
    {"one row", 50, 50, 20, 20, 0, 4, 19, 1, 0, 0, 50, 50, false, 0xfb43b381fd2838a0ull},
    {"mirrored both ways", 64, 48, 64, 48, 50, 40, -45, -33, 0, 0, 64, 48, false, 0x46d7005c0bb0c6beull},
    {"source mirrored", 64, 48, 64, 48, 2, 2, 57, 41, 64, 0, -64, 48, false, 0x8ddf941a835402a2ull},
    {"wide and mirrored", 700, 30, 640, 30, 639, 0, -600, 29, 0, 0, 700, 30, false, 0x535de2fe08f93801ull},
    {"half outside the destination", 64, 48, 40, 30, -20, -9, 55, 44, 0, 0, 64, 48, false, 0x27eed8b5825eb640ull},
    {"source reaching outside", 30, 20, 50, 40, 0, 0, 45, 33, -6, -4, 40, 29, false, 0x739b901059de07beull},
    {"clipped", 96, 64, 80, 60, 2, 3, 71, 53, 0, 0, 96, 64, true, 0xc3d61d3160422294ull},
    {"many source rows", 40, 1200, 30, 40, 1, 1, 27, 9, 0, 0, 40, 1200, false, 0x7f87fc60fc841b3eull},
    {"many source columns", 1000, 20, 30, 40, 1, 1, 7, 33, 0, 0, 1000, 20, false, 0xa9717f8a5fb84fd6ull},
    {"columns and rows both many", 700, 300, 30, 30, 0, 0, 9, 5, 0, 0, 700, 300, false, 0x95e8dfdb35e26730ull},
    {"tenfold squeeze along x", 400, 30, 100, 40, 3, 4, 41, 30, 0, 0, 400, 30, false, 0xd8ecef3d6ab23a1full},
    {"squeeze along x, clipped", 400, 30, 100, 40, 3, 4, 41, 30, 0, 0, 400, 30, true, 0x5d7e9f8dadaa2fd4ull},
};

}  // namespace

TEST(StretchBlt, EveryPathKeepsItsBytes)
{
  // Each instruction-set level the processor offers (those it lacks fall back to the next below).
  for (int level : {1, 2, 3})
  for (const TStretchCase& c : kStretchCases) {
    SCOPED_TRACE("level " + std::to_string(level));
    SetStretchLevelLimit(level);
    TBitmap src(c.SrcW, c.SrcH), dest(c.DestW, c.DestH);
    FillNoise(src, 11);
    FillNoise(dest, 12);
    TCanvas& canvas = dest.Canvas();
    canvas.SetStretchBltMode(HALFTONE);
    if (c.Clip) {
      const TRegion clip = TRegion::Combine(TRegion::Ellipse(0, 0, c.DestW * 2 / 3, c.DestH),
                                            TRegion::FromRect({c.DestW / 2, 5, c.DestW - 3, c.DestH - 7}),
                                            TRegionOp::Or);
      canvas.SetClipRegion(&clip);
    }
    StretchBlt(canvas, c.Dx, c.Dy, c.Dw, c.Dh, src, c.Sx, c.Sy, c.Sw, c.Sh);
    EXPECT_EQ(FrameHash(dest), c.Hash) << c.Name << std::hex << " got 0x" << FrameHash(dest);
  }
  SetStretchLevelLimit(-1);
}
