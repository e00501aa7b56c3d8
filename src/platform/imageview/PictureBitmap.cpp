#include "platform/imageview/PictureBitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Copies source pixel columns[i] of src to pixel i of out, for i < count; columns never
// decrease. Each pixel moves as four bytes, the fourth overwritten by the next pixel, but the
// last one and a source pixel at the row's end (srcWidth - 1) move as three: nothing is read or
// written beyond either row.
void GatherPixels(uint8_t* out, const uint8_t* src, const int* columns, size_t count, int srcWidth)
{
  size_t i = 0;
  for (; i + 1 < count && columns[i] + 1 < srcWidth; ++i) {
    uint32_t pixel;
    std::memcpy(&pixel, src + static_cast<size_t>(columns[i]) * 3, 4);
    std::memcpy(out + i * 3, &pixel, 4);
  }
  for (; i < count; ++i)
    std::memcpy(out + i * 3, src + static_cast<size_t>(columns[i]) * 3, 3);
}

}  // namespace

void TPictureBitmap::RenderRect(TBitmap& dest, const TRect& destRect, const TRect& sourceRect) const
{
  const int64_t dw = destRect.Width(), dh = destRect.Height();
  const int64_t sw = sourceRect.Width(), sh = sourceRect.Height();
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || FBitmap.Width() == 0 || FBitmap.Height() == 0)
    return;
  const int64_t x0 = std::max<int64_t>(destRect.Left, 0), x1 = std::min<int64_t>(destRect.Right, dest.Width());
  const int64_t y0 = std::max<int64_t>(destRect.Top, 0), y1 = std::min<int64_t>(destRect.Bottom, dest.Height());
  if (x0 >= x1 || y0 >= y1)
    return;
  // Source column of each visible destination column: the pixel under its centre.
  std::vector<int> columns(static_cast<size_t>(x1 - x0));
  for (int64_t x = x0; x < x1; ++x) {
    const int64_t s = sourceRect.Left + ((x - destRect.Left) * 2 + 1) * sw / (2 * dw);
    columns[static_cast<size_t>(x - x0)] = static_cast<int>(std::clamp<int64_t>(s, 0, FBitmap.Width() - 1));
  }
  TCanvas& canvas = dest.Canvas();
  const size_t lineBytes = columns.size() * 3;
  // Without a clip each row is gathered straight into the frame, and a row showing the same
  // source row as the one above is a copy of it.
  if (!canvas.ClipRegion() && &dest != &FBitmap) {
    int lastRow = -1;
    const uint8_t* last = nullptr;
    for (int64_t y = y0; y < y1; ++y) {
      const int64_t s = sourceRect.Top + ((y - destRect.Top) * 2 + 1) * sh / (2 * dh);
      const int row = static_cast<int>(std::clamp<int64_t>(s, 0, FBitmap.Height() - 1));
      uint8_t* out = dest.ScanLine(static_cast<int>(y)) + x0 * 3;
      if (row == lastRow)
        std::memcpy(out, last, lineBytes);
      else
        GatherPixels(out, FBitmap.ScanLine(row), columns.data(), columns.size(), FBitmap.Width());
      lastRow = row;
      last = out;
    }
    return;
  }
  std::vector<uint8_t> line(lineBytes);
  int lastRow = -1;
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t s = sourceRect.Top + ((y - destRect.Top) * 2 + 1) * sh / (2 * dh);
    const int row = static_cast<int>(std::clamp<int64_t>(s, 0, FBitmap.Height() - 1));
    if (row != lastRow) {
      GatherPixels(line.data(), FBitmap.ScanLine(row), columns.data(), columns.size(), FBitmap.Width());
      lastRow = row;
    }
    uint8_t* out = dest.ScanLine(static_cast<int>(y));
    canvas.ForEachClippedRun(static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), [&](int, int l, int r) {
      std::memcpy(out + l * 3, line.data() + (l - x0) * 3, static_cast<size_t>(r - l) * 3);
    });
  }
}
