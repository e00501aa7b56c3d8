// Fuzz target for aaDecompressBuffer at every level.
// Input: byte 0 picks the level (value mod 4), bytes 1..3 the expected size (little-endian,
// at most 2^24 - 1), the rest is the compressed value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage/compression/Compression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto level = static_cast<TCompressionLevel>(data[0] % 4);
  int expected = data[1] | (data[2] << 8) | (data[3] << 16);
  void* out = nullptr;
  const bool ok = aaDecompressBuffer(data + 4, static_cast<int>(size - 4), out, level, expected);
  if (ok && (expected <= 0 || out == nullptr)) std::abort();
  if (ok) {
    // Touch every byte reported, so the sanitizers see any overrun.
    volatile std::uint8_t sink = 0;
    for (int i = 0; i < expected; i++) sink = sink ^ static_cast<std::uint8_t*>(out)[i];
  }
  aaFreeBuffer(out);
  return 0;
}
