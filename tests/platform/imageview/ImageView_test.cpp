/*
 * Checks TImageView's placement of the picture under fitting, zoom and scrolling, its rendering
 * into a bitmap and onto a window canvas, its paint locking and deferred painting, and where its
 * timers come from. Each test sizes the view with SetClientSize and, where painting matters,
 * attaches a TBitmapWindowCanvas; the tests read its Surface and its CopyCount to see what reached
 * the window and how often. MakePicture draws straight into the view's own bitmap, so no file is
 * loaded.
 */
#include "platform/imageview/ImageView.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Sizes and fills the view's bitmap in place; the view sees the new picture on its next layout or
// paint.
void MakePicture(TImageView& view, int w, int h, TColor color = clWhite)
{
  TBitmap& b = view.Picture().Bitmap();
  b.SetSize(w, h);
  b.Canvas().Brush.Color = color;
  b.Canvas().FillRect({0, 0, w, h});
  for (int i = 0; i < std::min(w, h); ++i)
    b.SetPixel(i, i, clRed);  // a diagonal, so scaling and placement show
}


}  // namespace

TEST(ImageView, AutoFitKeepsAspectAndCentres)
{
  struct Case {
    int viewW, viewH, picW, picH;
    TRect expected;
  };
  // Enlarging case: 10 x 40 scales by 50/40 = 1.25 to 12.5 x 50, which lands on columns 43 to 56;
  // the 1 x 1 picture scales by 3 to a centred 3 x 3 square.
  const Case cases[] = {
      {100, 50, 200, 200, {25, 0, 75, 50}},   // shrink, taller than the view's aspect
      {100, 50, 300, 30, {0, 20, 100, 30}},   // shrink, wider
      {100, 50, 10, 40, {43, 0, 56, 50}},     // enlarge: the largest size that fits
      {100, 50, 100, 50, {0, 0, 100, 50}},    // exact
      {7, 3, 1, 1, {2, 0, 5, 3}},
  };
  for (const Case& c : cases) {
    TImageView view;
    view.SetAutoFit(true);
    view.SetClientSize(c.viewW, c.viewH);
    MakePicture(view, c.picW, c.picH);
    EXPECT_TRUE(view.PictureRect() == c.expected) << c.picW << "x" << c.picH << " in " << c.viewW << "x" << c.viewH;
  }
}

TEST(ImageView, RenderMatchesRepaintAndShowsBackground)
{
  TImageView view;
  TBitmapWindowCanvas window;
  view.SetWindowCanvas(&window);
  view.SetAutoFit(true);
  view.SetBackground(clNavy);
  view.SetClientSize(40, 20);
  MakePicture(view, 30, 30, clYellow);
  view.Update();
  TBitmap rendered;
  view.RenderDisplay(rendered);
  // The offscreen render must match what Update copied to the window pixel for pixel.
  EXPECT_TRUE(SamePixels(rendered, window.Surface));
  // The 30 x 30 picture fits as 20 x 20 at columns 10..29, leaving navy at the sides; view pixel
  // (20,10) maps to picture pixel (15,15), which is on the diagonal.
  EXPECT_EQ(rendered.Pixel(0, 0), clNavy);
  EXPECT_EQ(rendered.Pixel(39, 19), clNavy);
  EXPECT_EQ(rendered.Pixel(20, 10), clRed);     // the diagonal passes the centre
  EXPECT_EQ(rendered.Pixel(25, 5), clYellow);
  // An empty view shows only the background.
  view.Picture().Clear();
  view.RenderDisplay(rendered);
  EXPECT_EQ(rendered.Pixel(20, 10), clNavy);
}

// A frame that held another picture before shows nothing of it after a render: the background
// around the picture, the picture in its rectangle.
TEST(ImageView, RenderingOverAnOldFrameLeavesNothingOfIt)
{
  struct TCase {
    int PicW, PicH;
    double Zoom;  // 0: fitted
  };
  // Fitted pictures wider, taller and of another aspect than the view; at zoom 100 one picture
  // smaller than the view and one larger, where the scroll position moves it.
  const TCase cases[] = {{40, 10, 0}, {10, 40, 0}, {30, 20, 0}, {4, 3, 100}, {60, 50, 100}};
  for (const TCase& c : cases) {
    TImageView view;
    view.SetClientSize(30, 20);
    view.SetBackground(clNavy);
    view.SetAutoFit(c.Zoom == 0);
    if (c.Zoom > 0)
      view.SetZoom(c.Zoom);
    view.SetViewXY(7, 5);
    MakePicture(view, c.PicW, c.PicH, clYellow);
    // Lime is never drawn by the view, so any pixel the render skips keeps lime and fails the
    // check.
    TBitmap frame(30, 20);
    frame.Canvas().Brush.Color = clLime;
    frame.Canvas().FillRect({0, 0, 30, 20});
    view.RenderDisplay(frame);
    const TRect r = view.PictureRect();
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        const bool inside = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
        const TColor pixel = frame.Pixel(x, y);
        // Inside the rectangle the diagonal may appear, so red is accepted besides the fill
        // colour.
        if (inside)
          ASSERT_TRUE(pixel == clYellow || pixel == clRed) << c.PicW << "x" << c.PicH << " at " << x << "," << y;
        else
          ASSERT_EQ(pixel, clNavy) << c.PicW << "x" << c.PicH << " at " << x << "," << y;
      }
  }
}

TEST(ImageView, PaintLockHoldsPaintingBack)
{
  TImageView view;
  TBitmapWindowCanvas window;
  view.SetWindowCanvas(&window);
  view.SetClientSize(8, 8);
  const int start = window.CopyCount;
  view.LockPaint();
  // Locks nest: two locks need two unlocks.
  view.LockPaint();
  view.Update();
  EXPECT_EQ(window.CopyCount, start);
  // Lowers the count without painting.
  view.UnlockPaintNoRepaint();
  EXPECT_EQ(view.PaintLockCount(), 1);
  view.UnlockPaint();  // reaches zero: repaints
  EXPECT_EQ(view.PaintLockCount(), 0);
  EXPECT_EQ(window.CopyCount, start + 1);
  // Extra unlocks leave the count at zero and paint nothing.
  view.UnlockPaint();  // never below zero
  view.UnlockPaintNoRepaint();
  EXPECT_EQ(view.PaintLockCount(), 0);
  EXPECT_EQ(window.CopyCount, start + 1);
}

TEST(ImageView, AWindowNotYetOpenGetsItsPaintOnceItCanShowIt)
{
  struct TLateWindow : TBitmapWindowCanvas {
    // Reports the window as unable to show anything until the test opens it.
    bool CanShow() const override { return Open; }
    bool Open = false;
  };
  TImageView view;
  TLateWindow window;
  view.SetWindowCanvas(&window);
  view.SetBackground(clNavy);
  view.SetClientSize(8, 8);  // a resize repaints, but there is no window yet
  EXPECT_EQ(window.CopyCount, 0);
  // The paint is still owed after the window refused it.
  EXPECT_TRUE(view.Invalid());
  window.Open = true;
  view.PaintIfInvalid();
  EXPECT_EQ(window.CopyCount, 1);
  EXPECT_EQ(window.Surface.Pixel(4, 4), clNavy);
}

TEST(ImageView, LoadingInvalidatesWithoutPainting)
{
  // A newly loaded picture waits for the event loop's paint, so a transition started right
  // after the load sees it first.
  TImageView view;
  TBitmapWindowCanvas window;
  view.SetWindowCanvas(&window);
  view.SetClientSize(8, 8);
  const int start = window.CopyCount;
  // A failed load still invalidates the view.
  TStringStream notJpeg("nothing");
  view.IO().LoadFromStreamJpeg(notJpeg);
  EXPECT_TRUE(view.IO().LoadError());
  EXPECT_EQ(window.CopyCount, start);
  EXPECT_TRUE(view.Invalid());
  view.PaintIfInvalid();
  EXPECT_EQ(window.CopyCount, start + 1);
  // The first call cleared the invalid state, so this one paints nothing.
  view.PaintIfInvalid();
  EXPECT_EQ(window.CopyCount, start + 1);
}

TEST(ImageView, ZoomAndScroll)
{
  TImageView view;
  view.SetAutoFit(true);
  view.SetClientSize(50, 40);
  MakePicture(view, 20, 10);
  // At 200% the 20 x 10 picture is 40 x 20, centred in 50 x 40 at (5,10); setting a zoom also
  // turns fitting off.
  view.SetZoom(200);
  EXPECT_FALSE(view.AutoFit());
  EXPECT_TRUE(view.PictureRect() == (TRect{5, 10, 45, 30}));
  view.SetZoom(1000);  // 200 x 100: scrolled, clamped to the picture
  view.SetViewXY(30, 500);
  // The x scroll of 30 is kept; y is clamped to 100 - 40 = 60, so the picture's bottom meets the
  // view's bottom.
  EXPECT_TRUE(view.PictureRect() == (TRect{-30, -60, 170, 40}));
  view.SetZoom(-5);  // refused
  EXPECT_EQ(view.Zoom(), 1000);
}

TEST(ImageView, TimersComeFromTheFactory)
{
  TImageView view;
  // Without a factory the view hands out a TManualTimer.
  auto manual = view.CreateTimer();
  EXPECT_NE(dynamic_cast<TManualTimer*>(manual.get()), nullptr);
  int made = 0;
  // Once a factory is set, each CreateTimer call goes through it.
  view.SetTimerFactory([&] {
    ++made;
    return std::make_unique<TManualTimer>();
  });
  auto timer = view.CreateTimer();
  EXPECT_EQ(made, 1);
  int fired = 0;
  timer->OnTimer = [&] { ++fired; };
  auto* m = static_cast<TManualTimer*>(timer.get());
  EXPECT_FALSE(m->Fire());  // disabled
  m->SetEnabled(true);
  EXPECT_TRUE(m->Fire());
  EXPECT_EQ(fired, 1);
}
