#include "transitions/extra/PanZoom.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "ViewRig.h"
#include "transitions/extra/ExtraTransitions.h"

namespace {

// A picture whose every pixel names its place: blue = x, green = y.
void FillNamed(TBitmap& b, int w, int h)
{
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, static_cast<TColor>((x << 16) | (y << 8) | 0x01));
}

TColor Named(int x, int y) { return static_cast<TColor>((x << 16) | (y << 8) | 0x01); }

TEST(FitRectKeepingAspect, CentresTheFittedRectangle)
{
  struct TCase {
    int w, h, W, H;
    TFittedRect Expected;
  };
  const TCase cases[] = {
      {100, 50, 200, 200, {0, 50, 200, 100}},  // wider than the box: the width fills it
      {50, 100, 200, 200, {50, 0, 100, 200}},  // higher: the height fills it
      {50, 50, 40, 20, {10, 0, 20, 20}},
      {4, 1, 2, 2, {0, 1, 2, 0}},  // 0.5 rounds to even 0
      {4, 3, 2, 2, {0, 0, 2, 2}},  // 1.5 rounds to even 2
      {0, 0, 40, 20, {0, 0, 0, 0}},  // nothing to scale: all results stay 0
      {10, 0, 40, 20, {0, 10, 40, 0}},
      {10, 10, 0, 20, {0, 0, 0, 0}},  // no box: the first division fails
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FitRectKeepingAspect(c.w, c.h, c.W, c.H), c.Expected) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
}

class PanZoomFrame : public testing::Test {
public:
  PanZoomFrame() : T(View)
  {
    View.SetBackground(clRed);
    FillNamed(View.Picture().Bitmap(), 100, 50);
    T.SetFrameSize(40, 20);
    T.ViewImage = &View.Picture();
  }
  TImageView View;
  TTransitionEffects T;
};

TEST_F(PanZoomFrame, EmptyRectanglesDrawNothing)
{
  T.WorkFrame.SetPixel(3, 4, clYellow);
  for (int step : {0, 512, 1024})
    DrawPanZoom(T, step);
  EXPECT_EQ(T.WorkFrame.Pixel(3, 4), clYellow);
  EXPECT_EQ(T.WorkFrame.Pixel(0, 0), clBlack);
}

TEST_F(PanZoomFrame, InsideThePictureTheRectangleFillsTheFrame)
{
  T.PanFromRect = {0, 0, 100, 50};
  T.PanToRect = {50, 25, 100, 50};
  // Halfway: left 25, top Trunc(12.5) = 12, 75 x 38 stretched over 40 x 20.
  DrawPanZoom(T, 512);
  EXPECT_EQ(T.WorkFrame.Pixel(0, 0), Named(25, 12));
  EXPECT_EQ(T.WorkFrame.Pixel(39, 19), Named(25 + (79 * 75) / 80, 12 + (39 * 38) / 40));
  DrawPanZoom(T, 1024);
  EXPECT_EQ(T.WorkFrame.Pixel(0, 0), Named(50, 25));
}

TEST_F(PanZoomFrame, ARectangleLeftOfThePictureIsLetterboxedOnTheBackground)
{
  T.PanFromRect = {-50, 0, 50, 50};
  T.PanToRect = {0, 0, 100, 50};
  // Step 0: the visible 50 x 50 part at (0, 0), fitted to 20 x 20 and centred at x = 10.
  DrawPanZoom(T, 0);
  EXPECT_EQ(T.WorkFrame.Pixel(0, 10), clRed);
  EXPECT_EQ(T.WorkFrame.Pixel(9, 10), clRed);
  EXPECT_EQ(T.WorkFrame.Pixel(30, 10), clRed);
  EXPECT_EQ(T.WorkFrame.Pixel(10, 0), Named(1, 1));
  // The end lies inside the picture: the whole frame shows it, no background.
  DrawPanZoom(T, 1024);
  EXPECT_EQ(T.WorkFrame.Pixel(0, 10), Named(1, 26));
  EXPECT_EQ(T.WorkFrame.Pixel(39, 10), Named(98, 26));
}

TEST_F(PanZoomFrame, WildRectanglesStayInsideTheFrame)
{
  T.PanFromRect = {-2147483647, -2147483647, 2147483647, 2147483647};
  T.PanToRect = {2147483647, 2147483647, -2147483647, -2147483647};
  for (int step : {0, 1, 512, 1023, 1024})
    DrawPanZoom(T, step);
  T.ViewImage = nullptr;
  DrawPanZoom(T, 512);
}

TEST(FitRectToViewAspect, WidensTheRectangleToTheViewAspect)
{
  TImageView view;
  view.SetClientSize(40, 20);
  const TRect r{10, 10, 30, 30};
  EXPECT_EQ(FitRectToViewAspect(view, r), r) << "an empty picture leaves the rectangle alone";
  view.Picture().Bitmap().SetSize(100, 100);
  struct TCase {
    TRect In, Out;
  };
  const TCase cases[] = {
      {{10, 10, 30, 20}, {10, 10, 30, 20}},    // already 2 : 1
      {{10, 10, 30, 30}, {0, 10, 40, 30}},     // widened about its centre
      {{10, 10, 90, 20}, {10, -5, 90, 35}},    // heightened about its centre
      {{-20, -5, 20, 15}, {0, 0, 40, 20}},     // the left and top edges stop at the picture
      {{0, 0, 500, 10}, {0, -20, 100, 30}},    // the width stops at the picture's
  };
  for (const TCase& c : cases) {
    const TRect out = FitRectToViewAspect(view, c.In);
    EXPECT_EQ(out, c.Out) << c.In.Left << "," << c.In.Top << "," << c.In.Right << "," << c.In.Bottom << " -> "
                          << out.Left << "," << out.Top << "," << out.Right << "," << out.Bottom;
  }
}

TEST(ZoomToRect, ZoomsAndScrollsSoTheRectangleFillsTheHeight)
{
  TImageView view;
  TBitmapWindowCanvas window;
  view.SetWindowCanvas(&window);
  view.SetClientSize(40, 20);
  view.Picture().Bitmap().SetSize(100, 100);
  const int paints = window.CopyCount;
  ZoomToRect(view, {10, 10, 30, 20});  // 10 high in a 20-high view: 200 %
  EXPECT_DOUBLE_EQ(view.Zoom(), 200.0);
  EXPECT_EQ(view.ViewX(), 20);
  EXPECT_EQ(view.ViewY(), 20);
  EXPECT_EQ(view.PaintLockCount(), 0);
  EXPECT_GT(window.CopyCount, paints) << "the lock's release repaints";

  // No height: nothing changes, and the lock is released.
  ZoomToRect(view, {0, 0, 0, 0});
  EXPECT_DOUBLE_EQ(view.Zoom(), 200.0);
  EXPECT_EQ(view.PaintLockCount(), 0);
}

// With the rectangles left empty, a pan/zoom transition shows what the frames held after the
// capture's resize, leaves the view's zoom alone, and ends on the new picture.
TEST(PanZoomTransition, WithEmptyRectanglesChangesOnlyAtTheEnd)
{
  InstallExtraTransitions();
  TViewRig rig(16, 12);
  TTransitionImageView& view = rig.View;
  const TBitmapWindowCanvas& window = rig.Window;
  FillNamed(view.Picture().Bitmap(), 16, 12);
  view.Update();
  view.CaptureTransitionSource();
  view.Picture().Bitmap().SetSize(16, 12);  // the next picture: black
  view.Picture().Bitmap().SetPixel(5, 5, clWhite);
  view.StartTransition(iettPanZoom, 50);
  const double zoom = view.Zoom();
  ASSERT_TRUE(view.Transition()->Running);
  TBitmap firstFrame;
  int frames = 0;
  while (rig.Running() && frames < 20) {
    rig.Tick();
    if (frames == 0) {
      firstFrame.Assign(window.Surface);
    } else if (view.Transition()->Running) {
      EXPECT_TRUE(SamePixels(window.Surface, firstFrame)) << "frame " << frames;
    }
    rig.Now += 10;
    ++frames;
  }
  EXPECT_FALSE(view.Transition()->Running);
  EXPECT_EQ(view.Zoom(), zoom);
  EXPECT_EQ(view.PaintLockCount(), 0);
  EXPECT_EQ(window.Surface.Pixel(5, 5), clWhite);
}

// The part of a frame that is not the black background: the picture.
TRect PictureBounds(const TBitmap& b)
{
  TRect r{b.Width(), b.Height(), 0, 0};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.Pixel(x, y) != clBlack) {
        r.Left = std::min(r.Left, x);
        r.Top = std::min(r.Top, y);
        r.Right = std::max(r.Right, x + 1);
        r.Bottom = std::max(r.Bottom, y + 1);
      }
  return r;
}

// The show's camera move over pictures of every shape in a 16:9 view: it starts on the picture as
// the view fits it, grows it on every frame without stretching it, and ends where the view's
// own zoomed display takes over.
TEST(ZoomInPanRects, ZoomInFromTheFittedPictureToItsCentre)
{
  InstallExtraTransitions();
  for (const TPoint size : {TPoint{160, 90}, TPoint{100, 100}, TPoint{300, 100}, TPoint{60, 150}}) {
    SCOPED_TRACE(std::to_string(size.X) + "x" + std::to_string(size.Y));
    TViewRig rig(160, 90);
    TTransitionImageView& view = rig.View;
    const TBitmapWindowCanvas& window = rig.Window;
    view.SetBackground(clBlack);
    view.Update();
    view.CaptureTransitionSource();
    FillNamed(view.Picture().Bitmap(), size.X, size.Y);
    TBitmap fitted;
    view.RenderDisplay(fitted);

    const TPanRects pan = ZoomInPanRects(view, 80);
    // Both of the view's aspect, about the picture's centre, the second 80 % of the first.
    for (const TRect& r : {pan.From, pan.To}) {
      EXPECT_NEAR(r.Width() * 90.0 / r.Height(), 160.0, 2.0);
      EXPECT_NEAR(r.Left + r.Right, size.X, 1);
      EXPECT_NEAR(r.Top + r.Bottom, size.Y, 1);
    }
    EXPECT_NEAR(pan.To.Height(), pan.From.Height() * 0.8, 1);

    TTransitionEffects& t = view.EnsureTransition();
    t.PanFromRect = pan.From;
    t.PanToRect = pan.To;
    view.StartTransition(iettPanZoom, 1000);
    ASSERT_TRUE(t.Running);
    TRect last{};
    int frames = 0;
    for (; t.Running && frames < 40; ++frames) {
      rig.Tick();
      if (!t.Running)
        break;
      const TRect shown = PictureBounds(window.Surface);
      if (frames == 0) {
        EXPECT_EQ(shown, PictureBounds(fitted)) << "the first frame is the fitted picture";
      } else {
        EXPECT_TRUE(shown.Left <= last.Left && shown.Top <= last.Top && shown.Right >= last.Right &&
                    shown.Bottom >= last.Bottom)
            << "frame " << frames << " shows less of the screen than the one before";
      }
      EXPECT_GT(shown.Width(), 0) << "frame " << frames << " shows no picture";
      last = shown;
      rig.Now += 50;
    }
    EXPECT_GT(frames, 10);
    // After the move the view shows the picture zoomed as the last frame did.
    const TRect final = PictureBounds(window.Surface);
    EXPECT_NEAR(final.Left, last.Left, 3);
    EXPECT_NEAR(final.Right, last.Right, 3);
    EXPECT_NEAR(final.Top, last.Top, 3);
    EXPECT_NEAR(final.Bottom, last.Bottom, 3);
    // The middle of the screen shows the middle of the picture, to the pixel.
    const TColor middle = window.Surface.Pixel(80, 45);
    EXPECT_NEAR((middle >> 16) & 0xFF, size.X / 2, 1);
    EXPECT_NEAR((middle >> 8) & 0xFF, size.Y / 2, 1);
  }
}

}  // namespace
