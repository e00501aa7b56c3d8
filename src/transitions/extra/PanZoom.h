#pragma once
// The pan/zoom effect (188): a camera move over the view's current picture, from PanFromRect to
// PanToRect (picture coordinates). While the moving rectangle lies inside the picture it fills
// the whole frame; once it is clipped by the picture's left or top edge or its size, the visible
// part is letterboxed, centred, on the view's background.
#include "platform/graphics/Graphics.h"
#include "platform/imageview/ImageView.h"
#include "transitions/TransitionEffects.h"

struct TFittedRect {
  int X = 0;
  int Y = 0;
  int DW = 0;
  int DH = 0;
  bool operator==(const TFittedRect&) const = default;
};

// Fits a w x h rectangle into W x H keeping its aspect, centred. A size that cannot be divided
// by (a zero side) leaves the results computed so far, all 0 at first.
TFittedRect FitRectKeepingAspect(int w, int h, int W, int H);

// One frame of the camera move at step 0..1024 into t.WorkFrame. With both rectangles empty (as
// the transition object starts) nothing is drawn.
void DrawPanZoom(TTransitionEffects& t, int step);

// The rectangle of the picture that ZoomToRect shows: rect limited to the picture and widened
// about its centre to the view's aspect. An empty picture gives rect unchanged.
TRect FitRectToViewAspect(const TImageView& view, const TRect& rect);

// Zooms and scrolls the view so that the rectangle of the picture fills its height. A rectangle
// of no height changes nothing. Holds the view's paint lock meanwhile.
void ZoomToRect(TImageView& view, const TRect& rect);

// The camera move a show makes, since nothing there chooses one: from the whole picture as the
// view fits it to the centred percent of that, a slow zoom in. Both rectangles have the view's
// aspect, so no frame is stretched and every frame shows the picture (letterboxed on the
// background where the picture's aspect differs from the view's, as the view shows it).
struct TPanRects {
  TRect From;
  TRect To;
};
TPanRects ZoomInPanRects(const TImageView& view, int percent);
