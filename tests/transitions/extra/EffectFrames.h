#pragma once
// Frames with recognisable content for the effect tests: every source pixel has blue and no
// red, every target pixel red and no blue, so any pixel (a stretched one included) tells
// where it came from.
#include <cstdint>

#include "platform/graphics/Bitmap.h"

enum class TPixelFrom { Source, Target, Mixed };

inline void FillSource(TBitmap& b)
{
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = static_cast<uint8_t>(1 + (x * 5 + y * 11) % 200);
      p[1] = 0x40;
      p[2] = 0;
    }
}

inline void FillTarget(TBitmap& b)
{
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = 0;
      p[1] = 0x80;
      p[2] = static_cast<uint8_t>(1 + (x * 7 + y * 3) % 200);
    }
}

inline TPixelFrom PixelFrom(const TBitmap& b, int x, int y)
{
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  if (p[0] != 0 && p[2] == 0)
    return TPixelFrom::Source;
  if (p[0] == 0 && p[2] != 0)
    return TPixelFrom::Target;
  return TPixelFrom::Mixed;
}

inline int CountFrom(const TBitmap& b, TPixelFrom from)
{
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      n += PixelFrom(b, x, y) == from;
  return n;
}
