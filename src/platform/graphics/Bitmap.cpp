#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#ifdef __SSE2__
#include <immintrin.h>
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
  Allocate(static_cast<size_t>(FRowBytes) * static_cast<size_t>(height), true);
}

void TBitmap::TFree::operator()(uint8_t* p) const { std::free(p); }

void TBitmap::Allocate(size_t bytes, bool zero)
{
  FByteSize = bytes;
  if (bytes <= FCapacity) {
    if (zero && bytes > 0)
      std::memset(FPixels.get(), 0, bytes);
    return;
  }
  FPixels.reset();
  FCapacity = 0;
  auto* p = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!p) {
    FByteSize = 0;
    FWidth = FHeight = FRowBytes = 0;
    throw std::bad_alloc();
  }
  FPixels.reset(p);
  FCapacity = bytes;
}

void TBitmap::Swap(TBitmap& other)
{
  std::swap(FWidth, other.FWidth);
  std::swap(FHeight, other.FHeight);
  std::swap(FRowBytes, other.FRowBytes);
  FPixels.swap(other.FPixels);
  std::swap(FByteSize, other.FByteSize);
  std::swap(FCapacity, other.FCapacity);
}

void TBitmap::Assign(const TBitmap& source)
{
  if (&source == this)
    return;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  FRowBytes = source.FRowBytes;
  Allocate(source.FByteSize, false);
  if (FByteSize > 0)
    std::memcpy(FPixels.get(), source.FPixels.get(), FByteSize);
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
  if (left >= right)
    return;
  uint8_t* p = bitmap.ScanLine(y) + left * 3;
  const uint8_t b = static_cast<uint8_t>(rgb >> 16), g = static_cast<uint8_t>(rgb >> 8),
                r = static_cast<uint8_t>(rgb);
  const size_t bytes = static_cast<size_t>(right - left) * 3;
  // Grey, black and white are one byte repeated; any other colour goes out 16 pixels (48 bytes,
  // a whole number of pixels) at a time from a pattern.
  if (b == g && g == r) {
    std::memset(p, b, bytes);
    return;
  }
  uint8_t pattern[48];
  for (size_t i = 0; i < sizeof pattern; i += 3) {
    pattern[i] = b;
    pattern[i + 1] = g;
    pattern[i + 2] = r;
  }
  size_t done = 0;
  for (; done + sizeof pattern <= bytes; done += sizeof pattern)
    std::memcpy(p + done, pattern, sizeof pattern);
  std::memcpy(p + done, pattern, bytes - done);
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

// One destination row of the vertical pass: the source rows that row covers, combined into 16-bit
// sums (value x 256) over span bytes from firstByte of each row. Each product is truncated on its own.
void VerticalPass(const TBitmap& src, const TAxisTaps& yt, int64_t j, size_t firstByte, size_t span, uint16_t* acc)
{
#ifdef __SSE2__
  if (yt.Start[j + 1] - yt.Start[j] == 2 && yt.Weight[yt.Start[j]] < kWeightOne &&
      yt.Weight[yt.Start[j] + 1] < kWeightOne) {
    // The common case of a reduction by less than half: two source rows, one sweep.
    const int32_t t = yt.Start[j];
    const uint8_t* row0 = src.ScanLine(yt.Index[t]) + firstByte;
    const uint8_t* row1 = src.ScanLine(yt.Index[t + 1]) + firstByte;
    // The row after these two, which the next destination row reads, is fetched ahead (a
    // prefetch never faults, so the row past the last needs no test).
    const uint8_t* next = row1 + src.RowBytes();
    const uint32_t w0 = yt.Weight[t], w1 = yt.Weight[t + 1];
    const __m128i vw0 = _mm_set1_epi16(static_cast<int16_t>(w0)), vw1 = _mm_set1_epi16(static_cast<int16_t>(w1));
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= span; i += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(next + i), _MM_HINT_T0);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + i));
      const __m128i lo16 = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi8(zero, a), vw0),
                                         _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, b), vw1));
      const __m128i hi16 = _mm_add_epi16(_mm_mulhi_epu16(_mm_unpackhi_epi8(zero, a), vw0),
                                         _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, b), vw1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), lo16);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), hi16);
    }
    for (; i < span; ++i)
      acc[i] = static_cast<uint16_t>(((static_cast<uint32_t>(row0[i]) << 8) * w0 >> 16) +
                                     ((static_cast<uint32_t>(row1[i]) << 8) * w1 >> 16));
    return;
  }
#endif
  if (yt.Start[j + 1] - yt.Start[j] == 1 && yt.Weight[yt.Start[j]] >= kWeightOne) {
    // One whole source row (a stretch along x only, or an enlargement along y): its values x 256.
    const uint8_t* row = src.ScanLine(yt.Index[yt.Start[j]]) + firstByte;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= span; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i), _mm_unpacklo_epi8(zero, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + i + 8), _mm_unpackhi_epi8(zero, v));
    }
#endif
    for (; i < span; ++i)
      acc[i] = static_cast<uint16_t>(row[i] << 8);
    return;
  }
  std::fill(acc, acc + span, 0);
  for (int32_t t = yt.Start[j]; t < yt.Start[j + 1]; ++t) {
    const uint8_t* row = src.ScanLine(yt.Index[t]) + firstByte;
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
      __m128i* a = reinterpret_cast<__m128i*>(acc + i);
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

void CopyRowClipped(TCanvas& dest, int64_t y, int64_t cx0, int64_t cx1, const uint8_t* pixels)
{
  uint8_t* line = dest.Bitmap().ScanLine(static_cast<int>(y));
  dest.ForEachClippedRun(static_cast<int>(y), static_cast<int>(cx0), static_cast<int>(cx1), [&](int, int l, int r) {
    std::memcpy(line + l * 3, pixels + (l - cx0) * 3, static_cast<size_t>(r - l) * 3);
  });
}

#ifdef __SSE2__
// The horizontal pass turned on its side, a strip of destination rows at a time: the rows' 16-bit
// sums are transposed so that one vector holds one byte position of every row of the strip, and
// each tap is then one multiply by a weight the whole vector shares, with no gather per pixel and
// no branch on the pixel's tap count (pixels with fewer taps get zero weights, which add exactly
// nothing). The products and their truncation are those of the row-by-row pass, so are the
// bytes. The vertical pass runs along whole rows (the source is read row by row, as the memory
// prefetcher likes it); the rest goes in chunks of columns small enough that the transposed lanes
// stay in the first-level cache. A kernel supplies the vector work for one instruction set: SSE2 with eight
// rows per strip, AVX2 with sixteen (two blocks of eight side by side in its two halves).
//
// Lane m of the strip (byte m of each row's chunk) is kept at columns + m * kRows; results the same
// for the destination's lanes.

// Transposes an 8 x 8 block of 16-bit lanes held in eight vectors (each half of a 256-bit vector
// on its own for the wide form).
#define STRETCH_TRANSPOSE8X8(P, r)                                                             \
  do {                                                                                         \
    const auto a0 = P##unpacklo_epi16(r[0], r[1]), a1 = P##unpackhi_epi16(r[0], r[1]);         \
    const auto a2 = P##unpacklo_epi16(r[2], r[3]), a3 = P##unpackhi_epi16(r[2], r[3]);         \
    const auto a4 = P##unpacklo_epi16(r[4], r[5]), a5 = P##unpackhi_epi16(r[4], r[5]);         \
    const auto a6 = P##unpacklo_epi16(r[6], r[7]), a7 = P##unpackhi_epi16(r[6], r[7]);         \
    const auto b0 = P##unpacklo_epi32(a0, a2), b1 = P##unpackhi_epi32(a0, a2);                 \
    const auto b2 = P##unpacklo_epi32(a1, a3), b3 = P##unpackhi_epi32(a1, a3);                 \
    const auto b4 = P##unpacklo_epi32(a4, a6), b5 = P##unpackhi_epi32(a4, a6);                 \
    const auto b6 = P##unpacklo_epi32(a5, a7), b7 = P##unpackhi_epi32(a5, a7);                 \
    r[0] = P##unpacklo_epi64(b0, b4);                                                          \
    r[1] = P##unpackhi_epi64(b0, b4);                                                          \
    r[2] = P##unpacklo_epi64(b1, b5);                                                          \
    r[3] = P##unpackhi_epi64(b1, b5);                                                          \
    r[4] = P##unpacklo_epi64(b2, b6);                                                          \
    r[5] = P##unpackhi_epi64(b2, b6);                                                          \
    r[6] = P##unpacklo_epi64(b3, b7);                                                          \
    r[7] = P##unpackhi_epi64(b3, b7);                                                          \
  } while (false)

// Stores the 8 bytes of one row's block at out + at, or only those before rowBytes.
inline void StoreBlock(uint8_t* out, size_t at, size_t rowBytes, __m128i half)
{
  if (at + 8 <= rowBytes) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), half);
  } else {
    uint8_t tail[8];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(tail), half);
    std::memcpy(out + at, tail, rowBytes - at);
  }
}

struct TSse2Kernel {
  static constexpr int kRows = 8;
  static constexpr size_t kChunk = 128;  // destination pixels per chunk (a multiple of 8)

  static void Vertical(const TBitmap& src, const TAxisTaps& yt, int64_t j, size_t firstByte, size_t span,
                       uint16_t* acc)
  {
    VerticalPass(src, yt, j, firstByte, span, acc);
  }

  static void ToColumns(const uint16_t* acc, size_t accStride, size_t lanes, uint16_t* columns)
  {
    for (size_t b = 0; b * 8 < lanes; ++b) {
      __m128i v[8];
      for (int r = 0; r < 8; ++r)
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + r * accStride + b * 8));
      STRETCH_TRANSPOSE8X8(_mm_, v);
      for (int r = 0; r < 8; ++r)
        _mm_store_si128(reinterpret_cast<__m128i*>(columns + (b * 8 + r) * kRows), v[r]);
    }
  }

  template <int kTaps>
  static void FilterTaps(const uint16_t* columns, const uint32_t* lane, const uint32_t* weight, size_t taps,
                         size_t count, uint16_t* results)
  {
    const __m128i round = _mm_set1_epi16(128);
    const size_t n = kTaps > 0 ? static_cast<size_t>(kTaps) : taps;
    auto at = [&](size_t m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(columns + m * kRows)); };
    for (size_t i = 0; i < count; ++i, lane += n, weight += n) {
      __m128i sb = _mm_setzero_si128(), sg = _mm_setzero_si128(), sr = _mm_setzero_si128();
      for (size_t t = 0; t < n; ++t) {
        const __m128i w = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(weight[t])), 0);
        sb = _mm_add_epi16(sb, _mm_mulhi_epu16(at(lane[t]), w));
        sg = _mm_add_epi16(sg, _mm_mulhi_epu16(at(lane[t] + 1), w));
        sr = _mm_add_epi16(sr, _mm_mulhi_epu16(at(lane[t] + 2), w));
      }
      __m128i* out = reinterpret_cast<__m128i*>(results + i * 3 * kRows);
      _mm_store_si128(out, _mm_srli_epi16(_mm_adds_epu16(sb, round), 8));
      _mm_store_si128(out + 1, _mm_srli_epi16(_mm_adds_epu16(sg, round), 8));
      _mm_store_si128(out + 2, _mm_srli_epi16(_mm_adds_epu16(sr, round), 8));
    }
  }

  static void FromResults(const uint16_t* results, size_t count, uint8_t* const* out, size_t at0, size_t rowBytes)
  {
    for (size_t b = 0; b * 8 < count * 3; ++b) {
      __m128i v[8];
      for (int r = 0; r < 8; ++r)
        v[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(results + (b * 8 + r) * kRows));
      STRETCH_TRANSPOSE8X8(_mm_, v);
      for (int r = 0; r < 8; r += 2) {
        const __m128i bytes = _mm_packus_epi16(v[r], v[r + 1]);
        StoreBlock(out[r], at0 + b * 8, rowBytes, bytes);
        StoreBlock(out[r + 1], at0 + b * 8, rowBytes, _mm_srli_si128(bytes, 8));
      }
    }
  }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define STRETCH_AVX2 1
#define STRETCH_AVX2_FN __attribute__((target("avx2")))
struct TAvx2Kernel {
  static constexpr int kRows = 16;
  static constexpr size_t kChunk = 64;

  // Sixteen bytes as 16-bit lanes, each value x 256.
  STRETCH_AVX2_FN static inline __m256i Widen(const uint8_t* p)
  {
    return _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), 8);
  }

  // The common case of VerticalPass, two source rows, sixteen lanes at a time: the same
  // products, the same sums.
  STRETCH_AVX2_FN static void Vertical(const TBitmap& src, const TAxisTaps& yt, int64_t j, size_t firstByte,
                                       size_t span, uint16_t* acc)
  {
    const int32_t t0 = yt.Start[j], t1 = yt.Start[j + 1];
    if (t1 - t0 == 2 && yt.Weight[t0] < kWeightOne && yt.Weight[t0 + 1] < kWeightOne) {
      const uint8_t* row0 = src.ScanLine(yt.Index[t0]) + firstByte;
      const uint8_t* row1 = src.ScanLine(yt.Index[t0 + 1]) + firstByte;
      const uint8_t* next = row1 + src.RowBytes();
      const uint32_t w0 = yt.Weight[t0], w1 = yt.Weight[t0 + 1];
      const __m256i vw0 = _mm256_set1_epi16(static_cast<int16_t>(w0)), vw1 = _mm256_set1_epi16(static_cast<int16_t>(w1));
      size_t i = 0;
      for (; i + 16 <= span; i += 16) {
        _mm_prefetch(reinterpret_cast<const char*>(next + i), _MM_HINT_T0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + i),
                            _mm256_add_epi16(_mm256_mulhi_epu16(Widen(row0 + i), vw0),
                                             _mm256_mulhi_epu16(Widen(row1 + i), vw1)));
      }
      for (; i < span; ++i)
        acc[i] = static_cast<uint16_t>(((static_cast<uint32_t>(row0[i]) << 8) * w0 >> 16) +
                                       ((static_cast<uint32_t>(row1[i]) << 8) * w1 >> 16));
      return;
    }
    VerticalPass(src, yt, j, firstByte, span, acc);  // the other cases are rare
  }

  // Rows r and r + 8 side by side, so the in-half transposes give sixteen rows per lane.
  STRETCH_AVX2_FN static void ToColumns(const uint16_t* acc, size_t accStride, size_t lanes, uint16_t* columns)
  {
    for (size_t b = 0; b * 8 < lanes; ++b) {
      __m256i v[8];
      for (int r = 0; r < 8; ++r)
        v[r] = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + r * accStride + b * 8))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + (r + 8) * accStride + b * 8)), 1);
      STRETCH_TRANSPOSE8X8(_mm256_, v);
      for (int r = 0; r < 8; ++r)
        _mm256_store_si256(reinterpret_cast<__m256i*>(columns + (b * 8 + r) * kRows), v[r]);
    }
  }

  template <int kTaps>
  STRETCH_AVX2_FN static void FilterTaps(const uint16_t* columns, const uint32_t* lane, const uint32_t* weight,
                                         size_t taps, size_t count, uint16_t* results)
  {
    const __m256i round = _mm256_set1_epi16(128);
    const size_t n = kTaps > 0 ? static_cast<size_t>(kTaps) : taps;
    for (size_t i = 0; i < count; ++i, lane += n, weight += n) {
      __m256i sb = _mm256_setzero_si256(), sg = _mm256_setzero_si256(), sr = _mm256_setzero_si256();
      for (size_t t = 0; t < n; ++t) {
        const __m256i w = _mm256_set1_epi32(static_cast<int>(weight[t]));
        const __m256i* c = reinterpret_cast<const __m256i*>(columns + lane[t] * kRows);
        sb = _mm256_add_epi16(sb, _mm256_mulhi_epu16(_mm256_load_si256(c), w));
        sg = _mm256_add_epi16(sg, _mm256_mulhi_epu16(_mm256_load_si256(c + 1), w));
        sr = _mm256_add_epi16(sr, _mm256_mulhi_epu16(_mm256_load_si256(c + 2), w));
      }
      __m256i* out = reinterpret_cast<__m256i*>(results + i * 3 * kRows);
      _mm256_store_si256(out, _mm256_srli_epi16(_mm256_adds_epu16(sb, round), 8));
      _mm256_store_si256(out + 1, _mm256_srli_epi16(_mm256_adds_epu16(sg, round), 8));
      _mm256_store_si256(out + 2, _mm256_srli_epi16(_mm256_adds_epu16(sr, round), 8));
    }
  }

  // After the transposes each vector holds row r in its lower half and row r + 8 in its upper.
  STRETCH_AVX2_FN static void FromResults(const uint16_t* results, size_t count, uint8_t* const* out, size_t at0,
                                          size_t rowBytes)
  {
    for (size_t b = 0; b * 8 < count * 3; ++b) {
      __m256i v[8];
      for (int r = 0; r < 8; ++r)
        v[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(results + (b * 8 + r) * kRows));
      STRETCH_TRANSPOSE8X8(_mm256_, v);
      const size_t at = at0 + b * 8;
      for (int r = 0; r < 8; r += 2) {
        const __m256i bytes = _mm256_packus_epi16(v[r], v[r + 1]);
        const __m128i low = _mm256_castsi256_si128(bytes), high = _mm256_extracti128_si256(bytes, 1);
        StoreBlock(out[r], at, rowBytes, low);
        StoreBlock(out[r + 1], at, rowBytes, _mm_srli_si128(low, 8));
        StoreBlock(out[r + 8], at, rowBytes, high);
        StoreBlock(out[r + 9], at, rowBytes, _mm_srli_si128(high, 8));
      }
    }
  }
};
#undef STRETCH_AVX2_FN
#endif

// A buffer of 16-bit lanes whose start is aligned for the widest vector loads.
class TAlignedLanes {
public:
  explicit TAlignedLanes(size_t count) : FStorage(count + 16, 0) {}
  uint16_t* Data()
  {
    return reinterpret_cast<uint16_t*>((reinterpret_cast<uintptr_t>(FStorage.data()) + 31) & ~uintptr_t(31));
  }

private:
  std::vector<uint16_t> FStorage;
};

template <class TKernel>
void StretchInStrips(TCanvas& dest, const TBitmap& src, const TAxisTaps& xt, const TAxisTaps& yt, int64_t cx0,
                     int64_t cx1, int64_t cy0, int64_t cy1, int32_t lo)
{
  constexpr int kRows = TKernel::kRows;
  constexpr size_t kChunk = TKernel::kChunk;
  const size_t width = static_cast<size_t>(cx1 - cx0);
  const size_t taps = static_cast<size_t>(xt.MaxTaps);
  // Per destination pixel its taps, padded: the source lane of each (relative to the chunk's
  // first lane once the chunk is known) and the weight twice in one 32-bit word.
  std::vector<uint32_t> tapLane(width * taps), tapWeight(width * taps, 0);
  for (size_t i = 0; i < width; ++i)
    for (size_t t = 0; t < taps; ++t) {
      const int32_t k = xt.Start[i] + static_cast<int32_t>(t);
      const bool real = k < xt.Start[i + 1];
      tapLane[i * taps + t] = static_cast<uint32_t>(xt.Index[real ? k : xt.Start[i]] - lo) * 3;
      if (real)
        tapWeight[i * taps + t] = std::min<uint32_t>(xt.Weight[k], 0xFFFF) * 0x10001u;
    }
  // Each chunk's source lanes, and the lanes relative to them.
  const size_t chunks = (width + kChunk - 1) / kChunk;
  std::vector<uint32_t> chunkLane(chunks), chunkLanes(chunks);
  size_t maxLanes = 0;
  for (size_t c = 0; c < chunks; ++c) {
    const size_t first = c * kChunk * taps, last = std::min(width, (c + 1) * kChunk) * taps;
    uint32_t low = UINT32_MAX, high = 0;
    for (size_t q = first; q < last; ++q) {
      low = std::min(low, tapLane[q]);
      high = std::max(high, tapLane[q] + 3);
    }
    for (size_t q = first; q < last; ++q)
      tapLane[q] -= low;
    chunkLane[c] = low;
    chunkLanes[c] = high - low;
    maxLanes = std::max<size_t>(maxLanes, high - low);
  }
  size_t span = 0;  // the source lanes of the whole visible width
  for (size_t c = 0; c < chunks; ++c)
    span = std::max<size_t>(span, chunkLane[c] + chunkLanes[c]);
  const size_t accStride = (span + 7) / 8 * 8 + 8;
  std::vector<uint16_t> acc(kRows * accStride);
  TAlignedLanes columns(accStride * kRows), results(kChunk * 3 * kRows);
  // Rows go straight into the frame unless a clip region asks for runs; the bytes past the
  // visible width (and rows past the bottom) land in scratch.
  const bool direct = dest.ClipRegion() == nullptr;
  const size_t rowBytes = width * 3;
  const size_t lineBytes = (rowBytes + 7) / 8 * 8;
  std::vector<uint8_t> lines(kRows * lineBytes);
  const int64_t rows = cy1 - cy0;
  // The tap loop unrolled for the common counts.
  auto filter = taps == 2   ? TKernel::template FilterTaps<2>
                : taps == 3 ? TKernel::template FilterTaps<3>
                : taps == 4 ? TKernel::template FilterTaps<4>
                            : TKernel::template FilterTaps<0>;
  for (int64_t j0 = 0; j0 < rows; j0 += kRows) {
    const int n = static_cast<int>(std::min<int64_t>(kRows, rows - j0));
    uint8_t* out[kRows];
    for (int r = 0; r < kRows; ++r)
      out[r] = direct && r < n ? dest.Bitmap().ScanLine(static_cast<int>(cy0 + j0 + r)) + cx0 * 3
                               : lines.data() + r * lineBytes;
    for (int r = 0; r < n; ++r)
      TKernel::Vertical(src, yt, j0 + r, static_cast<size_t>(lo) * 3, span, acc.data() + r * accStride);
    for (size_t c = 0; c < chunks; ++c) {
      const size_t i0 = c * kChunk, count = std::min(width - i0, kChunk);
      const size_t first = chunkLane[c], lanes = chunkLanes[c];
      TKernel::ToColumns(acc.data() + first, accStride, lanes, columns.Data());
      filter(columns.Data(), tapLane.data() + i0 * taps, tapWeight.data() + i0 * taps, taps, count, results.Data());
      TKernel::FromResults(results.Data(), count, out, i0 * 3, rowBytes);
    }
    if (!direct)
      for (int r = 0; r < n; ++r)
        CopyRowClipped(dest, cy0 + j0 + r, cx0, cx1, lines.data() + r * lineBytes);
  }
}

#ifdef STRETCH_AVX2
#define STRETCH_AVX512 1
#define STRETCH_AVX512_FN __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
// The plan of a permute pass, built once per stretch: the destination in blocks of Pixels
// pixels, each reading one window of its row (lanes = source pixel x 3 + channel, counted from
// source pixel lo), and per block and tap two vectors: where each destination lane's value sits
// in the window, and its weight. A pixel with fewer taps repeats its first with no weight, which
// adds exactly nothing.
struct TPermutePlan {
  union alignas(64) TVector {
    uint8_t U8[64];
    uint16_t U16[32];
  };

  // For a window of 16-bit sums each lane gets the window's two bytes of its value; for a
  // window of source bytes, its byte into the lane's high byte. False when a block's taps spread
  // wider than window lanes or a pixel has more than maxTaps.
  bool Build(const TAxisTaps& xt, int32_t lo, size_t width, size_t pixels, uint32_t window, int maxTaps, bool sums)
  {
    if (xt.MaxTaps > maxTaps)
      return false;
    Taps = static_cast<size_t>(xt.MaxTaps);
    Width = width;
    Pixels = pixels;
    const size_t blocks = (width + pixels - 1) / pixels;
    Windows.resize(blocks);
    Vectors.assign(blocks * Taps * 2, TVector{});
    for (size_t b = 0; b < blocks; ++b) {
      const size_t first = b * pixels, last = std::min(width, first + pixels);
      uint32_t low = UINT32_MAX, high = 0;
      for (size_t i = first; i < last; ++i)
        for (int32_t k = xt.Start[i]; k < xt.Start[i + 1]; ++k) {
          low = std::min<uint32_t>(low, static_cast<uint32_t>(xt.Index[k] - lo) * 3);
          high = std::max<uint32_t>(high, static_cast<uint32_t>(xt.Index[k] - lo) * 3 + 2);
        }
      if (high - low >= window)
        return false;
      Windows[b] = low;
      for (size_t t = 0; t < Taps; ++t) {
        TVector* v = &Vectors[(b * Taps + t) * 2];
        for (size_t m = 0; m < (last - first) * 3; ++m) {
          const size_t i = first + m / 3;
          const int32_t k = xt.Start[i] + static_cast<int32_t>(t);
          const bool real = k < xt.Start[i + 1];
          const uint32_t lane = static_cast<uint32_t>(xt.Index[real ? k : xt.Start[i]] - lo) * 3 + m % 3 - low;
          if (sums) {
            v[0].U8[m * 2] = static_cast<uint8_t>(lane * 2);
            v[0].U8[m * 2 + 1] = static_cast<uint8_t>(lane * 2 + 1);
          } else {
            v[0].U8[m * 2 + 1] = static_cast<uint8_t>(lane);
          }
          v[1].U16[m] = real ? static_cast<uint16_t>(std::min<uint32_t>(xt.Weight[k], 0xFFFF)) : 0;
        }
      }
    }
    return true;
  }

  size_t Taps = 0;
  size_t Width = 0;
  size_t Pixels = 0;
  std::vector<uint32_t> Windows;  // first lane of each block's window
  std::vector<TVector> Vectors;   // per block and tap: where each lane's value sits, weights
};

// The horizontal pass row by row with byte permutes (AVX-512), for reductions by up to about 1.9
// (and any enlargement) with at most four taps a pixel: each block of ten destination pixels
// (30 lanes of 16 bits, in a 32-lane vector) reads one window of 64 lanes of its row, and each
// tap is one permute of the window's bytes into place, one multiply by the block's weights and
// one add. No transposes: the permute does the gathering that they did, and each block is
// written as 30 bytes by one masked store. The products, their truncation and the rounding are
// those of the strip kernels, so are the bytes. The plan of each block (its window, and per tap
// the byte of the window for every lane and the weights) is built once per stretch; a strip of
// rows shares each block's plan while it is in registers. A row that shows one whole source row
// is read straight from the source: its bytes permuted into the high byte of each lane are the
// sums the vertical pass would give.
class TPermuteRows {
public:
  static constexpr size_t kPixels = 10;  // destination pixels per block
  static constexpr size_t kWindow = 64;  // lanes one block may read
  static constexpr int kMaxTaps = 4;
  static constexpr int kRows = 8;

  // Plans the pass; false when a block's taps spread wider than a window or a pixel has more
  // taps than kMaxTaps (the strip kernels then do the stretch).
  bool Plan(const TAxisTaps& xt, int32_t lo, size_t width)
  {
    return FPlan.Build(xt, lo, width, kPixels, kWindow, kMaxTaps, true);
  }

  // Lanes of a row of the vertical pass that the windows may read past its span.
  static constexpr size_t kSlackLanes = kWindow;

  // One row of the pass's input: the vertical pass's sums (value x 256), or, where a destination
  // row shows one whole source row, that row's bytes themselves (span of them from Bytes; each is
  // the sum it would give, shifted into place by the permute).
  struct TRowInput {
    const uint16_t* Sums;
    const uint8_t* Bytes;
  };

  // Destination rows out[r] (pixel 0 of the visible part) from in[r], for r < rows; span is the
  // lanes of each input.
  void Filter(const TRowInput* in, size_t span, uint8_t* const* out, int rows) const
  {
    switch (FPlan.Taps) {
    case 1: FilterBlocks<1>(in, span, out, rows); break;
    case 2: FilterBlocks<2>(in, span, out, rows); break;
    case 3: FilterBlocks<3>(in, span, out, rows); break;
    default: FilterBlocks<4>(in, span, out, rows); break;
    }
  }

private:
  template <size_t kTaps>
  STRETCH_AVX512_FN void FilterBlocks(const TRowInput* in, size_t span, uint8_t* const* out, int rows) const
  {
    const __m512i round = _mm512_set1_epi16(128);
    constexpr __mmask64 kHighBytes = 0xAAAAAAAAAAAAAAAAull;
    const TPermutePlan::TVector* plan = FPlan.Vectors.data();
    for (size_t b = 0; b < FPlan.Windows.size(); ++b, plan += kTaps * 2) {
      // Per tap the window's bytes for the lanes, and (high byte of each lane) the window's lane
      // itself, for a window of source bytes.
      __m512i bytes[kTaps], lanes[kTaps], weights[kTaps];
      for (size_t t = 0; t < kTaps; ++t) {
        bytes[t] = _mm512_load_si512(plan[t * 2].U8);
        lanes[t] = _mm512_srli_epi16(bytes[t], 1);
        weights[t] = _mm512_load_si512(plan[t * 2 + 1].U8);
      }
      const size_t first = b * kPixels, count = std::min(kPixels, FPlan.Width - first);
      const __mmask32 keep = (__mmask32(1) << (count * 3)) - 1;
      const size_t window = FPlan.Windows[b];
      for (int r = 0; r < rows; ++r) {
        __m512i sum = _mm512_setzero_si512();
        if (in[r].Bytes) {
          // Never past the row: a masked load reads nothing it leaves out.
          const size_t left = span - window;
          const __mmask64 inside = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
          const __m512i source = _mm512_maskz_loadu_epi8(inside, in[r].Bytes + window);
          for (size_t t = 0; t < kTaps; ++t)
            sum = _mm512_add_epi16(
                sum, _mm512_mulhi_epu16(_mm512_maskz_permutexvar_epi8(kHighBytes, lanes[t], source), weights[t]));
        } else {
          const uint16_t* sums = in[r].Sums + window;
          const __m512i low = _mm512_loadu_si512(sums), high = _mm512_loadu_si512(sums + 32);
          for (size_t t = 0; t < kTaps; ++t)
            sum = _mm512_add_epi16(sum,
                                   _mm512_mulhi_epu16(_mm512_permutex2var_epi8(low, bytes[t], high), weights[t]));
        }
        const __m256i pixels =
            _mm512_maskz_cvtepi16_epi8(~__mmask32(0), _mm512_srli_epi16(_mm512_adds_epu16(sum, round), 8));
        _mm256_mask_storeu_epi8(out[r] + first * 3, keep, pixels);
      }
    }
  }

  TPermutePlan FPlan;
};

// A steeper reduction of rows that each show one whole source row (a squeeze along x alone):
// the window is 128 source bytes, two vectors permuted together, and a block holds as many
// pixels as every window can serve (a tenfold squeeze gets four). The taps run outermost, so
// each tap's bytes and weights are loaded once for a strip of rows. Same products, same bytes.
class TSteepRows {
public:
  static constexpr uint32_t kWindow = 128;
  static constexpr int kRows = 8;
  static constexpr int kMaxTaps = 32;

  bool Plan(const TAxisTaps& xt, int32_t lo, size_t width)
  {
    for (size_t pixels = 10; pixels >= 2; --pixels)
      if (FPlan.Build(xt, lo, width, pixels, kWindow, kMaxTaps, false))
        return true;
    return false;
  }

  // Source rows rows[r] (span bytes from the first source pixel read) into out[r], r < kRows.
  STRETCH_AVX512_FN void Filter(const uint8_t* const* rows, size_t span, uint8_t* const* out) const
  {
    const __m512i round = _mm512_set1_epi16(128);
    constexpr __mmask64 kHighBytes = 0xAAAAAAAAAAAAAAAAull;
    const size_t taps = FPlan.Taps;
    const TPermutePlan::TVector* plan = FPlan.Vectors.data();
    for (size_t b = 0; b < FPlan.Windows.size(); ++b, plan += taps * 2) {
      // Never past the row: a masked load reads nothing it leaves out.
      const size_t window = FPlan.Windows[b], left = span - window;
      const __mmask64 first = left >= 64 ? ~__mmask64(0) : (__mmask64(1) << left) - 1;
      const __mmask64 second = left >= 128 ? ~__mmask64(0) : left > 64 ? (__mmask64(1) << (left - 64)) - 1 : 0;
      __m512i low[kRows], high[kRows], sum[kRows];
      for (int r = 0; r < kRows; ++r) {
        low[r] = _mm512_maskz_loadu_epi8(first, rows[r] + window);
        high[r] = _mm512_maskz_loadu_epi8(second, rows[r] + window + 64);
        sum[r] = _mm512_setzero_si512();
      }
      for (size_t t = 0; t < taps; ++t) {
        const __m512i lanes = _mm512_load_si512(plan[t * 2].U8), weights = _mm512_load_si512(plan[t * 2 + 1].U8);
        for (int r = 0; r < kRows; ++r)
          sum[r] = _mm512_add_epi16(
              sum[r],
              _mm512_mulhi_epu16(_mm512_maskz_permutex2var_epi8(kHighBytes, low[r], lanes, high[r]), weights));
      }
      const size_t pixel = b * FPlan.Pixels, count = std::min(FPlan.Pixels, FPlan.Width - pixel);
      const __mmask32 keep = (__mmask32(1) << (count * 3)) - 1;
      for (int r = 0; r < kRows; ++r)
        _mm256_mask_storeu_epi8(
            out[r] + pixel * 3, keep,
            _mm512_maskz_cvtepi16_epi8(~__mmask32(0), _mm512_srli_epi16(_mm512_adds_epu16(sum[r], round), 8)));
    }
  }

private:
  TPermutePlan FPlan;
};

// Every destination row shows one whole source row.
bool WholeSourceRows(const TAxisTaps& yt)
{
  return yt.MaxTaps == 1 && std::all_of(yt.Weight.begin(), yt.Weight.end(), [](uint32_t w) { return w >= kWeightOne; });
}

void StretchSteepRows(TCanvas& dest, const TBitmap& src, const TAxisTaps& yt, const TSteepRows& pass, int64_t cx0,
                      int64_t cx1, int64_t cy0, int64_t cy1, int32_t lo, size_t span)
{
  constexpr int kRows = TSteepRows::kRows;
  const bool direct = dest.ClipRegion() == nullptr;
  const size_t rowBytes = static_cast<size_t>(cx1 - cx0) * 3;
  // A strip short of rows repeats its last into the spare line.
  std::vector<uint8_t> lines((kRows + 1) * rowBytes);
  uint8_t* spare = lines.data() + kRows * rowBytes;
  const int64_t rows = cy1 - cy0;
  for (int64_t j0 = 0; j0 < rows; j0 += kRows) {
    const int n = static_cast<int>(std::min<int64_t>(kRows, rows - j0));
    const uint8_t* in[kRows];
    uint8_t* out[kRows];
    for (int r = 0; r < kRows; ++r) {
      const int64_t j = j0 + std::min(r, n - 1);
      in[r] = src.ScanLine(yt.Index[yt.Start[j]]) + static_cast<size_t>(lo) * 3;
      out[r] = r >= n   ? spare
               : direct ? dest.Bitmap().ScanLine(static_cast<int>(cy0 + j)) + cx0 * 3
                        : lines.data() + r * rowBytes;
    }
    pass.Filter(in, span, out);
    if (!direct)
      for (int r = 0; r < n; ++r)
        CopyRowClipped(dest, cy0 + j0 + r, cx0, cx1, lines.data() + r * rowBytes);
  }
}

// VerticalPass 32 lanes at a time for its common cases: two or three source rows (a reduction
// by less than half), each with part of its weight. The same products, the same sums.
STRETCH_AVX512_FN void VerticalPass512(const TBitmap& src, const TAxisTaps& yt, int64_t j, size_t firstByte,
                                       size_t span, uint16_t* acc)
{
  const int32_t t0 = yt.Start[j], taps = yt.Start[j + 1] - t0;
  if (taps < 2 || taps > 3 ||
      std::any_of(&yt.Weight[t0], &yt.Weight[t0] + taps, [](uint32_t w) { return w >= kWeightOne; })) {
    TAvx2Kernel::Vertical(src, yt, j, firstByte, span, acc);
    return;
  }
  const uint8_t* rows[3];
  __m512i weights[3];
  for (int32_t t = 0; t < taps; ++t) {
    rows[t] = src.ScanLine(yt.Index[t0 + t]) + firstByte;
    weights[t] = _mm512_set1_epi16(static_cast<int16_t>(yt.Weight[t0 + t]));
  }
  // The row after these, which the next destination row reads, is fetched ahead.
  const uint8_t* next = rows[taps - 1] + src.RowBytes();
  size_t i = 0;
  for (; i + 32 <= span; i += 32) {
    _mm_prefetch(reinterpret_cast<const char*>(next + i), _MM_HINT_T0);
    __m512i sum = _mm512_setzero_si512();
    for (int32_t t = 0; t < taps; ++t) {
      const __m512i v = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i)));
      sum = _mm512_add_epi16(sum, _mm512_mulhi_epu16(_mm512_slli_epi16(v, 8), weights[t]));
    }
    _mm512_storeu_si512(acc + i, sum);
  }
  for (; i < span; ++i) {
    uint32_t sum = 0;
    for (int32_t t = 0; t < taps; ++t)
      sum += (static_cast<uint32_t>(rows[t][i]) << 8) * yt.Weight[t0 + t] >> 16;
    acc[i] = static_cast<uint16_t>(sum);
  }
}

STRETCH_AVX512_FN void StretchRowsByPermutes(TCanvas& dest, const TBitmap& src, const TAxisTaps& yt,
                                             const TPermuteRows& pass, int64_t cx0, int64_t cx1, int64_t cy0,
                                             int64_t cy1, int32_t lo, size_t span)
{
  constexpr int kRows = TPermuteRows::kRows;
  const size_t accStride = (span + TPermuteRows::kSlackLanes + 31) / 32 * 32;
  std::vector<uint16_t> acc(kRows * accStride, 0);
  const bool direct = dest.ClipRegion() == nullptr;
  const size_t rowBytes = static_cast<size_t>(cx1 - cx0) * 3;
  std::vector<uint8_t> lines(direct ? 0 : kRows * rowBytes);
  const size_t firstByte = static_cast<size_t>(lo) * 3;
  const int64_t rows = cy1 - cy0;
  for (int64_t j0 = 0; j0 < rows; j0 += kRows) {
    const int n = static_cast<int>(std::min<int64_t>(kRows, rows - j0));
    uint8_t* out[kRows];
    TPermuteRows::TRowInput in[kRows];
    for (int r = 0; r < n; ++r) {
      const int64_t j = j0 + r;
      const int32_t t = yt.Start[j];
      if (yt.Start[j + 1] - t == 1 && yt.Weight[t] >= kWeightOne) {
        in[r] = {nullptr, src.ScanLine(yt.Index[t]) + firstByte};
      } else {
        VerticalPass512(src, yt, j, firstByte, span, acc.data() + r * accStride);
        in[r] = {acc.data() + r * accStride, nullptr};
      }
      out[r] = direct ? dest.Bitmap().ScanLine(static_cast<int>(cy0 + j)) + cx0 * 3 : lines.data() + r * rowBytes;
    }
    pass.Filter(in, span, out, n);
    if (!direct)
      for (int r = 0; r < n; ++r)
        CopyRowClipped(dest, cy0 + j0 + r, cx0, cx1, lines.data() + r * rowBytes);
  }
}
#undef STRETCH_AVX512_FN
#endif

std::atomic<int> StretchLevelLimit{-1};

// 3 with AVX-512 byte permutes, 2 with AVX2, else 1 (SSE2 is part of the x86-64 baseline);
// lowered by SetStretchLevelLimit.
int StretchLevel()
{
#ifdef STRETCH_AVX2
  static const int best = [] {
    __builtin_cpu_init();  // a stretch from a static initializer may run before the library's own
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
      return 3;
    return __builtin_cpu_supports("avx2") ? 2 : 1;
  }();
#else
  const int best = 1;
#endif
  const int limit = StretchLevelLimit;
  return limit >= 1 && limit < best ? limit : best;
}
#endif

// The stretch for the common case: first the source rows a destination row covers are combined
// into one row of 16-bit sums (value x 256, in 16-bit lanes), then that row is filtered
// horizontally. Only destination rows get the horizontal pass, and the vertical pass runs on
// whole rows of bytes.
void StretchVerticalFirst(TCanvas& dest, const TBitmap& src, const TAxisTaps& xt, const TAxisTaps& yt, int64_t cx0,
                          int64_t cx1, int64_t cy0, int64_t cy1)
{
  // The source columns the horizontal taps read.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (int32_t index : xt.Index) {
    lo = std::min(lo, index);
    hi = std::max(hi, index);
  }
  const size_t span = static_cast<size_t>(hi - lo + 1) * 3;
  // The horizontal pass works in 16-bit lanes and truncates each product, as the vertical pass
  // does, while the taps of both passes together stay below the bound that keeps a flat colour
  // exact; beyond it the products are kept whole in 32 bits.
  const bool truncated = xt.MaxTaps + yt.MaxTaps < kMaxVerticalFirstTaps;
#ifdef __SSE2__
  if (truncated) {
#ifdef STRETCH_AVX2
    if (StretchLevel() >= 3) {
      TPermuteRows pass;
      if (pass.Plan(xt, lo, static_cast<size_t>(cx1 - cx0))) {
        StretchRowsByPermutes(dest, src, yt, pass, cx0, cx1, cy0, cy1, lo, span);
        return;
      }
      TSteepRows steep;
      if (WholeSourceRows(yt) && steep.Plan(xt, lo, static_cast<size_t>(cx1 - cx0))) {
        StretchSteepRows(dest, src, yt, steep, cx0, cx1, cy0, cy1, lo, span);
        return;
      }
    }
    if (StretchLevel() >= 2) {
      StretchInStrips<TAvx2Kernel>(dest, src, xt, yt, cx0, cx1, cy0, cy1, lo);
      return;
    }
#endif
    StretchInStrips<TSse2Kernel>(dest, src, xt, yt, cx0, cx1, cy0, cy1, lo);
    return;
  }
#endif
  std::vector<uint16_t> acc(span + 16);
  const size_t width = static_cast<size_t>(cx1 - cx0);
  std::vector<uint8_t> pixels(width * 3);
  for (int64_t j = 0; j < cy1 - cy0; ++j) {
    VerticalPass(src, yt, j, static_cast<size_t>(lo) * 3, span, acc.data());
    for (size_t i = 0; i < width; ++i) {
      uint32_t sum[3] = {0, 0, 0};
      for (int32_t t = xt.Start[i]; t < xt.Start[i + 1]; ++t) {
        const uint16_t* p = acc.data() + static_cast<size_t>(xt.Index[t] - lo) * 3;
        if (truncated) {
          const uint32_t w = std::min<uint32_t>(xt.Weight[t], 0xFFFF);
          for (int c = 0; c < 3; ++c)
            sum[c] += (p[c] * w) >> 16;
        } else {
          for (int c = 0; c < 3; ++c)
            sum[c] += p[c] * xt.Weight[t];
        }
      }
      for (int c = 0; c < 3; ++c) {
        constexpr int shift = 8 + kWeightBits;
        pixels[i * 3 + c] = static_cast<uint8_t>(truncated ? std::min<uint32_t>((sum[c] + 128) >> 8, 255)
                                                           : (sum[c] + (1u << (shift - 1))) >> shift);
      }
    }
    CopyRowClipped(dest, cy0 + j, cx0, cx1, pixels.data());
  }
}

}  // namespace

void SetStretchLevelLimit(int level)
{
#ifdef __SSE2__
  StretchLevelLimit = level;
#else
  (void)level;
#endif
}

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
