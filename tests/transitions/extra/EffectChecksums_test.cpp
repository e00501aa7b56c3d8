// Golden checksums: each table-driven effect's folded checksum compared with the value recorded
// when the effects were checked by eye (with transition-sheet). A change in the
// drawing of any effect, or in the blits and regions beneath them, shows here. A mismatch writes
// that effect's frames as PPM files next to the test binary; with EFFECT_CHECKSUMS_PRINT set the
// test prints the whole table for re-recording.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "../EffectChecksum.h"
#include "transitions/extra/ExtraTransitions.h"

namespace {

const TChecksumRun kRun{29, 17, std::nullopt, "extra_effect"};

constexpr int kFirst = 31;
constexpr int kLast = 187;

const uint32_t kRecorded[kLast - kFirst + 1] = {
    0xcacc0e37, 0x6cb2672d, 0x39ea26c5, 0x8348708a, 0x8bf6b7df, 0x1a3c492c,
    0x25af3d3d, 0xeb722e8b, 0xfb419259, 0x0c20ce97, 0x86830e55, 0x5803614f,
    0xcffb28d5, 0x382d2690, 0x5e333ebc, 0x25269c75, 0xf551fcd7, 0x13416a93,
    0x95050cf1, 0x442592af, 0x24a7ce2a, 0x1744431c, 0x09355a33, 0x9ea4d819,
    0x1db791b9, 0x7b503a1f, 0x0835f481, 0xcacd1154, 0x967479df, 0x6120c773,
    0xa6e54ca7, 0x2a18d8e5, 0x0f207a60, 0x6ede4738, 0x5c573e24, 0x7042e939,
    0x9fb7fbd9, 0xa222e7da, 0xd0d33299, 0x2563f6f2, 0xc40b1d02, 0x0353a2a5,
    0x2e38b84e, 0xf8933d49, 0x478ae813, 0x82d481f5, 0xfc2c7cf1, 0xce5415a6,
    0xd4b41e31, 0xf004f534, 0x9db1b1f8, 0x94f3ba6b, 0x94fc7492, 0x98d45b9d,
    0x9c0b90d3, 0x993adde3, 0xbbe4917c, 0x1bbee2ad, 0x5093306f, 0x55a27d5f,
    0xc437fa01, 0x646d89d0, 0xed3654ea, 0x5409f62d, 0x57b4e152, 0xbf68fb53,
    0x33136a09, 0xa9c0b8ef, 0x3bd94a6b, 0x10086ebd, 0x36a97482, 0x40addeab,
    0xebf085df, 0xa613e4cb, 0xc495c7e2, 0xc864ed86, 0x1907a272, 0x803f14ff,
    0x4545819c, 0x6a2ef055, 0x52c2d9be, 0x3d53ac8d, 0x2abecfa5, 0x244fa67a,
    0xe3ab91c3, 0x72d493e3, 0x577d53f9, 0x4076ff3a, 0x2a53ac08, 0xc6c28446,
    0x172e0dab, 0xb30877e6, 0x845f9d49, 0xa0b7fbc2, 0x715b722f, 0x1d0446a7,
    0x0b875844, 0xb4559102, 0x4c309298, 0x23206a73, 0x5f1a906b, 0xeff48e77,
    0x34fd9803, 0x88587477, 0xed60c801, 0xfd1f91e9, 0x10e6c041, 0x81216903,
    0xb5250e8a, 0x55825b97, 0xd82f5687, 0xf0f324db, 0xba1ee6d7, 0x2bde193c,
    0x374fac5f, 0x6f11b415, 0x1e18e2a8, 0x26206430, 0xbd977317, 0x0bc99c94,
    0x9f58ba5a, 0x432cf8b7, 0xb1880a42, 0x9295a100, 0xf57c68ce, 0x05d1aca4,
    0xe59325ce, 0x5d95a814, 0x4309d96e, 0x4309d96e, 0xc10aa878, 0xb72d6498,
    0x31c851d4, 0x77b3b6a4, 0x89ce7a29, 0x89ce7a29, 0x0569497d, 0x84a6e4c7,
    0x1382f28f, 0x7f652961, 0xd51e8aa8, 0xb703b263, 0x5f618d1d, 0x14ea9e68,
    0xb9b1db8b, 0xf612b713, 0xeaf901fd, 0x0a7a3f09, 0xa18004d3, 0x3aca7550,
    0xd8872b33, 0xc20ee367, 0x81cec1e3, 0xafe81f13, 0x7f7c2a38, 0x2ad6bbaa,
    0xc660aeef,
};

}  // namespace

TEST(ExtraEffectChecksums, EveryEffectDrawsAsRecorded)
{
  InstallExtraTransitions();
  const bool print = std::getenv("EFFECT_CHECKSUMS_PRINT") != nullptr;
  for (int effect = kFirst; effect <= kLast; ++effect) {
    const uint32_t crc = EffectChecksum(effect, kRun, false);
    if (print)
      std::printf("0x%08x,%s", crc, (effect - kFirst) % 6 == 5 ? "\n" : " ");
    const uint32_t recorded = kRecorded[effect - kFirst];
    if (crc != recorded) {
      EffectChecksum(effect, kRun, true);
      ADD_FAILURE() << "effect " << effect << ": checksum 0x" << std::hex << crc << ", recorded 0x" << recorded
                    << std::dec << "; frames saved in " << TEST_BINARY_DIR;
    }
  }
  if (print)
    std::printf("\n");
}
