#include "platform/graphics/Region.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace {

int ClampCoord(int64_t v)
{
  return static_cast<int>(std::clamp<int64_t>(v, -kRegionCoordLimit, kRegionCoordLimit));
}

// Floor and ceiling of a quotient with a positive divisor.
int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
int64_t CeilDiv(int64_t n, int64_t d) { return -FloorDiv(-n, d); }

}  // namespace

// Builds a region row after row, top to bottom, straight into its span list. Within a row the
// spans come in order of their left edge; one that overlaps or touches the row's last span joins
// it, so every row comes out sorted, disjoint and merged without a sort or a list of its own.
// Finish drops the empty rows at either end.
class TRegionRows {
public:
  explicit TRegionRows(int top) : FTop(top) { FRowStart.push_back(0); }

  // Adds [left, right) to the current row; left must not be less than the left of the span
  // pushed before it in this row. An empty span adds nothing.
  void Push(int left, int right)
  {
    if (left >= right)
      return;
    if (FSpans.size() > static_cast<size_t>(FRowStart.back()) && FSpans.back().Right >= left)
      FSpans.back().Right = std::max(FSpans.back().Right, right);
    else
      FSpans.push_back({left, right});
  }

  // Closes the current row; the next Push starts the row below.
  void EndRow() { FRowStart.push_back(static_cast<int32_t>(FSpans.size())); }

  // Closes count more rows, each a copy of the row closed last.
  void RepeatRow(int count)
  {
    const size_t from = static_cast<size_t>(FRowStart[FRowStart.size() - 2]);
    const size_t n = FSpans.size() - from;
    if (count <= 0)
      return;
    FSpans.reserve(FSpans.size() + n * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      for (size_t k = 0; k < n; ++k)
        FSpans.push_back(FSpans[from + k]);
      EndRow();
    }
  }

  TRegion Finish()
  {
    TRegion region;
    if (FSpans.empty())
      return region;
    size_t first = 0;
    while (FRowStart[first + 1] == 0)
      ++first;
    size_t last = FRowStart.size() - 1;
    while (FRowStart[last - 1] == FRowStart[last])
      --last;
    region.FTop = FTop + static_cast<int>(first);
    region.FRowStart.assign(FRowStart.begin() + static_cast<std::ptrdiff_t>(first),
                            FRowStart.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    region.FSpans = std::move(FSpans);
    return region;
  }

private:
  int FTop;
  std::vector<int32_t> FRowStart;
  std::vector<TSpan> FSpans;
};

TRegion TRegion::FromRect(const TRect& rect) { return FromRects({rect}); }

TRegion TRegion::FromRects(const std::vector<TRect>& rects)
{
  struct TBox {
    int Left, Top, Right, Bottom;
  };
  std::vector<TBox> boxes;
  boxes.reserve(rects.size());
  for (const TRect& r : rects) {
    if (r.IsEmpty())
      continue;
    const TBox b{ClampCoord(r.Left), ClampCoord(r.Top), ClampCoord(r.Right), ClampCoord(r.Bottom)};
    if (b.Left < b.Right && b.Top < b.Bottom)
      boxes.push_back(b);
  }
  if (boxes.empty())
    return {};
  // A sweep down the rows. Between two successive top or bottom edges every row has the same
  // spans: they are built once, from the boxes crossing those rows kept in order of their left
  // edge, and repeated; a frame of thousands of small boxes costs a pass per band, not a sort
  // per row.
  auto byTop = [](const TBox& a, const TBox& b) { return a.Top < b.Top; };
  auto byLeft = [](const TBox& a, const TBox& b) { return a.Left < b.Left; };
  std::sort(boxes.begin(), boxes.end(), byTop);
  std::vector<TBox> active, entering, merged;
  TRegionRows rows(boxes.front().Top);
  size_t next = 0;
  int y = boxes.front().Top;
  for (;;) {
    std::erase_if(active, [y](const TBox& b) { return b.Bottom <= y; });
    if (active.empty()) {
      if (next == boxes.size())
        break;
      // Rows no box crosses, up to the next box's top.
      if (boxes[next].Top > y) {
        rows.EndRow();
        rows.RepeatRow(boxes[next].Top - y - 1);
        y = boxes[next].Top;
      }
    }
    entering.clear();
    while (next < boxes.size() && boxes[next].Top <= y)
      entering.push_back(boxes[next++]);
    if (!entering.empty()) {
      std::sort(entering.begin(), entering.end(), byLeft);
      merged.clear();
      std::merge(active.begin(), active.end(), entering.begin(), entering.end(), std::back_inserter(merged), byLeft);
      active.swap(merged);
    }
    int end = next < boxes.size() ? boxes[next].Top : kRegionCoordLimit;
    for (const TBox& b : active) {
      rows.Push(b.Left, b.Right);
      end = std::min(end, b.Bottom);
    }
    rows.EndRow();
    rows.RepeatRow(end - y - 1);
    y = end;
  }
  return rows.Finish();
}

TRegion TRegion::RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight)
{
  if (left > right)
    std::swap(left, right);
  if (top > bottom)
    std::swap(top, bottom);
  left = ClampCoord(left);
  right = ClampCoord(right);
  top = ClampCoord(top);
  bottom = ClampCoord(bottom);
  if (left == right || top == bottom)
    return {};
  // Radii of the corner ellipses, no larger than half the rectangle.
  const double rx = std::min<double>(std::abs(static_cast<double>(ellipseWidth)), right - left) / 2.0;
  const double ry = std::min<double>(std::abs(static_cast<double>(ellipseHeight)), bottom - top) / 2.0;
  TRegionRows rows(top);
  for (int y = top; y < bottom; ++y) {
    const double yc = y + 0.5;
    double dy = 0;
    if (yc < top + ry)
      dy = top + ry - yc;
    else if (yc > bottom - ry)
      dy = yc - (bottom - ry);
    double l = left;
    double r = right;
    if (dy > 0 && rx > 0 && ry > 0) {
      const double t = dy / ry;
      const double half = rx * std::sqrt(std::max(0.0, 1.0 - t * t));
      l = left + rx - half;
      r = right - rx + half;
    }
    // Pixels whose centre lies in [l, r).
    rows.Push(ClampCoord(static_cast<int>(std::ceil(l - 0.5))), ClampCoord(static_cast<int>(std::ceil(r - 0.5))));
    rows.EndRow();
  }
  return rows.Finish();
}

TRegion TRegion::Ellipse(int left, int top, int right, int bottom)
{
  return RoundRect(left, top, right, bottom, right - left, bottom - top);
}

TRegion TRegion::Polygon(const std::vector<TPoint>& points)
{
  struct TEdge {
    int64_t XA, YA, XB, YB;  // YA < YB: the upper end first, whatever the polygon's direction
    int Dir;
  };
  std::vector<TEdge> edges;
  if (points.size() < 3)
    return {};
  int top = kRegionCoordLimit;
  int bottom = -kRegionCoordLimit;
  for (size_t i = 0; i < points.size(); ++i) {
    const TPoint& p = points[i];
    const TPoint& q = points[(i + 1) % points.size()];
    const int py = ClampCoord(p.Y), qy = ClampCoord(q.Y);
    if (py == qy)
      continue;  // horizontal edges cross no pixel centre line
    const int px = ClampCoord(p.X), qx = ClampCoord(q.X);
    if (py < qy)
      edges.push_back({px, py, qx, qy, 1});
    else
      edges.push_back({qx, qy, px, py, -1});
    top = std::min({top, py, qy});
    bottom = std::max({bottom, py, qy});
  }
  if (edges.empty())
    return {};
  TRegionRows rows(top);
  std::vector<std::pair<int64_t, int>> crossings;
  for (int y = top; y < bottom; ++y) {
    crossings.clear();
    for (const TEdge& e : edges) {
      // The centre line y + 0.5 meets the edge when YA <= y + 0.5 < YB, that is YA <= y < YB.
      if (y < e.YA || y >= e.YB)
        continue;
      // First pixel whose centre is at or right of the crossing: ceil(xCross - 0.5), in exact
      // integer arithmetic so that an edge shared by two polygons splits the same way in both.
      const int64_t dx = e.XB - e.XA, dy = e.YB - e.YA;
      const int64_t n = 2 * e.XA * dy + (2 * static_cast<int64_t>(y) + 1 - 2 * e.YA) * dx - dy;
      crossings.emplace_back(CeilDiv(n, 2 * dy), e.Dir);
    }
    std::sort(crossings.begin(), crossings.end());
    int winding = 0;
    int64_t start = 0;
    for (const auto& [x, dir] : crossings) {
      const int before = winding;
      winding += dir;
      if (before == 0 && winding != 0)
        start = x;
      else if (before != 0 && winding == 0)
        rows.Push(static_cast<int>(start), static_cast<int>(x));
    }
    rows.EndRow();
  }
  return rows.Finish();
}

TRegion TRegion::Combine(const TRegion& a, const TRegion& b, TRegionOp op)
{
  if (a.IsEmpty() && b.IsEmpty())
    return {};
  int top, bottom;
  const int aBottom = a.FTop + a.RowCount(), bBottom = b.FTop + b.RowCount();
  if (a.IsEmpty()) {
    top = b.FTop;
    bottom = bBottom;
  } else if (b.IsEmpty()) {
    top = a.FTop;
    bottom = aBottom;
  } else {
    top = std::min(a.FTop, b.FTop);
    bottom = std::max(aBottom, bBottom);
  }
  auto keep = [op](bool inA, bool inB) {
    switch (op) {
    case TRegionOp::Or: return inA || inB;
    case TRegionOp::And: return inA && inB;
    case TRegionOp::Xor: return inA != inB;
    case TRegionOp::Diff: return inA && !inB;
    }
    return false;
  };
  TRegionRows rows(top);
  for (int y = top; y < bottom; ++y) {
    int na = 0, nb = 0;
    const TSpan* sa = a.RowSpans(y, na);
    const TSpan* sb = b.RowSpans(y, nb);
    // Walk the span edges of both rows from left to right, keeping track of which region
    // the current stretch lies in; one routine serves every operation.
    int ia = 0, ib = 0;
    bool inA = false, inB = false;
    bool inside = false;
    int start = 0;
    while (ia < 2 * na || ib < 2 * nb) {
      const int xa = ia < 2 * na ? ((ia & 1) ? sa[ia / 2].Right : sa[ia / 2].Left) : INT32_MAX;
      const int xb = ib < 2 * nb ? ((ib & 1) ? sb[ib / 2].Right : sb[ib / 2].Left) : INT32_MAX;
      const int x = std::min(xa, xb);
      if (xa == x) {
        inA = !(ia & 1);
        ++ia;
      }
      if (xb == x) {
        inB = !(ib & 1);
        ++ib;
      }
      const bool now = keep(inA, inB);
      if (now && !inside)
        start = x;
      else if (!now && inside)
        rows.Push(start, x);
      inside = now;
    }
    rows.EndRow();
  }
  return rows.Finish();
}

TRegion TRegion::UnionOf(const std::vector<TRegion>& parts)
{
  std::vector<const TRegion*> order;
  int bottom = -kRegionCoordLimit;
  for (const TRegion& part : parts)
    if (!part.IsEmpty()) {
      order.push_back(&part);
      bottom = std::max(bottom, part.FTop + part.RowCount());
    }
  if (order.empty())
    return {};
  std::sort(order.begin(), order.end(), [](const TRegion* a, const TRegion* b) { return a->FTop < b->FTop; });
  // Each row gathers the spans of the parts that reach it and merges them once: pair by pair,
  // a row of n small shapes would be merged again at each of log2(n) levels.
  TRegionRows rows(order.front()->FTop);
  std::vector<const TRegion*> active;
  std::vector<TSpan> spans;
  size_t next = 0;
  for (int y = order.front()->FTop; y < bottom; ++y) {
    std::erase_if(active, [y](const TRegion* r) { return r->FTop + r->RowCount() <= y; });
    while (next < order.size() && order[next]->FTop <= y)
      active.push_back(order[next++]);
    spans.clear();
    for (const TRegion* r : active) {
      int n = 0;
      const TSpan* s = r->RowSpans(y, n);
      spans.insert(spans.end(), s, s + n);
    }
    if (active.size() > 1)
      std::sort(spans.begin(), spans.end(), [](const TSpan& a, const TSpan& b) { return a.Left < b.Left; });
    for (const TSpan& s : spans)
      rows.Push(s.Left, s.Right);
    rows.EndRow();
  }
  return rows.Finish();
}

TRect TRegion::Bounds() const
{
  if (IsEmpty())
    return {};
  TRect r{INT32_MAX, FTop, INT32_MIN, FTop + RowCount()};
  for (int row = 0; row < RowCount(); ++row) {
    if (FRowStart[row] == FRowStart[row + 1])
      continue;
    r.Left = std::min(r.Left, FSpans[FRowStart[row]].Left);
    r.Right = std::max(r.Right, FSpans[FRowStart[row + 1] - 1].Right);
  }
  return r;
}

bool TRegion::Contains(int x, int y) const
{
  int n = 0;
  const TSpan* s = RowSpans(y, n);
  const TSpan* end = s + n;
  const TSpan* it = std::upper_bound(s, end, x, [](int v, const TSpan& span) { return v < span.Left; });
  return it != s && x < (it - 1)->Right;
}

int64_t TRegion::PixelCount() const
{
  int64_t total = 0;
  for (const TSpan& s : FSpans)
    total += s.Right - s.Left;
  return total;
}

void TRegion::Offset(int dx, int dy)
{
  if (IsEmpty())
    return;
  FTop = ClampCoord(static_cast<int64_t>(FTop) + dy);
  for (TSpan& s : FSpans) {
    s.Left = ClampCoord(static_cast<int64_t>(s.Left) + dx);
    s.Right = ClampCoord(static_cast<int64_t>(s.Right) + dx);
  }
  // Clamping can only make spans meet at the limit; rebuild to keep the invariants.
  if (dx != 0 && !CheckValid()) {
    TRegionRows rows(FTop);
    for (int y = FTop; y < FTop + RowCount(); ++y) {
      int n = 0;
      const TSpan* s = RowSpans(y, n);
      for (int i = 0; i < n; ++i)
        rows.Push(s[i].Left, s[i].Right);
      rows.EndRow();
    }
    *this = rows.Finish();
  }
}

bool TRegion::CheckValid() const
{
  if (FSpans.empty())
    return FRowStart.empty() || (FRowStart.size() == 1 && FRowStart[0] == 0);
  if (FRowStart.size() < 2 || FRowStart.front() != 0 ||
      FRowStart.back() != static_cast<int32_t>(FSpans.size()))
    return false;
  for (int row = 0; row < RowCount(); ++row) {
    if (FRowStart[row] > FRowStart[row + 1])
      return false;
    for (int i = FRowStart[row]; i < FRowStart[row + 1]; ++i) {
      if (FSpans[i].Left >= FSpans[i].Right)
        return false;
      if (i > FRowStart[row] && FSpans[i - 1].Right >= FSpans[i].Left)
        return false;
    }
  }
  return FRowStart[0] != FRowStart[1] && FRowStart[RowCount() - 1] != FRowStart[RowCount()];
}

bool TRegion::operator==(const TRegion& other) const
{
  if (IsEmpty() || other.IsEmpty())
    return IsEmpty() && other.IsEmpty();
  return FTop == other.FTop && FRowStart == other.FRowStart && FSpans == other.FSpans;
}
