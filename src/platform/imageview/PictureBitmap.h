#pragma once
// The image view's picture container: one 24-bit picture and its scaled rendering.
#include "platform/graphics/Bitmap.h"

class TPictureBitmap {
public:
  TPictureBitmap() = default;
  TPictureBitmap(const TPictureBitmap&) = delete;
  TPictureBitmap& operator=(const TPictureBitmap&) = delete;

  int Width() const { return FBitmap.Width(); }
  int Height() const { return FBitmap.Height(); }
  // A picture of at most 1 x 1 counts as empty.
  bool Empty() const { return FBitmap.Width() < 2 && FBitmap.Height() < 2; }
  void Clear() { FBitmap.SetSize(0, 0); }

  TBitmap& Bitmap() { return FBitmap; }
  const TBitmap& Bitmap() const { return FBitmap; }

  // Draws the picture's source rectangle scaled into the destination rectangle of dest, nearest
  // pixel (no resampling filter), clipped to dest and to its canvas clip. Empty rectangles draw nothing.
  void RenderRect(TBitmap& dest, const TRect& destRect, const TRect& sourceRect) const;

private:
  TBitmap FBitmap;
};
