// Several programs on one container file: readers beside one writer, a second writer refused (its
// store then reads), an exclusive open alone; and a reader that reads while the writer commits sees
// one whole commit every time. The other program is a child process that holds the file open.
#include "storage/container/SingleFileSystem.h"
#include "storage/container/WriteHook.h"

#include "TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>

namespace {
std::unique_ptr<TESingleFileSystem> Open(const std::string& path, uint16_t mode)
{
  return std::make_unique<TESingleFileSystem>(path, mode, false, "", "", "", 4096, 8, -1);
}

void MakeContainer(const std::string& path, const std::vector<uint8_t>& content)
{
  auto fs = Open(path, kModeCreate);
  const int h = fs->FileOpen("F.dat", kModeCreate);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs->FileWrite(h, content.data(), int(content.size())), int(content.size()));
  fs->FileClose(h);
  fs->Close();
}

// A child process that runs body. The body says when it is ready (SayReady on the fd it gets) and
// may wait (WaitGo) until the parent lets it go; the child ends when the body returns.
int gGoFd = -1;

void WaitGo()
{
  char c;
  (void)!::read(gGoFd, &c, 1);
}

class TChild {
public:
  explicit TChild(const std::function<void(int ready)>& body)
  {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe");
    FPid = ::fork();
    if (FPid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      gGoFd = go[0];
      try {
        body(ready[1]);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    FReady = ready[0];
    FGo = go[1];
  }
  // Waits for the child's word (false when it ended without one).
  bool WaitReady()
  {
    char c;
    return ::read(FReady, &c, 1) == 1;
  }
  // Lets the child go and returns its exit status.
  int Finish()
  {
    if (FGo >= 0) ::close(FGo);
    FGo = -1;
    int status = 0;
    ::waitpid(FPid, &status, 0);
    ::close(FReady);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  ~TChild()
  {
    if (FGo >= 0) Finish();
  }

private:
  pid_t FPid = -1;
  int FReady = -1, FGo = -1;
};

void SayReady(int fd)
{
  (void)!::write(fd, "r", 1);
}

enum class TOutcome { Opens, RefusedForWriting, Refused };

struct TShareCase {
  const char* Name;
  uint16_t HolderMode;
  uint16_t OpenerMode;
  TOutcome Expected;
};

constexpr uint16_t kExclusive = kModeReadWrite | 0x10;

const TShareCase kShareCases[] = {
  {"ReaderBesideWriter", kModeReadWrite, kModeReadOnly, TOutcome::Opens},
  {"WriterBesideReader", kModeReadOnly, kModeReadWrite, TOutcome::Opens},
  {"ReaderBesideReader", kModeReadOnly, kModeReadOnly, TOutcome::Opens},
  {"SecondWriter", kModeReadWrite, kModeReadWrite, TOutcome::RefusedForWriting},
  {"ExclusiveBesideReader", kModeReadOnly, kExclusive, TOutcome::Refused},
  {"ReaderBesideExclusive", kExclusive, kModeReadOnly, TOutcome::Refused},
  {"WriterBesideExclusive", kExclusive, kModeReadWrite, TOutcome::Refused},
};

class ContainerShare : public ::testing::TestWithParam<TShareCase> {};

TEST_P(ContainerShare, OpensAsTheOtherProgramAllows)
{
  TTempDir dir;
  const std::string path = dir / "shared.db";
  const std::vector<uint8_t> content = Pattern(10000, 7);
  MakeContainer(path, content);
  const TShareCase& c = GetParam();
  TChild holder([&](int ready) {
    auto fs = Open(path, c.HolderMode);
    SayReady(ready);
    WaitGo();
  });
  ASSERT_TRUE(holder.WaitReady());
  TOutcome outcome = TOutcome::Opens;
  std::string message;
  try {
    auto fs = Open(path, c.OpenerMode);
    const int h = fs->FileOpen("F.dat", kModeReadOnly);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> read(content.size());
    EXPECT_EQ(fs->FileRead(h, read.data(), int(read.size())), int(read.size()));
    EXPECT_EQ(read, content);
  } catch (const EFileInUse& e) {
    outcome = e.WriterOnly() ? TOutcome::RefusedForWriting : TOutcome::Refused;
    message = e.what();
  }
  EXPECT_EQ(int(outcome), int(c.Expected)) << message;
  if (c.Expected != TOutcome::Opens) {
    EXPECT_EQ(message, "File '" + path + "' is in use by another program");
  }
  EXPECT_EQ(holder.Finish(), 0);
  // Once the other program is gone, the file is anyone's again.
  EXPECT_NO_THROW(Open(path, kExclusive));
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerShare, ::testing::ValuesIn(kShareCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Every 4-byte word of F.dat holds the number of the commit that wrote it.
std::vector<uint8_t> Generation(uint32_t g, size_t size)
{
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i + 4 <= size; i += 4) std::memcpy(&bytes[i], &g, 4);
  return bytes;
}

uint32_t UniformGeneration(const std::vector<uint8_t>& bytes, bool& uniform)
{
  uint32_t first = 0;
  std::memcpy(&first, bytes.data(), 4);
  uniform = true;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) uniform = uniform && std::memcmp(&bytes[i], &first, 4) == 0;
  return first;
}

TEST(ContainerShare, AReaderSeesOneWholeCommitWhileTheWriterCommits)
{
  TTempDir dir;
  const std::string path = dir / "busy.db";
  // Many pages, so that a commit puts many in place one by one; the file grows now and then, so
  // that commits also take new pages.
  constexpr size_t kSize = 48 * 4096;
  constexpr uint32_t kCommits = 300;
  MakeContainer(path, Generation(0, kSize));
  TChild writer([&](int ready) {
    auto fs = Open(path, kModeReadWrite);
    SayReady(ready);
    const int h = fs->FileOpen("F.dat", kModeReadWrite);
    for (uint32_t g = 1; g <= kCommits; ++g) {
      const size_t size = kSize + (g % 7) * 4096;
      const std::vector<uint8_t> bytes = Generation(g, size);
      fs->FileSeek(h, 0, 0);
      if (fs->FileWrite(h, bytes.data(), int(bytes.size())) != int(bytes.size())) ::_exit(3);
      if (fs->FileSetSize(h, int64_t(size)) != int64_t(size)) ::_exit(4);
      fs->Flush();
    }
    fs->FileClose(h);
    fs->Close();
  });
  ASSERT_TRUE(writer.WaitReady());
  // Readers of two kinds: one that keeps its open and reads again, and fresh opens.
  auto kept = Open(path, kModeReadOnly);
  const int h = kept->FileOpen("F.dat", kModeReadOnly);
  ASSERT_GE(h, 0);
  uint32_t last = 0;
  int torn = 0, backwards = 0;
  for (int round = 0; round < 400 && last < kCommits; ++round) {
    std::vector<uint8_t> bytes(kSize + 8 * 4096);
    kept->FileSeek(h, 0, 0);
    const int got = kept->FileRead(h, bytes.data(), int(bytes.size()));
    ASSERT_GT(got, 0) << kept->LastError();
    bytes.resize(size_t(got));
    bool uniform = false;
    const uint32_t g = UniformGeneration(bytes, uniform);
    torn += !uniform;
    backwards += g < last;
    last = std::max(last, g);
    if (round % 8 == 0) {
      auto fresh = Open(path, kModeReadOnly);
      const int f = fresh->FileOpen("F.dat", kModeReadOnly);
      ASSERT_GE(f, 0);
      // Read at once, whatever size a commit since gave the file.
      std::vector<uint8_t> other(kSize + 8 * 4096);
      const int read = fresh->FileRead(f, other.data(), int(other.size()));
      ASSERT_GT(read, 0) << fresh->LastError();
      other.resize(size_t(read));
      UniformGeneration(other, uniform);
      torn += !uniform;
    }
  }
  EXPECT_EQ(torn, 0) << "reads that mixed two commits";
  EXPECT_EQ(backwards, 0) << "reads that went back to an older commit";
  EXPECT_EQ(writer.Finish(), 0);
  // After the writer's end the reader sees its last commit.
  kept->FileSeek(h, 0, 0);
  std::vector<uint8_t> bytes(size_t(kept->FileSize(h)));
  ASSERT_EQ(kept->FileRead(h, bytes.data(), int(bytes.size())), int(bytes.size()));
  bool uniform = false;
  EXPECT_EQ(UniformGeneration(bytes, uniform), kCommits);
  EXPECT_TRUE(uniform);
  EXPECT_EQ(bytes.size(), kSize + (kCommits % 7) * 4096);
}

// A commit that comes after a reader opened the host file and before it loaded its view: the open
// loads that commit, and reads it whole, also the pages by which it grew the file.
std::unique_ptr<TESingleFileSystem>* gCommitter = nullptr;

TEST(ContainerShare, AnOpenReadsTheCommitThatCameWhileItOpened)
{
  TTempDir dir;
  const std::string path = dir / "growing.db";
  constexpr size_t kSize = 16 * 4096, kGrown = kSize + 24 * 4096;
  MakeContainer(path, Generation(0, kSize));
  auto writer = Open(path, kModeReadWrite);
  gCommitter = &writer;
  SetFileReadHook([](const char*) {
    if (!gCommitter) return;
    TESingleFileSystem& fs = **gCommitter;
    gCommitter = nullptr;
    const int h = fs.FileOpen("F.dat", kModeReadWrite);
    const std::vector<uint8_t> bytes = Generation(1, kGrown);
    fs.FileWrite(h, bytes.data(), int(bytes.size()));
    fs.FileClose(h);
    fs.Flush();
  });
  auto reader = Open(path, kModeReadOnly);
  SetFileReadHook(nullptr);
  ASSERT_EQ(gCommitter, nullptr) << "the commit was not made during the open";
  const int h = reader->FileOpen("F.dat", kModeReadOnly);
  ASSERT_GE(h, 0);
  std::vector<uint8_t> bytes(kGrown + 4096);
  const int got = reader->FileRead(h, bytes.data(), int(bytes.size()));
  ASSERT_EQ(got, int(kGrown)) << reader->LastError();
  bytes.resize(size_t(got));
  bool uniform = false;
  EXPECT_EQ(UniformGeneration(bytes, uniform), 1u);
  EXPECT_TRUE(uniform);
}

// Ends the program with a failure when it is still alive after the time given (a wait that
// would never end), instead of letting it hang.
class TWatchdog {
public:
  TWatchdog(std::chrono::seconds limit, const char* what)
      : FThread([this, limit, what] {
          std::unique_lock<std::mutex> lock(FMutex);
          if (!FFinished.wait_for(lock, limit, [this] { return FDone; })) {
            std::fprintf(stderr, "%s\n", what);
            std::_Exit(1);
          }
        })
  {
  }
  ~TWatchdog()
  {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FDone = true;
    }
    FFinished.notify_one();
    FThread.join();
  }

private:
  std::mutex FMutex;
  std::condition_variable FFinished;
  bool FDone = false;
  std::thread FThread;
};

// A reader keeps the commit lock a little after its reads (a lease), yet a writer is never held
// off by one that stopped reading, even one of its own thread, which cannot give the lock back
// itself; and the reader's next read sees the commit. A wait that never ends ends the program
// with a failure instead of hanging it.
TEST(ContainerShare, AReaderThatStoppedReadingHoldsOffNoCommit)
{
  TTempDir dir;
  const std::string path = dir / "lease.db";
  constexpr size_t kSize = 8 * 4096;
  MakeContainer(path, Generation(0, kSize));
  TWatchdog watchdog(std::chrono::seconds(30), "a commit waited without end for a reader that stopped reading");
  auto reader = Open(path, kModeReadOnly);
  const int h = reader->FileOpen("F.dat", kModeReadOnly);
  std::vector<uint8_t> bytes(kSize);
  for (uint32_t g = 1; g <= 4; ++g) {
    reader->FileSeek(h, 0, 0);
    ASSERT_EQ(reader->FileRead(h, bytes.data(), int(kSize)), int(kSize));
    bool uniform = false;
    EXPECT_EQ(UniformGeneration(bytes, uniform), g - 1);
    EXPECT_TRUE(uniform);
    if (g == 4) break;
    // The writer's open and its commit each wait for the reader's lease to end.
    auto writer = Open(path, kModeReadWrite);
    const int w = writer->FileOpen("F.dat", kModeReadWrite);
    const std::vector<uint8_t> next = Generation(g, kSize);
    ASSERT_EQ(writer->FileWrite(w, next.data(), int(kSize)), int(kSize));
    writer->FileClose(w);
    writer->Close();
  }
}

// The look that a writable open first takes at the file (whether the password fits) holds nothing,
// so another program may put a new file at the name meanwhile and commit to it: the journal beside
// the name is then the new file's. The look goes on to the new file instead of refusing the
// journal as one that cannot be applied (and telling the user to move it away).
std::string gToReplace;
std::unique_ptr<TESingleFileSystem> gNewFileWriter;

TEST(ContainerShare, ALookAtAFileReplacedMeanwhileIsNotRefusedForTheNewFilesJournal)
{
  TTempDir dir;
  const std::string path = dir / "replaced.db";
  constexpr size_t kSize = 16 * 4096;
  MakeContainer(path, Generation(0, kSize));
  MakeContainer(path + ".new", Generation(1, kSize));
  gToReplace = path;
  SetFileReadHook([](const char*) {
    if (gToReplace.empty()) return;
    const std::string target = gToReplace;
    gToReplace.clear();
    if (::rename((target + ".new").c_str(), target.c_str()) != 0) return;
    gNewFileWriter = Open(target, kModeReadWrite);
    const int h = gNewFileWriter->FileOpen("F.dat", kModeReadWrite);
    const std::vector<uint8_t> bytes = Generation(2, 4096);
    gNewFileWriter->FileWrite(h, bytes.data(), int(bytes.size()));
    gNewFileWriter->FileClose(h);
    gNewFileWriter->Flush();
  });
  bool fits = false;
  EXPECT_NO_THROW(fits = IsESFSPasswordValid(path, ""));
  SetFileReadHook(nullptr);
  EXPECT_TRUE(fits);
  ASSERT_TRUE(gNewFileWriter) << "the file was not replaced during the look";
  EXPECT_TRUE(std::filesystem::exists(path + "-journal")) << "the new file's commit left no journal to meet";
  gNewFileWriter->Close();
  gNewFileWriter.reset();
  auto reader = Open(path, kModeReadOnly);
  const int h = reader->FileOpen("F.dat", kModeReadOnly);
  std::vector<uint8_t> first(4096);
  ASSERT_EQ(reader->FileRead(h, first.data(), int(first.size())), 4096);
  bool uniform = false;
  EXPECT_EQ(UniformGeneration(first, uniform), 2u);
}

// What the programs of the re-creation test share: counts, and a word to stop.
struct TRecreationBoard {
  std::atomic<int> Stop{0};
  std::atomic<int> Recreations{0};
  std::atomic<int> Writes{0};
  std::atomic<int> SecondWriters{0};  // a writer's file that let a second writer in
  std::atomic<int> Failures{0};       // an open or a write that failed otherwise
  std::atomic<int> GaveUp{0};         // an open that found the file replaced at every try
};

// Appends token to the inner file "log" in one writable open; false when the file was in use, or
// was replaced under every try of the open (a refusal, like "in use": nothing was written).
bool AppendToLog(const std::string& path, const std::string& token, TRecreationBoard& board)
{
  std::unique_ptr<TESingleFileSystem> fs;
  try {
    fs = Open(path, kModeReadWrite);
  } catch (const EFileInUse&) {
    return false;
  } catch (const EFileReplaced&) {
    ++board.GaveUp;
    return false;
  } catch (const EFOpenError& e) {
    // The locks' own open, replaced under every try.
    if (std::string(e.what()) != "Cannot open file '" + path + "'") throw;
    ++board.GaveUp;
    return false;
  }
  // Holding the writer's locks, the file at the name is the one written, and it refuses a
  // second writer.
  try {
    TContainerLocks second(path, TContainerAccess::Writer);
    ++board.SecondWriters;
  } catch (const EFileInUse&) {
  }
  const int h = fs->FileOpen("log", kModeReadWrite);
  if (h < 0) throw std::runtime_error("no log");
  fs->FileSeek(h, 2, 0);
  if (fs->FileWrite(h, token.data(), int(token.size())) != int(token.size())) throw std::runtime_error("write");
  fs->FileClose(h);
  fs->Close();
  return true;
}

// A file made anew by a rename over its name (as a creation over it does, here with the same
// content, copied while its locks are held) while other programs open it and write: every open
// locks the file it writes, so there is never a second writer, and no write a writer was told
// had been made is lost.
TEST(ContainerShare, AFileRecreatedByARenameNeverHasTwoWriters)
{
  TTempDir dir;
  const std::string path = dir / "recreated.db";
  {
    auto fs = Open(path, kModeCreate);
    fs->FileClose(fs->FileOpen("log", kModeCreate));
    fs->Close();
  }
  void* shared = ::mmap(nullptr, sizeof(TRecreationBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto& board = *new (shared) TRecreationBoard;
  constexpr int kWriters = 3;
  std::vector<std::unique_ptr<TChild>> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.push_back(std::make_unique<TChild>([&, w](int ready) {
      SayReady(ready);
      std::string acknowledged;
      for (int n = 0; !board.Stop; ++n) {
        const std::string token = "<" + std::to_string(w) + ":" + std::to_string(n) + ">";
        try {
          if (!AppendToLog(path, token, board)) continue;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "writer %d: %s\n", w, e.what());
          ++board.Failures;
          continue;
        }
        acknowledged += token;
        ++board.Writes;
      }
      WriteAll(dir / ("acknowledged-" + std::to_string(w)), std::vector<uint8_t>(acknowledged.begin(), acknowledged.end()));
    }));
  TChild recreator([&](int ready) {
    SayReady(ready);
    const std::string copy = dir / "recreated.db.copy";
    while (!board.Stop) {
      try {
        TContainerLocks held(path, TContainerAccess::Exclusive);
        WriteAll(copy, ReadAll(path));
        if (::rename(copy.c_str(), path.c_str()) != 0) throw std::runtime_error("rename");
      } catch (const EFileInUse&) {
        continue;
      }
      ++board.Recreations;
    }
  });
  for (auto& writer : writers) ASSERT_TRUE(writer->WaitReady());
  ASSERT_TRUE(recreator.WaitReady());
  // Enough of both to meet each other many times; the time only bounds a machine that crawls.
  const auto start = std::chrono::steady_clock::now();
  while ((board.Recreations < 1000 || board.Writes < 500) && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  board.Stop = 1;
  EXPECT_EQ(recreator.Finish(), 0);
  for (auto& writer : writers) EXPECT_EQ(writer->Finish(), 0);
  std::printf("%d re-creations, %d writes, %d opens that gave up\n", board.Recreations.load(), board.Writes.load(),
              board.GaveUp.load());
  EXPECT_GT(board.Recreations, 0);
  EXPECT_GT(board.Writes, 0);
  EXPECT_EQ(board.SecondWriters, 0);
  EXPECT_EQ(board.Failures, 0);
  auto fs = Open(path, kModeReadOnly);
  const int h = fs->FileOpen("log", kModeReadOnly);
  ASSERT_GE(h, 0);
  std::string log(size_t(fs->FileSize(h)), '\0');
  ASSERT_EQ(fs->FileRead(h, log.data(), int(log.size())), int(log.size()));
  int lost = 0;
  for (int w = 0; w < kWriters; ++w) {
    const std::vector<uint8_t> acknowledged = ReadAll(dir / ("acknowledged-" + std::to_string(w)));
    const std::string tokens(acknowledged.begin(), acknowledged.end());
    for (size_t at = 0; at < tokens.size();) {
      const size_t end = tokens.find('>', at) + 1;
      lost += log.find(tokens.substr(at, end - at)) == std::string::npos;
      at = end;
    }
  }
  EXPECT_EQ(lost, 0) << "acknowledged writes lost";
  ::munmap(shared, sizeof(TRecreationBoard));
}

}  // namespace
