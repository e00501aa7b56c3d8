// Frame time of each effect next to one memcpy of a whole frame, timed in the same iterations;
// each case reports its time as the ratio x_memcpy = effect frame / frame copy, and frame_ms.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/runtime/Random.h"
#include "transitions/TransitionEffects.h"
#ifdef HAVE_EXTRA_TRANSITIONS
#include "transitions/extra/ExtraTransitions.h"
#include "transitions/extra/PanZoom.h"
#endif

namespace {

struct TFrameSize {
  int Width, Height;
};

const TFrameSize kSizes[] = {{1920, 1080}, {3840, 2160}};
const int kPercents[] = {10, 50, 90};

// One set of frames per size, shared by every case of that size.
struct TBenchFrames {
  explicit TBenchFrames(const TFrameSize& size)
  {
    T.SetFrameSize(size.Width, size.Height);
    std::mt19937 rng(1);
    for (TBitmap* b : {&T.SourceFrame, &T.TargetFrame, &T.WorkFrame})
      for (size_t i = 0; i < b->ByteSize(); ++i)
        b->Bits()[i] = static_cast<uint8_t>(rng());
    T.BuildRowTables();
  }
  TImageView View;
  TTransitionEffects T{View};
};

#ifdef HAVE_EXTRA_TRANSITIONS
// Pan/zoom draws the view's picture, not the frames: a 3:2 photo one and a half times as wide
// as the frame (what a camera picture decoded for the screen is like), with the
// camera move a show makes (from the whole picture to its centred 80%).
void PreparePanZoom(TBenchFrames& f)
{
  TTransitionEffects& t = f.T;
  if (t.ViewImage)
    return;
  f.View.SetClientSize(t.FrameWidth, t.FrameHeight);
  TBitmap& picture = f.View.Picture().Bitmap();
  picture.SetSize(t.FrameWidth * 3 / 2, t.FrameWidth);
  std::mt19937 rng(2);
  for (size_t i = 0; i < picture.ByteSize(); ++i)
    picture.Bits()[i] = static_cast<uint8_t>(rng());
  t.ViewImage = &f.View.Picture();
  const TPanRects pan = ZoomInPanRects(f.View, 80);
  t.PanFromRect = pan.From;
  t.PanToRect = pan.To;
}
#endif

TBenchFrames& FramesFor(const TFrameSize& size)
{
  static std::map<int, std::unique_ptr<TBenchFrames>> frames;
  auto& f = frames[size.Width];
  if (!f)
    f = std::make_unique<TBenchFrames>(size);
  return *f;
}

// Two frame-sized buffers per size for the peer copy.
struct TCopyBuffers {
  std::vector<uint8_t> From, To;
};

TCopyBuffers& CopyBuffersFor(const TFrameSize& size)
{
  static std::map<int, TCopyBuffers> buffers;
  TCopyBuffers& b = buffers[size.Width];
  if (b.From.empty()) {
    const size_t bytes = static_cast<size_t>(TBitmap::RowBytesFor(size.Width)) * size.Height;
    b.From.assign(bytes, 1);
    b.To.assign(bytes, 2);
  }
  return b;
}

void BM_FrameCopy(benchmark::State& state, TFrameSize size)
{
  const size_t bytes = static_cast<size_t>(TBitmap::RowBytesFor(size.Width)) * size.Height;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Effect(benchmark::State& state, TFrameSize size, int effect, int percent)
{
  TBenchFrames& f = FramesFor(size);
  TTransitionEffects& t = f.T;
#ifdef HAVE_EXTRA_TRANSITIONS
  if (effect == iettPanZoom)
    PreparePanZoom(f);
#endif
  const int step = percent * 1024 / 100;
  // A tick at 60 frames a second of a one-second transition advances the step by about 17;
  // the random effects draw only what that advance adds, so each timed frame starts there.
  const int previous = std::max(0, step - 17);
  RandSeed = 1;
  t.PlacedCount = 0;
  t.DrawFrame(effect, previous);
  // Each iteration times one frame copy and one effect frame back to back, so both see the same
  // machine load; the ratio is of the two totals.
  TCopyBuffers& copy = CopyBuffersFor(size);
  double seconds = 0, copySeconds = 0;
  for (auto _ : state) {
    t.DrawFrame(effect, previous);  // cheap for all but 25, 26: sets their running total back
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.To.data(), copy.From.data(), copy.To.size());
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    t.DrawFrame(effect, step);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    copySeconds += std::chrono::duration<double>(t1 - t0).count();
    seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["x_memcpy"] = seconds / copySeconds;
  state.counters["frame_ms"] = seconds * 1000 / static_cast<double>(state.iterations());
}

int RegisterAll()
{
#ifdef HAVE_EXTRA_TRANSITIONS
  // The table-driven effects and the pan/zoom (188), when built, as "ExtraEffect<n>/..." (filter
  // them in or out with --benchmark_filter).
  InstallExtraTransitions();
  const int lastEffect = kTransitionTypeCount - 1;
#else
  const int lastEffect = kLastBuiltinEffect;
#endif
  for (const TFrameSize& size : kSizes) {
    const std::string tag = std::to_string(size.Width) + "x" + std::to_string(size.Height);
    benchmark::RegisterBenchmark(("FrameCopy/" + tag).c_str(), BM_FrameCopy, size)->Unit(benchmark::kMillisecond);
    for (int effect = 1; effect <= lastEffect; ++effect)
      for (int percent : kPercents)
        benchmark::RegisterBenchmark((std::string(effect <= kLastBuiltinEffect ? "Effect" : "ExtraEffect") +
                                      std::to_string(effect) + "/" + tag + "/" + std::to_string(percent) + "%")
                                         .c_str(),
                                     BM_Effect, size, effect, percent)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
  }
  return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
