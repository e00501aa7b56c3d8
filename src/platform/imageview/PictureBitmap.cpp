#include "platform/imageview/PictureBitmap.h"

#include <algorithm>
#include <cstring>
#include <vector>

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
  std::vector<uint8_t> line(columns.size() * 3);
  int lastRow = -1;
  TCanvas& canvas = dest.Canvas();
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t s = sourceRect.Top + ((y - destRect.Top) * 2 + 1) * sh / (2 * dh);
    const int row = static_cast<int>(std::clamp<int64_t>(s, 0, FBitmap.Height() - 1));
    if (row != lastRow) {
      const uint8_t* src = FBitmap.ScanLine(row);
      for (size_t i = 0; i < columns.size(); ++i)
        std::memcpy(&line[i * 3], src + columns[i] * 3, 3);
      lastRow = row;
    }
    uint8_t* out = dest.ScanLine(static_cast<int>(y));
    canvas.ForEachClippedRun(static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), [&](int, int l, int r) {
      std::memcpy(out + l * 3, line.data() + (l - x0) * 3, static_cast<size_t>(r - l) * 3);
    });
  }
}
