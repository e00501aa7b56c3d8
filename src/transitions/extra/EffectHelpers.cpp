/*
 * Geometry helpers for the table-driven effects, each working only on the canvas, bitmaps, points
 * or rectangles it is given. The one shared state touched is the run-time generator's RandSeed,
 * which TRandSeedGuard saves when built and writes back when destroyed. StretchWithFlips and
 * CopyTargetThrough clip their inputs to the bitmaps before drawing, so callers may pass
 * rectangles or regions that overhang the frame.
 */
#include "transitions/extra/EffectHelpers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/runtime/Random.h"

TProgress ProgressedExtents(const TRect& rect, int percent)
{
  TProgress p;
  p.W = rect.Width();
  p.H = rect.Height();
  const bool widthLeads = p.W >= p.H;
  const int longer = widthLeads ? p.W : p.H;
  const int shorter = widthLeads ? p.H : p.W;
  // An empty frame progresses nothing (MulDiv would report its -1 failure value).
  const int progLonger = longer > 0 ? MulDiv(longer, percent, 100) : 0;
  // Example: a 400 x 300 frame at 50 percent gives longer = 400, progLonger = 200 and progShorter
  // = MulDiv(200, 300, 400) = 150, so PW = 200 and PH = 150.
  const int progShorter = longer > 0 ? MulDiv(progLonger, shorter, longer) : 0;
  p.PW = widthLeads ? progLonger : progShorter;
  p.PH = widthLeads ? progShorter : progLonger;
  return p;
}

void StretchWithFlips(TCanvas& canvas, const TRect& destRect, const TBitmap& bitmap, TRect sourceRect,
                      bool flipHorizontal, bool flipVertical)
{
  // Clipping to the bitmap keeps StretchBlt from reading outside it; a source lying wholly off the
  // bitmap becomes empty and draws nothing.
  sourceRect.Left = std::max(sourceRect.Left, 0);
  sourceRect.Top = std::max(sourceRect.Top, 0);
  sourceRect.Right = std::min(sourceRect.Right, bitmap.Width());
  sourceRect.Bottom = std::min(sourceRect.Bottom, bitmap.Height());
  if (sourceRect.IsEmpty() || destRect.IsEmpty())
    return;
  // A negative extent mirrors the picture inside [x + w, x): start at the far edge so the
  // mirrored picture covers exactly the destination rectangle.
  int x = destRect.Left, w = destRect.Width();
  int y = destRect.Top, h = destRect.Height();
  // Example: a destination spanning x 10..50 flipped horizontally gives x = 50 and w = -40.
  if (flipHorizontal) {
    x = destRect.Right;
    w = -w;
  }
  if (flipVertical) {
    y = destRect.Bottom;
    h = -h;
  }
  // HALFTONE averages source pixels when shrinking instead of dropping whole rows and columns.
  canvas.SetStretchBltMode(HALFTONE);
  StretchBlt(canvas, x, y, w, h, bitmap, sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height());
}

void RotatePoints(std::vector<TPoint>& points, int centerX, int centerY, long double angle)
{
  const long double s = std::sin(angle);
  const long double c = std::cos(angle);
  for (TPoint& p : points) {
    const long double dx = p.X - centerX;
    const long double dy = p.Y - centerY;
    // nearbyint rounds halves to even in the default rounding mode.
    p.X = centerX + static_cast<int>(std::nearbyint(dx * c - dy * s));
    p.Y = centerY + static_cast<int>(std::nearbyint(dx * s + dy * c));
  }
}

TRegion PolygonRegion(std::initializer_list<int> coords)
{
  std::vector<TPoint> points;
  points.reserve(coords.size() / 2);
  // Only complete pairs are taken, so an odd trailing coordinate is dropped.
  for (auto it = coords.begin(); it + 1 < coords.end(); it += 2)
    points.push_back({it[0], it[1]});
  return TRegion::Polygon(points);
}

TRegion TriangleRegion(int x1, int y1, int x2, int y2, int x3, int y3)
{
  return PolygonRegion({x1, y1, x2, y2, x3, y3});
}

void CopyTargetThrough(TCanvas& canvas, const TBitmap& target, const TRegion& region)
{
  if (region.IsEmpty())
    return;
  canvas.SetClipRegion(nullptr);
  // Span by span, without making the region the canvas clip: that would copy it whole, and a
  // region of many small shapes is not much smaller than the pixels it lets through.
  TBitmap& work = canvas.Bitmap();
  // A canvas drawing onto the target itself would copy nothing new, so it returns early.
  if (&work == &target)
    return;
  const int width = std::min(work.Width(), target.Width());
  // Rows stop at the shorter bitmap and at the region's last row; the loop starts at row 0 at the
  // earliest.
  const int bottom = std::min({work.Height(), target.Height(), region.Top() + region.RowCount()});
  for (int y = std::max(region.Top(), 0); y < bottom; ++y) {
    int n = 0;
    const TSpan* spans = region.RowSpans(y, n);
    const uint8_t* from = target.ScanLine(y);
    uint8_t* to = work.ScanLine(y);
    for (int i = 0; i < n; ++i) {
      // Each span is clipped to 0..width, and at three bytes a pixel, pixel left starts at byte
      // left * 3.
      const int left = std::max(spans[i].Left, 0), right = std::min(spans[i].Right, width);
      if (left < right)
        std::memcpy(to + left * 3, from + left * 3, static_cast<size_t>(right - left) * 3);
    }
  }
}

void TComplexRegion::Clear()
{
  FRects.clear();
  FRects.shrink_to_fit();
  FCapacity = 0;
  // Bounds start inverted so that the first AddRect's min and max set them to exactly that
  // rectangle.
  FBounds = {INT_MAX, INT_MAX, -INT_MAX, -INT_MAX};
}

void TComplexRegion::AddRect(int left, int top, int right, int bottom)
{
  // Capacity steps 0, 500, 1000 and so on; the reserve happens only when the count reaches it, so
  // the 501st rectangle asks for room for 1000.
  if (Count() == FCapacity) {
    FCapacity += kGrowBy;
    FRects.reserve(static_cast<size_t>(FCapacity));
  }
  FRects.push_back({left, top, right, bottom});
  FBounds.Left = std::min(FBounds.Left, left);
  FBounds.Top = std::min(FBounds.Top, top);
  FBounds.Right = std::max(FBounds.Right, right);
  FBounds.Bottom = std::max(FBounds.Bottom, bottom);
}

std::optional<TRegion> TComplexRegion::CreateRegion() const
{
  // Capacity is 0 only between a Clear and the next AddRect, which is the no-region case.
  if (FCapacity == 0)
    return std::nullopt;
  return TRegion::FromRects(FRects);
}

// Draws made with the generator while the guard lives leave RandSeed as it was once the destructor
// restores FSaved.
TRandSeedGuard::TRandSeedGuard() : FSaved(RandSeed) {}
TRandSeedGuard::~TRandSeedGuard() { RandSeed = FSaved; }
