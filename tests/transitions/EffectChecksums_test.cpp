// Golden checksums: each built-in effect rendered on fixed small frames along a fixed run of
// steps, the CRC-32 of every frame folded into one value per effect and compared with the value
// recorded when the effect was checked by eye (with transition-sheet). All arithmetic is integer,
// so the sums are the same on every compiler. A mismatch writes the frames of that effect as
// PPM files next to the test binary, for a look.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/runtime/Random.h"
#include "transitions/TransitionEffects.h"

namespace {

void SavePpm(const TBitmap& b, const std::string& path)
{
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = b.ScanLine(y) + x * 3;
      out.put(static_cast<char>(p[2])).put(static_cast<char>(p[1])).put(static_cast<char>(p[0]));
    }
}

// Renders one effect along the run and returns the folded checksum; saves frames when asked.
uint32_t RunChecksum(int effect, bool save)
{
  TImageView view;
  view.SetBackground(0x00205080);
  TTransitionEffects t(view);
  t.SetFrameSize(23, 13);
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
      SavePpm(t.WorkFrame, std::string(TEST_BINARY_DIR) + "/effect" + std::to_string(effect) + "_" +
                               std::to_string(frame) + "_step" + std::to_string(step) + ".ppm");
    ++frame;
  }
  return crc;
}

const uint32_t kRecorded[31] = {
    0,
    0x5dd631ed, 0x0409ddfd, 0x67f78398, 0xc6757068, 0xdf607238,
    0x6df1e325, 0xfeeff10f, 0x7433ba17, 0xefaf39d3, 0xa559862a,
    0xdfa6c3d4, 0x4b3409b3, 0xc101a4b7, 0xc8019c24, 0xa213091a,
    0xd1c820a0, 0xba031b55, 0x30ee8e6c, 0x6cf04092, 0xd15ec163,
    0xd105569c, 0xdf54402c, 0xbedfeec7, 0xebc6b268, 0x61f35c84,
    0x1e2bc681, 0xee4474cd, 0x1add478f, 0xd619cb52, 0x498042fe,
};

}  // namespace

TEST(EffectChecksums, EveryEffectDrawsAsRecorded)
{
  for (int effect = 1; effect <= 30; ++effect) {
    const uint32_t crc = RunChecksum(effect, false);
    if (crc != kRecorded[effect]) {
      RunChecksum(effect, true);
      ADD_FAILURE() << "effect " << effect << ": checksum 0x" << std::hex << crc << ", recorded 0x"
                    << kRecorded[effect] << std::dec << "; frames saved in " << TEST_BINARY_DIR;
    }
  }
}
