// A crash while a container file is made, as a power loss leaves it (PowerLoss.h): under its own
// name there must then be no file, or a container that opens.
#include "storage/container/SingleFileSystem.h"

#include "platform/runtime/Exception.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/WriteHook.h"
#include "PowerLoss.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace fs = std::filesystem;

namespace {
// The folder made, and "db.sf" in it; with an earlier container holding the file "old" when
// replacing.
std::string NewFolderFor(const fs::path& folder, bool replacing)
{
  fs::create_directories(folder);
  const std::string path = (folder / "db.sf").string();
  if (replacing) {
    TESingleFileSystem earlier(path, kModeCreate, false, "", "", "", 544, 2, -1);
    int h = earlier.FileOpen("old", kModeCreate);
    auto bytes = Pattern(3000, 3);
    earlier.FileWrite(h, bytes.data(), int(bytes.size()));
    earlier.FileClose(h);
    earlier.Close();
  }
  return path;
}
}  // namespace

TEST(ContainerCreation, APowerLossWhileAContainerIsMadeLeavesNoneOrAWholeOne)
{
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an earlier container" : "a new name");
    TTempDir dir;
    const fs::path folder = dir.Path() / "db";
    const std::string path = NewFolderFor(folder, replacing);
    std::vector<fs::path> points;
    {
      TPowerLoss loss(folder, dir.Path() / "points");
      TESingleFileSystem made(path, kModeCreate, false, "", "", "", 544, 2, -1);
      made.Close();
      points = loss.Taken;
    }
    ASSERT_GE(points.size(), 1u);
    for (const fs::path& point : points) {
      SCOPED_TRACE("crash at " + point.filename().string());
      const std::string copy = (point / "db.sf").string();
      if (!fs::exists(copy)) continue;
      for (uint16_t mode : {kModeReadOnly, kModeReadWrite}) {
        try {
          TESingleFileSystem opened(copy, mode, false, "", "", "", 544, 2, -1);
          opened.Close();
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
      }
    }
    // The container made is whole, under its name, with nothing else beside it.
    TESingleFileSystem opened(path, kModeReadWrite, false, "", "", "", 544, 2, -1);
    EXPECT_FALSE(opened.FileExists("old"));
    opened.Close();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"db.sf"});
  }
}

// A creation that is not durable (a database whose writes are not synced) syncs nothing; a power
// loss after it leaves no file, a whole one, or the name without the bytes, which a writable open
// makes anew and a read-only one refuses with a message.
TEST(ContainerCreation, ACreationWithoutSyncsSyncsNothingAndWhatAPowerLossLeavesOpens)
{
  static int syncs = 0;
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an earlier container" : "a new name");
    TTempDir dir;
    const fs::path folder = dir.Path() / "db";
    const std::string path = NewFolderFor(folder, replacing);
    syncs = 0;
    SetFileSyncHook([](int fd, bool isFolder) {
      ++syncs;
      return isFolder ? ::fsync(fd) : ::fdatasync(fd);
    });
    {
      TESingleFileSystem made(path, kModeCreate, false, "", "", "", 544, 2, -1, false);
      made.Close();
    }
    SetFileSyncHook(nullptr);
    EXPECT_EQ(syncs, 0);
    std::vector<fs::path> points;
    {
      TPowerLoss loss(folder, dir.Path() / "points");
      fs::remove(path);
      TESingleFileSystem made(path, kModeCreate, false, "", "", "", 544, 2, -1, false);
      made.Close();
      // Nothing synced since: the name as the rename left it, its bytes not on disk.
      loss.Take();
      points = loss.Taken;
    }
    for (const fs::path& point : points) {
      SCOPED_TRACE("power lost at " + point.filename().string());
      const std::string copy = (point / "db.sf").string();
      if (!fs::exists(copy)) continue;
      const bool whole = fs::file_size(copy) > 0;
      try {
        TESingleFileSystem(copy, kModeReadOnly, false, "", "", "", 544, 2, -1).Close();
        EXPECT_TRUE(whole);
      } catch (const std::exception& e) {
        EXPECT_FALSE(whole) << e.what();
        EXPECT_NE(std::string(e.what()).find("never finished"), std::string::npos) << e.what();
      }
      TESingleFileSystem opened(copy, kModeReadWrite, false, "", "", "", 544, 2, -1);
      EXPECT_EQ(CheckContainer(opened), std::vector<std::string>());
      opened.Close();
    }
    TESingleFileSystem opened(path, kModeReadWrite, false, "", "", "", 544, 2, -1);
    EXPECT_EQ(CheckContainer(opened), std::vector<std::string>());
    opened.Close();
  }
}

// What a creation that died left beside the file (its private name and that one's journal) goes
// with the next creation of the name; a creation still running elsewhere keeps its own.
TEST(ContainerCreation, LeftoversOfADeadCreationAreRemovedByTheNext)
{
  TTempDir dir;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  auto named = [](std::string prefix, pid_t pid) { return prefix.append(std::to_string(pid)); };
  const std::string dead = named(".db.sf.new-", child), living = named(".db.sf.new-", ::getppid());
  const std::string other = named(".other.new-", child);
  for (const std::string& name : {dead, dead + "-journal", living, other}) WriteAll(dir / name, Pattern(100, 1));
  TESingleFileSystem made(dir / "db.sf", kModeCreate, false, "", "", "", 544, 2, -1);
  made.Close();
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_FALSE(fs::exists(dir / (dead + "-journal")));
  EXPECT_TRUE(fs::exists(dir / living));
  EXPECT_TRUE(fs::exists(dir / other));
}


namespace {
// An empty file that another program has open (a copy that made it first and fills it now, or
// `truncate` then `dd`) is not made anew under it: the writable open refuses it as a read-only
// one does, and what that program writes then stays under the name.
void ExpectLeftToTheProgramThatHasItOpen(const std::string& path, size_t size)
{
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const std::vector<uint8_t> copied = Pattern(9000, 4);
  const pid_t copier = ::fork();
  if (copier == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(go[0], &c, 1);
    const bool written = fd >= 0 && ::pwrite(fd, copied.data(), copied.size(), 0) == ssize_t(copied.size());
    ::_exit(written ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  try {
    TESingleFileSystem(path, kModeReadWrite, false, "", "", "", 4096, 8, -1);
    ADD_FAILURE() << "a writable open made anew a file that another program has open";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("is empty: it was never finished"), std::string::npos) << e.what();
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{fs::path(path).filename().string()});
  EXPECT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  EXPECT_EQ(::waitpid(copier, &status, 0), copier);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  std::vector<uint8_t> expected = copied;
  if (expected.size() < size) expected.resize(size, 0);
  EXPECT_EQ(ReadAll(path), expected) << "the copy was lost";
}
}  // namespace

// A file left by a creation that stopped before anything in it was committed (an earlier version,
// a copy cut short, blocks that never reached the disk): a writable open makes it anew, unless
// another program has it open; a read-only one says what it is and changes nothing.
TEST(ContainerCreation, AFileThatWasNeverMadeIsMadeByAWritableOpenUnlessAnotherProgramHasItOpen)
{
  const std::pair<const char*, size_t> files[] = {{"empty", 0}, {"zeros only", 70000}};
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    TTempDir dir;
    const std::string path = dir / "db.sf";
    WriteAll(path, std::vector<uint8_t>(size, 0));
    ExpectLeftToTheProgramThatHasItOpen(path, size);
    WriteAll(path, std::vector<uint8_t>(size, 0));
    try {
      TESingleFileSystem(path, kModeReadOnly, false, "", "", "", 4096, 8, -1);
      ADD_FAILURE() << "a read-only open took a file that holds nothing";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("never finished"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadAll(path).size(), size);
    {
      TESingleFileSystem made(path, kModeReadWrite, false, "", "", "", 4096, 8, -1);
      int h = made.FileOpen("kept", kModeCreate);
      ASSERT_GE(h, 0);
      auto bytes = Pattern(5000, 8);
      ASSERT_EQ(made.FileWrite(h, bytes.data(), int(bytes.size())), int(bytes.size()));
      made.FileClose(h);
      made.Close();
    }
    TESingleFileSystem reopened(path, kModeReadOnly, false, "", "", "", 4096, 8, -1);
    EXPECT_TRUE(reopened.FileExists("kept"));
  }
  // A file with any byte set is not taken for one never made.
  TTempDir dir;
  std::vector<uint8_t> almost(70000, 0);
  almost[69999] = 1;
  WriteAll(dir / "db.sf", almost);
  EXPECT_THROW(TESingleFileSystem(dir / "db.sf", kModeReadWrite, false, "", "", "", 4096, 8, -1), Exception);
  EXPECT_EQ(ReadAll(dir / "db.sf"), almost);
}
