// A table journal beside a table: the open (read-only, then for writing) checks it against the
// table's files before any of it is used, and the table is walked. A journal that does not fit
// is refused; one that fits must leave every file within a few MB of what it was.
// Input: the bytes of T.jnl. The table beside it is JournalFuzz::BuildTable's, in a folder.
//
// Under libFuzzer a custom mutator makes the journal's checksum (and end mark) good again after
// seven mutations in eight, so that the changes themselves are fuzzed; JOURNAL_FUZZ_CHECKSUMS=keep
// turns that off.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "../common/RepairingMutator.h"
#include "JournalTable.h"

namespace fs = std::filesystem;

namespace {

struct TBase {
  fs::path Dir;
  std::map<std::string, std::vector<uint8_t>> Files;
  uintmax_t Total = 0;
  TBase()
  {
    Dir = fs::temp_directory_path() / ("journal_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(Dir / "base");
    fs::create_directories(Dir / "work");
    {
      TDbDatabaseManager manager((Dir / "base").string(), fsmDisk);
      manager.SyncWrites = false;
      JournalFuzz::BuildTable(manager);
      FreeAllDataManagers();
    }
    Files = JournalFuzz::TableFiles(Dir / "base");
    for (const auto& [name, bytes] : Files)
      Total += bytes.size();
  }
  ~TBase()
  {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
};

void Walk(TDbDataManager& engine)
{
  const int blob = engine.InternalGetFieldNo("B", false);
  for (int32_t r = 0; r < engine.TableHeader().RecordCount && r < 64; ++r) {
    engine.GetRecordBuffer(r);
    if (blob >= 0) {
      TMemoryStream stream;
      engine.ReadBLOBValue(stream, blob, r);
    }
  }
}

}  // namespace

#ifdef FUZZING_ENGINE
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
  // The journal's CRC and end mark as a writer leaves them.
  return MutateAndRepair(data, size, maxSize, seed, "JOURNAL_FUZZ_CHECKSUMS", [](uint8_t* bytes, size_t length) {
    if (length < 8 + 12) return;
    const size_t body = length - 12;
    PutLE<uint32_t>(bytes + body, Crc32(bytes, body));
    std::memcpy(bytes + body + 4, "TBLJEND.", 8);
  });
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static TBase base;
  const fs::path work = base.Dir / "work";
  for (const auto& entry : fs::directory_iterator(work))
    fs::remove(entry.path());
  JournalFuzz::WriteFiles(work, base.Files);
  JournalFuzz::WriteFiles(work, {{"T.jnl", std::vector<uint8_t>(data, data + size)}});
  const bool verbose = std::getenv("JOURNAL_FUZZ_VERBOSE") != nullptr;
  {
    TDbDatabaseManager manager(work.string(), fsmDisk);
    manager.SyncWrites = false;
    for (bool readOnly : {true, false}) {
      TFuzzDataset dataset;
      dataset.ReadOnlyFlag = readOnly;
      TDbDataManager* engine = aaGetDataManager("T", &manager);
      try {
        const int code = engine->ConnectDataset(&dataset);
        if (verbose)
          std::fprintf(stderr, "read-only %d: open code %d\n", readOnly ? 1 : 0, code);
        if (code == otOk) {
          Walk(*engine);
          engine->DisconnectDataset(&dataset);
          continue;
        }
      } catch (const Exception& e) {
        if (verbose)
          std::fprintf(stderr, "raised: %s\n", e.what());
      }
      delete engine;
    }
  }
  // What a journal can do to the files is bounded by its own bytes.
  const uintmax_t limit = base.Total + size + (4u << 20);
  for (const auto& entry : fs::directory_iterator(work))
    if (entry.is_regular_file() && entry.file_size() > limit) {
      std::fprintf(stderr, "%s grew to %ju bytes\n", entry.path().filename().c_str(), entry.file_size());
      std::abort();
    }
  return 0;
}
