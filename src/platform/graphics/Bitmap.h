#pragma once
// 24-bit frames and the canvas that draws on them.
//
// Layout of a frame: Height rows, row 0 at the top; each row is Width pixels of three bytes in
// the order blue, green, red, padded with zeros to a multiple of 4 bytes (RowBytes). A new or
// resized frame is black.
//
// Every drawing call clips silently: to the destination frame, to the source frame (for block
// copies) and to the canvas's clip region when one is set. Nothing writes outside a frame
// whatever the coordinates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "platform/graphics/Region.h"

class TBitmap;

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
};

struct TBrush {
  TColor Color = clWhite;
};

// Stretch modes; the system asks only for HALFTONE (an area-weighted box filter).
constexpr int HALFTONE = 4;
constexpr int COLORONCOLOR = 3;

class TCanvas {
public:
  explicit TCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TPen Pen;
  TBrush Brush;

  TBitmap& Bitmap() { return FBitmap; }
  const TBitmap& Bitmap() const { return FBitmap; }

  void SetStretchBltMode(int mode) { FStretchMode = mode; }
  int StretchBltMode() const { return FStretchMode; }

  // A copy of the region becomes the clip; nullptr removes it.
  void SetClipRegion(const TRegion* region);
  const TRegion* ClipRegion() const { return FClip.get(); }

  void MoveTo(int x, int y) { FPenPos = {x, y}; }
  // A line in the pen's colour from the pen position up to, not including, (x, y).
  void LineTo(int x, int y);
  TPoint PenPos() const { return FPenPos; }
  void FillRect(const TRect& rect);
  // Fills the pixels of a region with the brush colour.
  void FillRegion(const TRegion& region);
  // The whole of source with its top-left corner at (x, y).
  void Draw(int x, int y, const TBitmap& source);
  // Source rectangle into destination rectangle: a block copy when the sizes match, else a stretch.
  void CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect);

  // Calls fn(y, left, right) for each run of row y inside both [left, right) and the clip.
  template <typename Fn>
  void ForEachClippedRun(int y, int left, int right, Fn&& fn) const;

private:
  TBitmap& FBitmap;
  std::unique_ptr<TRegion> FClip;
  TPoint FPenPos;
  int FStretchMode = COLORONCOLOR;
};

class TBitmap {
public:
  // The largest side and the largest frame accepted: far beyond any screen, small enough that
  // a bad size cannot ask for gigabytes.
  static constexpr int kMaxSide = 32767;
  static constexpr int64_t kMaxBytes = int64_t(1) << 30;

  TBitmap() : FCanvas(*this) {}
  TBitmap(int width, int height);
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  // Raises Exception("Invalid bitmap size") for a negative or oversized request.
  void SetSize(int width, int height);
  void Assign(const TBitmap& source);
  // Exchanges pixels and size with another bitmap; each keeps its own canvas.
  void Swap(TBitmap& other);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int RowBytes() const { return FRowBytes; }
  static int RowBytesFor(int width) { return ((width * 24 + 31) >> 5) * 4; }
  uint8_t* ScanLine(int y) { return FPixels.get() + static_cast<size_t>(y) * FRowBytes; }
  const uint8_t* ScanLine(int y) const { return FPixels.get() + static_cast<size_t>(y) * FRowBytes; }
  uint8_t* Bits() { return FPixels.get(); }
  const uint8_t* Bits() const { return FPixels.get(); }
  size_t ByteSize() const { return FByteSize; }

  // Pixel as 0x00BBGGRR (a TColor); reads outside give 0, writes outside are ignored.
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

  TCanvas& Canvas() { return FCanvas; }

private:
  // Makes room for bytes; zeroes them when asked (a fresh allocation comes zeroed).
  void Allocate(size_t bytes, bool zero);

  int FWidth = 0;
  int FHeight = 0;
  int FRowBytes = 0;
  struct TFree {
    void operator()(uint8_t* p) const;
  };
  // Zeroed by the system when first allocated (untouched pages cost nothing); kept when the
  // frame shrinks, so a frame resized back and forth is not allocated again.
  std::unique_ptr<uint8_t[], TFree> FPixels;
  size_t FByteSize = 0;
  size_t FCapacity = 0;
  TCanvas FCanvas;
};

// Whether two frames have the same size and the same pixels (row padding is not compared).
bool SamePixels(const TBitmap& a, const TBitmap& b);

// Block copy (SRCCOPY) of the w x h rectangle at (sx, sy) of source to (x, y) of the canvas.
// Clipped to both frames and to the canvas clip; a copy within one frame behaves like memmove.
void BitBlt(TCanvas& dest, int x, int y, int w, int h, const TBitmap& source, int sx, int sy);

// Stretches the source rectangle into the destination rectangle with an area-weighted box
// filter (HALFTONE). Equal sizes give an exact copy. A negative width or height mirrors: the
// rectangle then covers [x + w, x) (or [y + h, y)) with the picture flipped. An empty rectangle
// draws nothing. Source pixels outside the source frame repeat its nearest edge pixel.
void StretchBlt(TCanvas& dest, int dx, int dy, int dw, int dh, const TBitmap& source, int sx, int sy,
                int sw, int sh);

// The stretch uses the widest vector instructions the processor has (3 AVX-512 with byte
// permutes, 2 AVX2, 1 SSE2); all give the same bytes. A lower limit lets tests run every form;
// -1 restores the default.
void SetStretchLevelLimit(int level);

template <typename Fn>
void TCanvas::ForEachClippedRun(int y, int left, int right, Fn&& fn) const
{
  if (left >= right)
    return;
  if (!FClip) {
    fn(y, left, right);
    return;
  }
  int n = 0;
  const TSpan* spans = FClip->RowSpans(y, n);
  for (int i = 0; i < n; ++i) {
    const int l = spans[i].Left > left ? spans[i].Left : left;
    const int r = spans[i].Right < right ? spans[i].Right : right;
    if (l < r)
      fn(y, l, r);
  }
}
