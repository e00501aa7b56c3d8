#pragma once
// Basic drawing types shared by the frames, regions and the image view.
#include <cstdint>

// A colour as the platform stores it: 0x00BBGGRR. Values with the high bit set name a system
// colour by its index in the low byte; ColorToRGB resolves them to fixed values here.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;

// The RGB value (0x00BBGGRR) of a colour, system colours included.
uint32_t ColorToRGB(TColor color);

struct TPoint {
  int X = 0;
  int Y = 0;
};

// Left and top inside, right and bottom outside.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TRect&) const = default;
};

inline TRect Rect(int left, int top, int right, int bottom) { return {left, top, right, bottom}; }
inline TRect Bounds(int left, int top, int width, int height)
{
  return {left, top, left + width, top + height};
}

// a * b / c in 64-bit arithmetic, rounded half away from zero; -1 when c is 0 or the result
// does not fit in 32 bits, as the platform function reports failure.
int MulDiv(int a, int b, int c);
