#include "transitions/TransitionEffects.h"

#include <array>
#include <cmath>

#include "platform/system/TickCount.h"
#include "transitions/BuiltinEffects.h"

namespace {

std::array<TEffectProc, kTransitionTypeCount>& ExtraProcs()
{
  static std::array<TEffectProc, kTransitionTypeCount> procs{};
  return procs;
}

TPanZoomFrameProc gPanZoomFrame = nullptr;
TPanZoomStartProc gPanZoomStart = nullptr;

}  // namespace

void SetPanZoomProcs(TPanZoomFrameProc frame, TPanZoomStartProc start)
{
  gPanZoomFrame = frame;
  gPanZoomStart = start;
}

TPanZoomFrameProc PanZoomFrameProc() { return gPanZoomFrame; }
TPanZoomStartProc PanZoomStartProc() { return gPanZoomStart; }

void SetExtraEffectProc(int effect, TEffectProc proc)
{
  if (effect > kLastBuiltinEffect && effect < iettPanZoom)
    ExtraProcs()[static_cast<size_t>(effect)] = proc;
}

TEffectProc ExtraEffectProc(int effect)
{
  if (effect > kLastBuiltinEffect && effect < iettPanZoom)
    return ExtraProcs()[static_cast<size_t>(effect)];
  return nullptr;
}

int StepPercent(int step)
{
  const int64_t num = int64_t(step) * 100;
  int64_t q = num / 1024;
  const int64_t r = num % 1024;
  if (r > 512 || (r == 512 && (q & 1)))
    ++q;
  return static_cast<int>(q);
}

void ColorToBgrBytes(TColor color, uint8_t bgr[3])
{
  const uint32_t rgb = ColorToRGB(color);
  bgr[0] = static_cast<uint8_t>(rgb >> 16);
  bgr[1] = static_cast<uint8_t>(rgb >> 8);
  bgr[2] = static_cast<uint8_t>(rgb);
}

TTransitionEffects::TTransitionEffects(TImageView& view) : View(view)
{
  SourceFrame.SetSize(1, 1);
  TargetFrame.SetSize(1, 1);
  WorkFrame.SetSize(1, 1);
  FrameTimer = view.CreateTimer();
  FrameTimer->SetEnabled(false);
  FrameTimer->SetInterval(1);
  FrameTimer->OnTimer = [this] { AdvanceTransitionFrame(); };
}

// Frees frames, row tables and the timer; a running transition ends without event or repaint.
TTransitionEffects::~TTransitionEffects()
{
  FrameTimer->SetEnabled(false);
  FrameTimer->OnTimer = nullptr;
}

void TTransitionEffects::SetFrameSize(int width, int height)
{
  StopTransition();
  ++FGeneration;
  TargetRevision = kNoRevision;
  FrameWidth = width;
  FrameHeight = height;
  WorkFrame.SetSize(width, height);
  SourceFrame.SetSize(width, height);
  TargetFrame.SetSize(width, height);
}

void TTransitionEffects::BuildRowTables()
{
  auto build = [](TBitmap& frame, std::vector<uint8_t*>& rows) {
    rows.resize(static_cast<size_t>(frame.Height()));
    for (int r = 0; r < frame.Height(); ++r)
      rows[static_cast<size_t>(r)] = frame.ScanLine(r);
  };
  build(SourceFrame, SourceRows);
  build(TargetFrame, TargetRows);
  build(WorkFrame, WorkRows);
}

void TTransitionEffects::BeginFrames(bool finalRepaint)
{
  if (Effect == iettNone)
    return;
  ++FGeneration;
  if (Running)
    View.UnlockPaintNoRepaint();
  FinalRepaint = finalRepaint;
  Running = true;
  Step = 0;
  PlacedCount = 0;
  FrameCounter = 0;
  // All three frames must have the frame size: a start without a capture at this size (or
  // after a stop, which leaves 1 x 1 frames) does not run.
  auto fits = [this](const TBitmap& f) { return f.Width() == FrameWidth && f.Height() == FrameHeight; };
  if ((FrameWidth >= 2 || FrameHeight >= 2) && fits(SourceFrame) && fits(TargetFrame) && fits(WorkFrame)) {
    View.LockPaint();
    BuildRowTables();
    StartTick = GetTickCount();
    FrameTimer->SetEnabled(true);
  } else {
    Running = false;
    FrameTimer->SetEnabled(false);
  }
}

void TTransitionEffects::StopTransition()
{
  if (!Running || Effect == iettNone)
    return;
  FrameTimer->SetEnabled(false);
  Running = false;
  ++FGeneration;
  SourceRows.clear();
  TargetRows.clear();
  WorkRows.clear();
  View.UnlockPaintNoRepaint();
  // The target is the display as it was at the start: while the view has not changed since,
  // the repaint shows it without rendering it again.
  if (FinalRepaint)
    View.UpdateFrom(TargetFrame, TargetRevision);
  TargetRevision = kNoRevision;
  WorkFrame.SetSize(1, 1);
  SourceFrame.SetSize(1, 1);
  TargetFrame.SetSize(1, 1);
  if (OnTransitionStop)
    OnTransitionStop(&View);
}

int TTransitionEffects::StepForElapsed(uint32_t elapsed, int duration, int curve)
{
  const long double t = static_cast<long double>(elapsed) / static_cast<long double>(duration < 1 ? 1 : duration);
  long double value;
  switch (curve) {
  case 1:
    value = std::exp(t * 5 - 2.718L) / 10 * 1024;
    break;
  case 2:
    // No value at elapsed 0 (logarithm of zero): the curve starts at 0 there.
    value = t > 0 ? (std::log(t * 10) + 2.718L) / 5 * 1024 : 0;
    break;
  default:
    value = t * 1024;
    break;
  }
  if (!(value > 0))
    return 0;
  if (value >= 1024)
    return 1024;
  return static_cast<int>(value);
}

void TTransitionEffects::AdvanceTransitionFrame()
{
  if (!Running)
    return;
  const uint64_t generation = FGeneration;
  auto changedUnderUs = [&] { return !Running || generation != FGeneration; };
  if (OnTransitionStep) {
    OnTransitionStep(&View, Step);
    if (changedUnderUs())
      return;
  }
  // Unsigned difference: a tick count that wraps past 2^32 does not end the transition early.
  const auto due = [this] { return GetTickCount() - StartTick >= static_cast<uint32_t>(Duration); };
  // The first frame of a transition already over at its first tick (a cut) is not drawn: the
  // final repaint covers it before the window could show it. A paint handler still sees it;
  // the first frame draws no random numbers, so the show's sequence of them stays the same.
  if (!(Step == 0 && FinalRepaint && Effect != iettPanZoom && !OnTransitionPaint && due())) {
    ++FrameCounter;
    DrawFrame(Effect, Step);
    if (TWindowCanvas* canvas = View.WindowCanvas())
      canvas->CopyFrame(WorkFrame, FrameWidth, FrameHeight);
    if (OnTransitionPaint) {
      OnTransitionPaint(&View, WorkFrame, *this, Step);
      if (changedUnderUs())
        return;
    }
  }
  const uint32_t elapsed = GetTickCount() - StartTick;
  if (elapsed >= static_cast<uint32_t>(Duration)) {
    // With no other paint lock the stop's repaint follows at once and covers the whole window.
    const bool repaintFollows = !OnTransitionPaint && View.PaintLockCount() == 1;
    if (FinalRepaint && Effect != iettPanZoom && !repaintFollows) {
      if (TWindowCanvas* canvas = View.WindowCanvas())
        canvas->CopyFrame(TargetFrame, FrameWidth, FrameHeight);
      if (OnTransitionPaint) {
        // The handler may draw on the frame it gets: the repaint then renders the view again.
        TargetRevision = kNoRevision;
        OnTransitionPaint(&View, TargetFrame, *this, 1024);
        if (changedUnderUs())
          return;
      }
    }
    StopTransition();
  }
  Step = StepForElapsed(elapsed, Duration, TimingCurve);
}

void TTransitionEffects::DrawFrame(int effect, int step)
{
  if (effect >= kFirstBuiltinEffect && effect <= kLastBuiltinEffect)
    DrawBuiltinEffect(*this, effect, step);
  else if (effect == iettPanZoom)
    (gPanZoomFrame ? gPanZoomFrame : DrawPanZoomFrame)(*this, step);
  else if (effect > kLastBuiltinEffect && effect < iettPanZoom)
    DrawExtraEffect(effect, step);
}

void TTransitionEffects::DrawExtraEffect(int effect, int step)
{
  if (step == 0) {
    CopyWholeFrame(WorkFrame, SourceFrame);
    return;
  }
  const TEffectProc proc = ExtraEffectProc(effect);
  if (!proc)
    return;
  TCanvas& canvas = WorkFrame.Canvas();
  canvas.SetStretchBltMode(HALFTONE);
  proc(canvas, SourceFrame, TargetFrame, {0, 0, WorkFrame.Width(), WorkFrame.Height()}, true, StepPercent(step));
  // A procedure's clip must not outlive its frame: the next frame may be drawn by another path.
  canvas.SetClipRegion(nullptr);
}
