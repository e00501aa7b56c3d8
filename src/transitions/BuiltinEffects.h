#pragma once
// Effects 1..30, drawn by the transition object straight on its frames' rows.
#include "transitions/TransitionEffects.h"

// One frame of built-in effect 1..30 at step 0..1024 into t.WorkFrame; other numbers draw nothing.
void DrawBuiltinEffect(TTransitionEffects& t, int effect, int step);
// One frame of the pan/zoom effect. Its rectangles are never set in this system, so the moving
// rectangle is always empty and nothing is drawn: the work frame keeps what it holds and the
// view's repaint at the end shows the new picture.
void DrawPanZoomFrame(TTransitionEffects& t, int step);
// Copies every byte of source into dest when both have the same size (row padding included).
void CopyWholeFrame(TBitmap& dest, const TBitmap& source);
