// Start-up to the first frame and resident memory of the slideshow form at 1920x1080 over
// twenty 12-megapixel slides (4000x3000 JPEGs made here), on a private X server. The peer is
// libjpeg decoding the same picture at the scale the view asks for (1/2), alone.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "app/PreviewForm.h"
#include "platform/gui/Application.h"
#include "support/MemorySlideTable.h"
#include "support/XvfbDisplay.h"

namespace {

constexpr int PictureWidth = 4000, PictureHeight = 3000, SlideCount = 20;

std::string EncodePicture(int seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(PictureWidth) * 3);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = PictureWidth;
  c.image_height = PictureHeight;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      uint8_t* p = &rgb[static_cast<size_t>(x) * 3];
      p[0] = static_cast<uint8_t>(128 + 120 * std::sin((x + seed * 97) * 0.003));
      p[1] = static_cast<uint8_t>(128 + 120 * std::sin(y * 0.004 + seed));
      p[2] = static_cast<uint8_t>((x ^ y) + seed * 13);
    }
    JSAMPROW row = rgb.data();
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), size);
  free(out);
  return bytes;
}

const std::vector<std::string>& Pictures() {
  static const std::vector<std::string> pictures = [] {
    std::vector<std::string> p;
    // Four different pictures, each used five times: the decoder's work is the same per slide.
    for (int i = 0; i < 4; ++i) p.push_back(EncodePicture(i));
    return p;
  }();
  return pictures;
}

std::vector<TSlideRecord> Show() {
  std::vector<TSlideRecord> records;
  records.push_back({R"(<Options><TMainOptions TimerInterval="1" Duration="500" Transition="iettCrossDissolve"/></Options>)", "", ""});
  for (int i = 0; i < SlideCount; ++i)
    records.push_back({R"(<Options><TMainOptions TimerInterval="1"/></Options>)", Pictures()[i % 4], "Slide " + std::to_string(i + 1)});
  return records;
}

TXvfbDisplay& Display() {
  static TXvfbDisplay display("1920x1080x24");
  return display;
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_FirstFrame(benchmark::State& state) {
  if (!Display().Ok()) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  Display().Use();
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::vector<TSlideRecord> records = Show();
  for (auto _ : state) {
    TApplication app;
    app.Initialize();
    TMemorySlideTable table(records);
    auto start = std::chrono::steady_clock::now();
    TPreviewForm* form = StartShow(table, false, false);
    while (form->PresentCount() == 0) app.ProcessMessages();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The peer: the first slide's picture decoded at half scale, nothing else.
void BM_DecodeAlone(benchmark::State& state) {
  const std::string& jpeg = Pictures()[0];
  std::vector<uint8_t> row(static_cast<size_t>(PictureWidth) * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.scale_num = 1;
    d.scale_denom = 2;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = row.data();
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
}
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every slide once, each with its half-second transition; the peak resident size.
void BM_WholeShowMemory(benchmark::State& state) {
  if (!Display().Ok()) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  Display().Use();
  std::vector<TSlideRecord> records = Show();
  for (auto _ : state) {
    TApplication app;
    app.Initialize();
    TMemorySlideTable table(records);
    TPreviewForm* form = StartShow(table, false, false);
    (void)form;
    app.Run();  // one second per slide; ends by itself after the last one
  }
  state.counters["peak_rss_MB"] = static_cast<double>(PeakRssKb()) / 1024.0;
  state.counters["goal_MB"] = 250;
}
BENCHMARK(BM_WholeShowMemory)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
