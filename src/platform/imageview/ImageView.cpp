/*
 * Implements the image view's painting. PictureRect places the picture by fit, or by zoom and
 * scroll; RenderDisplay draws the background around it and the picture into a frame; Paint, Update
 * and UpdateFrom copy that frame to the window canvas. FInvalid and FRevision are shared:
 * Invalidate and resizes set the dirty flag or move the revision, and painting clears the flag.
 * The paint lock holds all painting until UnlockPaint brings it back to zero.
 */
#include "platform/imageview/ImageView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void TBitmapWindowCanvas::CopyFrame(const TBitmap& frame, int width, int height)
{
  // A request larger than the frame copies only the rows and columns the frame has.
  width = std::clamp(width, 0, frame.Width());
  height = std::clamp(height, 0, frame.Height());
  if (Surface.Width() != width || Surface.Height() != height)
    Surface.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    std::memcpy(Surface.ScanLine(y), frame.ScanLine(y), static_cast<size_t>(width) * 3);
  ++CopyCount;
}

bool TManualTimer::Fire()
{
  if (!FEnabled || !OnTimer)
    return false;
  OnTimer();
  return true;
}

TImageView::TImageView(TComponent* owner) : TComponent(owner), FIO(FPicture)
{
  FIO.TargetSize = [this](int& w, int& h) {
    // Only a fitted picture is shown smaller than its size; at a fixed zoom decode it whole.
    w = FAutoFit ? FWidth : 0;
    h = FAutoFit ? FHeight : 0;
  };
  FIO.OnLoaded = [this] {
    // Runs after every load attempt, failed ones included, and only marks the view dirty rather
    // than painting at once.
    FViewX = FViewY = 0;
    Invalidate();
  };
}

TImageView::~TImageView() = default;

void TImageView::SetClientSize(int width, int height)
{
  width = std::clamp(width, 0, TBitmap::kMaxSide);
  height = std::clamp(height, 0, TBitmap::kMaxSide);
  if (width == FWidth && height == FHeight)
    return;
  FWidth = width;
  FHeight = height;
  // Moving the revision makes frames rendered at the old size count as stale in UpdateFrom.
  ++FRevision;
  Resized();
  Update();
}

void TImageView::SetAutoFit(bool value)
{
  FAutoFit = value;
  Invalidate();
}

void TImageView::SetBackground(TColor color)
{
  FBackground = color;
  Invalidate();
}

TRect TImageView::PictureRect() const
{
  const int64_t pw = FPicture.Width(), ph = FPicture.Height();
  if (pw <= 0 || ph <= 0 || FWidth <= 0 || FHeight <= 0)
    return {};
  int64_t dw, dh;
  if (FAutoFit) {
    // The largest size that fits, aspect kept.
    if (pw * FHeight > ph * FWidth) {
      dw = FWidth;
      // Example: a 400 x 300 picture in a 200 x 200 view is wider, since 80000 > 60000, so dw =
      // 200 and dh = (120000 + 400) / 800 = 150. Adding pw before dividing by 2 pw rounds to the
      // nearest pixel.
      dh = std::max<int64_t>(1, (ph * FWidth * 2 + pw) / (2 * pw));
    } else {
      dh = FHeight;
      dw = std::max<int64_t>(1, (pw * FHeight * 2 + ph) / (2 * ph));
    }
  } else {
    dw = std::max<int64_t>(1, std::llround(pw * FZoom / 100.0));
    dh = std::max<int64_t>(1, std::llround(ph * FZoom / 100.0));
    // The cap keeps x, y and their sums with dw and dh within int range for the casts below.
    dw = std::min<int64_t>(dw, int64_t(1) << 30);
    dh = std::min<int64_t>(dh, int64_t(1) << 30);
  }
  // Centred when smaller than the view, else placed by the scroll position.
  const int64_t x = dw <= FWidth ? (FWidth - dw) / 2 : -std::clamp<int64_t>(FViewX, 0, dw - FWidth);
  const int64_t y = dh <= FHeight ? (FHeight - dh) / 2 : -std::clamp<int64_t>(FViewY, 0, dh - FHeight);
  return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + dw), static_cast<int>(y + dh)};
}

void TImageView::PaintBackground(TBitmap& dest) const
{
  TCanvas& canvas = dest.Canvas();
  canvas.Brush.Color = FBackground;
  canvas.FillRect({0, 0, dest.Width(), dest.Height()});
}

void TImageView::RenderDisplay(TBitmap& dest) const
{
  if (dest.Width() != FWidth || dest.Height() != FHeight)
    dest.SetSize(FWidth, FHeight);
  const TRegion* clip = dest.Canvas().ClipRegion();
  // The caller's clip is copied and lifted so the fills and the picture reach the whole frame; it
  // is restored at the end.
  std::unique_ptr<TRegion> savedClip = clip ? std::make_unique<TRegion>(*clip) : nullptr;
  dest.Canvas().SetClipRegion(nullptr);
  const TRect r = PictureRect();
  // The picture covers every pixel of its rectangle: the background goes only around it.
  const TRect shown{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, FWidth), std::min(r.Bottom, FHeight)};
  // Also covers a picture rectangle lying wholly outside the view.
  if (r.IsEmpty() || shown.Left >= shown.Right || shown.Top >= shown.Bottom) {
    PaintBackground(dest);
  } else {
    TCanvas& canvas = dest.Canvas();
    canvas.Brush.Color = FBackground;
    canvas.FillRect({0, 0, FWidth, shown.Top});
    canvas.FillRect({0, shown.Bottom, FWidth, FHeight});
    canvas.FillRect({0, shown.Top, shown.Left, shown.Bottom});
    canvas.FillRect({shown.Right, shown.Top, FWidth, shown.Bottom});
    // The whole picture is mapped to the full rectangle r, even where r runs past the frame's
    // edges.
    FPicture.RenderRect(dest, r, {0, 0, FPicture.Width(), FPicture.Height()});
  }
  dest.Canvas().SetClipRegion(savedClip.get());
}

void TImageView::Paint()
{
  // An early return leaves FInvalid set, so PaintIfInvalid paints once the lock, canvas and size
  // allow.
  if (FPaintLock > 0 || !FWindowCanvas || !FWindowCanvas->CanShow() || FWidth <= 0 || FHeight <= 0)
    return;
  FInvalid = false;
  RenderDisplay(FPaintBuffer);
  FWindowCanvas->CopyFrame(FPaintBuffer, FWidth, FHeight);
}

void TImageView::Update()
{
  FInvalid = true;
  Paint();
}

void TImageView::UpdateFrom(TBitmap& frame, uint64_t renderedAt)
{
  const bool current = renderedAt == FRevision && frame.Width() == FWidth && frame.Height() == FHeight;
  // A repaint into memory already touched is cheaper than into a fresh buffer.
  if (current || frame.ByteSize() > FPaintBuffer.ByteSize())
    FPaintBuffer.Swap(frame);
  // For a stale frame, Update renders again into FPaintBuffer, which may now be the caller's
  // swapped memory.
  if (!current || FPaintLock > 0 || !FWindowCanvas || !FWindowCanvas->CanShow() || FWidth <= 0 || FHeight <= 0) {
    Update();
    return;
  }
  FInvalid = false;
  FWindowCanvas->CopyFrame(FPaintBuffer, FWidth, FHeight);
}

void TImageView::PaintIfInvalid()
{
  if (FInvalid)
    Paint();
}

void TImageView::UnlockPaint()
{
  // Unlocking at zero does nothing, so the count never goes below zero.
  if (FPaintLock > 0 && --FPaintLock == 0)
    Update();
}

void TImageView::UnlockPaintNoRepaint()
{
  if (FPaintLock > 0)
    --FPaintLock;
}

void TImageView::SetZoom(double percent)
{
  // The negated test also rejects NaN.
  if (!(percent > 0) || !std::isfinite(percent))
    return;
  FAutoFit = false;
  FZoom = std::min(percent, 1e6);
  Invalidate();
}

void TImageView::SetViewXY(int x, int y)
{
  // Only the lower bound is kept here; PictureRect clamps the upper bound at drawing time.
  FViewX = std::max(0, x);
  FViewY = std::max(0, y);
  Invalidate();
}

std::unique_ptr<TFrameTimer> TImageView::CreateTimer() const
{
  // A factory that returns null falls back to a manual timer.
  if (FTimerFactory)
    if (auto timer = FTimerFactory())
      return timer;
  return std::make_unique<TManualTimer>();
}
