// blobcodec: compresses or expands a BLOB value as the table engine stores it.
//   blobcodec compress|decompress LEVEL [--size N] < in > out
// LEVEL is none, fastest, default or max; N is the expected size for decompress (default:
// the largest value the engine keeps, 2^31 - 1 bytes). Exit 1 with one line on failure, 2 for a
// command line it cannot take.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/runtime/CommandLine.h"
#include "storage/base/FileError.h"
#include "storage/compression/Compression.h"

namespace {

const char* const Usage =
    "usage: blobcodec compress|decompress LEVEL [--size N] < IN > OUT\n"
    "Compresses or expands a BLOB value as the table engine stores it.\n"
    "  LEVEL       none, fastest (zlib level 1), default (PPMd, order 5) or max (PPMd, order 16)\n"
    "  --size N    decompress: the expected size in bytes (default: 2^31 - 1, the largest value)\n"
    "  -h, --help  this text\n"
    "Exit status: 0 done, 1 failed (one line on stderr), 2 a command line blobcodec cannot take.\n";

// Expected defaults to 0x7FFFFFFF (2147483647), the largest value the engine keeps, and is used
// when no --size is given.
struct TArgs {
  std::string Mode;
  TCompressionLevel Level = clNone;
  long long Expected = 0x7FFFFFFF;
  bool Help = false;
};

// Writes one line prefixed with the tool's name and returns 1, so a caller can return the result
// directly as the exit status.
int Fail(const std::string& message) {
  std::cerr << "blobcodec: " << message << "\n";
  return 1;
}

// Names must match exactly, so "Max" is refused; level is left unchanged when the function returns
// false.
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

// A help argument anywhere stops parsing at once, even if unknown options follow it. Options may
// stand between the positional arguments, and a lone "-" is taken as a plain argument.
TArgs Parse(const std::vector<std::string>& args) {
  TArgs a;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelpArgument(arg)) {
      a.Help = true;
      return a;
    }
    if (arg == "--size") {
      const std::string& text = OptionValue(args, i);
      char* end = nullptr;
      a.Expected = std::strtoll(text.c_str(), &end, 10);
      // Each test rejects a different input: "" (empty), "10k" (end stops at 'k'), "0" or "-5"
      // (not positive), and an overflow (strtoll returns LLONG_MAX, above the limit).
      if (text.empty() || *end != '\0' || a.Expected <= 0 || a.Expected > 0x7FFFFFFF)
        throw EUsageError("--size: '" + text + "' is not a size of 1..2147483647 bytes");
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw EUsageError("unknown option " + arg);
    } else {
      plain.push_back(arg);
    }
  }
  if (plain.empty()) throw EUsageError("no mode given: compress or decompress");
  a.Mode = plain[0];
  if (a.Mode != "compress" && a.Mode != "decompress")
    throw EUsageError("unknown mode '" + a.Mode + "': compress or decompress");
  if (plain.size() < 2) throw EUsageError("no LEVEL given: none, fastest, default or max");
  if (!ParseLevel(plain[1], a.Level))
    throw EUsageError("unknown level '" + plain[1] + "': none, fastest, default or max");
  if (plain.size() > 2) throw EUsageError("too many arguments: '" + plain[2] + "'");
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  int status = 0;
  // When this returns false (help shown or a bad command line), main exits with the status it set.
  if (!ReadCommandLine(argc, argv, "blobcodec", Usage, Parse, args, status)) return status;
  const std::string& mode = args.Mode;
  const TCompressionLevel level = args.Level;
  const long long expected = args.Expected;

  std::vector<char> input;
  char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, stdin)) > 0;) input.insert(input.end(), block, block + n);
  if (std::ferror(stdin)) return Fail("read failed");
  // Sizes go to the codec as int, so input longer than 2^31 - 1 bytes cannot be passed.
  if (input.size() > 0x7FFFFFFF) return Fail("input too large");
  // An empty vector may give a null data(); the dummy byte ensures the codec always gets a real
  // pointer with size 0.
  char dummy = 0;
  const void* in = input.empty() ? &dummy : input.data();
  void* out = nullptr;
  int outSize = 0;
  bool ok;
  if (mode == "compress") {
    ok = aaCompressBuffer(in, static_cast<int>(input.size()), out, level, outSize);
  } else {
    // Level none means the stored bytes are the value itself: they are copied to standard output
    // unchanged, without calling the codec or checking --size.
    if (level == clNone) {
      return std::fwrite(input.data(), 1, input.size(), stdout) == input.size() && std::fflush(stdout) == 0
                 ? 0
                 : Fail("cannot write standard output: " + SystemReason(errno));
    }
    // outSize carries the expected size into the call; the write below uses whatever value it
    // holds afterwards.
    outSize = static_cast<int>(expected);
    ok = aaDecompressBuffer(in, static_cast<int>(input.size()), out, level, outSize);
  }
  if (!ok) {
    // out started as null and is freed on failure too, in case the codec allocated before failing.
    aaFreeBuffer(out);
    return Fail(mode + " failed");
  }
  const bool written = std::fwrite(out, 1, static_cast<std::size_t>(outSize), stdout) == static_cast<std::size_t>(outSize) &&
                       std::fflush(stdout) == 0;
  // errno is saved before aaFreeBuffer can overwrite it, so the reported reason belongs to the
  // failed write.
  const int code = errno;
  aaFreeBuffer(out);
  return written ? 0 : Fail("cannot write standard output: " + SystemReason(code));
}
