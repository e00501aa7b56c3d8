#include "platform/imageview/PictureBitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <immintrin.h>
#endif

namespace {

// Copies source pixel columns[i] of src to pixel i of out, for first <= i < count; columns never
// decrease. Each pixel moves as four bytes, the fourth overwritten by the next pixel, but the
// last one and a source pixel at the row's end (srcWidth - 1) move as three: nothing is read or
// written beyond either row.
void GatherPixels(uint8_t* out, const uint8_t* src, const int* columns, size_t first, size_t count, int srcWidth)
{
  size_t i = first;
  for (; i + 1 < count && columns[i] + 1 < srcWidth; ++i) {
    uint32_t pixel;
    std::memcpy(&pixel, src + static_cast<size_t>(columns[i]) * 3, 4);
    std::memcpy(out + i * 3, &pixel, 4);
  }
  for (; i < count; ++i)
    std::memcpy(out + i * 3, src + static_cast<size_t>(columns[i]) * 3, 3);
}

// The gather of one row planned once for all rows: five pixels (15 bytes) at a time, each block
// picked out of a 32-byte window of the source row by two byte shuffles (one per half of the
// window). The blocks run while a window holds its five pixels and lies inside the source row
// (a reduction by at most about 2.2, all but the row's end); the pixels after them go one by one.
// Every block stores 16 bytes, the last one overwritten by the next block or past the row.
class TRowGather {
public:
  static constexpr size_t kBlock = 5;
  static constexpr size_t kSlack = 1;  // bytes the last block may write past the row

  TRowGather(const std::vector<int>& columns, int srcWidth) : FColumns(columns), FSrcWidth(srcWidth)
  {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool shuffles = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("ssse3") != 0;
    }();
    if (!shuffles)
      return;
    const size_t rowBytes = static_cast<size_t>(srcWidth) * 3;
    for (size_t i = 0; i + kBlock <= columns.size(); i += kBlock) {
      const size_t window = static_cast<size_t>(columns[i]) * 3;
      if (window + 32 > rowBytes || (static_cast<size_t>(columns[i + kBlock - 1]) * 3 + 2) - window >= 32)
        break;
      TBlock block{static_cast<uint32_t>(window), {}, {}};
      for (size_t k = 0; k < 16; ++k) {
        // Byte 15 repeats byte 14's source: it is overwritten, but must come from the window.
        const size_t at = static_cast<size_t>(columns[i + std::min<size_t>(k / 3, kBlock - 1)]) * 3 +
                          (k < 15 ? k % 3 : 2) - window;
        block.Low[k] = at < 16 ? static_cast<uint8_t>(at) : 0x80;
        block.High[k] = at >= 16 ? static_cast<uint8_t>(at - 16) : 0x80;
      }
      FBlocks.push_back(block);
    }
#endif
  }

  // Row src gathered into out (kSlack bytes beyond the row writable); the blocks also fetch the
  // same places of next, the source row wanted after this one.
  void Gather(uint8_t* out, const uint8_t* src, const uint8_t* next) const
  {
    GatherBlocks(out, src, next);
    GatherPixels(out, src, FColumns.data(), FBlocks.size() * kBlock, FColumns.size(), FSrcWidth);
  }

private:
  struct TBlock {
    uint32_t Window;
    uint8_t Low[16];
    uint8_t High[16];
  };

#if defined(__x86_64__) && defined(__GNUC__)
  __attribute__((target("ssse3"))) void GatherBlocks(uint8_t* out, const uint8_t* src, const uint8_t* next) const
  {
    for (const TBlock& b : FBlocks) {
      __builtin_prefetch(next + b.Window);
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + b.Window));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + b.Window + 16));
      const __m128i picked =
          _mm_or_si128(_mm_shuffle_epi8(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.Low))),
                       _mm_shuffle_epi8(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.High))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), picked);
      out += kBlock * 3;
    }
  }
#else
  void GatherBlocks(uint8_t*, const uint8_t*, const uint8_t*) const {}
#endif

  const std::vector<int>& FColumns;
  int FSrcWidth;
  std::vector<TBlock> FBlocks;
};

// Copies rows into a frame. Into a frame far larger than the caches the copies are streaming
// stores, which do not read the frame's cache lines first: such a frame is written once per
// drawing, and reading it in first would double the traffic. A smaller frame is copied plainly
// and stays in the cache for whatever shows it next.
class TRowWriter {
public:
  static constexpr size_t kStreamingFrameBytes = size_t(16) << 20;

  explicit TRowWriter(const TBitmap& frame) : FStream(frame.ByteSize() >= kStreamingFrameBytes) {}
  ~TRowWriter()
  {
#ifdef __SSE2__
    if (FStream)
      _mm_sfence();  // the streamed bytes are seen by every core before anything written after
#endif
  }
  TRowWriter(const TRowWriter&) = delete;
  TRowWriter& operator=(const TRowWriter&) = delete;

  void Copy(uint8_t* dst, const uint8_t* src, size_t n) const
  {
#ifdef __SSE2__
    if (FStream && n >= 64) {
      size_t i = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
      std::memcpy(dst, src, i);
      for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
      std::memcpy(dst + i, src + i, n - i);
      return;
    }
#endif
    std::memcpy(dst, src, n);
  }

private:
  bool FStream;
};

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
  // Each source row is gathered into a line that stays in the cache, then copied out whole: a
  // frame written by block copies costs less than one written pixel by pixel. Meanwhile the
  // source row the next destination row shows is fetched ahead.
  const TRowGather gather(columns, FBitmap.Width());
  const TRowWriter writer(dest);
  std::vector<uint8_t> line(columns.size() * 3 + TRowGather::kSlack);
  auto sourceRow = [&](int64_t y) {
    const int64_t s = sourceRect.Top + ((y - destRect.Top) * 2 + 1) * sh / (2 * dh);
    return static_cast<int>(std::clamp<int64_t>(s, 0, FBitmap.Height() - 1));
  };
  int lastRow = -1;
  for (int64_t y = y0; y < y1; ++y) {
    const int row = sourceRow(y);
    if (row != lastRow) {
      gather.Gather(line.data(), FBitmap.ScanLine(row), FBitmap.ScanLine(sourceRow(y + 1)));
      lastRow = row;
    }
    uint8_t* out = dest.ScanLine(static_cast<int>(y));
    canvas.ForEachClippedRun(static_cast<int>(y), static_cast<int>(x0), static_cast<int>(x1), [&](int, int l, int r) {
      writer.Copy(out + l * 3, line.data() + (l - x0) * 3, static_cast<size_t>(r - l) * 3);
    });
  }
}
