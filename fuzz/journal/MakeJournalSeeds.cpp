// Writes the seed corpus of tables_journal_fuzz: the journals of real flushes of the target's
// table (each change made on the table as built), as written and in the first layout (without
// the per-file part), and the mark of the table's creation.
//   fuzz_journal_seeds OUTPUT_FOLDER
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "storage/container/WriteHook.h"
#include "JournalTable.h"

namespace fs = std::filesystem;

namespace {

fs::path gWatched;
std::vector<uint8_t> gJournal;

void TakeJournal(const char* what)
{
  if (std::strcmp(what, "journal") == 0 && gJournal.empty())
    gJournal = JournalFuzz::TableFiles(gWatched)["T.jnl"];
}

void Save(const fs::path& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The same journal in the first layout: the per-file part dropped, the checksum made again.
std::vector<uint8_t> FirstLayout(const std::vector<uint8_t>& journal)
{
  std::vector<uint8_t> out(journal.begin(), journal.begin() + 9);
  out[7] = '1';
  size_t pos = 9;
  for (int k = 0; k < 4; ++k)
    if (journal[pos++] == 1)
      pos += 8 + 2 + GetLE<uint16_t>(journal.data() + pos + 8);
  out.insert(out.end(), journal.begin() + static_cast<ptrdiff_t>(pos), journal.end() - 12);
  const uint32_t crc = Crc32(out.data(), out.size());
  out.resize(out.size() + 4);
  PutLE<uint32_t>(out.data() + out.size() - 4, crc);
  out.insert(out.end(), journal.end() - 8, journal.end());
  return out;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_journal_seeds OUTPUT_FOLDER\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  const fs::path dir = fs::temp_directory_path() / ("journal_seeds_" + std::to_string(::getpid()));
  gWatched = dir;
  SetFileWriteHook(TakeJournal);
  {
    fs::create_directories(dir);
    TDbDatabaseManager manager(dir.string(), fsmDisk);
    JournalFuzz::BuildTable(manager);
    FreeAllDataManagers();
    Save(out / "creation-mark", gJournal);
  }
  const auto base = JournalFuzz::TableFiles(dir);
  for (const auto& [name, change] : JournalFuzz::SeedChanges()) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    JournalFuzz::WriteFiles(dir, base);
    gJournal.clear();
    TDbDatabaseManager manager(dir.string(), fsmDisk);
    TFuzzDataset dataset;
    TDbDataManager* engine = aaGetDataManager("T", &manager);
    if (engine->ConnectDataset(&dataset) != otOk) {
      std::fprintf(stderr, "the table did not open\n");
      return 1;
    }
    engine->SuspendAutoFlush();
    change(*engine);
    engine->FlushBuffers();
    engine->DisconnectDataset(&dataset);
    if (gJournal.empty()) {
      std::fprintf(stderr, "%s wrote no journal\n", name.c_str());
      return 1;
    }
    Save(out / name, gJournal);
    Save(out / (name + "-first-layout"), FirstLayout(gJournal));
  }
  SetFileWriteHook(nullptr);
  fs::remove_all(dir);
  return 0;
}
