// Writes the seed journals of fuzz_container_journal: real journals of the fixed show, one per
// kind of commit (a page rewritten in place, a file grown, a file cut, a file removed), each as
// the writer leaves it just before it copies the images into the show.
//   fuzz_container_journal_seeds SHOW FOLDER
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/container/SingleFileSystem.h"
#include "storage/container/WriteHook.h"

namespace fs = std::filesystem;

namespace {
// Reads a whole file into memory; if the file cannot be opened, the stream yields nothing and the
// result is empty.
std::vector<uint8_t> ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The write hook is a lambda that captures nothing, so it reaches the journal's path and the bytes
// it takes through these two globals.
std::string gJournal;
std::vector<uint8_t> gTaken;
}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::cerr << "usage: fuzz_container_journal_seeds SHOW FOLDER\n";
    return 2;
  }
  fs::create_directories(argv[2]);
  const std::string work = (fs::path(argv[2]) / ".work-show").string();
  using TEdit = std::function<void(TESingleFileSystem&, const std::string& name)>;
  const std::pair<const char*, TEdit> edits[] = {
    {"rewrite-in-place", [](TESingleFileSystem& c, const std::string& name) {
       int h = c.FileOpen(name, kModeReadWrite);
       std::vector<uint8_t> bytes(300, 0x5A);
       c.FileWrite(h, bytes.data(), int(bytes.size()));
       c.FileClose(h);
     }},
    {"grow-a-file", [](TESingleFileSystem& c, const std::string& name) {
       int h = c.FileOpen(name, kModeReadWrite);
       std::vector<uint8_t> bytes(20000, 0x33);
       c.FileSeek(h, 2, 0);
       c.FileWrite(h, bytes.data(), int(bytes.size()));
       c.FileClose(h);
     }},
    {"cut-a-file", [](TESingleFileSystem& c, const std::string& name) {
       int h = c.FileOpen(name, kModeReadWrite);
       c.FileSetSize(h, 10);
       c.FileClose(h);
     }},
    {"remove-a-file", [](TESingleFileSystem& c, const std::string& name) { c.FileDelete(name); }},
  };
  for (const auto& [seed, edit] : edits) {
    // Every edit starts from a fresh copy of the show, so each seed journal describes one change
    // made to the same starting bytes.
    fs::copy_file(argv[1], work, fs::copy_options::overwrite_existing);
    gJournal = work + "-journal";
    gTaken.clear();
    {
      TESingleFileSystem c(work, kModeReadWrite, false, "", "", "", 4096, 8, -1);
      std::string largest;
      int64_t size = -1;
      TSearchRec rec;
      // Picks the largest non-directory entry. Because size starts at -1, even a file of size 0 is
      // chosen, and on a tie the first one found is kept.
      for (int rc = c.FindFirst("\\*", faAnyFile, rec); rc == 0; rc = c.FindNext(rec))
        if (!(rec.Attr & faDirectory) && rec.Size > size) largest = rec.Name, size = rec.Size;
      c.FindClose(rec);
      edit(c, largest);
      // The hook is set only around Flush, so only the commit's journal writes are seen. The
      // emptiness test keeps the journal as it stood at the first "container journal" notice.
      SetFileWriteHook([](const char* what) {
        if (std::string(what) == "container journal" && gTaken.empty()) gTaken = ReadAll(gJournal);
      });
      c.Flush();
      SetFileWriteHook(nullptr);
      c.Close();
    }
    // If no notice came, gTaken is still empty and the seed is written as an empty file.
    std::ofstream((fs::path(argv[2]) / seed).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(gTaken.data()), std::streamsize(gTaken.size()));
    std::cout << seed << ": " << gTaken.size() << " bytes\n";
  }
  fs::remove(work);
  return 0;
}
