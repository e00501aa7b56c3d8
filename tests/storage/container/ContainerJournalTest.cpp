// The container's own lists (directory, page maps, free space) and the pages of its inner files
// change as one at each flush: whichever of the flush's writes a crash follows, the container
// opens, read-only or read-write, exactly as after the flush before or exactly as after this one.
// Each case stops the flush after every one of its writes, keeps a copy of the folder as it
// stands then (what a crash at that moment leaves) and opens every copy.
#include "storage/container/SingleFileSystem.h"

#include "platform/cipher/Cipher.h"
#include "platform/runtime/Exception.h"

#include "storage/base/FileError.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/WriteHook.h"
#include "CrashPoints.h"
#include "PowerLoss.h"
#include "TestSupport.h"

#include <functional>
#include <map>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using TModel = std::map<std::string, std::vector<uint8_t>>;

std::unique_ptr<TESingleFileSystem> Open(const std::string& path, uint16_t mode, const std::string& password = "")
{
  return std::make_unique<TESingleFileSystem>(path, mode, false, password, "", "", 544, 2, -1);
}

void Put(TESingleFileSystem& fs, TModel& model, const std::string& name, size_t at, const std::vector<uint8_t>& data)
{
  int h = fs.FileExists(name) ? fs.FileOpen(name, kModeReadWrite) : fs.FileOpen(name, kModeCreate);
  ASSERT_GE(h, 0) << name;
  fs.FileSeek(h, 0, int64_t(at));
  ASSERT_EQ(fs.FileWrite(h, data.data(), int(data.size())), int(data.size()));
  fs.FileClose(h);
  auto& bytes = model[name];
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), 0);
  std::copy(data.begin(), data.end(), bytes.begin() + long(at));
}

void Cut(TESingleFileSystem& fs, TModel& model, const std::string& name, size_t size)
{
  int h = fs.FileOpen(name, kModeReadWrite);
  ASSERT_GE(h, 0) << name;
  ASSERT_EQ(fs.FileSetSize(h, int64_t(size)), int64_t(size));
  fs.FileClose(h);
  model[name].resize(size, 0);
}

void Remove(TESingleFileSystem& fs, TModel& model, const std::string& name)
{
  ASSERT_TRUE(fs.FileDelete(name)) << name;
  model.erase(name);
}

// The inner files among `names`, with their bytes, as the container shows them.
TModel Contents(TESingleFileSystem& fs, const std::set<std::string>& names)
{
  TModel seen;
  for (const auto& name : names) {
    if (!fs.FileExists(name)) continue;
    int h = fs.FileOpen(name, kModeReadOnly);
    EXPECT_GE(h, 0) << name;
    if (h < 0) continue;
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(fs.FileSize(h), 0)));
    if (!bytes.empty()) {
      EXPECT_EQ(fs.FileRead(h, bytes.data(), int(bytes.size())), int(bytes.size()));
    }
    fs.FileClose(h);
    seen[name] = std::move(bytes);
  }
  return seen;
}

std::map<std::string, std::vector<uint8_t>> FolderFiles(const fs::path& dir)
{
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = ReadAll(entry.path().string());
  return files;
}

bool HasJournal(const fs::path& dir)
{
  for (const auto& [name, bytes] : FolderFiles(dir))
    if (name.find("-journal") != std::string::npos) return true;
  return false;
}


struct TCase {
  const char* Name;
  std::function<void(TESingleFileSystem&, TModel&)> Change;
};

// Inner files "a" to "e" of a few pages each, the last one largest (at the container's end).
void Fill(TESingleFileSystem& fs, TModel& model)
{
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) Put(fs, model, names[i], 0, Pattern(700 + 900 * size_t(i), uint32_t(i + 1)));
}
}  // namespace

TEST(ContainerJournal, AFlushInterruptedAfterAnyWriteLeavesTheContainerBeforeOrAfterIt)
{
  const TCase cases[] = {
      {"overwrite in place", [](TESingleFileSystem& fs, TModel& m) { Put(fs, m, "b", 100, Pattern(1500, 9)); }},
      {"grow files and add one",
       [](TESingleFileSystem& fs, TModel& m) {
         Put(fs, m, "a", 600, Pattern(5000, 10));
         Put(fs, m, "f", 0, Pattern(9000, 11));
       }},
      {"delete the last file (the container shrinks)", [](TESingleFileSystem& fs, TModel& m) { Remove(fs, m, "e"); }},
      {"cut, delete, rename and refill",
       [](TESingleFileSystem& fs, TModel& m) {
         Cut(fs, m, "c", 10);
         Remove(fs, m, "d");
         ASSERT_TRUE(fs.FileRename("a", "z"));
         m["z"] = std::move(m["a"]);
         m.erase("a");
         Put(fs, m, "b", 3000, Pattern(2000, 12));
         Remove(fs, m, "e");
         Put(fs, m, "g", 0, Pattern(300, 13));
       }},
  };
  // Plain and enciphered, in one part and in parts of 5,000 bytes (the file's end moves across them).
  for (const auto& [password, partSize] : {std::pair<std::string, int64_t>{"", -1}, {"secret", -1}, {"", 5000}}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (password.empty() ? "" : ", enciphered") + (partSize > 0 ? ", in parts" : ""));
      TTempDir dir;
      fs::create_directories(dir.Path() / "db");
      const std::string path = (dir.Path() / "db" / "store").string();
      TModel before, after;
      auto container = std::make_unique<TESingleFileSystem>(path, kModeCreate, false, password, "", "", 544, 2, partSize);
      Fill(*container, before);
      container->Flush();
      after = before;
      c.Change(*container, after);
      std::set<std::string> names;
      for (const auto* model : {&before, &after})
        for (const auto& item : *model) names.insert(item.first);
      std::vector<std::pair<std::string, fs::path>> taken;
      {
        const fs::path from = dir.Path() / "db";
        TCrashPoints points(dir.Path() / "points", [from](const fs::path& into) {
          for (const auto& [name, bytes] : FolderFiles(from)) WriteAll((into / name).string(), bytes);
        });
        points.Take("before the flush");
        container->Flush();
        // The journal stays until the close has synced the container.
        EXPECT_TRUE(HasJournal(from));
        container.reset();
        taken = points.Points;
      }
      ASSERT_GE(taken.size(), 3u);
      {
        bool journal = false;
        for (const auto& [what, copy] : taken) {
          SCOPED_TRACE("after " + what + " (" + copy.filename().string() + ")");
          journal = journal || what == std::string("container journal");
          const TModel& expected = journal && what != std::string("before the flush") ? after : before;
          const std::string copyPath = (copy / "store").string();
          // Read-only: the state through the journal, and not one byte changed on disk.
          const auto files = FolderFiles(copy);
          {
            auto ro = Open(copyPath, kModeReadOnly, password);
            EXPECT_EQ(Contents(*ro, names), expected);
            EXPECT_EQ(CheckContainer(*ro), std::vector<std::string>());
          }
          EXPECT_EQ(FolderFiles(copy), files);
          // Read-write: the journal finished and removed, then the same state again.
          {
            auto rw = Open(copyPath, kModeReadWrite, password);
            EXPECT_EQ(Contents(*rw, names), expected);
            EXPECT_EQ(CheckContainer(*rw), std::vector<std::string>());
          }
          EXPECT_FALSE(HasJournal(copy));
          auto again = Open(copyPath, kModeReadOnly, password);
          EXPECT_EQ(Contents(*again, names), expected);
        }
        EXPECT_TRUE(journal);
      }
      // No journal is left beside a container after its close.
      EXPECT_FALSE(HasJournal(dir.Path() / "db"));
    }
  }
}

// A commit whose writes the disk refused half way leaves pages of it on disk, and its journal is
// the only whole copy of them: the next commit, refused while its journal is written (a full
// disk), must not have cut that journal short. What a crash then leaves opens as the refused
// commit made it.
TEST(ContainerJournal, AJournalStillNeededIsReplacedOnlyByAWholeOne)
{
  TTempDir dir;
  fs::create_directories(dir.Path() / "db");
  const fs::path folder = dir.Path() / "db";
  const std::string path = (folder / "store").string();
  TModel before, refused;
  {
    auto container = Open(path, kModeCreate);
    Put(*container, before, "a", 0, Pattern(6 * 512, 1));
    container->Flush();
    refused = before;
    Put(*container, refused, "a", 0, Pattern(2 * 512, 2));
    static int pages;
    pages = 0;
    SetFileWriteHook([](const char* what) {
      if (std::string(what) == "container page" && ++pages == 2) throw EFileError("(injected)", ENOSPC);
    });
    EXPECT_THROW(container->Flush(), EFileError);
    SetFileWriteHook(nullptr);
    TModel later = refused;
    Put(*container, later, "a", 0, Pattern(6 * 512, 3));
    {
      // The next journal is larger than the one beside the file, and cannot be written whole.
      TFileSizeLimit limit(static_cast<rlim_t>(fs::file_size(path + "-journal") + 600));
      EXPECT_THROW(container->Flush(), EFileError);
    }
    // What a crash now leaves.
    for (const auto& [name, bytes] : FolderFiles(folder)) WriteAll((dir.Path() / name).string(), bytes);
  }
  for (const uint16_t mode : {kModeReadOnly, kModeReadWrite}) {
    auto reopened = Open((dir.Path() / "store").string(), mode);
    EXPECT_EQ(Contents(*reopened, {"a"}), refused) << (mode == kModeReadOnly ? "read-only" : "read-write");
  }
}

TEST(ContainerJournal, ATornOrForeignJournalIsNeverApplied)
{
  TTempDir dir;
  const std::string path = dir / "store";
  TModel model;
  {
    auto container = Open(path, kModeCreate);
    Fill(*container, model);
  }
  const auto clean = ReadAll(path);
  // A journal that changes the header page: torn at every length, or with one byte flipped.
  std::vector<uint8_t> journal;
  {
    TModel changed = model;
    auto container = Open(path, kModeReadWrite);
    Put(*container, changed, "a", 0, Pattern(100, 42));
    static std::vector<uint8_t>* into = &journal;
    static std::string from = path + "-journal";
    SetFileWriteHook([](const char* what) {
      if (std::string(what) == "container journal" && into->empty()) *into = ReadAll(from);
    });
    container->Flush();
    SetFileWriteHook(nullptr);
  }
  ASSERT_GT(journal.size(), 36u);
  std::set<std::string> names;
  for (const auto& item : model) names.insert(item.first);
  std::vector<std::vector<uint8_t>> bad;
  for (size_t n : {size_t(0), size_t(8), size_t(23), journal.size() / 2, journal.size() - 1}) bad.emplace_back(journal.begin(), journal.begin() + long(n));
  for (size_t at : {size_t(9), size_t(30), journal.size() - 10, journal.size() - 1}) {
    bad.push_back(journal);
    bad.back()[at] ^= 0x40;
  }
  for (size_t k = 0; k < bad.size(); ++k) {
    SCOPED_TRACE("journal " + std::to_string(k));
    WriteAll(path, clean);
    WriteAll(path + "-journal", bad[k]);
    {
      auto ro = Open(path, kModeReadOnly);
      EXPECT_EQ(Contents(*ro, names), model);
    }
    EXPECT_TRUE(fs::exists(path + "-journal"));
    {
      auto rw = Open(path, kModeReadWrite);
      EXPECT_EQ(Contents(*rw, names), model);
    }
    EXPECT_FALSE(fs::exists(path + "-journal"));
    // Only the reads' last-access stamps may have changed (eight bytes an inner file and the
    // checksum of the page they are on, and only when the clock passed a two-second step since
    // the clean copy): nothing of the journal.
    const auto after = ReadAll(path);
    ASSERT_EQ(after.size(), clean.size());
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != clean[i];
    EXPECT_LE(changed, 8 * names.size() + 4);
  }
  // A whole journal left beside a container that is then created anew is not applied to it.
  WriteAll(path + "-journal", journal);
  {
    auto created = Open(path, kModeCreate);
  }
  EXPECT_FALSE(fs::exists(path + "-journal"));
  auto reopened = Open(path, kModeReadOnly);
  EXPECT_FALSE(reopened->FileExists("a"));
}

TEST(ContainerJournal, RewritingALargeFileHoldsBoundedMemory)
{
  TTempDir dir;
  const std::string path = dir / "store";
  auto container = std::make_unique<TESingleFileSystem>(path, kModeCreate, false, "", "", "", 4096, 8, -1);
  const auto first = Pattern(48 << 20, 1), second = Pattern(48 << 20, 2);
  TModel model;
  Put(*container, model, "big", 0, first);
  container->Flush();
  // Every page of the second write is one that existed at the flush, and so is held.
  int64_t most = 0;
  int h = container->FileOpen("big", kModeReadWrite);
  for (size_t at = 0; at < second.size(); at += 1 << 20) {
    ASSERT_EQ(container->FileWrite(h, second.data() + at, 1 << 20), 1 << 20);
    most = std::max(most, container->PageFile().HeldBytes());
  }
  container->FileClose(h);
  EXPECT_LE(most, kHeldLimit + (2 << 20));
  EXPECT_GT(most, 0);
  container.reset();
  auto reopened = Open(path, kModeReadOnly);
  EXPECT_EQ(Contents(*reopened, {"big"}), (TModel{{"big", second}}));
}

// A journal stays beside a container whose writer was killed after a commit. The container is
// then replaced: a new one of that name moved over it, or another one's bytes copied over it. The
// journal must never touch the newcomer: every open refuses with a message naming the journal and
// changes no file, until the journal is moved away. Beside its own file it is applied as always,
// and once a later commit point has put its commit on disk it is void.
namespace {
// Runs `work` on a read-write open of path in a child process that dies right after it, as a
// killed writer does: nothing is closed, the journal stays as the last commit left it.
void KilledWriter(const std::string& path, const std::function<void(TESingleFileSystem&)>& work)
{
  const pid_t child = ::fork();
  if (child == 0) {
    auto container = Open(path, kModeReadWrite);
    work(*container);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TModel Made(const std::string& path, uint32_t seed)
{
  TModel model;
  auto container = Open(path, kModeCreate);
  for (const char* name : {"a", "b", "c", "d"}) Put(*container, model, name, 0, Pattern(1500, seed++));
  container->Close();
  return model;
}
}  // namespace

TEST(ContainerJournal, AJournalTouchesOnlyTheContainerItWasWrittenFor)
{
  struct TCase {
    const char* Name;
    bool Replace;        // another container takes the file's place
    bool Copy;           // by copying its bytes over the file (else by a rename over it)
    bool LaterCommit;    // the writer reached a commit point after its last change
  };
  const TCase cases[] = {
    {"a new container moved over it", true, false, false},
    {"another container copied over it", true, true, false},
    {"moved over it after a later commit point", true, false, true},
    {"its own container", false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string path = dir / "show", other = dir / "other";
    TModel model = Made(path, 1);
    TModel otherModel = Made(other, 50);
    TModel changed;
    KilledWriter(path, [&](TESingleFileSystem& fs) {
      TModel ignored;
      Put(fs, ignored, "a", 0, Pattern(1500, 99));
      Put(fs, ignored, "b", 700, Pattern(3000, 98));
      fs.Flush();
      if (c.LaterCommit) fs.Flush();
    });
    changed = model;
    changed["a"] = Pattern(1500, 99);
    changed["b"].resize(3700);
    {
      auto b = Pattern(3000, 98);
      std::copy(b.begin(), b.end(), changed["b"].begin() + 700);
    }
    ASSERT_TRUE(fs::exists(path + "-journal"));
    std::set<std::string> names = {"a", "b", "c", "d"};
    if (!c.Replace) {
      EXPECT_EQ(Contents(*Open(path, kModeReadWrite), names), changed);
      EXPECT_FALSE(fs::exists(path + "-journal"));
      continue;
    }
    if (c.Copy) WriteAll(path, ReadAll(other));
    else fs::rename(other, path);
    const auto file = ReadAll(path), journal = ReadAll(path + "-journal");
    if (c.LaterCommit) {
      // The journal was emptied at the commit point: nothing to refuse, nothing applied.
      EXPECT_TRUE(journal.empty());
      EXPECT_EQ(Contents(*Open(path, kModeReadWrite), names), otherModel);
      continue;
    }
    for (uint16_t mode : {kModeReadOnly, kModeReadWrite}) {
      try {
        Open(path, mode);
        ADD_FAILURE() << "a journal of another container was taken up";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find(path + "-journal"), std::string::npos) << e.what();
      }
      EXPECT_EQ(ReadAll(path), file);
      EXPECT_EQ(ReadAll(path + "-journal"), journal);
    }
    fs::rename(path + "-journal", dir / "moved-away");
    EXPECT_EQ(Contents(*Open(path, kModeReadWrite), names), otherModel);
  }
}

// A journal made whole again after a change (its checksum recomputed), holding what no commit of
// its container can: every open refuses it with a message, quickly, and leaves both files as they
// are. The genuine journal it was made from applies.
namespace {
int32_t Int32At(const std::vector<uint8_t>& j, size_t at)
{
  return int32_t(uint32_t(j[at]) | uint32_t(j[at + 1]) << 8 | uint32_t(j[at + 2]) << 16 | uint32_t(j[at + 3]) << 24);
}

void PutInt(std::vector<uint8_t>& j, size_t at, int64_t value, int bytes)
{
  for (int k = 0; k < bytes; ++k) j[at + size_t(k)] = uint8_t(uint64_t(value) >> (8 * k));
}

// Recomputes the CRC-32 before the 12-byte tail, as a forger would.
void Seal(std::vector<uint8_t>& j)
{
  const size_t body = j.size() - 12;
  PutInt(j, body, Crc32(j.data(), body), 4);
}
}  // namespace

TEST(ContainerJournal, AForgedJournalIsRefusedAndChangesNothing)
{
  TTempDir dir;
  const std::string path = dir / "show";
  const TModel model = Made(path, 1);
  KilledWriter(path, [](TESingleFileSystem& fs) {
    TModel ignored;
    Put(fs, ignored, "a", 0, Pattern(1500, 99));
    Put(fs, ignored, "c", 100, Pattern(200, 97));
    fs.Flush();
  });
  const auto clean = ReadAll(path), journal = ReadAll(path + "-journal");
  ASSERT_GT(journal.size(), 100u);
  const int pageSize = Int32At(journal, 8), images = Int32At(journal, 12), identity = Int32At(journal, 24);
  ASSERT_GE(images, 2);
  const size_t firstImage = 28 + size_t(identity) * 8;
  const size_t secondImage = firstImage + 4 + size_t(pageSize);
  const int64_t fileSize = int64_t(clean.size()) - 280;
  struct TForgery {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Change;
  };
  const TForgery forgeries[] = {
    {"a page at the largest number", [&](auto& j) { PutInt(j, secondImage, INT32_MAX, 4); }},
    {"a page just past the file's end", [&](auto& j) { PutInt(j, secondImage, fileSize / pageSize, 4); }},
    {"a negative page", [&](auto& j) { PutInt(j, firstImage, -5, 4); }},
    {"the same page twice", [&](auto& j) { PutInt(j, secondImage, Int32At(j, firstImage), 4); }},
    {"a cut to the largest size", [&](auto& j) { PutInt(j, 16, INT64_MAX, 8); }},
    {"a cut past the file's end", [&](auto& j) { PutInt(j, 16, fileSize + pageSize, 8); }},
    {"a cut below its own pages", [&](auto& j) { PutInt(j, 16, pageSize, 8); }},
    {"another page size", [&](auto& j) { PutInt(j, 8, pageSize * 2, 4); }},
    {"a page image whose checksum fails", [&](auto& j) { j[secondImage + 4 + 100] ^= 1; }},
    {"a header image whose checksum fails", [&](auto& j) {
       for (size_t at = firstImage; at < journal.size() - 12; at += 4 + size_t(pageSize))
         if (Int32At(j, at) == 0) j[at + 4 + 60] ^= 1;
       if (Int32At(j, firstImage) != 0) j[secondImage + 4 + 100] ^= 1;  // no header image: a page instead
     }},
    {"an identity page that reads otherwise", [&](auto& j) { j[28 + 4] ^= 1; }},
    {"far more images than the container has pages", [&](auto& j) {
       const size_t tail = j.size() - 12;
       j.insert(j.begin() + long(tail), size_t(fileSize / pageSize + 1) * size_t(4 + pageSize), 0);
       PutInt(j, 12, Int32At(j, 12) + fileSize / pageSize + 1, 4);
     }},
    {"an identity page past the file's end", [&](auto& j) { PutInt(j, 28, INT32_MAX, 4); }},
  };
  std::set<std::string> names = {"a", "b", "c", "d"};
  for (const TForgery& f : forgeries) {
    SCOPED_TRACE(f.Name);
    std::vector<uint8_t> forged = journal;
    f.Change(forged);
    Seal(forged);
    WriteAll(path, clean);
    WriteAll(path + "-journal", forged);
    for (uint16_t mode : {kModeReadOnly, kModeReadWrite}) {
      try {
        Open(path, mode);
        ADD_FAILURE() << "a forged journal was taken up";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be applied"), std::string::npos) << e.what();
      }
      EXPECT_EQ(ReadAll(path), clean);
      EXPECT_EQ(ReadAll(path + "-journal"), forged);
    }
  }
  // The killed writer's file (its commit copied in, not yet synced) with that commit.
  TModel changed = model;
  changed["a"] = Pattern(1500, 99);
  auto c = Pattern(200, 97);
  std::copy(c.begin(), c.end(), changed["c"].begin() + 100);
  // A pipe planted where the journal goes is never waited on.
  fs::remove(path + "-journal");
  WriteAll(path, clean);
  ASSERT_EQ(::mkfifo((path + "-journal").c_str(), 0600), 0);
  EXPECT_EQ(Contents(*Open(path, kModeReadOnly), names), changed);
  EXPECT_EQ(ReadAll(path), clean);
  fs::remove(path + "-journal");
  // The genuine journal, for comparison, is applied.
  WriteAll(path, clean);
  WriteAll(path + "-journal", journal);
  EXPECT_EQ(Contents(*Open(path, kModeReadWrite), names), changed);
}

// A power loss during a commit and the close after it: whatever of the writes since the last sync
// is lost, the container opens as before the commit or as after it, and the journal it finds is
// its own.
TEST(ContainerJournal, APowerLossInACommitLeavesTheContainerBeforeOrAfterIt)
{
  TTempDir dir;
  const fs::path folder = dir.Path() / "db";
  fs::create_directories(folder);
  const std::string path = (folder / "store").string();
  TModel before = Made(path, 1), after;
  std::vector<fs::path> points;
  {
    auto container = Open(path, kModeReadWrite);
    after = before;
    Put(*container, after, "a", 0, Pattern(1500, 99));
    Put(*container, after, "b", 700, Pattern(3000, 98));
    Put(*container, after, "e", 0, Pattern(4000, 97));
    Remove(*container, after, "c");
    TPowerLoss loss(folder, dir.Path() / "points");
    container->Flush();
    container->Close();
    points = loss.Taken;
  }
  ASSERT_GE(points.size(), 4u);
  const std::set<std::string> names = {"a", "b", "c", "d", "e"};
  bool sawAfter = false;
  for (const fs::path& point : points) {
    SCOPED_TRACE("power lost at " + point.filename().string());
    const std::string copy = (point / "store").string();
    TModel seen;
    {
      auto ro = Open(copy, kModeReadOnly);
      seen = Contents(*ro, names);
      EXPECT_TRUE(seen == before || seen == after);
      EXPECT_EQ(CheckContainer(*ro), std::vector<std::string>());
    }
    auto rw = Open(copy, kModeReadWrite);
    EXPECT_EQ(Contents(*rw, names), seen);
    sawAfter = sawAfter || seen == after;
  }
  EXPECT_TRUE(sawAfter);
}
