// Several programs on one container file: readers beside one writer, a second writer refused (its
// store then reads), an exclusive open alone; and a reader that reads while the writer commits sees
// one whole commit every time. The other program is a child process that holds the file open.
#include "storage/container/SingleFileSystem.h"

#include "TestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
