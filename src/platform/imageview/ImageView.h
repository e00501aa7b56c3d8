#pragma once
// The image view: shows one picture on a background colour, fitted or zoomed, and offers the
// transition effects what they need: its drawing size, rendering of its display into a 24-bit
// frame, a paint-lock counter, full repaint, its window canvas and a timer that fires on the
// GUI thread.
//
// Painting: Paint() renders the display into a frame and copies it to the window canvas; it does
// nothing while the paint lock is above zero. Invalidate() only marks the view dirty (a picture
// load does this, so a newly loaded picture does not flash before its transition starts); the
// GUI's event loop calls PaintIfInvalid() when it is idle. Update() repaints at once.
#include <functional>
#include <memory>

#include "platform/graphics/Bitmap.h"
#include "platform/imageview/ImageIO.h"
#include "platform/imageview/PictureBitmap.h"
#include "platform/runtime/Component.h"

// The window the view paints on. The GUI implements it over a real window.
class TWindowCanvas {
public:
  virtual ~TWindowCanvas() = default;
  // Block copy of width x height pixels of frame from (0, 0) to the window at (0, 0), then show it.
  virtual void CopyFrame(const TBitmap& frame, int width, int height) = 0;
  // Whether a copied frame would reach the screen now. While it would not (no window yet), the
  // view does not render its display, and paints once it can.
  virtual bool CanShow() const { return true; }
};

// A window canvas in memory: keeps the last picture copied to it. Used headless and in tests.
class TBitmapWindowCanvas : public TWindowCanvas {
public:
  void CopyFrame(const TBitmap& frame, int width, int height) override;
  TBitmap Surface;
  int CopyCount = 0;
};

// A timer that calls OnTimer on the GUI thread every Interval milliseconds while enabled.
class TFrameTimer {
public:
  virtual ~TFrameTimer() = default;
  virtual void SetInterval(int milliseconds) = 0;
  virtual int Interval() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
  std::function<void()> OnTimer;
};

// A timer that fires only when told to: the default when no GUI is attached, and for tests.
class TManualTimer : public TFrameTimer {
public:
  void SetInterval(int milliseconds) override { FInterval = milliseconds; }
  int Interval() const override { return FInterval; }
  void SetEnabled(bool enabled) override { FEnabled = enabled; }
  bool Enabled() const override { return FEnabled; }
  // Calls OnTimer once when enabled; returns whether it did.
  bool Fire();

private:
  int FInterval = 1000;
  bool FEnabled = false;
};

using TTimerFactory = std::function<std::unique_ptr<TFrameTimer>()>;

class TImageView : public TComponent {
public:
  explicit TImageView(TComponent* owner = nullptr);
  ~TImageView() override;

  // The size of the area the view displays in (its client size); a change relays out and
  // repaints, after Resized() has run.
  void SetClientSize(int width, int height);
  int DrawingWidth() const { return FWidth; }
  int DrawingHeight() const { return FHeight; }

  bool AutoFit() const { return FAutoFit; }
  void SetAutoFit(bool value);
  TColor Background() const { return FBackground; }
  void SetBackground(TColor color);

  TPictureBitmap& Picture() { return FPicture; }
  const TPictureBitmap& Picture() const { return FPicture; }
  TImageIO& IO() { return FIO; }

  void SetWindowCanvas(TWindowCanvas* canvas) { FWindowCanvas = canvas; }
  TWindowCanvas* WindowCanvas() const { return FWindowCanvas; }

  // Where the picture is drawn, in display coordinates (empty when there is no picture).
  TRect PictureRect() const;
  // Paints the complete display (background and picture) into dest, resized to the drawing
  // size. Paint() shows exactly this.
  virtual void RenderDisplay(TBitmap& dest) const;
  // Fills dest with the background colour.
  void PaintBackground(TBitmap& dest) const;

  void Paint();
  virtual void Update();
  // Update() for a caller holding a frame rendered by RenderDisplay at revision renderedAt:
  // while nothing has changed since, the frame is shown as it is (its memory becomes the paint
  // buffer, the caller gets the old one) instead of being rendered again.
  void UpdateFrom(TBitmap& frame, uint64_t renderedAt);
  // Every change to what the view displays (each Invalidate and resize) moves this on.
  uint64_t DisplayRevision() const { return FRevision; }
  void Invalidate()
  {
    FInvalid = true;
    ++FRevision;
  }
  bool Invalid() const { return FInvalid; }
  void PaintIfInvalid();

  void LockPaint() { ++FPaintLock; }
  // Lowers the lock; at zero the view repaints.
  void UnlockPaint();
  void UnlockPaintNoRepaint();
  int PaintLockCount() const { return FPaintLock; }

  // Zoom in percent of the picture's size and scroll position in display pixels; setting a
  // zoom turns AutoFit off.
  double Zoom() const { return FZoom; }
  void SetZoom(double percent);
  int ViewX() const { return FViewX; }
  int ViewY() const { return FViewY; }
  void SetViewXY(int x, int y);

  void SetTimerFactory(TTimerFactory factory) { FTimerFactory = std::move(factory); }
  std::unique_ptr<TFrameTimer> CreateTimer() const;

protected:
  // Runs before the relayout when the client size changes.
  virtual void Resized() {}

private:
  int FWidth = 0;
  int FHeight = 0;
  bool FAutoFit = false;
  TColor FBackground = clBtnFace;
  double FZoom = 100.0;
  int FViewX = 0;
  int FViewY = 0;
  int FPaintLock = 0;
  bool FInvalid = false;
  uint64_t FRevision = 0;
  TPictureBitmap FPicture;
  TImageIO FIO;
  TWindowCanvas* FWindowCanvas = nullptr;
  TTimerFactory FTimerFactory;
  TBitmap FPaintBuffer;
};
