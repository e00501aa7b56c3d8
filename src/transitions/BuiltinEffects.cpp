#include "transitions/BuiltinEffects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/runtime/Random.h"

// Notation in the rules below: S is the step (0..1024), D = 1024 - S, W and H the frame size.
// Pixel arithmetic is integer arithmetic on the 0..1024 scale; a >> 10 is the integer part of
// a / 1024 for the non-negative values used here.

namespace {

constexpr int kFull = 1024;

// Round(num / den) with halves to even, for non-negative num and positive den.
int RoundDiv(int64_t num, int64_t den)
{
  int64_t q = num / den;
  const int64_t r2 = (num % den) * 2;
  if (r2 > den || (r2 == den && (q & 1)))
    ++q;
  return static_cast<int>(q);
}

// Round half to even of a double, as the effects' floating-point totals need.
int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

int RowBytes(const TTransitionEffects& t) { return TBitmap::RowBytesFor(t.FrameWidth); }

// One row of bytes: out := (wa * a + wb * b) >> 10 with wa = 1024 - wb, 0 < wb < 1024.
// Rewritten as a + floor((b - a) * wb / 1024), which is the same value (1024 * a is a multiple
// of 1024), it needs only 16-bit lanes: (2 (b - a)) * (32 wb) fits a signed 16 x 16 multiply,
// and its high half is exactly floor((b - a) * wb / 1024).
void BlendRow(uint8_t* __restrict out, const uint8_t* __restrict a, const uint8_t* __restrict b, size_t bytes, int wb)
{
  size_t i = 0;
#ifdef __SSE2__
  const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(wb * 32));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= bytes; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i aLo = _mm_unpacklo_epi8(va, zero), aHi = _mm_unpackhi_epi8(va, zero);
    __m128i dLo = _mm_sub_epi16(_mm_unpacklo_epi8(vb, zero), aLo);
    __m128i dHi = _mm_sub_epi16(_mm_unpackhi_epi8(vb, zero), aHi);
    dLo = _mm_mulhi_epi16(_mm_add_epi16(dLo, dLo), weight);
    dHi = _mm_mulhi_epi16(_mm_add_epi16(dHi, dHi), weight);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_add_epi16(aLo, dLo), _mm_add_epi16(aHi, dHi)));
  }
#endif
  const uint32_t wa = static_cast<uint32_t>(kFull - wb), w = static_cast<uint32_t>(wb);
  for (; i < bytes; ++i)
    out[i] = static_cast<uint8_t>((wa * a[i] + w * b[i]) >> 10);
}

// Every byte of the work frame := ((1024 - wb) * a + wb * b) >> 10. A row source
// given as a single row (rowsA or rowsB of size 1) is used for every row: a flat colour.
void BlendRows(TTransitionEffects& t, const std::vector<uint8_t*>& rowsA, const std::vector<uint8_t*>& rowsB, int wb)
{
  const size_t bytes = static_cast<size_t>(t.FrameWidth) * 3;
  for (int y = 0; y < t.FrameHeight; ++y) {
    const uint8_t* a = rowsA.size() == 1 ? rowsA[0] : rowsA[static_cast<size_t>(y)];
    const uint8_t* b = rowsB.size() == 1 ? rowsB[0] : rowsB[static_cast<size_t>(y)];
    uint8_t* out = t.WorkRows[static_cast<size_t>(y)];
    // The ends are plain copies (and a weight of 1024 would not fit the 16-bit lanes).
    if (wb <= 0)
      std::memmove(out, a, bytes);
    else if (wb >= kFull)
      std::memmove(out, b, bytes);
    else
      BlendRow(out, a, b, bytes, wb);
  }
}

// One row holding the view's background colour, for the fades.
std::vector<uint8_t*> BackgroundRow(TTransitionEffects& t, std::vector<uint8_t>& storage)
{
  uint8_t bgr[3];
  ColorToBgrBytes(t.View.Background(), bgr);
  storage.resize(static_cast<size_t>(t.FrameWidth) * 3 + 1);
  for (int x = 0; x < t.FrameWidth; ++x)
    std::memcpy(&storage[static_cast<size_t>(x) * 3], bgr, 3);
  return {storage.data()};
}

void DrawSourceAtStepZero(TTransitionEffects& t, int s)
{
  if (s == 0)
    CopyWholeFrame(t.WorkFrame, t.SourceFrame);
}

void CopyTarget(TTransitionEffects& t, int x, int y, int w, int h)
{
  BitBlt(t.WorkFrame.Canvas(), x, y, w, h, t.TargetFrame, x, y);
}

void RedLine(TTransitionEffects& t, int x1, int y1, int x2, int y2)
{
  TCanvas& canvas = t.WorkFrame.Canvas();
  canvas.Pen.Color = clRed;
  canvas.MoveTo(x1, y1);
  canvas.LineTo(x2, y2);
}

// 1: cross fade.
void CrossDissolve(TTransitionEffects& t, int s) { BlendRows(t, t.SourceRows, t.TargetRows, s); }

// 2: the source fades to the background colour.
void FadeOut(TTransitionEffects& t, int s)
{
  std::vector<uint8_t> storage;
  BlendRows(t, BackgroundRow(t, storage), t.SourceRows, kFull - s);
}

// 3: the target fades in from the background colour.
void FadeIn(TTransitionEffects& t, int s)
{
  std::vector<uint8_t> storage;
  BlendRows(t, BackgroundRow(t, storage), t.TargetRows, s);
}

// 4: out to the background in the first half, in from it in the second.
void FadeOutIn(TTransitionEffects& t, int s)
{
  if (s > 511)
    FadeIn(t, 2 * s - kFull);
  else
    FadeOut(t, 2 * s);
}

// 5, 6: wipe left to right (6 with a red leading edge).
void WipeLeftRight(TTransitionEffects& t, int s, bool line)
{
  DrawSourceAtStepZero(t, s);
  const int x = (s * t.FrameWidth) >> 10;
  CopyTarget(t, 0, 0, x, t.FrameHeight);
  if (line)
    RedLine(t, x, 0, x, t.FrameHeight);
}

// 7, 8: wipe right to left.
void WipeRightLeft(TTransitionEffects& t, int s, bool line)
{
  DrawSourceAtStepZero(t, s);
  const int w = t.FrameWidth;
  const int x = RoundDiv(int64_t(w) * (kFull - s), kFull);
  CopyTarget(t, x, 0, RoundDiv(int64_t(s) * w, kFull), t.FrameHeight);
  if (line)
    RedLine(t, x, 0, x, t.FrameHeight);
}

// 9, 10: wipe top to bottom.
void WipeUpDown(TTransitionEffects& t, int s, bool line)
{
  DrawSourceAtStepZero(t, s);
  const int y = RoundDiv(int64_t(s) * t.FrameHeight, kFull);
  CopyTarget(t, 0, 0, t.FrameWidth, y);
  if (line)
    RedLine(t, 0, y, t.FrameWidth, y);
}

// 11, 12: wipe bottom to top.
void WipeDownUp(TTransitionEffects& t, int s, bool line)
{
  DrawSourceAtStepZero(t, s);
  const int h = t.FrameHeight;
  const int y = RoundDiv(int64_t(h) * (kFull - s), kFull);
  CopyTarget(t, 0, y, t.FrameWidth, RoundDiv(int64_t(s) * h, kFull));
  if (line)
    RedLine(t, 0, y, t.FrameWidth, y);
}

// 13..16: the whole target slides in from a corner; signX/signY give the corner.
void SlideFromCorner(TTransitionEffects& t, int s, int signX, int signY)
{
  DrawSourceAtStepZero(t, s);
  const int d = kFull - s;
  const int dx = (t.FrameWidth * d) >> 10, dy = (t.FrameHeight * d) >> 10;
  t.WorkFrame.Canvas().Draw(signX * dx, signY * dy, t.TargetFrame);
}

// Copies bytes(count) pixels of a row; the row moves of effects 17..20 are one move per part.
inline void MovePixels(uint8_t* dst, int dx, const uint8_t* src, int sx, int count)
{
  if (count > 0)
    std::memcpy(dst + dx * 3, src + sx * 3, static_cast<size_t>(count) * 3);
}

// 17..20: horizontal push and slide-out, two runs per row.
void MoveHorizontal(TTransitionEffects& t, int s, int effect)
{
  const int w = t.FrameWidth;
  const int c = effect <= 18 ? (s * w) >> 10 : (w * (kFull - s)) >> 10;
  for (int y = 0; y < t.FrameHeight; ++y) {
    uint8_t* out = t.WorkRows[static_cast<size_t>(y)];
    const uint8_t* src = t.SourceRows[static_cast<size_t>(y)];
    const uint8_t* tgt = t.TargetRows[static_cast<size_t>(y)];
    switch (effect) {
    case 17:  // push left to right
      MovePixels(out, 0, tgt, w - c, c);
      MovePixels(out, c, src, 0, w - c);
      break;
    case 18:  // slide out left to right
      MovePixels(out, 0, tgt, 0, c);
      MovePixels(out, c, src, 0, w - c);
      break;
    case 19:  // push right to left
      MovePixels(out, 0, src, w - c, c);
      MovePixels(out, c, tgt, 0, w - c);
      break;
    default:  // 20: the new picture slides in from the right over the old one
      MovePixels(out, 0, src, 0, c);
      MovePixels(out, c, tgt, 0, w - c);
      break;
    }
  }
}

// 21..24: vertical push and slide-out, whole rows with their padding.
void MoveVertical(TTransitionEffects& t, int s, int effect)
{
  const int h = t.FrameHeight;
  const size_t bytes = static_cast<size_t>(RowBytes(t));
  const int c = effect <= 22 ? (s * h) >> 10 : (h * (kFull - s)) >> 10;
  for (int i = 0; i < h; ++i) {
    const uint8_t* from;
    switch (effect) {
    case 21: from = i < c ? t.TargetRows[static_cast<size_t>(h - c + i)] : t.SourceRows[static_cast<size_t>(i - c)]; break;
    case 22: from = i < c ? t.TargetRows[static_cast<size_t>(i)] : t.SourceRows[static_cast<size_t>(i - c)]; break;
    case 23: from = i < c ? t.SourceRows[static_cast<size_t>(h - c + i)] : t.TargetRows[static_cast<size_t>(i - c)]; break;
    default: from = i < c ? t.SourceRows[static_cast<size_t>(h - c + i)] : t.TargetRows[static_cast<size_t>(i)]; break;
    }
    std::memcpy(t.WorkRows[static_cast<size_t>(i)], from, bytes);
  }
}

// 25: random target pixels, only those added since the previous tick.
void RandomPoints(TTransitionEffects& t, int s)
{
  if (s == 0) {
    CopyWholeFrame(t.WorkFrame, t.SourceFrame);
    return;
  }
  const int w = t.FrameWidth;
  const int64_t total = RoundEven(static_cast<double>(int64_t(s) * w) * (s / 180.0) / 1024.0);
  const int64_t n = total - t.PlacedCount;
  t.PlacedCount = static_cast<int>(total);
  if (n <= 0)
    return;
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  const bool prefetch = static_cast<size_t>(n) >= rowBytes / 64;
  for (int y = 0; y < t.FrameHeight; ++y) {
    uint8_t* out = t.WorkRows[static_cast<size_t>(y)];
    const uint8_t* tgt = t.TargetRows[static_cast<size_t>(y)];
    // The points land all over a row, in no order the processor could foresee: once they are
    // as many as the row has cache lines, the next rows of both frames are fetched while this
    // one is drawn.
    if (prefetch && y + 1 < t.FrameHeight)
      for (size_t at = 0; at < rowBytes; at += 64) {
        __builtin_prefetch(t.WorkRows[static_cast<size_t>(y) + 1] + at, 1);
        __builtin_prefetch(t.TargetRows[static_cast<size_t>(y) + 1] + at, 0);
      }
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t x = Random(static_cast<uint32_t>(w));
      std::memcpy(out + x * 3, tgt + x * 3, 3);
    }
  }
}

// 26: random 8 x 8 blocks of the target on an 8-pixel grid.
void RandomBoxes(TTransitionEffects& t, int s)
{
  if (s == 0) {
    t.WorkFrame.Canvas().Draw(0, 0, t.SourceFrame);
    return;
  }
  const int64_t blocks = (int64_t(t.FrameWidth) * t.FrameHeight) / 64;
  const int64_t total = RoundEven(static_cast<double>(blocks * s) * (s / 180.0) / 1024.0);
  const int64_t n = total - t.PlacedCount;
  t.PlacedCount = static_cast<int>(total);
  for (int64_t i = 0; i < n; ++i) {
    const int x = static_cast<int>(Random(static_cast<uint32_t>(t.FrameWidth)) & ~7u);
    const int y = static_cast<int>(Random(static_cast<uint32_t>(t.FrameHeight)) & ~7u);
    CopyTarget(t, x, y, 8, 8);
  }
}

// Corner of the centred rectangle of effects 27..30 for a progress p (S or D).
int CentredOrigin(int size, int p) { return size / 2 - ((p * (size / 2)) >> 10); }

// 27: the target grows out of the centre, unscaled.
void Center1(TTransitionEffects& t, int s)
{
  DrawSourceAtStepZero(t, s);
  const int w = t.FrameWidth, h = t.FrameHeight;
  CopyTarget(t, CentredOrigin(w, s), CentredOrigin(h, s), (s * w) >> 10, (s * h) >> 10);
}

// 28: the source shrinks into the centre over the target.
void Center2(TTransitionEffects& t, int s)
{
  const int w = t.FrameWidth, h = t.FrameHeight, d = kFull - s;
  t.WorkFrame.Canvas().Draw(0, 0, t.TargetFrame);
  const int x = CentredOrigin(w, d), y = CentredOrigin(h, d);
  BitBlt(t.WorkFrame.Canvas(), x, y, (w * d) >> 10, (h * d) >> 10, t.SourceFrame, x, y);
}

// 29: the whole target, scaled, grows out of the centre.
void CenterZoom1(TTransitionEffects& t, int s)
{
  DrawSourceAtStepZero(t, s);
  const int w = t.FrameWidth, h = t.FrameHeight;
  TCanvas& canvas = t.WorkFrame.Canvas();
  canvas.SetStretchBltMode(HALFTONE);
  StretchBlt(canvas, CentredOrigin(w, s), CentredOrigin(h, s), (s * w) >> 10, (s * h) >> 10, t.TargetFrame, 0, 0, w, h);
}

// 30: the whole source, scaled, shrinks into the centre over the target.
void CenterZoom2(TTransitionEffects& t, int s)
{
  const int w = t.FrameWidth, h = t.FrameHeight, d = kFull - s;
  const int x = CentredOrigin(w, d), y = CentredOrigin(h, d), zw = (w * d) >> 10, zh = (h * d) >> 10;
  TCanvas& canvas = t.WorkFrame.Canvas();
  if (canvas.ClipRegion() || zw <= 0 || zh <= 0) {
    canvas.Draw(0, 0, t.TargetFrame);
  } else {
    // The stretch writes every pixel of its rectangle: only the target around it is copied.
    BitBlt(canvas, 0, 0, w, y, t.TargetFrame, 0, 0);
    BitBlt(canvas, 0, y + zh, w, h - y - zh, t.TargetFrame, 0, y + zh);
    BitBlt(canvas, 0, y, x, zh, t.TargetFrame, 0, y);
    BitBlt(canvas, x + zw, y, w - x - zw, zh, t.TargetFrame, x + zw, y);
  }
  canvas.SetStretchBltMode(HALFTONE);
  StretchBlt(canvas, x, y, zw, zh, t.SourceFrame, 0, 0, w, h);
}

}  // namespace

void CopyWholeFrame(TBitmap& dest, const TBitmap& source)
{
  if (dest.Width() == source.Width() && dest.Height() == source.Height())
    std::memcpy(dest.Bits(), source.Bits(), dest.ByteSize());
  else
    dest.Canvas().Draw(0, 0, source);
}

void DrawBuiltinEffect(TTransitionEffects& t, int effect, int step)
{
  // The row tables must describe the current frames; a caller that skipped the start gets nothing.
  if (t.FrameWidth <= 0 || t.FrameHeight <= 0 || static_cast<int>(t.WorkRows.size()) != t.FrameHeight ||
      static_cast<int>(t.SourceRows.size()) != t.FrameHeight || static_cast<int>(t.TargetRows.size()) != t.FrameHeight)
    return;
  const int s = std::clamp(step, 0, kFull);
  switch (effect) {
  case 1: CrossDissolve(t, s); break;
  case 2: FadeOut(t, s); break;
  case 3: FadeIn(t, s); break;
  case 4: FadeOutIn(t, s); break;
  case 5: WipeLeftRight(t, s, false); break;
  case 6: WipeLeftRight(t, s, true); break;
  case 7: WipeRightLeft(t, s, false); break;
  case 8: WipeRightLeft(t, s, true); break;
  case 9: WipeUpDown(t, s, false); break;
  case 10: WipeUpDown(t, s, true); break;
  case 11: WipeDownUp(t, s, false); break;
  case 12: WipeDownUp(t, s, true); break;
  case 13: SlideFromCorner(t, s, -1, -1); break;
  case 14: SlideFromCorner(t, s, 1, -1); break;
  case 15: SlideFromCorner(t, s, -1, 1); break;
  case 16: SlideFromCorner(t, s, 1, 1); break;
  case 17: case 18: case 19: case 20: MoveHorizontal(t, s, effect); break;
  case 21: case 22: case 23: case 24: MoveVertical(t, s, effect); break;
  case 25: RandomPoints(t, s); break;
  case 26: RandomBoxes(t, s); break;
  case 27: Center1(t, s); break;
  case 28: Center2(t, s); break;
  case 29: CenterZoom1(t, s); break;
  case 30: CenterZoom2(t, s); break;
  default: break;
  }
}

void DrawPanZoomFrame(TTransitionEffects&, int) {}
