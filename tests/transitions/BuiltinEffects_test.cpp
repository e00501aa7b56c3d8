#include "transitions/BuiltinEffects.h"

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "../platform/graphics/NoiseFrame.h"
#include "platform/runtime/Random.h"
#include "platform/system/TickCount.h"
#include "transitions/TransitionView.h"

namespace {

constexpr TColor kBackground = 0x00405060;

// Frames of one size with noise pictures; every source pixel differs from the target pixel at
// the same place, so a pixel tells which frame it came from.
struct Frames {
  Frames(int w, int h)
  {
    View.SetBackground(kBackground);
    T.SetFrameSize(w, h);
    FillNoise(T.SourceFrame, 11);
    FillNoise(T.TargetFrame, 12);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x)
        if (T.TargetFrame.ScanLine(y)[x] == T.SourceFrame.ScanLine(y)[x])
          T.TargetFrame.ScanLine(y)[x] ^= 0x80;
    FillNoise(T.WorkFrame, 13);  // whatever an earlier transition left
    T.BuildRowTables();
  }
  TImageView View;
  TTransitionEffects T{View};
};

enum class From { Source, Target, Neither };

From PixelFrom(const TTransitionEffects& t, int x, int y)
{
  const uint8_t* w = t.WorkFrame.ScanLine(y) + x * 3;
  if (std::memcmp(w, t.SourceFrame.ScanLine(y) + x * 3, 3) == 0)
    return From::Source;
  if (std::memcmp(w, t.TargetFrame.ScanLine(y) + x * 3, 3) == 0)
    return From::Target;
  return From::Neither;
}

bool WorkEquals(const TTransitionEffects& t, const TBitmap& frame)
{
  for (int y = 0; y < t.FrameHeight; ++y)
    if (std::memcmp(t.WorkFrame.ScanLine(y), frame.ScanLine(y), static_cast<size_t>(t.FrameWidth) * 3) != 0)
      return false;
  return true;
}

bool WorkIsFlat(const TTransitionEffects& t, TColor color)
{
  for (int y = 0; y < t.FrameHeight; ++y)
    for (int x = 0; x < t.FrameWidth; ++x)
      if (t.WorkFrame.Pixel(x, y) != color)
        return false;
  return true;
}

const int kSizes[][2] = {{2, 1}, {1, 2}, {3, 3}, {17, 9}, {64, 48}};
// The steps of a run, as a clock might deliver them.
const int kRun[] = {0, 1, 37, 200, 333, 511, 512, 513, 700, 1000, 1023, 1024};

bool IsWipe(int effect)
{
  // Effects that only ever put the source or the target pixel of the same place.
  switch (effect) {
  case 5: case 7: case 9: case 11: case 25: case 26: case 27: case 28: return true;
  default: return false;
  }
}

}  // namespace

// Every effect on every size: exact source at step 0, exact target at the end (with the named
// exceptions), and the wipes never show anything but the two pictures.
TEST(BuiltinEffects, StartRunAndEndOnEverySize)
{
  for (const auto& size : kSizes) {
    for (int effect = 1; effect <= 30; ++effect) {
      SCOPED_TRACE(testing::Message() << "effect " << effect << " on " << size[0] << "x" << size[1]);
      Frames f(size[0], size[1]);
      TTransitionEffects& t = f.T;
      RandSeed = 1;
      for (int step : kRun) {
        t.DrawFrame(effect, step);
        if (step == 0) {
          if (effect == 3)
            ASSERT_TRUE(WorkIsFlat(t, kBackground));
          else if (effect == 6 || effect == 10) {
            // The red edge of 6 and 10 starts inside the frame: column 0 or row 0.
            for (int y = 0; y < t.FrameHeight; ++y)
              for (int x = 0; x < t.FrameWidth; ++x)
                if ((effect == 6 ? x : y) == 0)
                  ASSERT_EQ(t.WorkFrame.Pixel(x, y), clRed);
                else
                  ASSERT_EQ(PixelFrom(t, x, y), From::Source);
          } else
            ASSERT_TRUE(WorkEquals(t, t.SourceFrame));
        }
        if (IsWipe(effect)) {
          for (int y = 0; y < t.FrameHeight; ++y)
            for (int x = 0; x < t.FrameWidth; ++x)
              ASSERT_NE(PixelFrom(t, x, y), From::Neither) << "step " << step << " at " << x << "," << y;
        }
      }
      switch (effect) {
      case 2:
        EXPECT_TRUE(WorkIsFlat(t, kBackground));
        break;
      case 8: case 12:  // the target with a red line in the leftmost column or the top row
        for (int y = 0; y < t.FrameHeight; ++y)
          for (int x = 0; x < t.FrameWidth; ++x) {
            const bool onLine = effect == 8 ? x == 0 : y == 0;
            if (onLine)
              ASSERT_EQ(t.WorkFrame.Pixel(x, y), clRed);
            else
              ASSERT_EQ(PixelFrom(t, x, y), From::Target);
          }
        break;
      case 25: case 26:  // random points stay short of the whole picture; the final copy completes it
        break;
      default:
        EXPECT_TRUE(WorkEquals(t, t.TargetFrame));
      }
    }
  }
}

// Whole-frame effects redraw everything on every tick, so a lone frame at any step is the
// same as the frame at that step in a run.
TEST(BuiltinEffects, WholeFrameEffectsDependOnlyOnTheStep)
{
  for (int effect : {1, 2, 3, 4, 17, 18, 19, 20, 21, 22, 23, 24, 28, 30}) {
    for (int step : {100, 511, 512, 900}) {
      Frames run(17, 9), lone(17, 9);
      for (int s : kRun)
        if (s < step)
          run.T.DrawFrame(effect, s);
      run.T.DrawFrame(effect, step);
      lone.T.DrawFrame(effect, step);
      EXPECT_TRUE(WorkEquals(run.T, lone.T.WorkFrame)) << "effect " << effect << " step " << step;
    }
  }
}

TEST(BuiltinEffects, BlendsWeighEveryByte)
{
  uint8_t bg[3];
  ColorToBgrBytes(kBackground, bg);
  struct Case {
    int effect, step;
    std::function<int(int src, int tgt, int back)> rule;
  };
  const Case cases[] = {
      {1, 300, [](int s, int g, int) { return (724 * s + 300 * g) >> 10; }},
      {1, 1, [](int s, int g, int) { return (1023 * s + g) >> 10; }},
      {1, 1023, [](int s, int g, int) { return (s + 1023 * g) >> 10; }},
      {2, 300, [](int s, int, int b) { return (300 * b + 724 * s) >> 10; }},
      {3, 300, [](int, int g, int b) { return (724 * b + 300 * g) >> 10; }},
      {4, 511, [](int s, int, int b) { return (1022 * b + 2 * s) >> 10; }},  // out: step 1022
      {4, 512, [](int, int, int b) { return b; }},                            // flat background
      {4, 700, [](int, int g, int b) { return (648 * b + 376 * g) >> 10; }},  // in: step 376
  };
  // A narrow frame, and one whose rows hold every pair of source and target byte values
  // (source byte i % 256 against target byte = row), through the wide and the narrow loops.
  for (const bool everyPair : {false, true}) {
    Frames f(everyPair ? 256 : 5, everyPair ? 256 : 3);
    TTransitionEffects& t = f.T;
    if (everyPair)
      for (int y = 0; y < 256; ++y)
        for (int i = 0; i < 768; ++i) {
          t.SourceFrame.ScanLine(y)[i] = static_cast<uint8_t>(i % 256);
          t.TargetFrame.ScanLine(y)[i] = static_cast<uint8_t>(y);
        }
    for (const Case& c : cases) {
      t.DrawFrame(c.effect, c.step);
      for (int y = 0; y < t.FrameHeight; ++y)
        for (int i = 0; i < t.FrameWidth * 3; ++i)
          ASSERT_EQ(t.WorkFrame.ScanLine(y)[i],
                    c.rule(t.SourceFrame.ScanLine(y)[i], t.TargetFrame.ScanLine(y)[i], bg[i % 3]))
              << "effect " << c.effect << " step " << c.step << " row " << y << " byte " << i;
    }
  }
}

TEST(BuiltinEffects, MovesPlaceEveryPixelByTheRule)
{
  // For each effect the frame and place every work pixel comes from at step 320 on 17 x 9:
  // c = (320 x 17) >> 10 = 5 columns, (320 x 9) >> 10 = 2 rows; with D = 704, (17 x 704) >> 10
  // = 11 columns and (9 x 704) >> 10 = 6 rows.
  constexpr int W = 17, H = 9;
  struct Place {
    bool target;
    int x, y;
  };
  struct Case {
    int effect;
    std::function<Place(int x, int y)> rule;
  };
  const Case cases[] = {
      {13, [](int x, int y) { return x + 11 < W && y + 6 < H ? Place{true, x + 11, y + 6} : Place{false, x, y}; }},
      {14, [](int x, int y) { return x >= 11 && y + 6 < H ? Place{true, x - 11, y + 6} : Place{false, x, y}; }},
      {15, [](int x, int y) { return x + 11 < W && y >= 6 ? Place{true, x + 11, y - 6} : Place{false, x, y}; }},
      {16, [](int x, int y) { return x >= 11 && y >= 6 ? Place{true, x - 11, y - 6} : Place{false, x, y}; }},
      {17, [](int x, int y) { return x < 5 ? Place{true, W - 5 + x, y} : Place{false, x - 5, y}; }},
      {18, [](int x, int y) { return x < 5 ? Place{true, x, y} : Place{false, x - 5, y}; }},
      {19, [](int x, int y) { return x < 11 ? Place{false, W - 11 + x, y} : Place{true, x - 11, y}; }},
      {20, [](int x, int y) { return x < 11 ? Place{false, x, y} : Place{true, x - 11, y}; }},
      {21, [](int x, int y) { return y < 2 ? Place{true, x, H - 2 + y} : Place{false, x, y - 2}; }},
      {22, [](int x, int y) { return y < 2 ? Place{true, x, y} : Place{false, x, y - 2}; }},
      {23, [](int x, int y) { return y < 6 ? Place{false, x, H - 6 + y} : Place{true, x, y - 6}; }},
      {24, [](int x, int y) { return y < 6 ? Place{false, x, H - 6 + y} : Place{true, x, y}; }},
  };
  for (const Case& c : cases) {
    Frames f(W, H);
    f.T.DrawFrame(c.effect, 0);
    f.T.DrawFrame(c.effect, 320);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const Place p = c.rule(x, y);
        const TBitmap& from = p.target ? f.T.TargetFrame : f.T.SourceFrame;
        ASSERT_EQ(f.T.WorkFrame.Pixel(x, y), from.Pixel(p.x, p.y)) << "effect " << c.effect << " at " << x << "," << y;
      }
  }
}

TEST(BuiltinEffects, WipesCoverTheRuleRectangle)
{
  // Step 300 on 17 x 9 after step 0: which places show the target.
  constexpr int W = 17, H = 9;
  const struct {
    int effect;
    TRect target;
  } cases[] = {
      {5, {0, 0, 4, 9}},    // (300 x 17) >> 10 = 4
      {7, {12, 0, 17, 9}},  // x = Round(17 x 724 / 1024) = 12, width Round(4.98) = 5
      {9, {0, 0, 17, 3}},   // Round(2.64) = 3
      {11, {0, 6, 17, 9}},  // y = Round(6.36) = 6
      {27, {6, 3, 10, 5}},  // x = 8 - (300 x 8 >> 10) = 6, y = 4 - 1 = 3, 4 x 2
      {28, {0, 0, 17, 9}},  // all target but the shrinking source rectangle: see below
  };
  for (const auto& c : cases) {
    Frames f(W, H);
    f.T.DrawFrame(c.effect, 0);
    f.T.DrawFrame(c.effect, 300);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bool target = x >= c.target.Left && x < c.target.Right && y >= c.target.Top && y < c.target.Bottom;
        if (c.effect == 28)  // D = 724: x = 8 - (8 x 724 >> 10) = 3, y = 4 - 2 = 2, 12 x 6
          target = !(x >= 3 && x < 15 && y >= 2 && y < 8);
        ASSERT_EQ(PixelFrom(f.T, x, y), target ? From::Target : From::Source)
            << "effect " << c.effect << " at " << x << "," << y;
      }
  }
}

TEST(BuiltinEffects, RedLinesMarkTheWipeEdge)
{
  Frames f(17, 9);
  f.T.DrawFrame(6, 0);
  f.T.DrawFrame(6, 300);
  for (int y = 0; y < 9; ++y)
    EXPECT_EQ(f.T.WorkFrame.Pixel(4, y), clRed);
  EXPECT_NE(f.T.WorkFrame.Pixel(5, 0), clRed);
  f.T.DrawFrame(10, 0);
  f.T.DrawFrame(10, 300);
  for (int x = 0; x < 17; ++x)
    EXPECT_EQ(f.T.WorkFrame.Pixel(x, 3), clRed);
  // At the end the lines of 6 and 10 fall just outside the frame.
  for (int effect : {6, 10}) {
    Frames g(17, 9);
    g.T.DrawFrame(effect, 0);
    g.T.DrawFrame(effect, 1024);
    EXPECT_TRUE(WorkEquals(g.T, g.T.TargetFrame)) << effect;
  }
}

TEST(BuiltinEffects, RandomEffectsPlaceOnlyWhatIsNew)
{
  for (int effect : {25, 26}) {
    SCOPED_TRACE(effect);
    Frames f(64, 48);
    RandSeed = 42;
    f.T.DrawFrame(effect, 0);
    f.T.DrawFrame(effect, 1);  // totals still 0: nothing placed, no random number drawn
    EXPECT_TRUE(WorkEquals(f.T, f.T.SourceFrame));
    EXPECT_EQ(RandSeed, 42u);
    f.T.DrawFrame(effect, 400);
    const int placed = f.T.PlacedCount;
    EXPECT_GT(placed, 0);
    const uint32_t seed = RandSeed;
    f.T.DrawFrame(effect, 400);  // same total again
    EXPECT_EQ(RandSeed, seed);
    EXPECT_EQ(f.T.PlacedCount, placed);
    // The same seed gives the same picture.
    Frames g(64, 48);
    RandSeed = 42;
    g.T.DrawFrame(effect, 0);
    g.T.DrawFrame(effect, 400);
    EXPECT_TRUE(WorkEquals(g.T, f.T.WorkFrame));
  }
  // 25: Round(400 x 64 x (400 / 180) / 1024) = 56 points per row.
  Frames f(64, 48);
  f.T.DrawFrame(25, 0);
  f.T.DrawFrame(25, 400);
  EXPECT_EQ(f.T.PlacedCount, 56);
  // 26 with fewer than 64 pixels places no blocks.
  Frames small(7, 9);
  small.T.DrawFrame(26, 0);
  small.T.DrawFrame(26, 1024);
  EXPECT_EQ(small.T.PlacedCount, 0);
  EXPECT_TRUE(WorkEquals(small.T, small.T.SourceFrame));
}

TEST(BuiltinEffects, ZoomsStretchTheWholePicture)
{
  // A flat target stretched anywhere stays that colour: at step 512 on 64 x 48 effect 29 shows
  // it in (16, 12, 32, 24) and the source elsewhere.
  Frames f(64, 48);
  f.T.TargetFrame.Canvas().Brush.Color = clYellow;
  f.T.TargetFrame.Canvas().FillRect({0, 0, 64, 48});
  f.T.DrawFrame(29, 0);
  f.T.DrawFrame(29, 512);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 16 && x < 48 && y >= 12 && y < 36;
      if (inside)
        ASSERT_EQ(f.T.WorkFrame.Pixel(x, y), clYellow) << x << "," << y;
      else
        ASSERT_EQ(PixelFrom(f.T, x, y), From::Source) << x << "," << y;
    }
}

TEST(BuiltinEffects, UnknownNumbersAndMissingRowsDrawNothing)
{
  Frames f(8, 8);
  TBitmap before;
  before.Assign(f.T.WorkFrame);
  for (int effect : {-1, 0, 189, 1000})
    f.T.DrawFrame(effect, 500);
  EXPECT_TRUE(WorkEquals(f.T, before));
  // Table-driven effects without a procedure: the source at step 0, then nothing.
  f.T.DrawFrame(100, 0);
  EXPECT_TRUE(WorkEquals(f.T, f.T.SourceFrame));
  f.T.DrawFrame(100, 500);
  EXPECT_TRUE(WorkEquals(f.T, f.T.SourceFrame));
  f.T.WorkRows.clear();
  f.T.DrawFrame(1, 500);  // rows not built: refused rather than read through stale pointers
  EXPECT_TRUE(WorkEquals(f.T, f.T.SourceFrame));
}

// Through the engine: every effect, run to its end by the clock, leaves the new picture on the
// window, with the paint lock back at 0.
TEST(BuiltinEffects, EveryEffectRunsToTheTargetThroughTheEngine)
{
  uint32_t now = 0;
  TScopedTickSource clock([&] { return now; });
  for (const auto& size : kSizes) {
    for (int effect = 1; effect <= 30; ++effect) {
      SCOPED_TRACE(testing::Message() << "effect " << effect << " on " << size[0] << "x" << size[1]);
      TTransitionImageView view;
      TBitmapWindowCanvas window;
      view.SetWindowCanvas(&window);
      view.SetClientSize(size[0], size[1]);
      view.Picture().Bitmap().SetSize(size[0], size[1]);
      FillNoise(view.Picture().Bitmap(), 21);
      view.CaptureTransitionSource();
      FillNoise(view.Picture().Bitmap(), 22);
      view.StartTransition(effect, 50);
      ASSERT_TRUE(view.Transition()->Running);
      auto* timer = static_cast<TManualTimer*>(view.Transition()->FrameTimer.get());
      int ticks = 0;
      while (timer->Fire()) {
        now += 7;
        ASSERT_LT(++ticks, 100);
      }
      TBitmap expected;
      view.RenderDisplay(expected);
      EXPECT_EQ(view.PaintLockCount(), 0);
      ASSERT_EQ(window.Surface.Width(), size[0]);
      for (int y = 0; y < size[1]; ++y)
        ASSERT_EQ(0, std::memcmp(window.Surface.ScanLine(y), expected.ScanLine(y), static_cast<size_t>(size[0]) * 3));
    }
  }
}
