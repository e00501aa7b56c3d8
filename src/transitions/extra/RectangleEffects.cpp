// Effects that work with plain rectangles of the target: copied in place, stretched, slid in,
// built up, unrolled or flipped like a page. Rectangles here are (left, top, width, height).
#include <algorithm>

#include "transitions/extra/EffectHelpers.h"
#include "transitions/extra/ExtraEffects.h"

namespace {

struct TBox {
  int X, Y, W, H;
};

// Stretch (HALFTONE) box s of the target into box d of the canvas. An empty box on either side
// draws nothing: a negative extent would mirror instead.
void Stretch(TCanvas& canvas, const TBitmap& target, TBox s, TBox d)
{
  if (s.W <= 0 || s.H <= 0 || d.W <= 0 || d.H <= 0)
    return;
  canvas.SetStretchBltMode(HALFTONE);
  StretchBlt(canvas, d.X, d.Y, d.W, d.H, target, s.X, s.Y, s.W, s.H);
}

// Block copy of box b of the target to the same place.
void Copy(TCanvas& canvas, const TBitmap& target, TBox b)
{
  if (b.W > 0 && b.H > 0)
    BitBlt(canvas, b.X, b.Y, b.W, b.H, target, b.X, b.Y);
}

// Expand: the whole target squeezed into a growing rectangle.
template <int Effect>
void Expand(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  const TBox whole{0, 0, W, H};
  switch (Effect) {
  case 31: Stretch(canvas, target, whole, {0, 0, PW, H}); break;
  case 32: Stretch(canvas, target, whole, {W - PW, 0, PW, H}); break;
  case 33: Stretch(canvas, target, whole, {0, 0, W, PH}); break;
  case 34: Stretch(canvas, target, whole, {0, H - PH, W, PH}); break;
  case 35: Stretch(canvas, target, whole, {0, 0, PW, PH}); break;
  case 36: Stretch(canvas, target, whole, {W - PW, 0, PW, PH}); break;
  case 37: Stretch(canvas, target, whole, {0, H - PH, PW, PH}); break;
  case 38: Stretch(canvas, target, whole, {W - PW, H - PH, PW, PH}); break;
  case 47: Stretch(canvas, target, whole, {0, (H - PH) / 2, W, PH}); break;
  case 48: Stretch(canvas, target, whole, {(W - PW) / 2, 0, PW, H}); break;
  case 45:
    Stretch(canvas, target, {0, 0, W / 2, H}, {0, 0, PW / 2, H});
    Stretch(canvas, target, {W / 2, 0, W / 2, H}, {W - PW / 2, 0, PW / 2, H});
    break;
  case 46:
    Stretch(canvas, target, {0, 0, W, H / 2}, {0, 0, W, PH / 2});
    Stretch(canvas, target, {0, H / 2, W, H / 2}, {0, H - PH / 2, W, PH / 2});
    break;
  }
}

// Expand in and shrink: a growing part of the target magnified into a rectangle larger than
// the frame that shrinks to the frame.
template <int Effect>
void Magnify(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  switch (Effect) {
  case 39: Stretch(canvas, target, {W - PW, 0, PW, H}, {PW - W, 0, 2 * W - PW, H}); break;
  case 40: Stretch(canvas, target, {0, 0, PW, H}, {0, 0, 2 * W - PW, H}); break;
  case 41: Stretch(canvas, target, {0, H - PH, W, PH}, {0, PH - H, W, 2 * H - PH}); break;
  case 42: Stretch(canvas, target, {0, 0, W, PH}, {0, 0, W, 2 * H - PH}); break;
  case 43: Stretch(canvas, target, {(W - PW) / 2, 0, PW, H}, {PW - W, 0, 3 * W - 2 * PW, H}); break;
  case 44: Stretch(canvas, target, {0, (H - PH) / 2, W, PH}, {0, PH - H, W, 3 * H - 2 * PH}); break;
  case 69: Stretch(canvas, target, {0, 0, PW, PH}, {0, 0, 2 * W - PW, 2 * H - PH}); break;
  case 70: Stretch(canvas, target, {W - PW, 0, PW, PH}, {PW - W, 0, 2 * W - PW, 2 * H - PH}); break;
  case 71: Stretch(canvas, target, {0, H - PH, PW, PH}, {0, PH - H, 2 * W - PW, 2 * H - PH}); break;
  case 72: Stretch(canvas, target, {W - PW, H - PH, PW, PH}, {PW - W, PH - H, 2 * W - PW, 2 * H - PH}); break;
  case 73:
    Stretch(canvas, target, {(W - PW) / 2, (H - PH) / 2, PW, PH}, {PW - W, PH - H, 3 * W - 2 * PW, 3 * H - 2 * PH});
    break;
  }
}

// Wipe: growing rectangles of the target copied in place.
template <int Effect>
void Wipe(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  const int c = PW / 2, d = PH / 2;
  switch (Effect) {
  case 49: Copy(canvas, target, {0, 0, PW, PH}); break;
  case 50: Copy(canvas, target, {W - PW, 0, PW, PH}); break;
  case 51: Copy(canvas, target, {0, H - PH, PW, PH}); break;
  case 52: Copy(canvas, target, {W - PW, H - PH, PW, PH}); break;
  case 53:
    Copy(canvas, target, {0, 0, W, d});
    Copy(canvas, target, {0, H - d, W, d});
    break;
  case 54: Copy(canvas, target, {0, (H - PH) / 2, W, PH}); break;
  case 55:
    Copy(canvas, target, {0, 0, c, H});
    Copy(canvas, target, {W - c, 0, c, H});
    break;
  case 56: Copy(canvas, target, {(W - PW) / 2, 0, PW, H}); break;
  case 74:
    Copy(canvas, target, {0, 0, c, d});
    Copy(canvas, target, {0, H - d, c, d});
    Copy(canvas, target, {W - c, H - d, c, d});
    Copy(canvas, target, {W - c, 0, c, d});
    break;
  }
}

// Slide in: the whole target, unscaled, at an offset that reaches 0.
template <int Effect>
void SlideIn(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  if (PW <= 0 && PH <= 0)
    return;
  int x = 0, y = 0;
  switch (Effect) {
  case 65: x = PW - W; break;
  case 66: x = W - PW; break;
  case 67: y = PH - H; break;
  case 68: y = H - PH; break;
  }
  BitBlt(canvas, x, y, W, H, target, 0, 0);
}

void QuartersSlideIn(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  const int c = PW / 2, d = PH / 2, w = W / 2, h = H / 2;
  if (c <= 0 && d <= 0)
    return;
  BitBlt(canvas, c - w, 0, w, h, target, 0, 0);
  BitBlt(canvas, w, d - h, w, h, target, w, 0);
  BitBlt(canvas, W - c, h, w, h, target, w, h);
  BitBlt(canvas, 0, H - d, w, h, target, 0, h);
}

void QuartersExpand(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  const int c = PW / 2, d = PH / 2, w = W / 2, h = H / 2;
  Stretch(canvas, target, {0, 0, w, h}, {0, 0, c, d});
  Stretch(canvas, target, {0, h, w, h}, {0, H - d, c, d});
  Stretch(canvas, target, {w, h, w, h}, {W - c, H - d, c, d});
  Stretch(canvas, target, {w, 0, w, h}, {W - c, 0, c, d});
}

// Build up: the finished part copied in place, the next tenth of the target stretched over the
// rest. At 0 the first band already covers the frame.
template <int Effect>
void BuildUp(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  switch (Effect) {
  case 57: {
    Copy(canvas, target, {W - PW, 0, PW, H});
    const int x = std::max(W - PW - W / 10, 0);
    Stretch(canvas, target, {x, 0, W - PW - x, H}, {0, 0, W - PW, H});
    break;
  }
  case 58:
    Copy(canvas, target, {0, 0, PW, H});
    Stretch(canvas, target, {PW, 0, std::min(W - PW, W / 10), H}, {PW, 0, W - PW, H});
    break;
  case 59: {
    Copy(canvas, target, {0, H - PH, W, PH});
    const int y = std::max(H - PH - H / 10, 0);
    Stretch(canvas, target, {0, y, W, H - PH - y}, {0, 0, W, H - PH});
    break;
  }
  case 60:
    Copy(canvas, target, {0, 0, W, PH});
    Stretch(canvas, target, {0, PH, W, std::min(H - PH, H / 10)}, {0, PH, W, H - PH});
    break;
  }
}

// Roll width of an unroll moving away from the edge at 0: half the progress near the start,
// half the rest near the end, a tenth of the side between.
int RollFromStart(int side, int progress)
{
  if (progress < side / 5)
    return progress / 2;
  if (progress + side / 5 > side)
    return (side - progress) / 2;
  return side / 10;
}

// The same for an unroll coming from the far edge.
int RollFromEnd(int side, int progress)
{
  if (side / 5 + (side - progress) > side)
    return progress / 2;
  if (side / 5 > side - progress)
    return (side - progress) / 2;
  return side / 10;
}

// Unroll: the flat part copied in place and, beside it, a mirrored band of what comes next.
template <int Effect>
void Unroll(TCanvas& canvas, const TBitmap&, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const auto [W, H, PW, PH] = ProgressedExtents(rect, percent);
  switch (Effect) {
  case 61: {
    const int e = PW, r = RollFromStart(W, PW);
    StretchWithFlips(canvas, {e, 0, e + r, H}, target, {e + r, 0, e + 2 * r, H}, true, false);
    Copy(canvas, target, {0, 0, e, H});
    break;
  }
  case 62: {
    const int e = W - PW, r = RollFromEnd(W, PW);
    StretchWithFlips(canvas, {e - r, 0, e, H}, target, {e - 2 * r, 0, e - r, H}, true, false);
    Copy(canvas, target, {e, 0, W - e, H});
    break;
  }
  case 63: {
    const int e = PH, r = RollFromStart(H, PH);
    StretchWithFlips(canvas, {0, e, W, e + r}, target, {0, e + r, W, e + 2 * r}, false, true);
    Copy(canvas, target, {0, 0, W, e});
    break;
  }
  case 64: {
    const int e = H - PH, r = RollFromEnd(H, PH);
    StretchWithFlips(canvas, {0, e - r, W, e}, target, {0, e - 2 * r, W, e - r}, false, true);
    Copy(canvas, target, {0, e, W, H - e});
    break;
  }
  }
}

// Page flip: the old right half folds toward the middle, then the new left half opens from it.
template <bool FoldLine>
void PageFlip(TCanvas& canvas, const TBitmap& source, const TBitmap& target, const TRect& rect, bool, int percent)
{
  const int w = rect.Width(), h = rect.Height(), m = w / 2;
  canvas.Pen.Color = clBlack;
  canvas.Pen.Width = 1;
  Stretch(canvas, target, {m, 0, m, h}, {m, 0, m, h});
  int x;
  if (percent <= 50) {
    const int d = MulDiv(w, 50 - percent, 100);
    Stretch(canvas, source, {m, 0, m, h}, {m, 0, d, h});
    x = m + d;
  } else {
    const int d = MulDiv(w, percent - 50, 50) / 2;
    Stretch(canvas, target, {0, 0, m, h}, {m - d, 0, d, h});
    x = m - d;
  }
  if (FoldLine) {
    canvas.MoveTo(x, 0);
    canvas.LineTo(x, h);
  }
}

}  // namespace

TEffectProc RectangleEffectProc(int effect)
{
  switch (effect) {
  case 31: return Expand<31>;
  case 32: return Expand<32>;
  case 33: return Expand<33>;
  case 34: return Expand<34>;
  case 35: return Expand<35>;
  case 36: return Expand<36>;
  case 37: return Expand<37>;
  case 38: return Expand<38>;
  case 39: return Magnify<39>;
  case 40: return Magnify<40>;
  case 41: return Magnify<41>;
  case 42: return Magnify<42>;
  case 43: return Magnify<43>;
  case 44: return Magnify<44>;
  case 45: return Expand<45>;
  case 46: return Expand<46>;
  case 47: return Expand<47>;
  case 48: return Expand<48>;
  case 49: return Wipe<49>;
  case 50: return Wipe<50>;
  case 51: return Wipe<51>;
  case 52: return Wipe<52>;
  case 53: return Wipe<53>;
  case 54: return Wipe<54>;
  case 55: return Wipe<55>;
  case 56: return Wipe<56>;
  case 57: return BuildUp<57>;
  case 58: return BuildUp<58>;
  case 59: return BuildUp<59>;
  case 60: return BuildUp<60>;
  case 61: return Unroll<61>;
  case 62: return Unroll<62>;
  case 63: return Unroll<63>;
  case 64: return Unroll<64>;
  case 65: return SlideIn<65>;
  case 66: return SlideIn<66>;
  case 67: return SlideIn<67>;
  case 68: return SlideIn<68>;
  case 69: return Magnify<69>;
  case 70: return Magnify<70>;
  case 71: return Magnify<71>;
  case 72: return Magnify<72>;
  case 73: return Magnify<73>;
  case 74: return Wipe<74>;
  case 75: return QuartersExpand;
  case 76: return QuartersSlideIn;
  case 186: return PageFlip<false>;
  case 187: return PageFlip<true>;
  default: return nullptr;
  }
}
