#include "transitions/TransitionView.h"

TTransitionImageView::~TTransitionImageView() = default;

TTransitionEffects& TTransitionImageView::EnsureTransition()
{
  if (!FTransition)
    FTransition = std::make_unique<TTransitionEffects>(*this);
  return *FTransition;
}

void TTransitionImageView::CaptureTransitionSource()
{
  if (DrawingWidth() == 0 || DrawingHeight() == 0)
    return;
  TTransitionEffects& t = EnsureTransition();
  t.SetFrameSize(DrawingWidth(), DrawingHeight());
  RenderDisplay(t.SourceFrame);
}

void TTransitionImageView::StartTransition(int effect, int durationMs)
{
  if (DrawingWidth() == 0 || DrawingHeight() == 0)
    return;
  TTransitionEffects& t = EnsureTransition();
  if (durationMs < 1)
    durationMs = 1;
  // An unknown number is no transition; and no transition while one runs stops that one, since
  // the stop and the tick cannot end a transition whose effect is 0.
  if (effect < 0 || effect >= kTransitionTypeCount)
    effect = iettNone;
  if (effect == iettNone)
    t.StopTransition();
  t.Effect = static_cast<TTransitionType>(effect);
  t.Duration = durationMs;
  // The target is rendered at the frame size; a view whose size changed since the capture
  // gives a target that does not match, and the start then refuses to run.
  RenderDisplay(t.TargetFrame);
  t.ViewImage = &Picture();
  t.BeginFrames(true);
  if (t.Effect == iettPanZoom)
    if (const TPanZoomStartProc zoom = PanZoomStartProc())
      zoom(*this, t.PanToRect);
}

void TTransitionImageView::StopTransitionAndUpdate()
{
  if (FTransition)
    FTransition->StopTransition();
  Update();
}

// The view repaints once its new size is set: stopping is all a resize needs here.
void TTransitionImageView::Resized()
{
  if (FTransition)
    FTransition->StopTransition();
}
