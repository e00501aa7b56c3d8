// Effects that copy the target through polygons, grids of growing shapes, sweeps, turning
// shapes, speckles, blinds and random boxes; and the push and squeeze effects, which move the
// old picture out of the frame. Points are (x, y); rectangles (left, top, right, bottom).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/runtime/Random.h"
#include "transitions/extra/EffectHelpers.h"
#include "transitions/extra/ExtraEffects.h"

namespace {

TRegion Union(const TRegion& a, const TRegion& b) { return TRegion::Combine(a, b, TRegionOp::Or); }
TRegion Xor(const TRegion& a, const TRegion& b) { return TRegion::Combine(a, b, TRegionOp::Xor); }

TRegion Diamond(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
  return PolygonRegion({x1, y1, x2, y2, x3, y3, x4, y4});
}

// The four triangles of the diagonal crosses, one on each side, a deep and b wide at their base.
TRegion CrossTriangles(int W, int H, int a, int b, bool exclusive)
{
  const int cx = W / 2, cy = H / 2;
  const TRegion parts[] = {
      TriangleRegion(0, cy - b, a, cy, 0, cy + b),
      TriangleRegion(W, cy - b, W - a, cy, W, cy + b),
      TriangleRegion(cx - a, 0, cx, b, cx + a, 0),
      TriangleRegion(cx - a, H, cx, H - b, cx + a, H),
  };
  TRegion result = exclusive ? TRegion::FromRect({0, 0, W, H}) : TRegion();
  for (const TRegion& part : parts)
    result = exclusive ? Xor(result, part) : Union(result, part);
  return result;
}

// A band 2a thick about the middle line whose edges zigzag with amplitude z, 12 points a side.
TRegion ZigzagBand(int W, int H, int percent, const TProgress& p, bool horizontal)
{
  const int zh = H / 10, zw = W / 10;
  std::vector<TPoint> points(24);
  if (horizontal) {
    const int cy = H / 2, a = MulDiv(zh, percent, 100) + p.PH / 2;
    const int t1 = cy + zh - a, t2 = cy - zh - a, b1 = cy + zh + a, b2 = cy - zh + a;
    for (int i = 0; i < 12; ++i) {
      const int x = i * zw;
      points[static_cast<size_t>(i)] = {x, i % 2 == 0 ? t1 : t2};
      points[static_cast<size_t>(23 - i)] = {x, i % 2 == 0 ? b1 : b2};
    }
  } else {
    const int cx = W / 2, a = MulDiv(zw, percent, 100) + p.PW / 2;
    const int l1 = cx + zw - a, l2 = cx - zw - a, r1 = cx + zw + a, r2 = cx - zw + a;
    for (int i = 0; i < 12; ++i) {
      const int y = i * zh;
      points[static_cast<size_t>(i)] = {i % 2 == 0 ? l1 : l2, y};
      points[static_cast<size_t>(23 - i)] = {i % 2 == 0 ? r1 : r2, y};
    }
  }
  return TRegion::Polygon(points);
}

template <int Effect>
void PolygonWipe(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const TProgress pr = ProgressedExtents(rect, percent);
  const auto [W, H, PW, PH] = pr;
  const int cx = W / 2, cy = H / 2;
  TRegion r;
  switch (Effect) {
  case 133: r = TriangleRegion(0, 0, 2 * PW, 0, 0, 2 * PH); break;
  case 134: r = TriangleRegion(W, 0, W - 2 * PW, 0, W, 2 * PH); break;
  case 135: r = TriangleRegion(0, H, 2 * PW, H, 0, H - 2 * PH); break;
  case 136: r = TriangleRegion(W, H, W - 2 * PW, H, W, H - 2 * PH); break;
  case 137: r = Union(TriangleRegion(W, 0, 0, 0, W, PH), TriangleRegion(W, H, 0, H, 0, H - PH)); break;
  case 138: r = Union(TriangleRegion(0, H, 0, 0, PW, H), TriangleRegion(W, H, W, 0, W - PW, 0)); break;
  case 141:
    r = Union(Union(TriangleRegion(cx, cy, 0, 0, PW, 0), TriangleRegion(cx, cy, 0, H, 0, H - PH)),
              Union(TriangleRegion(cx, cy, W, H, W - PW, H), TriangleRegion(cx, cy, W, 0, W, PH)));
    break;
  case 142:
    r = Union(Union(TriangleRegion(cx, cy, 0, 0, 0, PH), TriangleRegion(cx, cy, 0, H, PW, H)),
              Union(TriangleRegion(cx, cy, W, H, W, H - PH), TriangleRegion(cx, cy, W, 0, W - PW, 0)));
    break;
  case 171: r = TriangleRegion(0, cy - PH, 2 * PW, cy, 0, cy + PH); break;
  case 172: r = TriangleRegion(W, cy - PH, W - 2 * PW, cy, W, cy + PH); break;
  case 173: r = TriangleRegion(cx - PW, 0, cx, 2 * PH, cx + PW, 0); break;
  case 174: r = TriangleRegion(cx - PW, H, cx, H - 2 * PH, cx + PW, H); break;
  case 175:
    r = Union(TriangleRegion(0, cy - PH, PW, cy, 0, cy + PH), TriangleRegion(W, cy - PH, W - PW, cy, W, cy + PH));
    break;
  case 176:
    r = Union(TriangleRegion(cx - PW, 0, cx, 2 * PH, cx + PW, 0), TriangleRegion(cx - PW, H, cx, H - 2 * PH, cx + PW, H));
    break;
  case 177: r = CrossTriangles(W, H, (W - PW) / 2, (H - PH) / 2, true); break;
  case 178: r = CrossTriangles(W, H, PW / 2, PH / 2, false); break;
  case 179: r = ZigzagBand(W, H, percent, pr, true); break;
  case 180: r = ZigzagBand(W, H, percent, pr, false); break;
  case 181: r = Diamond(cx - PW, cy, cx, cy - PH, cx + PW, cy, cx, cy + PH); break;
  case 182:
    r = Xor(TRegion::FromRect({0, 0, W, H}), Diamond(PW - cx, cy, cx, PH - cy, 3 * cx - PW, cy, cx, 3 * cy - PH));
    break;
  case 183: {
    const int a = PW / 2, b = PH / 2;
    r = Xor(Diamond(-a, cy, cx, -b, 2 * cx + a, cy, cx, 2 * cy + b), Diamond(a, cy, cx, b, 2 * cx - a, cy, cx, 2 * cy - b));
    break;
  }
  }
  CopyTargetThrough(canvas, target, r);
}

// Right triangles on a grid of n x n cells, growing from each grid point; the flag is the
// grid's density (always 1: one cell per 180 pixels of the longer side).
void TriangularWipe(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool flag, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  int n = MulDiv(std::max(W, H), flag ? 1 : 0, 90);
  if (n < 1)
    n = 1;
  else if (n > 1)
    n /= 2;
  const int w = W / n, h = H / n, a = PW / n, b = PH / n;
  std::vector<TRegion> triangles;
  triangles.reserve(static_cast<size_t>(n + 1) * static_cast<size_t>(n + 1));
  for (int j = n; j >= 0; --j)
    for (int i = n; i >= 0; --i)
      triangles.push_back(TriangleRegion(i * w - a, j * h - b, i * w + a, j * h - b, i * w - a, j * h + b));
  CopyTargetThrough(canvas, target, TRegion::UnionOf(triangles));
}

// Grids of growing shapes centred at s, 3s, 5s, ... across and down.
template <int Effect>
void Grid(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int p)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, p);
  const int s = std::min(W, H) / 10 + 1;
  if (Effect == 113) {
    TComplexRegion list;
    const int r = MulDiv(s, p, 100);
    for (int x = s; x - s < W; x += 2 * s)
      for (int y = s; y - s < H; y += 2 * s)
        list.AddRect(x - r, y - r, x + r, y + r);
    if (const auto region = list.CreateRegion())
      CopyTargetThrough(canvas, target, *region);
    return;
  }
  std::vector<TRegion> shapes;
  if (Effect == 114) {
    const int sx = W / 10 + 1, sy = H / 10 + 1;
    const int rx = MulDiv(sx, p, 50), ry = MulDiv(sy, p, 50);
    for (int x = sx; x - sx < W; x += 2 * sx)
      for (int y = sy; y - sy < H + sy; y += 2 * sy)
        shapes.push_back(TriangleRegion(x - rx, y - ry, x, y + ry, x + rx, y - ry));
  } else {
    const int r = Effect == 115 ? MulDiv(3 * s, p, 200) : MulDiv(s, p, 50);
    for (int x = s; x - s < W; x += 2 * s)
      for (int y = s; y - s < H; y += 2 * s)
        shapes.push_back(Effect == 115 ? TRegion::Ellipse(x - r, y - r, x + r, y + r)
                                       : Diamond(x - r, y, x, y - r, x + r, y, x, y + r));
  }
  CopyTargetThrough(canvas, target, TRegion::UnionOf(shapes));
}

// A pie slice: the centre and count arc points from startAngle, one step short of endAngle.
TRegion SweepRegion(int cx, int cy, int radius, long double startAngle, long double endAngle, int count)
{
  if (count <= 0)
    return {};
  const long double step = (endAngle - startAngle) / count;
  std::vector<TPoint> points;
  points.reserve(static_cast<size_t>(count) + 1);
  points.push_back({cx, cy});
  for (int k = 0; k < count; ++k) {
    const long double a = startAngle + k * step;
    points.push_back({cx + static_cast<int>(std::nearbyint(radius * std::cos(a))),
                      cy + static_cast<int>(std::nearbyint(radius * std::sin(a)))});
  }
  return TRegion::Polygon(points);
}

template <bool Clockwise>
void Sweep(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int p)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, p);
  const int cx = W / 2, cy = H / 2;
  const int radius = static_cast<int>(std::ceil(std::hypot(static_cast<double>(cx), static_cast<double>(cy))));
  constexpr long double pi = std::numbers::pi_v<long double>;
  const long double turn = p * pi / 50;
  CopyTargetThrough(canvas, target, SweepRegion(cx, cy, radius, -pi / 2, -pi / 2 + (Clockwise ? turn : -turn), p));
}

enum class TTurning { Rectangle, Star, Spiral };

template <TTurning Shape, bool Clockwise>
void Turning(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int p)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, p);
  const int cx = W / 2, cy = H / 2, a = PW / 2, b = PH / 2;
  long double angle = p * std::numbers::pi_v<long double> / 50;
  if (!Clockwise)
    angle = -angle;
  std::vector<TPoint> points;
  if (Shape == TTurning::Star)
    points = {{cx - 2 * PW, cy}, {cx - a, cy - b}, {cx, cy - 2 * PH}, {cx + a, cy - b},
              {cx + 2 * PW, cy}, {cx + a, cy + b}, {cx, cy + 2 * PH}, {cx - a, cy + b}};
  else
    points = {{cx - a, cy - b}, {cx + a, cy - b}, {cx + a, cy + b}, {cx - a, cy + b}};
  if (Shape == TTurning::Spiral)
    RotatePoints(points, PW, PH, angle);
  else
    RotatePoints(points, cx, cy, angle);
  CopyTargetThrough(canvas, target, TRegion::Polygon(points));
}

// A solid part plus random blocks beyond its edge, chosen more often near the edge.
std::optional<TRegion> SpecklesRegion(int XP, int YP, int W, int H, int hKind, int vKind)
{
  TComplexRegion list;
  // One Random(k) per candidate block: below the threshold most blocks are taken, beyond it few.
  auto taken = [](int k, int t) {
    const uint32_t v = Random(static_cast<uint32_t>(k));
    return k <= t ? v <= 1 : v == 0;
  };
  // Every band of s overlaps the next by half, so the solid parts of all bands join into one
  // rectangle from 0 to the last band's end; it goes into the list once.
  if (hKind != 0) {
    const int g = XP < W ? W / 10 : 0;
    const int s = std::max(g / 20, 2), count = g / s, t = (3 * g) / (4 * s);
    int end = 0;
    for (int y = 0; y < H; y += s / 2) {
      end = y + s;
      for (int k = count; k >= 1; --k) {
        if (!taken(k, t))
          continue;
        if (hKind == 1)
          list.AddRect(W - XP - k * s, y, W - XP - k * s + s, y + s);
        else
          list.AddRect(XP + k * s - s, y, XP + k * s, y + s);
      }
    }
    if (hKind == 1)
      list.AddRect(W - XP, 0, W, end);
    else
      list.AddRect(0, 0, XP, end);
  }
  if (vKind != 0) {
    const int g = YP < H ? H / 10 : 0;
    const int s = std::max(g / 20, 2), count = g / s, t = (3 * g) / (4 * s);
    int end = 0;
    for (int x = 0; x < W; x += s / 2) {
      end = x + s;
      for (int k = count; k >= 1; --k) {
        if (!taken(k, t))
          continue;
        if (vKind == 1)
          list.AddRect(x, H - YP - k * s, x + s, H - YP - k * s + s);
        else
          list.AddRect(x, YP + k * s - s, x + s, YP + k * s);
      }
    }
    if (vKind == 1)
      list.AddRect(0, H - YP, end, H);
    else
      list.AddRect(0, 0, end, YP);
  }
  return list.CreateRegion();
}

template <int HKind, int VKind>
void Speckled(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int p)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, p);
  if (const auto region = SpecklesRegion(PW, PH, W, H, HKind, VKind))
    CopyTargetThrough(canvas, target, *region);
}

// Push and squeeze compose every frame from the captured source: at percentage p the old picture
// has moved (or shrunk) by exactly the progressed extent, however many ticks came before, so the
// look does not depend on the tick rate. The strip of the target fills the space it leaves.
template <int Effect>
void Push(TCanvas& canvas, const TBitmap& source, const TBitmap& target, const TRect& rect, bool, int p)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, p);
  // A caller that draws over the source itself must not read rows already written.
  TBitmap copy;
  const TBitmap* old = &source;
  if (&source == &canvas.Bitmap()) {
    copy.Assign(source);
    old = &copy;
  }
  auto move = [&](int x, int y, int w, int h, int sx, int sy) {
    if (w > 0 && h > 0)
      BitBlt(canvas, x, y, w, h, *old, sx, sy);
  };
  // The extents are copied in by name: some compilers still in use cannot capture a structured
  // binding.
  auto squeeze = [&, W = W, H = H](int x, int y, int w, int h) {
    if (w <= 0 || h <= 0)
      return;
    canvas.SetStretchBltMode(HALFTONE);
    StretchBlt(canvas, x, y, w, h, *old, 0, 0, W, H);
  };
  auto strip = [&](int sx, int sy, int w, int h, int x, int y) {
    if (w > 0 && h > 0)
      BitBlt(canvas, x, y, w, h, target, sx, sy);
  };
  switch (Effect) {
  case 151: move(0, 0, W - PW, H, PW, 0); strip(0, 0, PW, H, W - PW, 0); break;
  case 152: move(PW, 0, W - PW, H, 0, 0); strip(W - PW, 0, PW, H, 0, 0); break;
  case 153: move(0, 0, W, H - PH, 0, PH); strip(0, 0, W, PH, 0, H - PH); break;
  case 154: move(0, PH, W, H - PH, 0, 0); strip(0, H - PH, W, PH, 0, 0); break;
  case 155: squeeze(0, 0, W - PW, H); strip(0, 0, PW, H, W - PW, 0); break;
  case 156: squeeze(PW, 0, W - PW, H); strip(W - PW, 0, PW, H, 0, 0); break;
  case 157: squeeze(0, 0, W, H - PH); strip(0, 0, W, PH, 0, H - PH); break;
  case 158: squeeze(0, PH, W, H - PH); strip(0, H - PH, W, PH, 0, 0); break;
  }
}

// Bands of a pitch widening to fill it, from one side (uneven blinds).
void AddBands(TComplexRegion& list, int W, int H, int pitch, int p, int from)
{
  if (pitch <= 0)
    return;
  const int a = MulDiv(pitch, p, 100);
  switch (from) {
  case 161: for (int x = 0; x < W; x += pitch) list.AddRect(x, 0, x + a, H); break;
  case 162: for (int x = W; x > 0; x -= pitch) list.AddRect(x - a, 0, x, H); break;
  case 163: for (int y = 0; y < H; y += pitch) list.AddRect(0, y, W, y + a); break;
  case 164: for (int y = H; y > 0; y -= pitch) list.AddRect(0, y - a, W, y); break;
  }
}

template <int Effect>
void Blinds(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int p)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, p);
  TComplexRegion list;
  if (Effect == 159 || Effect == 160) {
    const bool vertical = Effect == 160;
    const int side = vertical ? W : H;
    const int s = side / 40 + 1, a = MulDiv(s, p, 100);
    for (int c = s; c - s < side; c += 2 * s) {
      if (vertical)
        list.AddRect(c - a, 0, c + a, H);
      else
        list.AddRect(0, c - a, W, c + a);
    }
  } else if (Effect >= 161 && Effect <= 164) {
    AddBands(list, W, H, Effect <= 162 ? PW : PH, p, Effect);
  } else {
    // Rectangles: fixed stripes thickening across the moving bands.
    const bool across = Effect <= 166;
    const int moving = across ? PW : PH;
    const int a = across ? H / 20 : W / 20;
    if (moving == 0 || a == 0)
      return;
    const int h = MulDiv(a, p, 100);
    for (int c = -a; c < (across ? H : W); c += 3 * a) {
      if (across)
        list.AddRect(0, c - h, W, c + h);
      else
        list.AddRect(c - h, 0, c + h, H);
    }
    const int bandsFrom = Effect == 165 ? 161 : Effect == 166 ? 162 : Effect == 167 ? 163 : 164;
    AddBands(list, W, H, moving, p, bandsFrom);
  }
  if (const auto region = list.CreateRegion())
    CopyTargetThrough(canvas, target, *region);
}

// A seed that stays the same for the whole of one transition: the target frame does not change
// while it runs. Taken from its size and a sample of its pixels, so a run can be repeated.
uint32_t TargetSeed(const TBitmap& target)
{
  uint32_t h = 2166136261u;
  auto mix = [&h](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 16777619u;
    }
  };
  mix(static_cast<uint32_t>(target.Width()));
  mix(static_cast<uint32_t>(target.Height()));
  constexpr int kSamples = 64;
  for (int i = 0; i < kSamples && target.Width() > 0 && target.Height() > 0; ++i)
    mix(static_cast<uint32_t>(target.Pixel(static_cast<int>(int64_t(i) * target.Width() / kSamples),
                                           static_cast<int>(int64_t(i) * target.Height() / kSamples))));
  return h;
}

// Cells that appear one by one in a random order fixed for the whole transition: the generator
// is seeded from the target frame on every tick and left as it was found.
void RandomBigBoxes(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int p)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, p);
  const int s = std::min(W, H) / 20 + 1;
  TComplexRegion list;
  {
    TRandSeedGuard guard;
    RandSeed = TargetSeed(target);
    for (int x = s; x - s < W; x += 2 * s)
      for (int y = s; y - s < H; y += 2 * s)
        if (Random(100) < static_cast<uint32_t>(p))
          list.AddRect(x - s, y - s, x + s, y + s);
  }
  if (list.Count() > 0)
    if (const auto region = list.CreateRegion())
      CopyTargetThrough(canvas, target, *region);
}

}  // namespace

TEffectProc ShapeEffectProc(int effect)
{
  switch (effect) {
  case 113: return Grid<113>;
  case 114: return Grid<114>;
  case 115: return Grid<115>;
  case 116: return Grid<116>;
  case 133: return PolygonWipe<133>;
  case 134: return PolygonWipe<134>;
  case 135: return PolygonWipe<135>;
  case 136: return PolygonWipe<136>;
  case 137: return PolygonWipe<137>;
  case 138: return PolygonWipe<138>;
  case 139: return Sweep<true>;
  case 140: return Sweep<false>;
  case 141: return PolygonWipe<141>;
  case 142: return PolygonWipe<142>;
  case 143: return Turning<TTurning::Rectangle, true>;
  case 144: return Turning<TTurning::Rectangle, false>;
  case 145: return Turning<TTurning::Star, true>;
  case 146: return Turning<TTurning::Star, false>;
  case 147: return Speckled<2, 0>;
  case 148: return Speckled<1, 0>;
  case 149: return Speckled<0, 2>;
  case 150: return Speckled<0, 1>;
  case 151: return Push<151>;
  case 152: return Push<152>;
  case 153: return Push<153>;
  case 154: return Push<154>;
  case 155: return Push<155>;
  case 156: return Push<156>;
  case 157: return Push<157>;
  case 158: return Push<158>;
  case 159: return Blinds<159>;
  case 160: return Blinds<160>;
  case 161: return Blinds<161>;
  case 162: return Blinds<162>;
  case 163: return Blinds<163>;
  case 164: return Blinds<164>;
  case 165: return Blinds<165>;
  case 166: return Blinds<166>;
  case 167: return Blinds<167>;
  case 168: return Blinds<168>;
  case 169: return Turning<TTurning::Spiral, true>;
  case 170: return Turning<TTurning::Spiral, false>;
  case 171: return PolygonWipe<171>;
  case 172: return PolygonWipe<172>;
  case 173: return PolygonWipe<173>;
  case 174: return PolygonWipe<174>;
  case 175: return PolygonWipe<175>;
  case 176: return PolygonWipe<176>;
  case 177: return PolygonWipe<177>;
  case 178: return PolygonWipe<178>;
  case 179: return PolygonWipe<179>;
  case 180: return PolygonWipe<180>;
  case 181: return PolygonWipe<181>;
  case 182: return PolygonWipe<182>;
  case 183: return PolygonWipe<183>;
  case 184: return TriangularWipe;
  case 185: return RandomBigBoxes;
  default: return nullptr;
  }
}
