#pragma once
// Geometry shared by the table-driven effects (31..187).
//
// Every effect is a TEffectProc: it draws parts of the target (at times of the source) over the
// work canvas and never clears it, so the picture on screen is the union of everything drawn
// since Step 0; the pushes and squeezes alone redraw the whole frame from source and target.
// Percent runs 0..100.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Region.h"

// The frame's size and its progressed size. The longer side (the width when both are equal)
// progresses as MulDiv(side, percent, 100); the shorter follows it in proportion, so the
// progressed rectangle keeps the frame's aspect.
struct TProgress {
  int W = 0;
  int H = 0;
  int PW = 0;
  int PH = 0;
};
TProgress ProgressedExtents(const TRect& rect, int percent);

// Stretches sourceRect of bitmap (clipped to the bitmap) into destRect of the canvas, mirrored
// horizontally and/or vertically inside destRect.
void StretchWithFlips(TCanvas& canvas, const TRect& destRect, const TBitmap& bitmap, TRect sourceRect,
                      bool flipHorizontal, bool flipVertical);

// Turns every point about (centerX, centerY) by angle radians, rounding half to even.
void RotatePoints(std::vector<TPoint>& points, int centerX, int centerY, long double angle);

// A winding-rule polygon from x, y pairs.
TRegion PolygonRegion(std::initializer_list<int> coords);
TRegion TriangleRegion(int x1, int y1, int x2, int y2, int x3, int y3);

// Copies the whole target onto the canvas through the region, then removes the clip.
void CopyTargetThrough(TCanvas& canvas, const TBitmap& target, const TRegion& region);

// A growing list of rectangles that becomes one region in a single call; the list grows 500
// rectangles at a time. Inverted or empty rectangles are kept in the list but add no pixels.
class TComplexRegion {
public:
  static constexpr int kGrowBy = 500;

  TComplexRegion() { Clear(); }
  void Clear();
  void AddRect(int left, int top, int right, int bottom);
  // No region at all before the first rectangle.
  std::optional<TRegion> CreateRegion() const;

  int Count() const { return static_cast<int>(FRects.size()); }
  int Capacity() const { return FCapacity; }
  const TRect& Bounds() const { return FBounds; }

private:
  std::vector<TRect> FRects;
  int FCapacity = 0;
  TRect FBounds;
};

// Saves the run-time generator's state and puts it back when leaving scope, exceptions included.
class TRandSeedGuard {
public:
  TRandSeedGuard();
  ~TRandSeedGuard();
  TRandSeedGuard(const TRandSeedGuard&) = delete;
  TRandSeedGuard& operator=(const TRandSeedGuard&) = delete;

private:
  uint32_t FSaved;
};
