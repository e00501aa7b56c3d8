// ppmdfollow ORDER MB INPUT PACKED
//
// For work on the PPM model: decodes the first chunk of PACKED (a compressed value in the
// chunk format of the strong levels) with our model and reports the first input byte it
// gets wrong, i.e. how far our estimates follow the coder that wrote PACKED. A decoder
// that is fed another coder's stream reproduces the input exactly as long as both models
// agree, so the first wrong byte marks the first step where they part (give or take the
// few steps a wide interval can hide).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/PpmdModel.h"
#include "storage/PpmdRangeCoder.h"

namespace {

std::vector<std::uint8_t> ReadAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw Exception(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ppmdfollow ORDER MB INPUT PACKED\n");
    return 1;
  }
  try {
    const unsigned order = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned mb = static_cast<unsigned>(std::atoi(argv[2]));
    const std::vector<std::uint8_t> input = ReadAll(argv[3]);
    const std::vector<std::uint8_t> packed = ReadAll(argv[4]);
    if (packed.size() < 8) throw Exception("packed value too short");
    const std::uint32_t length = GetLE<std::uint32_t>(packed.data());
    if (length < 4 || length > packed.size() - 4) throw Exception("bad chunk length");
    TPpmdModel model;
    if (order < 2 || order > TPpmdModel::MAX_O || mb < 1 || mb > 256 || !model.Start(order, mb << 20))
      throw Exception("bad order or memory size");
    TPpmdRangeDecoder rc(packed.data() + 8, length - 4);
    std::size_t i = 0;
    for (; i < input.size(); i++) {
      const int symbol = model.DecodeSymbol(rc);
      if (symbol < 0) {
        std::printf("follows the whole first chunk: %zu input bytes\n", i);
        return 0;
      }
      if (symbol != input[i]) {
        std::printf("parts at input byte %zu (expected %02x, decoded %02x), %zu coded bytes read\n", i, input[i],
                    symbol, rc.Consumed());
        return 2;
      }
    }
    std::printf("follows all %zu input bytes\n", i);
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "ppmdfollow: %s\n", e.Message().c_str());
    return 1;
  }
}
