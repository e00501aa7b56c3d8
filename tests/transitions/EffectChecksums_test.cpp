// Golden checksums: each built-in effect's folded checksum compared with the value recorded when
// the effect was checked by eye (with transition-sheet). A mismatch writes the frames of that
// effect as PPM files next to the test binary, for a look.
#include <gtest/gtest.h>

#include "EffectChecksum.h"

namespace {

const TChecksumRun kRun{23, 13, TColor{0x00205080}, "effect"};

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
    const uint32_t crc = EffectChecksum(effect, kRun, false);
    if (crc != kRecorded[effect]) {
      EffectChecksum(effect, kRun, true);
      ADD_FAILURE() << "effect " << effect << ": checksum 0x" << std::hex << crc << ", recorded 0x"
                    << kRecorded[effect] << std::dec << "; frames saved in " << TEST_BINARY_DIR;
    }
  }
}
