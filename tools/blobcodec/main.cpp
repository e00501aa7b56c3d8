// blobcodec: compresses or expands a BLOB value as the table engine stores it.
//   blobcodec compress|decompress LEVEL [--size N] < in > out
// LEVEL is none, fastest, default or max; N is the expected size for decompress (default:
// the largest value the engine keeps, 2^31 - 1 bytes). Exit 1 with one line on failure.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "storage/base/FileError.h"
#include "storage/compression/Compression.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "blobcodec: " << message << "\n";
  return 1;
}

bool ParseLevel(const std::string& name, TCompressionLevel& level) {
  static const struct {
    const char* Name;
    TCompressionLevel Level;
  } kLevels[] = {{"none", clNone}, {"fastest", clFastest}, {"default", clDefault}, {"max", clMax}};
  for (const auto& entry : kLevels)
    if (name == entry.Name) {
      level = entry.Level;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: blobcodec compress|decompress none|fastest|default|max [--size N] < in > out";
  if (argc != 3 && argc != 5) return Fail(usage);
  const std::string mode = argv[1];
  TCompressionLevel level;
  if ((mode != "compress" && mode != "decompress") || !ParseLevel(argv[2], level)) return Fail(usage);
  long long expected = 0x7FFFFFFF;
  if (argc == 5) {
    if (std::string(argv[3]) != "--size") return Fail(usage);
    char* end = nullptr;
    expected = std::strtoll(argv[4], &end, 10);
    if (*end != '\0' || expected <= 0 || expected > 0x7FFFFFFF) return Fail("bad size: " + std::string(argv[4]));
  }

  std::vector<char> input;
  char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, stdin)) > 0;) input.insert(input.end(), block, block + n);
  if (std::ferror(stdin)) return Fail("read failed");
  if (input.size() > 0x7FFFFFFF) return Fail("input too large");
  char dummy = 0;
  const void* in = input.empty() ? &dummy : input.data();
  void* out = nullptr;
  int outSize = 0;
  bool ok;
  if (mode == "compress") {
    ok = aaCompressBuffer(in, static_cast<int>(input.size()), out, level, outSize);
  } else {
    if (level == clNone) {
      return std::fwrite(input.data(), 1, input.size(), stdout) == input.size() && std::fflush(stdout) == 0
                 ? 0
                 : Fail("cannot write standard output: " + SystemReason(errno));
    }
    outSize = static_cast<int>(expected);
    ok = aaDecompressBuffer(in, static_cast<int>(input.size()), out, level, outSize);
  }
  if (!ok) {
    aaFreeBuffer(out);
    return Fail(mode + " failed");
  }
  const bool written = std::fwrite(out, 1, static_cast<std::size_t>(outSize), stdout) == static_cast<std::size_t>(outSize) &&
                       std::fflush(stdout) == 0;
  const int code = errno;
  aaFreeBuffer(out);
  return written ? 0 : Fail("cannot write standard output: " + SystemReason(code));
}
