#include "transitions/extra/ExtraTransitions.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "EffectFrames.h"
#include "platform/runtime/Random.h"
#include "ViewRig.h"

namespace {

struct TSize {
  int W, H;
};

// Effects that work in halves leave the middle column or row of an odd frame to the final copy.
bool LeavesMiddleOnOddSize(int effect, const TSize& s)
{
  const bool oddW = s.W % 2 != 0, oddH = s.H % 2 != 0;
  switch (effect) {
  case 45: case 55: return oddW;
  case 46: case 53: return oddH;
  case 74: case 75: case 76: return oddW || oddH;
  case 186: case 187: return oddW;
  default: return false;
  }
}

// Frames where integer halving shows: an odd side, or one too short for the shapes' pitch.
bool SmallOrOdd(const TSize& s) { return s.W % 2 != 0 || s.H % 2 != 0 || s.W < 20 || s.H < 20; }

// Shapes centred on the frame (cx = W div 2, extents PW div 2): on an odd frame they end one
// pixel short of the right or bottom edge, and their complements leave a pixel or two.
bool CentredShape(int effect)
{
  return (effect >= 107 && effect <= 112) || effect == 118 || (effect >= 143 && effect <= 146) ||
         effect == 169 || effect == 170 || effect == 177 || effect == 178 || (effect >= 181 && effect <= 183);
}

// Effects whose last frame (percentage 100) is not the whole target; the engine's final copy of
// the target frame completes them.
bool EndsOnTarget(int effect, const TSize& s)
{
  if (LeavesMiddleOnOddSize(effect, s))
    return false;
  switch (effect) {
  case 139: case 140:  // the last 3.6 degrees of the sweep stay open
  case 187:            // the fold line stays drawn at the left edge
    return false;
  case 179:  // the zigzag's 12 points reach 11 tenths of the side: short of it on some sides
    return 11 * (s.W / 10) >= s.W && !SmallOrOdd(s);
  case 180:
    return 11 * (s.H / 10) >= s.H && !SmallOrOdd(s);
  default:
    break;
  }
  if (!SmallOrOdd(s))
    return true;
  return !(CentredShape(effect)
           || (effect >= 165 && effect <= 168)  // no stripes below 20 pixels: nothing is drawn
           || effect == 184);                   // triangles on an n x n grid leave W mod n and H mod n
}

// Effects that already draw at percentage 0.
bool DrawsAtZero(int effect, const TSize& s)
{
  return (effect >= 57 && effect <= 60)       // the first band stretched over the frame
         || (effect >= 95 && effect <= 112)   // shredded strips reach in by their jitter
         || (effect >= 147 && effect <= 150)  // the block next to the edge is always taken
         || effect == 186 || effect == 187    // the target's right half, then the source's over it
         || ((effect == 118 || effect == 177 || effect == 182) && SmallOrOdd(s));  // complements
}

// Step 0 is the source, percentage 0 draws nothing (but the effects named), the last step is
// the target (but the effects named), every pixel comes from one of the two frames, and the
// stop puts the view's paint lock back.
void CheckDrawing(int effect, const TSize& size)
{
  TImageView view;
  TTransitionEffects t(view);
  t.SetFrameSize(size.W, size.H);
  FillSource(t.SourceFrame);
  FillTarget(t.TargetFrame);
  t.Effect = static_cast<TTransitionType>(effect);
  t.BeginFrames(false);
  ASSERT_TRUE(t.Running);
  ASSERT_EQ(view.PaintLockCount(), 1);

  if (effect != iettPanZoom) {
    t.DrawFrame(effect, 0);
    EXPECT_TRUE(SamePixels(t.WorkFrame, t.SourceFrame)) << "step 0";
    t.DrawFrame(effect, 5);
    if (!DrawsAtZero(effect, size)) {
      EXPECT_TRUE(SamePixels(t.WorkFrame, t.SourceFrame)) << "percentage 0";
    }
    for (int step : {60, 300, 512, 777, 1000, 1024}) {
      t.DrawFrame(effect, step);
      if (effect != 187) {
        ASSERT_EQ(CountFrom(t.WorkFrame, TPixelFrom::Mixed), 0) << "step " << step;
      }
    }
    if (EndsOnTarget(effect, size)) {
      EXPECT_TRUE(SamePixels(t.WorkFrame, t.TargetFrame)) << "percentage 100";
    }
  }
  t.StopTransition();
  EXPECT_EQ(view.PaintLockCount(), 0);
}

// A run through the view and its timer ends with the new picture on the window and the view's
// paint lock where it was.
void CheckTimerRun(int effect, const TSize& size)
{
  TViewRig rig(size.W, size.H);
  TTransitionImageView& view = rig.View;
  view.SetBackground(clBlack);
  view.Picture().Bitmap().SetSize(size.W, size.H);
  FillSource(view.Picture().Bitmap());
  view.Update();
  view.CaptureTransitionSource();
  FillTarget(view.Picture().Bitmap());
  view.StartTransition(effect, 100);
  ASSERT_TRUE(view.Transition()->Running);
  int ticks = 0;
  while (rig.Running() && ticks < 20) {
    rig.Tick();
    rig.Now += 7;
    ++ticks;
  }
  EXPECT_FALSE(view.Transition()->Running);
  EXPECT_EQ(view.PaintLockCount(), 0);
  TBitmap display;
  view.RenderDisplay(display);
  EXPECT_TRUE(SamePixels(rig.Window.Surface, display));
}

// The frames a timer run shows, by step: a view of recognisable pictures driven by a clock that
// moves the period on every tick of a 1024 ms run (so the step is the elapsed time).
std::map<int, TBitmap> FramesAtTickPeriod(int effect, uint32_t period)
{
  TViewRig rig(64, 48);
  TTransitionImageView& view = rig.View;
  view.Picture().Bitmap().SetSize(64, 48);
  FillSource(view.Picture().Bitmap());
  view.CaptureTransitionSource();
  FillTarget(view.Picture().Bitmap());
  std::map<int, TBitmap> frames;
  view.SetOnTransitionPaint([&](TImageView*, TBitmap& frame, TTransitionEffects&, int step) {
    if (step < 1024)
      frames[step].Assign(frame);
  });
  view.StartTransition(effect, 1024);
  for (int ticks = 0; rig.Running() && ticks < 2000; ++ticks) {
    rig.Tick();
    rig.Now += period;
  }
  return frames;
}

// Pushes and squeezes show the same frame at the same progress at 250 and at 16 ticks a second.
TEST(ExtraEffectTiming, PushAndSqueezeLookTheSameAtAnyTickRate)
{
  InstallExtraTransitions();
  for (int effect = 151; effect <= 158; ++effect) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    const std::map<int, TBitmap> fast = FramesAtTickPeriod(effect, 4);
    const std::map<int, TBitmap> slow = FramesAtTickPeriod(effect, 64);
    ASSERT_EQ(slow.size(), 16u);  // steps 0, 64, ..., 960
    for (const auto& [step, frame] : slow) {
      ASSERT_EQ(fast.count(step), 1u) << "step " << step;
      EXPECT_TRUE(SamePixels(fast.at(step), frame)) << "step " << step;
    }
    // Halfway, half of the frame shows the new picture and half the old one, moved or squeezed.
    const TBitmap& half = slow.at(512);
    EXPECT_EQ(CountFrom(half, TPixelFrom::Target), 64 * 48 / 2);
    EXPECT_EQ(CountFrom(half, TPixelFrom::Source), 64 * 48 / 2);
  }
}

// One case per frame size, each over every effect 31..188 (a failure names the effect).
class ExtraEffectRun : public testing::TestWithParam<TSize> {
public:
  static void SetUpTestSuite() { InstallExtraTransitions(); }
};

TEST_P(ExtraEffectRun, DrawsFromSourceToTargetWithinTheFrame)
{
  for (int effect = 31; effect <= iettPanZoom; ++effect) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    CheckDrawing(effect, GetParam());
  }
}

TEST_P(ExtraEffectRun, TimerRunEndsOnTheNewPicture)
{
  for (int effect = 31; effect <= iettPanZoom; ++effect) {
    SCOPED_TRACE("effect " + std::to_string(effect));
    CheckTimerRun(effect, GetParam());
  }
}

std::string SizeName(const testing::TestParamInfo<TSize>& info)
{
  return std::to_string(info.param.W) + "x" + std::to_string(info.param.H);
}

INSTANTIATE_TEST_SUITE_P(AllExtraEffects, ExtraEffectRun,
                         testing::Values(TSize{2, 1}, TSize{1, 2}, TSize{3, 3}, TSize{17, 9}, TSize{9, 17},
                                         TSize{64, 48}),
                         SizeName);

TEST(EffectTable, NamesEveryEffectAndHasAProcedureFor31To187)
{
  EXPECT_EQ(EffectTableEntry(1).Name, "Cross Fade");
  EXPECT_EQ(EffectTableEntry(1).Proc, nullptr);
  EXPECT_EQ(EffectTableEntry(30).Proc, nullptr);
  EXPECT_EQ(EffectTableEntry(31).Name, "Expand from Left");
  EXPECT_EQ(EffectTableEntry(187).Name, "Page Flip 2");
  std::set<TEffectProc> procs;
  for (int e = 31; e <= 187; ++e) {
    const TEffect entry = EffectTableEntry(e);
    EXPECT_NE(entry.Proc, nullptr) << e;
    EXPECT_FALSE(entry.Name.empty()) << e;
    procs.insert(entry.Proc);
  }
  EXPECT_EQ(procs.size(), 157u) << "every effect has its own procedure";
  for (int e : {-1, 0, 188, 189, 255, 100000}) {
    EXPECT_EQ(EffectTableEntry(e).Proc, nullptr) << e;
    EXPECT_TRUE(EffectTableEntry(e).Name.empty()) << e;
  }
}

TEST(EffectTable, InstallPutsEveryProcedureIntoTheEngine)
{
  InstallExtraTransitions();
  for (int e = 31; e <= 187; ++e)
    EXPECT_EQ(ExtraEffectProc(e), EffectTableEntry(e).Proc) << e;
}

}  // namespace
