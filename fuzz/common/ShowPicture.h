#pragma once
// A picture loaded and drawn as the slideshow's form does it, without a window: orientation
// turned upright, decoded at the reduced scale that still covers the view when it is fitted,
// then the view painted once into a bitmap canvas (the idle repaint after a load).
#include "platform/imageview/ImageView.h"
#include "platform/runtime/Stream.h"

inline void ShowPicture(TImageView& view, TBitmapWindowCanvas& canvas, TStream& stream)
{
  view.SetWindowCanvas(&canvas);
  view.IO().Params.JpegAdjustOrientation = true;
  view.IO().Params.TiffAdjustOrientation = true;
  view.IO().LoadFromStreamJpeg(stream);
  view.Invalidate();
  view.PaintIfInvalid();
}
