#pragma once
// The image view with its transition entry points: capture what it shows, start a transition
// to what it shows after a picture change, and stop on resize. The transition object is made
// on first use and freed with the view (without a stop event or repaint).
#include <memory>

#include "platform/imageview/ImageView.h"
#include "transitions/TransitionEffects.h"

class TTransitionImageView : public TImageView {
public:
  explicit TTransitionImageView(TComponent* owner = nullptr) : TImageView(owner) {}
  ~TTransitionImageView() override;

  // Prepares the frames at the drawing size and captures the current display as the source.
  // Stops a running transition first (with its final repaint and stop event).
  void CaptureTransitionSource();
  // Captures the current display as the target and starts the effect. Durations below 1 ms
  // run as 1 ms. Effect 0 (or a number outside the effect range) starts nothing and stops a
  // running transition.
  void StartTransition(int effect, int durationMs);
  // Stops a running transition and repaints the whole view.
  void StopTransitionAndUpdate();

  // The transition object; null until first use.
  TTransitionEffects* Transition() const { return FTransition.get(); }
  TTransitionEffects& EnsureTransition();

  // The three events; setting one creates the transition object, reading without one gives none.
  void SetOnTransitionStop(TTransitionNotifyEvent handler) { EnsureTransition().OnTransitionStop = std::move(handler); }
  void SetOnTransitionStep(TTransitionStepEvent handler) { EnsureTransition().OnTransitionStep = std::move(handler); }
  void SetOnTransitionPaint(TOnTransitionPaint handler) { EnsureTransition().OnTransitionPaint = std::move(handler); }
  TTransitionNotifyEvent OnTransitionStop() const { return FTransition ? FTransition->OnTransitionStop : nullptr; }
  TTransitionStepEvent OnTransitionStep() const { return FTransition ? FTransition->OnTransitionStep : nullptr; }
  TOnTransitionPaint OnTransitionPaint() const { return FTransition ? FTransition->OnTransitionPaint : nullptr; }

protected:
  void Resized() override;

private:
  std::unique_ptr<TTransitionEffects> FTransition;
};
