// A container journal beside a show: the input is the whole "<show>-journal" file, put beside a
// copy of a fixed show (a makeshow show of one slide). The show is opened read-only (read through
// the journal, no file changed), then read-write (the journal applied or refused), and walked
// after each open. A journal is either refused with a message or leaves a container that opens;
// nothing may crash, hang or take memory far beyond a normal open.
//
// Journal, little-endian: "ESFSJNL2", page size (4), image count n (4), cut or -1 (8), identity
// count m (4), m times page (4) and CRC-32 (4), n times page (4) and image (page size bytes), then
// CRC-32 of all before (4) and "ESFSJEND". Under libFuzzer a mutator of its own makes the CRC and
// both signatures good again after seven mutations in eight (set JOURNAL_FUZZ_CHECKSUMS=keep to
// leave them), so that mutations reach the checks of what the journal holds.
// JOURNAL_FUZZ_VERBOSE=1 prints why a read-write open refused the journal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../common/RepairingMutator.h"
#include "FuzzWalk.h"
#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"

namespace {
const std::vector<uint8_t>& Show()
{
  static const std::vector<uint8_t> show = [] {
    std::ifstream in(JOURNAL_FUZZ_SHOW, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return show;
}

}  // namespace

#ifdef FUZZING_ENGINE
namespace {
constexpr size_t kTail = 12;

// The journal's CRC and its two signatures as a writer leaves them.
void SealJournal(uint8_t* data, size_t size)
{
  if (size < 28 + kTail) return;
  std::memcpy(data, "ESFSJNL2", 8);
  const size_t body = size - kTail;
  PutLE<uint32_t>(data + body, Crc32(data, body));
  std::memcpy(data + body + 4, "ESFSJEND", 8);
}
}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
  return MutateAndRepair(data, size, maxSize, seed, "JOURNAL_FUZZ_CHECKSUMS", SealJournal);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string path = FuzzInputFile("fuzz_journal_show", Show().data(), Show().size());
  {
    std::ofstream journal(path + "-journal", std::ios::binary | std::ios::trunc);
    journal.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  FuzzWalkContainer(path, "");
  try {
    TESingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4096, 8, -1);
    fs.Close();
  } catch (const std::exception& e) {
    // Refused: the files are left as they are.
    static const bool verbose = std::getenv("JOURNAL_FUZZ_VERBOSE") != nullptr;
    if (verbose) std::fprintf(stderr, "refused: %s\n", e.what());
  }
  FuzzWalkContainer(path, "");
  std::error_code ignored;
  std::filesystem::remove(path + "-journal", ignored);
  return 0;
}
