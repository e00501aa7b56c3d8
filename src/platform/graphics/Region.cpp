#include "platform/graphics/Region.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

int ClampCoord(int64_t v)
{
  return static_cast<int>(std::clamp<int64_t>(v, -kRegionCoordLimit, kRegionCoordLimit));
}

// Floor and ceiling of a quotient with a positive divisor.
int64_t FloorDiv(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }
int64_t CeilDiv(int64_t n, int64_t d) { return -FloorDiv(-n, d); }

}  // namespace

// Collects spans row by row (in any order within a row, overlapping allowed) and produces a
// region that keeps the invariants.
class TRegionBuilder {
public:
  TRegionBuilder(int top, int bottom) : FTop(top), FRows(static_cast<size_t>(std::max(0, bottom - top))) {}

  void Add(int y, int left, int right)
  {
    left = ClampCoord(left);
    right = ClampCoord(right);
    if (left >= right || y < FTop || y >= FTop + static_cast<int>(FRows.size()))
      return;
    FRows[static_cast<size_t>(y - FTop)].push_back({left, right});
  }

  // Adds spans that are already sorted and disjoint.
  void AddSorted(int y, std::vector<TSpan>&& spans) { FRows[static_cast<size_t>(y - FTop)] = std::move(spans); }

  TRegion Finish()
  {
    TRegion region;
    size_t first = 0;
    size_t last = FRows.size();
    for (auto& row : FRows)
      Normalise(row);
    while (first < last && FRows[first].empty())
      ++first;
    while (last > first && FRows[last - 1].empty())
      --last;
    if (first == last)
      return region;
    region.FTop = FTop + static_cast<int>(first);
    region.FRowStart.reserve(last - first + 1);
    region.FRowStart.push_back(0);
    for (size_t r = first; r < last; ++r) {
      region.FSpans.insert(region.FSpans.end(), FRows[r].begin(), FRows[r].end());
      region.FRowStart.push_back(static_cast<int32_t>(region.FSpans.size()));
    }
    return region;
  }

private:
  static void Normalise(std::vector<TSpan>& row)
  {
    if (row.size() < 2)
      return;
    std::sort(row.begin(), row.end(), [](const TSpan& a, const TSpan& b) { return a.Left < b.Left; });
    size_t out = 0;
    for (size_t i = 1; i < row.size(); ++i) {
      if (row[i].Left <= row[out].Right)
        row[out].Right = std::max(row[out].Right, row[i].Right);
      else
        row[++out] = row[i];
    }
    row.resize(out + 1);
  }

  int FTop;
  std::vector<std::vector<TSpan>> FRows;
};

TRegion TRegion::FromRect(const TRect& rect) { return FromRects({rect}); }

TRegion TRegion::FromRects(const std::vector<TRect>& rects)
{
  int top = kRegionCoordLimit;
  int bottom = -kRegionCoordLimit;
  for (const TRect& r : rects) {
    if (r.IsEmpty())
      continue;
    top = std::min(top, ClampCoord(r.Top));
    bottom = std::max(bottom, ClampCoord(r.Bottom));
  }
  TRegionBuilder builder(top, bottom);
  for (const TRect& r : rects) {
    if (r.IsEmpty())
      continue;
    for (int y = std::max(ClampCoord(r.Top), top); y < ClampCoord(r.Bottom); ++y)
      builder.Add(y, r.Left, r.Right);
  }
  return builder.Finish();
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
  TRegionBuilder builder(top, bottom);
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
    builder.Add(y, static_cast<int>(std::ceil(l - 0.5)), static_cast<int>(std::ceil(r - 0.5)));
  }
  return builder.Finish();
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
  TRegionBuilder builder(top, bottom);
  std::vector<std::pair<int64_t, int>> crossings;
  std::vector<TSpan> spans;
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
    spans.clear();
    int winding = 0;
    int64_t start = 0;
    for (const auto& [x, dir] : crossings) {
      const int before = winding;
      winding += dir;
      if (before == 0 && winding != 0)
        start = x;
      else if (before != 0 && winding == 0 && x > start) {
        if (!spans.empty() && spans.back().Right >= start)
          spans.back().Right = static_cast<int>(x);
        else
          spans.push_back({static_cast<int>(start), static_cast<int>(x)});
      }
    }
    builder.AddSorted(y, std::move(spans));
    spans = {};
  }
  return builder.Finish();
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
  TRegionBuilder builder(top, bottom);
  std::vector<TSpan> out;
  for (int y = top; y < bottom; ++y) {
    int na = 0, nb = 0;
    const TSpan* sa = a.RowSpans(y, na);
    const TSpan* sb = b.RowSpans(y, nb);
    if (na == 0 && nb == 0)
      continue;
    // Walk the span edges of both rows from left to right, keeping track of which region
    // the current stretch lies in; one routine serves every operation.
    out.clear();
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
      else if (!now && inside && x > start) {
        if (!out.empty() && out.back().Right >= start)
          out.back().Right = x;
        else
          out.push_back({start, x});
      }
      inside = now;
    }
    builder.AddSorted(y, std::move(out));
    out = {};
  }
  return builder.Finish();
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

const TSpan* TRegion::RowSpans(int y, int& count) const
{
  const int row = y - FTop;
  if (row < 0 || row >= RowCount()) {
    count = 0;
    return nullptr;
  }
  count = FRowStart[row + 1] - FRowStart[row];
  return FSpans.data() + FRowStart[row];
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
    TRegionBuilder builder(FTop, FTop + RowCount());
    for (int y = FTop; y < FTop + RowCount(); ++y) {
      int n = 0;
      const TSpan* s = RowSpans(y, n);
      for (int i = 0; i < n; ++i)
        builder.Add(y, s[i].Left, s[i].Right);
    }
    *this = builder.Finish();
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
