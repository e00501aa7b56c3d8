/*
 * Tests of the transition engine behind TTransitionImageView, run with a hand-set clock and a
 * frame timer fired by hand. The fixture builds a 16 x 12 view on an in-memory window and records
 * each step, paint and stop event. Its ChangePicture helper does the capture, change, start
 * sequence that a slideshow follows. The tests check which step each tick paints and when the
 * transition ends. They also check how the paint lock is held and released, what a cut or a
 * handler acting inside an event does, and the step and percent arithmetic.
 */
#include "transitions/TransitionEffects.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/TickCount.h"
#include "transitions/TransitionView.h"

namespace {


// A view on an in-memory window with a hand-driven clock and timer, recording every event.
class TransitionEngine : public testing::Test {
public:
  // The handlers are attached only after Update, so the first blue picture reaches the window
  // before any event is recorded.
  void SetUp() override
  {
    View.SetWindowCanvas(&Window);
    View.SetAutoFit(true);
    View.SetBackground(clBlack);
    View.SetClientSize(16, 12);
    ShowPicture(clBlue);
    View.Update();
    // Steps gets the step passed to the step event. OnStep, when a test sets it, then runs inside
    // the event, so the test can act in the middle of a tick.
    View.SetOnTransitionStep([this](TImageView* sender, int step) {
      EXPECT_EQ(sender, &View);
      Steps.push_back(step);
      if (OnStep)
        OnStep();
    });
    // LastPainted keeps a copy of the frame of each paint event, so a test can read that frame's
    // pixels after the tick.
    View.SetOnTransitionPaint([this](TImageView*, TBitmap& bitmap, TTransitionEffects&, int step) {
      PaintSteps.push_back(step);
      LastPainted.Assign(bitmap);
      if (OnPaint)
        OnPaint();
    });
    View.SetOnTransitionStop([this](TImageView* sender) {
      EXPECT_EQ(sender, &View);
      ++Stops;
    });
  }

  void ShowPicture(TColor color)
  {
    // With auto-fit, an 8 x 6 picture in the 16 x 12 client fills it at double size, so window
    // pixel (8, 6) lies inside the picture.
    TBitmap& b = View.Picture().Bitmap();
    b.SetSize(8, 6);
    b.Canvas().Brush.Color = color;
    b.Canvas().FillRect({0, 0, 8, 6});
    View.Invalidate();
  }

  // The slideshow's road: capture, change the picture, start.
  void ChangePicture(TColor color, int effect, int duration)
  {
    View.CaptureTransitionSource();
    ShowPicture(color);
    View.StartTransition(effect, duration);
  }

  // Fires the view's frame timer, cast to the manual timer. Once the transition has ended and its
  // timer is off, it returns false, which is what stops the loop in
  // RoadOfOneSlideWithRealPictures.
  bool Tick() { return static_cast<TManualTimer*>(View.Transition()->FrameTimer.get())->Fire(); }
  bool Running() const { return View.Transition() && View.Transition()->Running; }

  // The window shows exactly what the view would paint now.
  bool WindowShowsDisplay() const
  {
    TBitmap b;
    View.RenderDisplay(b);
    return SamePixels(Window.Surface, b);
  }

  uint32_t Now = 1000;
  // For the fixture's lifetime the engine reads Now as its tick count, so each test sets elapsed
  // time by hand.
  TScopedTickSource Clock{[this] { return Now; }};
  TTransitionImageView View;
  TBitmapWindowCanvas Window;
  std::vector<int> Steps, PaintSteps;
  TBitmap LastPainted;
  int Stops = 0;
  std::function<void()> OnStep, OnPaint;
};

}  // namespace

TEST_F(TransitionEngine, DrawsTheStepOfThePreviousTickAndEndsOnTheTarget)
{
  ChangePicture(clRed, iettCrossDissolve, 100);
  ASSERT_TRUE(Running());
  // The running transition holds one paint lock, so ordinary repaints wait until it ends.
  EXPECT_EQ(View.PaintLockCount(), 1);
  EXPECT_TRUE(Tick());  // elapsed 0
  Now += 30;
  EXPECT_TRUE(Tick());
  Now += 20;
  EXPECT_TRUE(Tick());
  Now += 50;  // reaches the duration
  EXPECT_TRUE(Tick());
  // Each step event reports the step computed on the previous tick. Ticks at 0, 30, 50 and 100 ms
  // report 0, 0, 307 (30 * 1024 / 100 = 307.2, truncated) and 512. The tick that reaches the
  // duration also paints step 1024, the target.
  EXPECT_EQ(Steps, (std::vector<int>{0, 0, 307, 512}));
  EXPECT_EQ(PaintSteps, (std::vector<int>{0, 0, 307, 512, 1024}));
  EXPECT_EQ(Stops, 1);
  EXPECT_FALSE(Running());
  EXPECT_FALSE(Tick());  // the timer is off
  EXPECT_EQ(View.PaintLockCount(), 0);
  EXPECT_TRUE(WindowShowsDisplay());
  EXPECT_EQ(View.Transition()->FrameCounter, 4);
  // After the end the frame bitmaps shrink to 1 x 1, while FrameWidth keeps the client width of
  // 16.
  EXPECT_EQ(View.Transition()->SourceFrame.Width(), 1);  // frames back to 1 x 1
  EXPECT_EQ(View.Transition()->FrameWidth, 16);
}

TEST_F(TransitionEngine, DurationBelowOneRunsOneMillisecond)
{
  // A duration of -5 is raised to 1 ms, so the tick 1 ms after the start ends the transition.
  ChangePicture(clRed, iettLeftRight1, -5);
  EXPECT_EQ(View.Transition()->Duration, 1);
  Tick();
  EXPECT_TRUE(Running());
  Now += 1;
  Tick();
  EXPECT_FALSE(Running());
  EXPECT_EQ(Steps, (std::vector<int>{0, 0}));
  EXPECT_EQ(View.PaintLockCount(), 0);
}

// A view that counts how often it renders its display.
class TCountingView : public TTransitionImageView {
public:
  void RenderDisplay(TBitmap& dest) const override
  {
    ++Renders;
    TTransitionImageView::RenderDisplay(dest);
  }
  mutable int Renders = 0;
};

// A transition over at its first tick (a cut) puts the new picture on the window; the frames
// nobody could see in between are not drawn, copied or rendered again, unless a paint handler
// asks for them or the view changed meanwhile.
TEST_F(TransitionEngine, ACutShowsTheNewPictureWithoutTheFramesNoOneSees)
{
  // Copies counts window copies after the start, Frames the effect frames drawn, and Renders the
  // display renders including those of the capture and the start.
  struct TCase {
    const char* Name;
    bool PaintHandler;
    bool OtherPaintLock;
    bool ChangeAtStep;
    int Copies, Frames, Renders;
    std::vector<int> PaintSteps;
  };
  const TCase cases[] = {
      {"plain cut", false, false, false, 1, 0, 2, {}},
      {"paint handler", true, false, false, 3, 1, 3, {0, 1024}},
      {"view locked by another", false, true, false, 1, 0, 2, {}},
      {"view changed during the cut", false, false, true, 1, 0, 3, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCountingView view;
    TBitmapWindowCanvas window;
    std::vector<int> paintSteps;
    int stops = 0;
    view.SetWindowCanvas(&window);
    view.SetAutoFit(true);
    view.SetBackground(clBlack);
    view.SetClientSize(16, 12);
    view.SetOnTransitionStop([&](TImageView*) { ++stops; });
    if (c.ChangeAtStep)
      view.SetOnTransitionStep([&](TImageView*, int) { view.SetBackground(clGreen); });
    if (c.PaintHandler)
      view.SetOnTransitionPaint([&](TImageView*, TBitmap&, TTransitionEffects&, int step) { paintSteps.push_back(step); });
    view.Update();
    if (c.OtherPaintLock)
      view.LockPaint();
    view.CaptureTransitionSource();
    TBitmap& picture = view.Picture().Bitmap();
    picture.SetSize(8, 3);  // fitted: 16 x 6, background above and below
    picture.Canvas().Brush.Color = clRed;
    picture.Canvas().FillRect({0, 0, 8, 3});
    view.Invalidate();
    view.StartTransition(iettCrossDissolve, 0);
    const int copiesBefore = window.CopyCount;
    // Subtracting two adds the capture and start renders into the difference. A plain cut's
    // expected 2 therefore means the tick itself rendered nothing.
    const int rendersBefore = view.Renders - 2;  // the capture and the start
    Now += 1;
    EXPECT_TRUE(static_cast<TManualTimer*>(view.Transition()->FrameTimer.get())->Fire());
    EXPECT_FALSE(view.Transition()->Running);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(window.CopyCount - copiesBefore, c.Copies);
    EXPECT_EQ(view.Transition()->FrameCounter, c.Frames);
    EXPECT_EQ(paintSteps, c.PaintSteps);
    // The other lock is released without a repaint, so it adds no render to the count checked
    // next.
    if (c.OtherPaintLock)
      view.UnlockPaintNoRepaint();
    EXPECT_EQ(view.Renders - rendersBefore, c.Renders);
    TBitmap display;
    view.RenderDisplay(display);
    EXPECT_TRUE(SamePixels(window.Surface, display));
    // (8, 6) lies in the rows of the fitted picture and (0, 0) in the background rows above it.
    // With ChangeAtStep, the step handler turned that background green.
    EXPECT_EQ(window.Surface.Pixel(8, 6), clRed);
    EXPECT_EQ(window.Surface.Pixel(0, 0), c.ChangeAtStep ? clGreen : clBlack);
  }
}

TEST_F(TransitionEngine, TickCountWrapDoesNotEndEarly)
{
  // The start is 16 ms before the 32-bit tick count wraps. Unsigned subtraction still gives 0x10 -
  // 0xFFFFFFF0 = 32 ms, so the transition runs on and reports 32 * 1024 / 100 = 327.
  Now = 0xFFFFFFF0u;
  ChangePicture(clRed, iettCrossDissolve, 100);
  Tick();
  Now = 0x10;  // 32 ms later, past the wrap
  Tick();
  EXPECT_TRUE(Running());
  Tick();
  EXPECT_EQ(Steps.back(), 327);
  // 0x60 is 112 ms after the start, past the 100 ms duration.
  Now = 0x60;
  Tick();
  Tick();
  EXPECT_FALSE(Running());
}

TEST_F(TransitionEngine, StartWithoutCaptureRestartsWithTheOldSource)
{
  // Random points keeps a count of placed points, which the restart below must reset along with
  // Step.
  ChangePicture(clRed, iettRandomPoints, 100);
  Now += 50;
  Tick();
  Tick();
  EXPECT_GT(View.Transition()->PlacedCount, 0);
  ShowPicture(clGreen);
  // A start without a new capture restarts on the old source and keeps the single paint lock
  // rather than taking a second one.
  View.StartTransition(iettCrossDissolve, 100);
  EXPECT_TRUE(Running());
  EXPECT_EQ(View.PaintLockCount(), 1);  // still held once
  EXPECT_EQ(View.Transition()->Step, 0);
  EXPECT_EQ(View.Transition()->PlacedCount, 0);
  Tick();
  EXPECT_EQ(LastPainted.Pixel(8, 6), clBlue);  // step 0 shows the source captured before the first start
  Now += 200;
  Tick();
  EXPECT_FALSE(Running());
  EXPECT_EQ(View.PaintLockCount(), 0);
  EXPECT_EQ(Window.Surface.Pixel(8, 6), clGreen);
}

TEST_F(TransitionEngine, ResizeStopsWithRepaintAndStopEvent)
{
  ChangePicture(clRed, iettCrossDissolve, 100);
  Tick();
  // A resize while running stops the transition, sends the stop event, releases the lock and
  // repaints at the new size.
  View.SetClientSize(20, 10);
  EXPECT_FALSE(Running());
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(View.PaintLockCount(), 0);
  EXPECT_TRUE(WindowShowsDisplay());
  EXPECT_EQ(Window.Surface.Width(), 20);
}

TEST_F(TransitionEngine, CaptureWhileRunningStopsFirst)
{
  ChangePicture(clRed, iettCrossDissolve, 100);
  Tick();
  // The capture first stops the transition and then takes the window, now showing the red target,
  // as the new 16-wide source.
  View.CaptureTransitionSource();
  EXPECT_FALSE(Running());
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(View.PaintLockCount(), 0);
  EXPECT_EQ(View.Transition()->SourceFrame.Width(), 16);  // prepared again
  EXPECT_EQ(View.Transition()->SourceFrame.Pixel(8, 6), clRed);
}

TEST_F(TransitionEngine, StartsThatDoNotRun)
{
  // No capture at all; a start after a finished transition; effect 0; unknown numbers.
  View.StartTransition(iettCrossDissolve, 100);
  EXPECT_FALSE(Running());
  // This 1 ms transition ends at the tick below; the start after it has no fresh capture and does
  // not run.
  ChangePicture(clRed, iettCrossDissolve, 1);
  Now += 5;
  Tick();
  ASSERT_FALSE(Running());
  View.StartTransition(iettCrossDissolve, 100);
  EXPECT_FALSE(Running());
  // Effect 0 and numbers outside the known range set Effect to iettNone and do not run, even right
  // after a capture.
  for (int effect : {0, 189, 255, -1}) {
    View.CaptureTransitionSource();
    View.StartTransition(effect, 100);
    EXPECT_FALSE(Running()) << effect;
    EXPECT_EQ(View.Transition()->Effect, iettNone);
  }
  EXPECT_EQ(View.PaintLockCount(), 0);
}

TEST_F(TransitionEngine, EffectZeroWhileRunningStopsTheTransition)
{
  ChangePicture(clRed, iettCrossDissolve, 100);
  Tick();
  View.StartTransition(iettNone, 100);
  EXPECT_FALSE(Running());
  EXPECT_EQ(Stops, 1);
  EXPECT_EQ(View.PaintLockCount(), 0);
  EXPECT_TRUE(WindowShowsDisplay());
}

TEST_F(TransitionEngine, TinyAndEmptyViews)
{
  // A 1 x 1 client runs no transition. A client of zero width never creates the transition object
  // at all.
  View.SetClientSize(1, 1);
  ChangePicture(clRed, iettCrossDissolve, 100);
  EXPECT_FALSE(Running());
  TTransitionImageView empty;
  empty.SetClientSize(0, 10);
  empty.CaptureTransitionSource();
  empty.StartTransition(iettCrossDissolve, 100);
  EXPECT_EQ(empty.Transition(), nullptr);
  EXPECT_EQ(empty.PaintLockCount(), 0);
  // 2 x 1 and 1 x 2 do run.
  for (const auto& size : {std::pair{2, 1}, std::pair{1, 2}}) {
    View.SetClientSize(size.first, size.second);
    ChangePicture(clGreen, iettCrossDissolve, 100);
    EXPECT_TRUE(Running()) << size.first << "x" << size.second;
    View.StopTransitionAndUpdate();
  }
}

TEST_F(TransitionEngine, HandlersThatChangeTheTransitionStopTheTick)
{
  struct Case {
    const char* what;
    bool duringStep;
    std::function<void(TransitionEngine&)> action;
    bool runningAfter;
  };
  // Each action changes the transition from inside an event on the tick that would otherwise end
  // it, and the tick must then draw nothing more. Only the restart leaves a transition running,
  // holding one lock.
  const Case cases[] = {
      {"stop in the step event", true, [](TransitionEngine& f) { f.View.StopTransitionAndUpdate(); }, false},
      {"capture in the step event", true, [](TransitionEngine& f) { f.View.CaptureTransitionSource(); }, false},
      {"resize in the step event", true, [](TransitionEngine& f) { f.View.SetClientSize(9, 9); }, false},
      {"resize in the paint event", false, [](TransitionEngine& f) { f.View.SetClientSize(30, 3); }, false},
      {"restart in the paint event", false,
       [](TransitionEngine& f) { f.View.StartTransition(iettFadeIn, 100); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    View.SetClientSize(16, 12);
    ChangePicture(clRed, iettCrossDissolve, 100);
    Tick();
    bool acted = false;
    auto once = [&] {
      if (!acted) {
        acted = true;
        c.action(*this);
      }
    };
    (c.duringStep ? OnStep : OnPaint) = once;
    // In the paint case the paint during which the handler ran is counted, hence one extra entry.
    const size_t paintsBefore = PaintSteps.size();
    Now += 200;  // this tick would otherwise end the transition
    Tick();
    // The handlers are cleared before the checks, so the stop call below cannot run an action
    // again.
    OnStep = OnPaint = nullptr;
    EXPECT_EQ(Running(), c.runningAfter);
    EXPECT_EQ(View.PaintLockCount(), c.runningAfter ? 1 : 0);
    // No drawing after the handler: no frame (step event) or no target copy (paint event).
    EXPECT_EQ(PaintSteps.size(), paintsBefore + (c.duringStep ? 0 : 1));
    View.StopTransitionAndUpdate();
    EXPECT_EQ(View.PaintLockCount(), 0);
  }
}

TEST_F(TransitionEngine, PanZoomLeavesTheEndToTheRepaint)
{
  // Pan-zoom ends without painting step 1024; the final picture comes from the ordinary repaint
  // once the lock is released.
  ChangePicture(clRed, iettPanZoom, 10);
  Tick();
  Now += 20;
  Tick();
  EXPECT_FALSE(Running());
  EXPECT_EQ(PaintSteps, (std::vector<int>{0, 0}));  // no copy of the target at the end
  EXPECT_TRUE(WindowShowsDisplay());
  EXPECT_EQ(View.PaintLockCount(), 0);
}

TEST_F(TransitionEngine, PanZoomHooksDrawAndZoom)
{
  // These are static so that the capture-less lambdas given to SetPanZoomProcs can reach them.
  static std::vector<int> frames;
  static std::vector<TRect> zooms;
  frames.clear();
  zooms.clear();
  SetPanZoomProcs([](TTransitionEffects&, int step) { frames.push_back(step); },
                  [](TImageView&, const TRect& rect) { zooms.push_back(rect); });
  View.CaptureTransitionSource();
  View.Transition()->PanToRect = {1, 2, 3, 4};
  View.StartTransition(iettPanZoom, 10);
  View.StartTransition(iettCrossDissolve, 10);  // other effects do not zoom
  View.StartTransition(iettPanZoom, 10);
  Tick();
  Now += 5;
  Tick();
  // The hooks are reset so that later tests draw pan-zoom without them.
  SetPanZoomProcs(nullptr, nullptr);
  EXPECT_EQ(frames, (std::vector<int>{0, 0}));
  // There is one zoom per pan-zoom start; the first goes to the PanToRect set before the starts.
  ASSERT_EQ(zooms.size(), 2u);
  EXPECT_TRUE(zooms[0] == (TRect{1, 2, 3, 4}));
}

TEST_F(TransitionEngine, DestroyingTheViewEndsSilently)
{
  int stops = 0;
  {
    // The view is destroyed while its transition runs; the destructor must not fire the stop
    // handler.
    TTransitionImageView view;
    view.SetClientSize(4, 4);
    view.SetOnTransitionStop([&](TImageView*) { ++stops; });
    view.CaptureTransitionSource();
    view.StartTransition(iettCrossDissolve, 100);
    ASSERT_TRUE(view.Transition()->Running);
  }
  EXPECT_EQ(stops, 0);
}

// The road of one slide with real pictures: the view shows one JPEG, captures it, loads the
// next from a stream and runs a transition; the source is what was on screen, and the end is
// the new picture as the view lays it out.
TEST_F(TransitionEngine, RoadOfOneSlideWithRealPictures)
{
  const std::string dir = std::string(FIXTURES_DIR) + "/media/jpeg/";
  View.SetClientSize(96, 64);
  View.IO().Params.JpegAdjustOrientation = true;
  TMemoryStream first, second;
  first.LoadFromFile(dir + "hopper_orientation_6.jpg");
  second.LoadFromFile(dir + "testorig.jpg");
  View.IO().LoadFromStreamJpeg(first);
  ASSERT_FALSE(View.IO().LoadError());
  View.PaintIfInvalid();
  TBitmap shown;
  shown.Assign(Window.Surface);
  View.CaptureTransitionSource();
  EXPECT_TRUE(SamePixels(View.Transition()->SourceFrame, shown));
  const int copiesBefore = Window.CopyCount;
  View.IO().LoadFromStreamJpeg(second);
  ASSERT_FALSE(View.IO().LoadError());
  EXPECT_EQ(Window.CopyCount, copiesBefore);  // the new picture waits for the transition
  View.StartTransition(iettCenterZoom1, 40);
  View.PaintIfInvalid();  // the event loop's paint is held back by the transition's lock
  EXPECT_EQ(Window.CopyCount, copiesBefore);
  // Ticks 9 ms apart until Tick returns false after the end.
  while (Tick())
    Now += 9;
  EXPECT_EQ(View.PaintLockCount(), 0);
  EXPECT_TRUE(WindowShowsDisplay());
  // Scaled to the width of 96, a height of 149 becomes 149 * 96 / 227 = 63.01, truncated to 63.
  EXPECT_TRUE(View.PictureRect() == (TRect{0, 0, 96, 63}));  // 227 x 149 fitted into 96 x 64
}

TEST(TransitionEvents, SettingCreatesTheObjectReadingDoesNot)
{
  TTransitionImageView view;
  // Reading a handler leaves Transition null. Setting one creates the object with its defaults: 1
  // x 1 frames, a 1000 ms duration and not running.
  EXPECT_FALSE(view.OnTransitionStop());
  EXPECT_EQ(view.Transition(), nullptr);
  view.SetOnTransitionStep([](TImageView*, int) {});
  ASSERT_NE(view.Transition(), nullptr);
  EXPECT_TRUE(view.OnTransitionStep());
  const TTransitionEffects& t = *view.Transition();
  EXPECT_EQ(t.SourceFrame.Width(), 1);
  EXPECT_EQ(t.Duration, 1000);
  EXPECT_FALSE(t.Running);
  EXPECT_TRUE(t.PanFromRect == TRect{});
}

TEST(TransitionTiming, StepForElapsed)
{
  const struct {
    uint32_t elapsed;
    int duration, curve, step;
  } cases[] = {
      {0, 100, 0, 0},      {50, 100, 0, 512},  {99, 100, 0, 1013}, {100, 100, 0, 1024}, {5000, 100, 0, 1024},
      {1, 3, 0, 341},      {0xFFFFFFFFu, 1, 0, 1024},
      {100, 100, 1, 1003}, {0, 100, 1, 6},     {0, 100, 2, 0},     {100, 100, 2, 1024}, {10, 100, 2, 556},
  };
  // Curve 0 is linear and truncates: 99 ms of 100 gives 1013.76, so 1013, and 1 ms of 3 gives 341.
  // Elapsed time past the duration, even 0xFFFFFFFF of 1, clamps to 1024. Curve 1 gives 6 at 0 and
  // 1003 at the end.
  for (const auto& c : cases)
    EXPECT_EQ(TTransitionEffects::StepForElapsed(c.elapsed, c.duration, c.curve), c.step)
        << c.elapsed << "/" << c.duration << " curve " << c.curve;
}

TEST(TransitionTiming, PercentRoundsHalfToEven)
{
  // StepPercent maps 0..1024 onto 0..100 and rounds halves to even: 128 gives 12.5, so 12; 384
  // gives 37.5, so 38; 6 gives 0.59, so 1.
  const int cases[][2] = {{0, 0}, {1, 0}, {5, 0}, {6, 1}, {128, 12}, {384, 38}, {512, 50}, {1019, 100}, {1024, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(StepPercent(c[0]), c[1]) << c[0];
}
