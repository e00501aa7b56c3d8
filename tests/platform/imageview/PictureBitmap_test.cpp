#include "platform/imageview/PictureBitmap.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "../graphics/NoiseFrame.h"

namespace {

// The source pixel under the centre of destination pixel i of a side: the rule RenderRect draws by.
int64_t SourceIndex(int64_t i, int64_t destStart, int64_t destLength, int64_t sourceStart, int64_t sourceLength,
                    int size)
{
  const int64_t s = sourceStart + ((i - destStart) * 2 + 1) * sourceLength / (2 * destLength);
  return std::clamp<int64_t>(s, 0, size - 1);
}

}  // namespace

TEST(PictureBitmap, RenderRectDrawsTheNearestPixelAndNothingElse)
{
  // Pictures and frames whose rows have no padding (a width that is a multiple of 4) put a row's
  // last pixel at the very end of the pixel buffer; enlargements repeat rows; rectangles reach
  // past either edge.
  struct TCase {
    int PicW, PicH;
    TRect Dest, Source;
    bool Clip;
  };
  const TCase cases[] = {
      {8, 4, {0, 0, 24, 12}, {0, 0, 8, 4}, false},          // enlargement to the whole frame
      {8, 4, {3, 2, 20, 10}, {0, 0, 8, 4}, false},          // letterboxed: pixels around untouched
      {37, 29, {-4, -3, 30, 17}, {2, 1, 37, 29}, false},    // reduction, half outside the frame
      {37, 29, {1, 1, 23, 11}, {-5, -2, 40, 31}, false},    // source beyond the picture repeats its edges
      {4, 4, {0, 0, 24, 12}, {3, 3, 4, 4}, false},          // one pixel (the buffer's last) everywhere
      {100, 60, {2, 0, 24, 12}, {40, 10, 100, 60}, false},  // every source column ends at the edge
      {200, 30, {0, 0, 24, 12}, {0, 0, 200, 30}, false},     // a reduction too steep for blocks of pixels
      {60, 12, {-30, 0, 24, 12}, {0, 0, 60, 12}, false},     // the row's end inside the last block
      {8, 4, {0, 0, 24, 12}, {0, 0, 8, 4}, true},
      {37, 29, {-4, -3, 30, 17}, {2, 1, 37, 29}, true},
  };
  for (const TCase& c : cases) {
    TPictureBitmap picture;
    picture.Bitmap().SetSize(c.PicW, c.PicH);
    FillNoise(picture.Bitmap(), 1);
    TBitmap frame(24, 12);
    FillNoise(frame, 2);
    TBitmap before(24, 12);
    before.Assign(frame);
    const TRegion clip = TRegion::Ellipse(-3, 0, 20, 14);
    if (c.Clip)
      frame.Canvas().SetClipRegion(&clip);
    picture.RenderRect(frame, c.Dest, c.Source);
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x) {
        const bool drawn = x >= c.Dest.Left && x < c.Dest.Right && y >= c.Dest.Top && y < c.Dest.Bottom &&
                           (!c.Clip || clip.Contains(x, y));
        TColor expected = before.Pixel(x, y);
        if (drawn)
          expected = picture.Bitmap().Pixel(
              static_cast<int>(SourceIndex(x, c.Dest.Left, c.Dest.Width(), c.Source.Left, c.Source.Width(), c.PicW)),
              static_cast<int>(SourceIndex(y, c.Dest.Top, c.Dest.Height(), c.Source.Top, c.Source.Height(), c.PicH)));
        ASSERT_EQ(frame.Pixel(x, y), expected) << c.PicW << "x" << c.PicH << " case, pixel " << x << "," << y;
      }
  }
}

TEST(PictureBitmap, RenderRectIntoAFrameLargerThanTheCachesDrawsTheSameRule)
{
  // A frame this large takes the streaming row copies; its rows start at every alignment.
  TPictureBitmap picture;
  picture.Bitmap().SetSize(3001, 1700);
  FillNoise(picture.Bitmap(), 3);
  TBitmap frame(2401, 2400);
  FillNoise(frame, 4);
  TBitmap before(2401, 2400);
  before.Assign(frame);
  const TRect dest{-7, 5, 2390, 2395}, source{0, 0, 3001, 1700};
  picture.RenderRect(frame, dest, source);
  for (int y : {0, 4, 5, 6, 7, 8, 1201, 2393, 2394, 2395, 2399})
    for (int x = 0; x < frame.Width(); ++x) {
      TColor expected = before.Pixel(x, y);
      if (x < dest.Right && y >= dest.Top && y < dest.Bottom)
        expected = picture.Bitmap().Pixel(
            static_cast<int>(SourceIndex(x, dest.Left, dest.Width(), source.Left, source.Width(), 3001)),
            static_cast<int>(SourceIndex(y, dest.Top, dest.Height(), source.Top, source.Height(), 1700)));
      ASSERT_EQ(frame.Pixel(x, y), expected) << "pixel " << x << "," << y;
    }
}
