#pragma once
// A fitted view that shows on a window in memory, with the tick count under the test's control:
// how the transition tests drive a transition tick by tick.
#include <cstdint>

#include "platform/system/TickCount.h"
#include "transitions/TransitionView.h"

struct TViewRig {
  TViewRig(int width, int height) : Clock([this] { return Now; })
  {
    View.SetWindowCanvas(&Window);
    View.SetAutoFit(true);
    View.SetClientSize(width, height);
  }
  // Fires the transition's frame timer once.
  void Tick() { static_cast<TManualTimer*>(View.Transition()->FrameTimer.get())->Fire(); }
  bool Running() const { return View.Transition() && View.Transition()->Running; }

  uint32_t Now = 100;
  TScopedTickSource Clock;
  TBitmapWindowCanvas Window;  // outlives the view that paints on it
  TTransitionImageView View;
};
