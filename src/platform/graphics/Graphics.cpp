/*
 * Converts colours to 0x00BBGGRR, looking up system colours in a fixed table, and gives a rounding
 * multiply-divide that returns -1 on failure.
 */
#include "platform/graphics/Graphics.h"

#include <cstdlib>
#include <limits>

uint32_t ColorToRGB(TColor color)
{
  // Without the clSystemColor bit the value is already RGB; only the top byte is dropped.
  if ((color & clSystemColor) == 0)
    return static_cast<uint32_t>(color) & 0xFFFFFFu;
  // Fixed system colours of a classic desktop scheme: there is no theme to ask.
  static const uint32_t kSystemColors[31] = {
      0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
      0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
      0x808080, 0x808080, 0x000000, 0x000000, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
      0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xFF9933, 0xC8D0D4};
  // The low byte picks the entry; indices from 31 up give black.
  const uint32_t index = static_cast<uint32_t>(color) & 0xFFu;
  return index < 31 ? kSystemColors[index] : 0;
}

int MulDiv(int a, int b, int c)
{
  if (c == 0)
    return -1;
  const int64_t product = static_cast<int64_t>(a) * b;
  // Rounds half away from zero: MulDiv(5, 1, 2) gives (5 + 1) / 2 = 3, and MulDiv(-5, 1, 2) gives
  // -3.
  const int64_t magnitude = (std::llabs(product) + std::llabs(static_cast<int64_t>(c)) / 2) /
                            std::llabs(static_cast<int64_t>(c));
  const int64_t result = ((product < 0) != (c < 0)) ? -magnitude : magnitude;
  // An out-of-range result gives -1, the same as a zero divisor.
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
    return -1;
  return static_cast<int>(result);
}
