#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/runtime/Exception.h"

TBitmap::TBitmap(int width, int height) : FCanvas(*this) { SetSize(width, height); }

void TBitmap::SetSize(int width, int height)
{
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<int64_t>(RowBytesFor(width)) * height > kMaxBytes)
    throw Exception("Invalid bitmap size");
  FWidth = width;
  FHeight = height;
  FRowBytes = RowBytesFor(width);
  FPixels.assign(static_cast<size_t>(FRowBytes) * static_cast<size_t>(height), 0);
}

void TBitmap::Assign(const TBitmap& source)
{
  if (&source == this)
    return;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  FRowBytes = source.FRowBytes;
  FPixels = source.FPixels;
}

TColor TBitmap::Pixel(int x, int y) const
{
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
    return 0;
  const uint8_t* p = ScanLine(y) + x * 3;
  return static_cast<TColor>(p[2] | (p[1] << 8) | (p[0] << 16));
}

void TBitmap::SetPixel(int x, int y, TColor color)
{
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
    return;
  const uint32_t rgb = ColorToRGB(color);
  uint8_t* p = ScanLine(y) + x * 3;
  p[0] = static_cast<uint8_t>(rgb >> 16);
  p[1] = static_cast<uint8_t>(rgb >> 8);
  p[2] = static_cast<uint8_t>(rgb);
}

bool SamePixels(const TBitmap& a, const TBitmap& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0)
      return false;
  return true;
}

void TCanvas::SetClipRegion(const TRegion* region)
{
  FClip = region ? std::make_unique<TRegion>(*region) : nullptr;
}

namespace {

void FillRun(TBitmap& bitmap, int y, int left, int right, uint32_t rgb)
{
  uint8_t* p = bitmap.ScanLine(y) + left * 3;
  const uint8_t b = static_cast<uint8_t>(rgb >> 16), g = static_cast<uint8_t>(rgb >> 8),
                r = static_cast<uint8_t>(rgb);
  for (int x = left; x < right; ++x, p += 3) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
}

}  // namespace

void TCanvas::LineTo(int x, int y)
{
  // Bresenham from the pen position; the end point is left out, as the platform draws lines.
  const uint32_t rgb = ColorToRGB(Pen.Color);
  int64_t x0 = FPenPos.X, y0 = FPenPos.Y;
  const int64_t dx = std::llabs(int64_t(x) - x0), dy = -std::llabs(int64_t(y) - y0);
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  int64_t err = dx + dy;
  const int w = FBitmap.Width(), h = FBitmap.Height();
  // A line far outside the frame would step through millions of invisible points: stop once
  // it has left the frame for good.
  while (x0 != x || y0 != y) {
    if (x0 >= 0 && y0 >= 0 && x0 < w && y0 < h)
      ForEachClippedRun(static_cast<int>(y0), static_cast<int>(x0), static_cast<int>(x0) + 1,
                        [&](int yy, int l, int r) { FillRun(FBitmap, yy, l, r, rgb); });
    else if ((x0 < 0 && sx < 0) || (x0 >= w && sx > 0 && dx != 0) || (y0 < 0 && sy < 0 && dy != 0) ||
             (y0 >= h && sy > 0 && dy != 0) || (dx == 0 && (x0 < 0 || x0 >= w)) ||
             (dy == 0 && (y0 < 0 || y0 >= h)))
      break;
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  FPenPos = {x, y};
}

void TCanvas::FillRect(const TRect& rect)
{
  const uint32_t rgb = ColorToRGB(Brush.Color);
  const int left = std::max(rect.Left, 0), right = std::min(rect.Right, FBitmap.Width());
  const int top = std::max(rect.Top, 0), bottom = std::min(rect.Bottom, FBitmap.Height());
  for (int y = top; y < bottom; ++y)
    ForEachClippedRun(y, left, right, [&](int yy, int l, int r) { FillRun(FBitmap, yy, l, r, rgb); });
}

void TCanvas::FillRegion(const TRegion& region)
{
  const uint32_t rgb = ColorToRGB(Brush.Color);
  const int top = std::max(region.Top(), 0);
  const int bottom = std::min(region.Top() + region.RowCount(), FBitmap.Height());
  for (int y = top; y < bottom; ++y) {
    int n = 0;
    const TSpan* spans = region.RowSpans(y, n);
    for (int i = 0; i < n; ++i)
      ForEachClippedRun(y, std::max(spans[i].Left, 0), std::min(spans[i].Right, FBitmap.Width()),
                        [&](int yy, int l, int r) { FillRun(FBitmap, yy, l, r, rgb); });
  }
}

void TCanvas::Draw(int x, int y, const TBitmap& source)
{
  BitBlt(*this, x, y, source.Width(), source.Height(), source, 0, 0);
}

void TCanvas::CopyRect(const TRect& dest, const TBitmap& source, const TRect& sourceRect)
{
  if (dest.Width() == sourceRect.Width() && dest.Height() == sourceRect.Height())
    BitBlt(*this, dest.Left, dest.Top, dest.Width(), dest.Height(), source, sourceRect.Left, sourceRect.Top);
  else
    StretchBlt(*this, dest.Left, dest.Top, dest.Width(), dest.Height(), source, sourceRect.Left,
               sourceRect.Top, sourceRect.Width(), sourceRect.Height());
}

void BitBlt(TCanvas& dest, int x, int y, int w, int h, const TBitmap& source, int sx, int sy)
{
  TBitmap& target = dest.Bitmap();
  if (w <= 0 || h <= 0)
    return;
  // Clip in 64 bits: coordinates far outside must not overflow on the way.
  int64_t x0 = x, y0 = y, sx0 = sx, sy0 = sy, cw = w, ch = h;
  auto clipLow = [](int64_t& d, int64_t& s, int64_t& len) {
    const int64_t cut = std::max<int64_t>({0, -d, -s});
    d += cut;
    s += cut;
    len -= cut;
  };
  clipLow(x0, sx0, cw);
  clipLow(y0, sy0, ch);
  cw = std::min({cw, target.Width() - x0, source.Width() - sx0});
  ch = std::min({ch, target.Height() - y0, source.Height() - sy0});
  if (cw <= 0 || ch <= 0)
    return;
  const bool sameFrame = &source == &target;
  // Rows in the order that never reads a row already overwritten; memmove within a row.
  const bool upward = sameFrame && y0 > sy0;
  for (int64_t i = 0; i < ch; ++i) {
    const int64_t row = upward ? ch - 1 - i : i;
    const int dy = static_cast<int>(y0 + row);
    const uint8_t* src = source.ScanLine(static_cast<int>(sy0 + row));
    uint8_t* dst = target.ScanLine(dy);
    if (!dest.ClipRegion()) {
      std::memmove(dst + x0 * 3, src + sx0 * 3, static_cast<size_t>(cw) * 3);
      continue;
    }
    if (sameFrame && dy == sy0 + row && x0 > sx0) {
      // Same row, moving right with a clip: walk the runs from the right.
      std::vector<std::pair<int, int>> runs;
      dest.ForEachClippedRun(dy, static_cast<int>(x0), static_cast<int>(x0 + cw),
                             [&](int, int l, int r) { runs.emplace_back(l, r); });
      for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        std::memmove(dst + it->first * 3, src + (it->first - x0 + sx0) * 3,
                     static_cast<size_t>(it->second - it->first) * 3);
      continue;
    }
    dest.ForEachClippedRun(dy, static_cast<int>(x0), static_cast<int>(x0 + cw), [&](int, int l, int r) {
      std::memmove(dst + l * 3, src + (l - x0 + sx0) * 3, static_cast<size_t>(r - l) * 3);
    });
  }
}

namespace {

// Weights of the box filter along one axis, in units of 1/65536: for each destination pixel in
// [first, first + count) the source pixels it covers and the share of each.
struct TAxisTaps {
  std::vector<int32_t> Start;  // index into Index/Weight per destination pixel, plus an end mark
  std::vector<int32_t> Index;  // source pixel, already clamped into the source frame
  std::vector<uint32_t> Weight;
  int MaxTaps = 0;
};

constexpr int kWeightBits = 16;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

// dLen and sLen are the positive extents; flip mirrors; first/count is the visible part of the
// destination, relative to its start; sOrigin is the source rectangle's first pixel; sSize the
// source frame's size along this axis.
TAxisTaps BuildTaps(int64_t dLen, int64_t sLen, bool flip, int64_t first, int64_t count, int64_t sOrigin, int sSize)
{
  TAxisTaps taps;
  taps.Start.reserve(static_cast<size_t>(count) + 1);
  for (int64_t i = first; i < first + count; ++i) {
    taps.Start.push_back(static_cast<int32_t>(taps.Index.size()));
    const int64_t u = flip ? dLen - 1 - i : i;
    // Destination pixel u covers [u * sLen, (u + 1) * sLen) in units where a source pixel is dLen wide.
    const int64_t lo = u * sLen, hi = (u + 1) * sLen;
    const int64_t k0 = lo / dLen, k1 = (hi + dLen - 1) / dLen;
    // Each weight is the difference of the rounded running total, so the shares add up to
    // exactly one (a flat colour stays exactly that colour) and each is within one unit.
    int64_t covered = 0;
    uint32_t before = 0;
    const size_t firstTap = taps.Index.size();
    for (int64_t k = k0; k < k1; ++k) {
      const int64_t overlap = std::min(hi, (k + 1) * dLen) - std::max(lo, k * dLen);
      if (overlap <= 0)
        continue;
      covered += overlap;
      const uint32_t total = static_cast<uint32_t>((covered * kWeightOne + sLen / 2) / sLen);
      taps.Index.push_back(static_cast<int32_t>(std::clamp<int64_t>(sOrigin + k, 0, sSize - 1)));
      taps.Weight.push_back(total - before);
      before = total;
    }
    taps.MaxTaps = std::max<int>(taps.MaxTaps, static_cast<int>(taps.Index.size() - firstTap));
  }
  taps.Start.push_back(static_cast<int32_t>(taps.Index.size()));
  return taps;
}


// Below this many source rows per destination row the truncation of each 16-bit product in the
// vertical-first path costs less than half a level, so a flat colour stays exact.
constexpr int kMaxVerticalFirstTaps = 128;

// The stretch for the common case: first the source rows a destination row covers are combined
// into one row of 16-bit sums (value x 256, in 16-bit lanes), then that row is filtered
// horizontally. Only destination rows get the horizontal pass, and the vertical pass runs on
// whole rows of bytes.
void StretchVerticalFirst(TCanvas& dest, const TBitmap& src, const TAxisTaps& xt, const TAxisTaps& yt, int64_t cx0,
                          int64_t cx1, int64_t cy0, int64_t cy1)
{
  TBitmap& target = dest.Bitmap();
  // The source columns the horizontal taps read.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int32_t index : xt.Index) {
    lo = std::min(lo, index);
    hi = std::max(hi, index);
  }
  const size_t span = static_cast<size_t>(hi - lo + 1) * 3;
  std::vector<uint16_t> acc(span + 16);
  const size_t width = static_cast<size_t>(cx1 - cx0);
  std::vector<uint8_t> pixels(width * 3 + 4);  // the 16-bit path stores 4 bytes per pixel
  // Horizontal pass in 16-bit lanes: each pair of neighbouring taps is one load of
  // [b0 g0 r0 b1 g1 r1 . .] times [w0 w0 w0 w1 w1 w1 0 0], high halves, the two halves added.
  // Like the vertical pass it truncates each product, so it serves while the taps of both
  // passes together stay below the bound that keeps a flat colour exact. Without SSE2 the same
  // truncated sums are made one by one, so the pixels do not depend on the instruction set.
  const bool pairedRows = xt.MaxTaps + yt.MaxTaps < kMaxVerticalFirstTaps;
#ifdef __SSE2__
  std::vector<std::array<int16_t, 8>> pairWeights;
  std::vector<int32_t> pairOffset, pairStart;
  if (pairedRows) {
    pairStart.reserve(width + 1);
    for (size_t i = 0; i < width; ++i) {
      pairStart.push_back(static_cast<int32_t>(pairWeights.size()));
      for (int32_t t = xt.Start[i]; t < xt.Start[i + 1];) {
        const bool pair = t + 1 < xt.Start[i + 1] && xt.Index[t + 1] == xt.Index[t] + 1;
        const int16_t w0 = static_cast<int16_t>(std::min<uint32_t>(xt.Weight[t], 0xFFFF));
        const int16_t w1 = pair ? static_cast<int16_t>(std::min<uint32_t>(xt.Weight[t + 1], 0xFFFF)) : 0;
        pairWeights.push_back({w0, w0, w0, w1, w1, w1, 0, 0});
        pairOffset.push_back((xt.Index[t] - lo) * 3);
        t += pair ? 2 : 1;
      }
    }
    pairStart.push_back(static_cast<int32_t>(pairWeights.size()));
  }
#endif
  for (int64_t j = 0; j < cy1 - cy0; ++j) {
#ifdef __SSE2__
    if (yt.Start[j + 1] - yt.Start[j] == 2 && yt.Weight[yt.Start[j]] < kWeightOne &&
        yt.Weight[yt.Start[j] + 1] < kWeightOne) {
      // The common case of a reduction by less than half: two source rows, one sweep.
      const int32_t t = yt.Start[j];
      const uint8_t* row0 = src.ScanLine(yt.Index[t]) + static_cast<size_t>(lo) * 3;
      const uint8_t* row1 = src.ScanLine(yt.Index[t + 1]) + static_cast<size_t>(lo) * 3;
      const uint32_t w0 = yt.Weight[t], w1 = yt.Weight[t + 1];
      const __m128i vw0 = _mm_set1_epi16(static_cast<int16_t>(w0)), vw1 = _mm_set1_epi16(static_cast<int16_t>(w1));
      const __m128i zero = _mm_setzero_si128();
      size_t i = 0;
      for (; i + 16 <= span; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i));
        const __m128i lo16 = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, a), vw0),
                                           _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, b), vw1));
        const __m128i hi16 = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, a), vw0),
                                           _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, b), vw1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc.data() + i), lo16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(acc.data() + i + 8), hi16);
      }
      for (; i < span; ++i)
        acc[i] = static_cast<uint16_t>(((static_cast<uint32_t>(row0[i]) << 8) * w0 >> 16) +
                                       ((static_cast<uint32_t>(row1[i]) << 8) * w1 >> 16));
    } else
#endif
    {
      std::fill(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(span), 0);
      for (int32_t t = yt.Start[j]; t < yt.Start[j + 1]; ++t) {
        const uint8_t* row = src.ScanLine(yt.Index[t]) + static_cast<size_t>(lo) * 3;
        const uint32_t w = yt.Weight[t];
        size_t i = 0;
        if (w >= kWeightOne) {
          for (; i < span; ++i)
            acc[i] = static_cast<uint16_t>(acc[i] + (row[i] << 8));
          continue;
        }
#ifdef __SSE2__
        const __m128i vw = _mm_set1_epi16(static_cast<int16_t>(w));
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= span; i += 16) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
          __m128i* a = reinterpret_cast<__m128i*>(acc.data() + i);
          // (value << 8) * w >> 16 in each lane: the value's share, scaled by 256.
          const __m128i lo16 = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, v), vw);
          const __m128i hi16 = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, v), vw);
          _mm_storeu_si128(a, _mm_add_epi16(_mm_loadu_si128(a), lo16));
          _mm_storeu_si128(a + 1, _mm_add_epi16(_mm_loadu_si128(a + 1), hi16));
        }
#endif
        for (; i < span; ++i)
          acc[i] = static_cast<uint16_t>(acc[i] + ((static_cast<uint32_t>(row[i]) << 8) * w >> 16));
      }
    }
#ifdef __SSE2__
    if (pairedRows) {
      const __m128i round = _mm_set1_epi16(128);
      for (size_t i = 0; i < width; ++i) {
        const int32_t q0 = pairStart[i], q1 = pairStart[i + 1];
        if (q1 - q0 == 1) {
          // The common case of a reduction by less than half: one pair of taps.
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc.data() + pairOffset[q0]));
          const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairWeights[q0].data()));
          const __m128i prod = _mm_mulhi_epu16(v, w);
          const __m128i sum = _mm_add_epi16(prod, _mm_srli_si128(prod, 6));
          const __m128i bytes = _mm_srli_epi16(_mm_adds_epu16(sum, round), 8);
          const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(bytes, bytes));
          std::memcpy(pixels.data() + i * 3, &packed, 4);
          continue;
        }
        __m128i sum = _mm_setzero_si128();
        for (int32_t q = q0; q < q1; ++q) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc.data() + pairOffset[q]));
          const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairWeights[q].data()));
          const __m128i prod = _mm_mulhi_epu16(v, w);
          sum = _mm_add_epi16(sum, _mm_add_epi16(prod, _mm_srli_si128(prod, 6)));
        }
        const __m128i bytes = _mm_srli_epi16(_mm_adds_epu16(sum, round), 8);
        const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(bytes, bytes));
        std::memcpy(pixels.data() + i * 3, &packed, 4);
      }
    } else
#else
    if (pairedRows) {
      for (size_t i = 0; i < width; ++i) {
        uint32_t sum[3] = {0, 0, 0};
        for (int32_t t = xt.Start[i]; t < xt.Start[i + 1]; ++t) {
          const uint16_t* p = acc.data() + static_cast<size_t>(xt.Index[t] - lo) * 3;
          const uint32_t w = std::min<uint32_t>(xt.Weight[t], 0xFFFF);
          for (int c = 0; c < 3; ++c)
            sum[c] += (p[c] * w) >> 16;
        }
        for (int c = 0; c < 3; ++c)
          pixels[i * 3 + c] = static_cast<uint8_t>(std::min<uint32_t>((sum[c] + 128) >> 8, 255));
      }
    } else
#endif
    for (size_t i = 0; i < width; ++i) {
      uint32_t b = 0, g = 0, r = 0;
      for (int32_t t = xt.Start[i]; t < xt.Start[i + 1]; ++t) {
        const uint16_t* p = acc.data() + static_cast<size_t>(xt.Index[t] - lo) * 3;
        const uint32_t w = xt.Weight[t];
        b += p[0] * w;
        g += p[1] * w;
        r += p[2] * w;
      }
      constexpr int shift = 8 + kWeightBits;
      pixels[i * 3] = static_cast<uint8_t>((b + (1u << (shift - 1))) >> shift);
      pixels[i * 3 + 1] = static_cast<uint8_t>((g + (1u << (shift - 1))) >> shift);
      pixels[i * 3 + 2] = static_cast<uint8_t>((r + (1u << (shift - 1))) >> shift);
    }
    const int y = static_cast<int>(cy0 + j);
    uint8_t* line = target.ScanLine(y);
    dest.ForEachClippedRun(y, static_cast<int>(cx0), static_cast<int>(cx1), [&](int, int l, int r) {
      std::memcpy(line + l * 3, pixels.data() + (l - cx0) * 3, static_cast<size_t>(r - l) * 3);
    });
  }
}

}  // namespace

void StretchBlt(TCanvas& dest, int dx, int dy, int dw, int dh, const TBitmap& source, int sx, int sy, int sw,
                int sh)
{
  TBitmap& target = dest.Bitmap();
  if (dw == 0 || dh == 0 || sw == 0 || sh == 0 || source.Width() == 0 || source.Height() == 0)
    return;
  // Normalise both rectangles to positive extents and remember the mirroring.
  int64_t dLeft = dx, dTop = dy, sLeft = sx, sTop = sy;
  int64_t dW = dw, dH = dh, sW = sw, sH = sh;
  bool flipX = false, flipY = false;
  if (dW < 0) { dLeft += dW; dW = -dW; flipX = !flipX; }
  if (dH < 0) { dTop += dH; dH = -dH; flipY = !flipY; }
  if (sW < 0) { sLeft += sW; sW = -sW; flipX = !flipX; }
  if (sH < 0) { sTop += sH; sH = -sH; flipY = !flipY; }
  if (!flipX && !flipY && dW == sW && dH == sH) {
    BitBlt(dest, static_cast<int>(dLeft), static_cast<int>(dTop), static_cast<int>(dW), static_cast<int>(dH),
           source, static_cast<int>(sLeft), static_cast<int>(sTop));
    return;
  }
  // The visible part of the destination.
  const int64_t cx0 = std::max<int64_t>(dLeft, 0), cx1 = std::min<int64_t>(dLeft + dW, target.Width());
  const int64_t cy0 = std::max<int64_t>(dTop, 0), cy1 = std::min<int64_t>(dTop + dH, target.Height());
  if (cx0 >= cx1 || cy0 >= cy1)
    return;
  // Drawing a frame onto itself: read from a copy taken first.
  TBitmap copy;
  const TBitmap* src = &source;
  if (&source == &target) {
    copy.Assign(source);
    src = &copy;
  }
  const TAxisTaps xt = BuildTaps(dW, sW, flipX, cx0 - dLeft, cx1 - cx0, sLeft, src->Width());
  const size_t width = static_cast<size_t>(cx1 - cx0);
  const TAxisTaps yt = BuildTaps(dH, sH, flipY, cy0 - dTop, cy1 - cy0, sTop, src->Height());
  if (yt.MaxTaps < kMaxVerticalFirstTaps) {
    StretchVerticalFirst(dest, *src, xt, yt, cx0, cx1, cy0, cy1);
    return;
  }

  // Many source rows per destination row: filter horizontally first (sums of value x weight fit
  // 32 bits), then add the rows up in 64 bits. The filtered rows are cached by source row.
  const size_t slots = static_cast<size_t>(yt.MaxTaps) + 1;
  std::vector<uint32_t> cache(slots * width * 3);
  std::vector<int32_t> cachedRow(slots, -1);
  auto filteredRow = [&](int32_t row) -> const uint32_t* {
    const size_t slot = static_cast<size_t>(row) % slots;
    uint32_t* out = cache.data() + slot * width * 3;
    if (cachedRow[slot] == row)
      return out;
    cachedRow[slot] = row;
    const uint8_t* line = src->ScanLine(row);
    for (size_t i = 0; i < width; ++i) {
      uint32_t b = 0, g = 0, r = 0;
      for (int32_t t = xt.Start[i]; t < xt.Start[i + 1]; ++t) {
        const uint8_t* p = line + xt.Index[t] * 3;
        const uint32_t w = xt.Weight[t];
        b += p[0] * w;
        g += p[1] * w;
        r += p[2] * w;
      }
      out[i * 3] = b;
      out[i * 3 + 1] = g;
      out[i * 3 + 2] = r;
    }
    return out;
  };

  std::vector<uint64_t> acc(width * 3);
  std::vector<uint8_t> pixels(width * 3);
  const int64_t rows = cy1 - cy0;
  for (int64_t n = 0; n < rows; ++n) {
    // With a vertical flip walk from the bottom so the source rows still come in order.
    const int64_t j = flipY ? rows - 1 - n : n;
    std::fill(acc.begin(), acc.end(), 0);
    for (int32_t t = yt.Start[j]; t < yt.Start[j + 1]; ++t) {
      const uint32_t* h = filteredRow(yt.Index[t]);
      const uint32_t w = yt.Weight[t];
      for (size_t i = 0; i < width * 3; ++i)
        acc[i] += static_cast<uint64_t>(h[i]) * w;
    }
    for (size_t i = 0; i < width * 3; ++i)
      pixels[i] = static_cast<uint8_t>((acc[i] + (uint64_t(1) << (2 * kWeightBits - 1))) >> (2 * kWeightBits));
    const int y = static_cast<int>(cy0 + j);
    uint8_t* line = target.ScanLine(y);
    dest.ForEachClippedRun(y, static_cast<int>(cx0), static_cast<int>(cx1), [&](int, int l, int r) {
      std::memcpy(line + l * 3, pixels.data() + (l - cx0) * 3, static_cast<size_t>(r - l) * 3);
    });
  }
}
