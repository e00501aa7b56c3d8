#include "transitions/extra/ExtraEffects.h"

#include <gtest/gtest.h>

#include "EffectFrames.h"
#include "platform/runtime/Random.h"
#include "transitions/extra/ExtraTransitions.h"

namespace {

// A source, a target and a work frame that starts as the source, as at Step 0.
struct TFrames {
  TFrames(int w, int h) : Source(w, h), Target(w, h), Work(w, h)
  {
    FillSource(Source);
    FillTarget(Target);
    Work.Assign(Source);
  }
  void Draw(int effect, int percent)
  {
    const TEffectProc proc = EffectTableEntry(effect).Proc;
    ASSERT_NE(proc, nullptr);
    Work.Canvas().SetStretchBltMode(HALFTONE);
    proc(Work.Canvas(), Source, Target, {0, 0, Work.Width(), Work.Height()}, true, percent);
  }
  TPixelFrom At(int x, int y) const { return PixelFrom(Work, x, y); }
  TBitmap Source, Target, Work;
};

// Each effect's direction: after one tick at the percentage on a 40 x 30 frame (PW = 20, PH = 15
// at 50), one point shows the target and another still the source.
TEST(ExtraEffects, GrowFromTheirOwnSide)
{
  struct TCase {
    int Effect, Percent;
    TPoint Target, Source;
  };
  const TCase cases[] = {
      {31, 50, {5, 15}, {35, 15}},  {32, 50, {35, 15}, {5, 15}},  {33, 50, {20, 3}, {20, 27}},
      {34, 50, {20, 27}, {20, 3}},  {38, 50, {35, 27}, {5, 3}},   {47, 50, {20, 15}, {20, 1}},
      {49, 50, {2, 2}, {38, 28}},   {52, 50, {38, 28}, {2, 2}},   {54, 50, {20, 15}, {20, 1}},
      {56, 50, {20, 15}, {1, 15}},  {53, 50, {20, 1}, {20, 15}},  {55, 50, {1, 15}, {20, 15}},
      {61, 50, {5, 15}, {38, 15}},  {62, 50, {35, 15}, {1, 15}},  {63, 50, {20, 3}, {20, 28}},
      {64, 50, {20, 27}, {20, 1}},  {65, 50, {5, 15}, {30, 15}},  {66, 50, {30, 15}, {5, 15}},
      {67, 50, {20, 3}, {20, 27}},  {68, 50, {20, 27}, {20, 3}},  {74, 50, {1, 1}, {20, 15}},
      {76, 50, {1, 1}, {20, 15}},   {77, 25, {2, 15}, {38, 15}},  {78, 25, {38, 15}, {2, 15}},
      {79, 25, {20, 1}, {20, 28}},  {80, 25, {20, 28}, {20, 1}},  {81, 50, {1, 1}, {38, 28}},
      {84, 50, {38, 28}, {1, 1}},   {85, 25, {5, 0}, {30, 0}},    {85, 25, {5, 0}, {5, 1}},
      {86, 25, {30, 0}, {5, 0}},    {87, 25, {0, 5}, {0, 25}},    {88, 25, {0, 25}, {0, 5}},
      {95, 50, {5, 15}, {35, 15}},  {96, 50, {35, 15}, {5, 15}},  {97, 50, {20, 2}, {20, 28}},
      {98, 50, {20, 28}, {20, 2}},  {113, 50, {4, 4}, {0, 0}},    {117, 50, {20, 15}, {1, 1}},
      {118, 50, {1, 1}, {20, 15}},  {133, 25, {2, 2}, {38, 28}},  {136, 25, {38, 28}, {2, 2}},
      {139, 25, {30, 5}, {10, 5}},  {140, 25, {10, 5}, {30, 5}},  {143, 50, {20, 15}, {1, 1}},
      {147, 50, {2, 15}, {38, 15}}, {148, 50, {38, 15}, {2, 15}}, {149, 50, {20, 2}, {20, 28}},
      {150, 50, {20, 28}, {20, 2}}, {151, 50, {30, 15}, {5, 15}}, {152, 50, {5, 15}, {30, 15}},
      {153, 50, {20, 25}, {20, 3}}, {154, 50, {20, 3}, {20, 25}}, {161, 50, {5, 15}, {15, 15}},
      {162, 50, {35, 15}, {25, 15}}, {163, 50, {20, 3}, {20, 10}}, {171, 25, {2, 15}, {38, 15}},
      {172, 25, {38, 15}, {2, 15}}, {173, 25, {20, 2}, {20, 28}}, {174, 25, {20, 28}, {20, 2}},
      {181, 25, {20, 15}, {1, 1}},  {182, 25, {1, 1}, {20, 15}},  {186, 25, {35, 15}, {25, 15}},
      {186, 75, {15, 15}, {5, 15}},
  };
  for (const TCase& c : cases) {
    RandSeed = 77;
    TFrames f(40, 30);
    f.Draw(c.Effect, c.Percent);
    EXPECT_EQ(f.At(c.Target.X, c.Target.Y), TPixelFrom::Target)
        << "effect " << c.Effect << " at (" << c.Target.X << ", " << c.Target.Y << ")";
    EXPECT_EQ(f.At(c.Source.X, c.Source.Y), TPixelFrom::Source)
        << "effect " << c.Effect << " at (" << c.Source.X << ", " << c.Source.Y << ")";
  }
}

// Expanding in, shrinking and building up cover the whole frame with the target on every tick
// once the progressed part has pixels (building up from percentage 0), whichever side leads.
TEST(ExtraEffects, MagnifyingAndBuildingUpCoverTheFrameOnEveryTick)
{
  const int effects[] = {39, 40, 41, 42, 43, 44, 57, 58, 59, 60, 69, 70, 71, 72, 73};
  for (int effect : effects) {
    const bool buildUp = effect >= 57 && effect <= 60;
    for (int percent : {0, 1, 5, 33, 50, 99, 100}) {
      if (percent < 5 && !buildUp)
        continue;
      for (TPoint size : {TPoint{40, 30}, TPoint{30, 40}}) {
        TFrames f(size.X, size.Y);
        f.Draw(effect, percent);
        EXPECT_EQ(CountFrom(f.Work, TPixelFrom::Target), size.X * size.Y)
            << "effect " << effect << " at " << percent << " on " << size.X << "x" << size.Y;
      }
    }
  }
}

// The pushes and squeezes show the same frame at a percentage whatever ticks came before it: the
// old picture has moved by exactly the progressed extent, not by the sum of every tick's extent.
TEST(ExtraEffects, PushAndSqueezeFramesDependOnlyOnThePercentage)
{
  for (int effect = 151; effect <= 158; ++effect) {
    TFrames oneTick(40, 30), everyPercent(40, 30), everyTenth(40, 30);
    oneTick.Draw(effect, 60);
    for (int p = 1; p <= 60; ++p)
      everyPercent.Draw(effect, p);
    for (int p = 10; p <= 60; p += 10)
      everyTenth.Draw(effect, p);
    EXPECT_TRUE(SamePixels(everyPercent.Work, oneTick.Work)) << effect;
    EXPECT_TRUE(SamePixels(everyTenth.Work, oneTick.Work)) << effect;
    // At 0 they move nothing.
    TFrames atZero(40, 30);
    atZero.Draw(effect, 0);
    EXPECT_TRUE(SamePixels(atZero.Work, atZero.Source)) << effect;
  }
  // Pushed left by PW = 8 at 20: column 0 shows source column 8, column 31 source column 39,
  // and the target's first column enters at 32, after five earlier ticks as after none.
  TFrames f(40, 30);
  for (int p : {2, 5, 9, 14, 20})
    f.Draw(151, p);
  EXPECT_EQ(f.Work.Pixel(0, 5), f.Source.Pixel(8, 5));
  EXPECT_EQ(f.Work.Pixel(31, 5), f.Source.Pixel(39, 5));
  EXPECT_EQ(f.Work.Pixel(32, 5), f.Target.Pixel(0, 5));
  // Pushed down by PH = 9 at 30 (PW = 12): row 9 shows source row 0, row 8 the target's last.
  TFrames down(40, 30);
  for (int p : {10, 30})
    down.Draw(154, p);
  EXPECT_EQ(down.Work.Pixel(7, 9), down.Source.Pixel(7, 0));
  EXPECT_EQ(down.Work.Pixel(7, 8), down.Target.Pixel(7, 29));
}

// The squeeze shrinks the whole old picture into what the target leaves, even after earlier ticks
// and when the caller draws over the source itself.
TEST(ExtraEffects, SqueezeShrinksTheOldPicture)
{
  TFrames f(40, 30);
  f.Draw(155, 20);
  f.Draw(155, 50);  // the old picture into columns 0..19, the target's left half at 20..39
  EXPECT_EQ(f.At(30, 10), TPixelFrom::Target);
  EXPECT_EQ(f.At(5, 10), TPixelFrom::Source);
  // Squeezing to half width averages source columns 2x and 2x + 1.
  const uint8_t* row = f.Work.ScanLine(10);
  const uint8_t* src = f.Source.ScanLine(10);
  EXPECT_NEAR(row[3 * 15], (src[3 * 30] + src[3 * 31]) / 2.0, 1.0);
  // Drawn over its own source, the squeeze reads the picture as it was, not rows it has written.
  TFrames self(40, 30);
  self.Work.Canvas().SetStretchBltMode(HALFTONE);
  EffectTableEntry(155).Proc(self.Work.Canvas(), self.Work, self.Target, {0, 0, 40, 30}, true, 50);
  EXPECT_TRUE(SamePixels(self.Work, f.Work));
}

TEST(ExtraEffects, RandomBigBoxesKeepTheirCellsAndLeaveTheGeneratorAlone)
{
  TFrames f(64, 48);
  RandSeed = 4242;
  f.Draw(185, 40);
  EXPECT_EQ(RandSeed, 4242u);
  TBitmap first;
  first.Assign(f.Work);
  // The same percentage on a later tick draws the same cells; a higher one only adds cells.
  f.Work.Assign(f.Source);
  RandSeed = 99;
  f.Draw(185, 40);
  EXPECT_TRUE(SamePixels(f.Work, first));
  f.Draw(185, 70);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (PixelFrom(first, x, y) == TPixelFrom::Target) {
        ASSERT_EQ(f.At(x, y), TPixelFrom::Target) << x << ", " << y;
      }
  const int at40 = CountFrom(first, TPixelFrom::Target);
  EXPECT_GT(at40, 0);
  EXPECT_GT(CountFrom(f.Work, TPixelFrom::Target), at40);
  f.Draw(185, 100);
  EXPECT_TRUE(SamePixels(f.Work, f.Target)) << "every cell at 100";
}

// The shredded strips' torn edge reaches at most a tenth of the width past the progress.
TEST(ExtraEffects, ShreddedEdgeStaysWithinItsJitter)
{
  for (int percent : {0, 30}) {
    RandSeed = 5;
    TFrames f(100, 40);
    f.Draw(95, percent);
    const int progress = percent;  // PW of a 100-pixel width
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 100; ++x) {
        const TPixelFrom from = f.At(x, y);
        if (x < progress - 10) {
          ASSERT_EQ(from, TPixelFrom::Target) << percent << ": " << x << ", " << y;
        }
        if (x >= progress + 10) {
          ASSERT_EQ(from, TPixelFrom::Source) << percent << ": " << x << ", " << y;
        }
      }
    }
    EXPECT_GT(CountFrom(f.Work, TPixelFrom::Target), 0) << "the jitter reaches in at " << percent;
  }
}

TEST(ExtraEffects, SweepLeavesItsLastWedgeForTheFinalCopy)
{
  TFrames clockwise(100, 100), counter(100, 100);
  clockwise.Draw(139, 100);
  counter.Draw(140, 100);
  // Just left of 12 o'clock is the clockwise sweep's last 3.6 degrees, right of it the other's.
  EXPECT_EQ(clockwise.At(48, 3), TPixelFrom::Source);
  EXPECT_EQ(clockwise.At(52, 3), TPixelFrom::Target);
  EXPECT_EQ(counter.At(52, 3), TPixelFrom::Source);
  EXPECT_EQ(counter.At(48, 3), TPixelFrom::Target);
  EXPECT_EQ(clockwise.At(10, 90), TPixelFrom::Target);
}

// Below 45 pixels on the longer side the triangular wipe uses one cell, which covers the frame.
TEST(ExtraEffects, TriangularWipeOnASmallFrameIsOneCell)
{
  TFrames f(44, 30);
  f.Draw(184, 100);
  EXPECT_TRUE(SamePixels(f.Work, f.Target));
  TFrames half(44, 30);
  // At 50 each grid point carries a right triangle with legs 2 x 22 and 2 x 15: the one at the
  // frame's corner ends on the diagonal through it, the one at the opposite corner reaches in.
  half.Draw(184, 50);
  EXPECT_EQ(half.At(2, 2), TPixelFrom::Source);
  EXPECT_EQ(half.At(23, 16), TPixelFrom::Target);
}

TEST(ExtraEffects, PageFlipTwoDrawsTheFoldLine)
{
  TFrames f(40, 30);
  f.Draw(187, 25);  // d = 10: the fold at x = 30
  EXPECT_EQ(f.Work.Pixel(30, 0), clBlack);
  EXPECT_EQ(f.Work.Pixel(30, 29), clBlack);
  EXPECT_EQ(f.At(31, 10), TPixelFrom::Target);
  EXPECT_EQ(f.At(29, 10), TPixelFrom::Source);
}

// A procedure that clips the work canvas removes the clip again, or the next drawing (its own
// next tick or the engine's) would be cut to this tick's shape.
TEST(ExtraEffects, LeaveNoClipBehind)
{
  InstallExtraTransitions();
  for (int effect = 31; effect <= 187; ++effect) {
    TFrames f(12, 8);
    for (int percent : {0, 37, 100}) {
      ExtraEffectProc(effect)(f.Work.Canvas(), f.Source, f.Target, {0, 0, 12, 8}, true, percent);
      EXPECT_EQ(f.Work.Canvas().ClipRegion(), nullptr) << effect << " at " << percent;
    }
  }
}

}  // namespace
