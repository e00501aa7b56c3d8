#pragma once
// Regions: sets of pixels kept as per-row span lists.
//
// Representation (the invariants CheckValid verifies):
//   1. Rows FTop .. FTop + RowCount() - 1 are stored; FRowStart has RowCount() + 1 entries and
//      row r's spans are FSpans[FRowStart[r] .. FRowStart[r + 1]).
//   2. Within a row the spans are sorted by Left, each has Left < Right, and two spans never
//      touch or overlap (a.Right < b.Left).
//   3. The first and the last stored row are not empty; an empty region stores no rows.
//
// Pixel rule: a pixel belongs to a shape when its centre (x + 0.5, y + 0.5) lies inside; a centre
// exactly on an edge belongs to the pixel right of a left edge and below a top edge. So a polygon
// with axis-aligned sides equals the rectangle region with the same corners, and two polygons
// that share an edge split its pixels exactly, without gaps or double cover.
//
// Coordinates are clamped to +-kRegionCoordLimit: no frame is that large, so clamping changes no
// visible pixel and keeps a wild coordinate from allocating millions of rows.
#include <cstdint>
#include <vector>

#include "platform/graphics/Graphics.h"

constexpr int kRegionCoordLimit = 1 << 16;

struct TSpan {
  int Left;
  int Right;  // exclusive
  bool operator==(const TSpan&) const = default;
};

enum class TRegionOp { Or, And, Xor, Diff };

class TRegion {
public:
  TRegion() = default;

  // Constructors by shape. Rectangles with Right <= Left or Bottom <= Top give an empty region.
  static TRegion FromRect(const TRect& rect);
  // The union of a list of rectangles; empty or inverted rectangles add nothing.
  static TRegion FromRects(const std::vector<TRect>& rects);
  // A rectangle whose corners are quarter ellipses of ellipseWidth x ellipseHeight (each at most
  // the rectangle's size); 0 for either gives the plain rectangle.
  static TRegion RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
  // The ellipse inscribed in the rectangle.
  static TRegion Ellipse(int left, int top, int right, int bottom);
  // A polygon filled with the winding rule (non-zero winding number); the last point joins the first.
  static TRegion Polygon(const std::vector<TPoint>& points);
  // Combination of two regions: Or (union), And (intersection), Xor, Diff (a without b).
  static TRegion Combine(const TRegion& a, const TRegion& b, TRegionOp op);
  // The union of any number of regions in one pass down the rows; empty parts add nothing.
  static TRegion UnionOf(const std::vector<TRegion>& parts);

  bool IsEmpty() const { return FSpans.empty(); }
  // The smallest rectangle holding every pixel; (0, 0, 0, 0) when empty.
  TRect Bounds() const;
  bool Contains(int x, int y) const;
  int64_t PixelCount() const;
  void Offset(int dx, int dy);

  int Top() const { return FTop; }
  int RowCount() const { return static_cast<int>(FRowStart.empty() ? 0 : FRowStart.size() - 1); }
  // The spans of row y (any y); count 0 outside the stored rows.
  const TSpan* RowSpans(int y, int& count) const;

  // Verifies the invariants above; false names a bug in the code that built the region.
  bool CheckValid() const;
  bool operator==(const TRegion& other) const;

private:
  friend class TRegionRows;
  int FTop = 0;
  std::vector<int32_t> FRowStart;
  std::vector<TSpan> FSpans;
};

inline const TSpan* TRegion::RowSpans(int y, int& count) const
{
  const int row = y - FTop;
  if (row < 0 || row >= RowCount()) {
    count = 0;
    return nullptr;
  }
  count = FRowStart[row + 1] - FRowStart[row];
  return FSpans.data() + FRowStart[row];
}
