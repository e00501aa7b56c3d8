#pragma once
// Frames of seeded noise for the drawing tests: distinct-looking pixels, different for each seed.
#include <cstdint>
#include <random>

#include "platform/graphics/Bitmap.h"

inline void FillNoise(TBitmap& b, unsigned seed)
{
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width() * 3; ++x)
      b.ScanLine(y)[x] = static_cast<uint8_t>(rng());
}
