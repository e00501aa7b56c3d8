#pragma once
// The transition object: animates the change from the picture a view showed (the source frame)
// to the one it shows now (the target frame), one frame per timer tick, paced by the clock.
//
// States (what holds in each, and the calls that move between them):
//
//   Idle ------------- CaptureTransitionSource ------------> Prepared
//    frames 1 x 1, timer off, no paint lock                   frames W x H, source captured
//    ^                                                         |
//    | StopTransition: the tick that reaches Duration,         | StartTransition (effect 1..188,
//    | a capture, a resize, a start with effect 0              | all three frames W x H, W or H >= 2)
//    |                                                         v
//    +------------------------------------------------------ Running
//                                                             timer on, view paint lock held once;
//                                                             StartTransition again restarts at Step 0
//
// Every stop lowers the paint lock it took, so the lock is back where it was on every path.
// A tick whose event handler stops, captures, resizes or restarts stops drawing at once instead
// of drawing through frames that changed under it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/imageview/ImageView.h"
#include "transitions/TransitionType.h"

class TTransitionEffects;

using TTransitionNotifyEvent = std::function<void(TImageView* sender)>;
using TTransitionStepEvent = std::function<void(TImageView* sender, int step)>;
using TOnTransitionPaint =
    std::function<void(TImageView* sender, TBitmap& bitmap, TTransitionEffects& transition, int step)>;

// Drawing procedure of a table-driven effect: draws over the work canvas, never clears it.
using TEffectProc = void (*)(TCanvas& canvas, const TBitmap& source, const TBitmap& target, const TRect& rect,
                             bool flag, int percent);
// Installs the procedure of a table-driven effect (31..187); other numbers are ignored.
void SetExtraEffectProc(int effect, TEffectProc proc);
TEffectProc ExtraEffectProc(int effect);

// The pan/zoom effect (188) plugs in here: its frame drawing, and the zoom of the view to
// PanToRect when it starts. Without them a pan/zoom frame draws nothing and the start zooms
// nothing (the same as with empty rectangles).
using TPanZoomFrameProc = void (*)(TTransitionEffects& transition, int step);
using TPanZoomStartProc = void (*)(TImageView& view, const TRect& rect);
void SetPanZoomProcs(TPanZoomFrameProc frame, TPanZoomStartProc start);
TPanZoomFrameProc PanZoomFrameProc();
TPanZoomStartProc PanZoomStartProc();

class TTransitionEffects {
public:
  explicit TTransitionEffects(TImageView& view);
  virtual ~TTransitionEffects();
  TTransitionEffects(const TTransitionEffects&) = delete;
  TTransitionEffects& operator=(const TTransitionEffects&) = delete;

  TBitmap SourceFrame;  // the view's display before the picture change
  TBitmap TargetFrame;  // the view's display after it
  TBitmap WorkFrame;    // the frame being composed; never cleared between ticks
  // The view's display revision the target was rendered at; kNoRevision when it is not known
  // to be the view's display (the final repaint then renders the view again).
  static constexpr uint64_t kNoRevision = ~uint64_t(0);
  uint64_t TargetRevision = kNoRevision;
  TPictureBitmap* ViewImage = nullptr;
  // Row r of each frame (row 0 at the top); rebuilt at every start, valid while Running.
  std::vector<uint8_t*> SourceRows, TargetRows, WorkRows;
  int FrameWidth = 0;
  int FrameHeight = 0;
  bool Running = false;
  TImageView& View;
  std::unique_ptr<TFrameTimer> FrameTimer;
  int Step = 0;         // progress of the next frame, 0..1024
  int PlacedCount = 0;  // running total of effects 25 and 26
  TTransitionType Effect = iettNone;
  int Duration = 1000;  // milliseconds, at least 1
  uint32_t StartTick = 0;
  bool FinalRepaint = false;
  TRect PanFromRect;
  TRect PanToRect;
  TTransitionNotifyEvent OnTransitionStop;
  TTransitionStepEvent OnTransitionStep;
  uint8_t TimingCurve = 0;  // 0 linear; 1 and 2 the eased curves
  TOnTransitionPaint OnTransitionPaint;
  int FrameCounter = 0;

  // Stops a running transition, then sizes the work, source and target frames to W x H.
  void SetFrameSize(int width, int height);
  // Starts the transition for the Effect and Duration already stored.
  void BeginFrames(bool finalRepaint);
  virtual void StopTransition();
  // The timer's tick: draws one frame.
  void AdvanceTransitionFrame();
  // One frame of the effect at the step into WorkFrame (rows must be built): built-in effects
  // 1..30, the pan/zoom effect and the table-driven ones. Numbers outside 1..188 draw nothing.
  void DrawFrame(int effect, int step);
  void DrawExtraEffect(int effect, int step);
  // Rebuilds the three row tables from the frames.
  void BuildRowTables();

  // The next Step for an elapsed time, by TimingCurve; always within 0..1024.
  static int StepForElapsed(uint32_t elapsed, int duration, int curve);

private:
  // Bumped by every stop, resize and start: a tick compares it to see whether an event handler
  // changed the transition under it.
  uint64_t FGeneration = 0;
};

// Progress as a percentage, Round(step / 1024 x 100) with halves to even.
int StepPercent(int step);
// Resolves a colour (system colours included) to three bytes in pixel order: blue, green, red.
void ColorToBgrBytes(TColor color, uint8_t bgr[3]);
