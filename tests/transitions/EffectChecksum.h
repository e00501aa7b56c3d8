#pragma once
// The golden-checksum run shared by the effect tests: one effect rendered on small frames of
// seeded noise along a fixed run of steps, the CRC-32 of every work frame folded into one value.
// All arithmetic is integer, so the sums are the same on every compiler. On request the frames are
// written as PPM files next to the test binary, for a look.
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include <zlib.h>

#include "platform/runtime/Random.h"
#include "transitions/TransitionEffects.h"

struct TChecksumRun {
  int Width;
  int Height;
  std::optional<TColor> Background;  // the view's own default when empty
  std::string SavePrefix;            // file-name prefix of the saved frames
};

inline void SavePpm(const TBitmap& b, const std::string& path)
{
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = b.ScanLine(y) + x * 3;
      out.put(static_cast<char>(p[2])).put(static_cast<char>(p[1])).put(static_cast<char>(p[0]));
    }
}

// Renders one effect along the run and returns the folded checksum; saves its frames when asked.
inline uint32_t EffectChecksum(int effect, const TChecksumRun& run, bool save)
{
  TImageView view;
  if (run.Background)
    view.SetBackground(*run.Background);
  TTransitionEffects t(view);
  t.SetFrameSize(run.Width, run.Height);
  std::mt19937 rng(2024);
  for (TBitmap* b : {&t.SourceFrame, &t.TargetFrame})
    for (int y = 0; y < b->Height(); ++y)
      for (int x = 0; x < b->Width() * 3; ++x)
        b->ScanLine(y)[x] = static_cast<uint8_t>(rng());
  t.BuildRowTables();
  RandSeed = 7;
  uint32_t crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  int frame = 0;
  for (int step : {0, 3, 150, 333, 512, 600, 801, 1000, 1024}) {
    t.DrawFrame(effect, step);
    for (int y = 0; y < t.FrameHeight; ++y)
      crc = static_cast<uint32_t>(crc32(crc, t.WorkFrame.ScanLine(y), static_cast<uInt>(t.FrameWidth * 3)));
    if (save)
      SavePpm(t.WorkFrame, std::string(TEST_BINARY_DIR) + "/" + run.SavePrefix + std::to_string(effect) + "_" +
                               std::to_string(frame) + "_step" + std::to_string(step) + ".ppm");
    ++frame;
  }
  return crc;
}
