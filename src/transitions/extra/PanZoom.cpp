#include "transitions/extra/PanZoom.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Round half to even into int, saturating: a wild rectangle must not become undefined behaviour.
int RoundToInt(long double v)
{
  v = std::nearbyint(v);
  if (!(v > INT_MIN))
    return INT_MIN;
  if (v > INT_MAX)
    return INT_MAX;
  return static_cast<int>(v);
}

int TruncToInt(long double v)
{
  if (!(v > INT_MIN))
    return INT_MIN;
  if (v > INT_MAX)
    return INT_MAX;
  return static_cast<int>(v);
}

int ClampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Lowers the paint lock it raised, repainting at zero, on every path out.
class TPaintLockScope {
public:
  explicit TPaintLockScope(TImageView& view) : FView(view) { FView.LockPaint(); }
  ~TPaintLockScope() { FView.UnlockPaint(); }
  TPaintLockScope(const TPaintLockScope&) = delete;
  TPaintLockScope& operator=(const TPaintLockScope&) = delete;

private:
  TImageView& FView;
};

// The view's background on the frame around rect, all that PaintBackground would leave showing
// once the picture covers rect, without filling the frame twice.
void PaintBackgroundAround(const TImageView& view, TBitmap& frame, const TRect& rect)
{
  TCanvas& canvas = frame.Canvas();
  canvas.Brush.Color = view.Background();
  const int W = frame.Width(), H = frame.Height();
  canvas.FillRect({0, 0, W, rect.Top});
  canvas.FillRect({0, rect.Bottom, W, H});
  canvas.FillRect({0, rect.Top, rect.Left, rect.Bottom});
  canvas.FillRect({rect.Right, rect.Top, W, rect.Bottom});
}

}  // namespace

TFittedRect FitRectKeepingAspect(int w, int h, int W, int H)
{
  TFittedRect r;
  // Every division below is by W, H, w or h: a zero there ends the fit with what is computed.
  if (W == 0 || H == 0)
    return r;
  const double sw = static_cast<double>(w) / W, sh = static_cast<double>(h) / H;
  if (sw > sh) {
    if (w == 0)
      return r;
    const double scale = static_cast<double>(W) / w;
    r.DH = RoundToInt(h * scale);
    r.DW = RoundToInt(w * scale);
  } else {
    if (h == 0)
      return r;
    const double scale = static_cast<double>(H) / h;
    r.DW = RoundToInt(w * scale);
    r.DH = RoundToInt(h * scale);
  }
  r.X = TruncToInt(W / 2.0L - r.DW / 2.0L);
  r.Y = TruncToInt(H / 2.0L - r.DH / 2.0L);
  return r;
}

void DrawPanZoom(TTransitionEffects& t, int step)
{
  const TPictureBitmap* picture = t.ViewImage;
  if (!picture)
    return;
  const int W = t.FrameWidth, H = t.FrameHeight;
  const TRect& from = t.PanFromRect;
  const TRect& to = t.PanToRect;
  auto at = [step](int f, int e) {
    const double slope = (static_cast<double>(f) - e) / 1024;
    return TruncToInt(f - step * static_cast<long double>(slope));
  };
  const int left = at(from.Left, to.Left), top = at(from.Top, to.Top);
  const int right = at(from.Right, to.Right), bottom = at(from.Bottom, to.Bottom);
  int x = left, y = top;
  int64_t w = int64_t(right) - x, h = int64_t(bottom) - y;
  bool clipped = false;
  // Only the left and top edges and the size are tested; x + w may pass the picture's width.
  if (x < 0) {
    w += x;
    x = 0;
    clipped = true;
  }
  if (w > picture->Width()) {
    w = picture->Width();
    clipped = true;
  }
  if (y < 0) {
    h += y;
    y = 0;
    clipped = true;
  }
  if (h > picture->Height()) {
    h = picture->Height();
    clipped = true;
  }
  TFittedRect dest{0, 0, W, H};
  if (clipped)
    dest = FitRectKeepingAspect(ClampToInt(w), ClampToInt(h), W, H);
  if (w <= 0 || h <= 0 || dest.DW <= 0 || dest.DH <= 0) {
    if (clipped)
      t.View.PaintBackground(t.WorkFrame);
    return;
  }
  const TRect destRect = Bounds(dest.X, dest.Y, dest.DW, dest.DH);
  // The picture covers every pixel of its rectangle: the background goes only around it.
  if (clipped)
    PaintBackgroundAround(t.View, t.WorkFrame, destRect);
  picture->RenderRect(t.WorkFrame, destRect, Bounds(x, y, ClampToInt(w), ClampToInt(h)));
}

TRect FitRectToViewAspect(const TImageView& view, const TRect& rect)
{
  const TPictureBitmap& picture = view.Picture();
  if (picture.Empty())
    return rect;
  const int dw = view.DrawingWidth(), dh = view.DrawingHeight();
  int x = std::max(0, rect.Left), y = std::max(0, rect.Top);
  int w = ClampToInt(std::min<int64_t>(picture.Width(), int64_t(rect.Right) - rect.Left));
  int h = ClampToInt(std::min<int64_t>(picture.Height(), int64_t(rect.Bottom) - rect.Top));
  // A view without a drawing area has no aspect to widen to.
  if (dw > 0 && dh > 0) {
    if (static_cast<double>(w) / dw >= static_cast<double>(h) / dh) {
      const int nh = RoundToInt(static_cast<long double>(w) * dh / dw);
      y -= (nh - h) / 2;
      h = nh;
    } else {
      const int nw = RoundToInt(static_cast<long double>(h) * dw / dh);
      x -= (nw - w) / 2;
      w = nw;
    }
  }
  return {x, y, ClampToInt(int64_t(x) + w), ClampToInt(int64_t(y) + h)};
}

void ZoomToRect(TImageView& view, const TRect& rect)
{
  TPaintLockScope lock(view);
  const TRect r = FitRectToViewAspect(view, rect);
  // No height (or an inverted one) gives no zoom to show it at.
  if (r.Height() <= 0)
    return;
  const double zoom = static_cast<double>(view.DrawingHeight()) / r.Height();
  view.SetZoom(zoom * 100);
  view.SetViewXY(RoundToInt(r.Left * static_cast<long double>(zoom)), RoundToInt(r.Top * static_cast<long double>(zoom)));
}

TPanRects ZoomInPanRects(const TImageView& view, int percent)
{
  const TPictureBitmap& picture = view.Picture();
  const TRect whole = FitRectToViewAspect(view, {0, 0, picture.Width(), picture.Height()});
  // Shrunk about its centre; halves of an odd size are kept as doubles so the centre stays put.
  const double cx = (static_cast<double>(whole.Left) + whole.Right) / 2;
  const double cy = (static_cast<double>(whole.Top) + whole.Bottom) / 2;
  const double scale = std::clamp(percent, 1, 100) / 100.0;
  const double halfW = whole.Width() * scale / 2, halfH = whole.Height() * scale / 2;
  const TRect part{RoundToInt(cx - halfW), RoundToInt(cy - halfH), RoundToInt(cx + halfW), RoundToInt(cy + halfH)};
  return {whole, part};
}
