// I/O failures inside the container: parts wrapped in a stream that fails its reads, or its growth
// (as a full disk does), after a set number of calls. Every failure must come back as the page code
// or a plain exception, what was written before must stay readable, and nothing may crash.
#include "platform/runtime/Exception.h"
#include "storage/base/FileError.h"
#include "storage/container/WriteHook.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/SingleFileSystem.h"
#include "TestSupport.h"

#include <cerrno>

namespace {
// Forwards to a disk file and fails reads or writes once the budget is spent (-1: never).
class TFailingFile : public TESFSDiskFile {
public:
  TFailingFile(const std::string& name, bool readOnly, bool exclusive) : TESFSDiskFile(name, readOnly, exclusive) {}
  int Read(void* buffer, int count) override
  {
    if (ReadBudget == 0) return -1;
    if (ReadBudget > 0) --ReadBudget;
    return TESFSDiskFile::Read(buffer, count);
  }
  // Growth (a larger size, or a write past the end) spends the budget; writes inside the file do not.
  int Write(const void* buffer, int count) override
  {
    int64_t pos = GetPosition(), size = GetSize();
    if (count > 0 && pos + count > size && !SpendGrowth())
      return pos < size ? TESFSDiskFile::Write(buffer, int(size - pos)) : -1;
    return TESFSDiskFile::Write(buffer, count);
  }
  void SetSize(int64_t newSize) override
  {
    if (newSize > GetSize() && !SpendGrowth()) throw Exception("No space left on device");
    TESFSDiskFile::SetSize(newSize);
  }
  static bool SpendGrowth()
  {
    if (WriteBudget == 0) return false;
    if (WriteBudget > 0) --WriteBudget;
    return true;
  }
  static inline int ReadBudget = -1;
  static inline int WriteBudget = -1;
};

class IoFailure : public ::testing::Test {
protected:
  void SetUp() override
  {
    TFailingFile::ReadBudget = TFailingFile::WriteBudget = -1;
    ESFSDiskFileFactory = [](const std::string& name, bool readOnly, bool exclusive) {
      return std::make_unique<TFailingFile>(name, readOnly, exclusive);
    };
  }
  void TearDown() override
  {
    ESFSDiskFileFactory = nullptr;
    TFailingFile::ReadBudget = TFailingFile::WriteBudget = -1;
  }
  TTempDir FDir;
};
}  // namespace

TEST_F(IoFailure, FailedReadsGiveTheirCodes)
{
  auto data = Pattern(40000, 1);
  {
    TESingleFileSystem fs(FDir / "db", kModeCreate, false, "", "", "", 4096, 8, -1);
    int h = fs.FileOpen("f", kModeCreate);
    ASSERT_EQ(fs.FileWrite(h, data.data(), int(data.size())), int(data.size()));
    fs.FileClose(h);
  }
  for (int budget = 0; budget < 12; ++budget) {
    try {
      TESingleFileSystem fs(FDir / "db", kModeReadOnly, false, "", "", "", 4096, 8, -1);
      TFailingFile::ReadBudget = budget;
      int h = fs.FileOpen("f", kModeReadOnly);
      std::vector<uint8_t> buf(data.size());
      int got = h >= 0 ? fs.FileRead(h, buf.data(), int(buf.size())) : 0;
      if (got < int(data.size()) && h >= 0) {
        EXPECT_LT(fs.LastError(), 0) << budget;
      }
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + std::max(got, 0), data.begin()));
    } catch (const std::exception&) {
      // a structure that could not be loaded: refused
    }
    TFailingFile::ReadBudget = -1;
  }
}

TEST_F(IoFailure, FailedWritesLeaveAContainerThatStillOpens)
{
  int failures = 0;
  for (int budget = 0; budget < 30; ++budget) {
    std::filesystem::remove(FDir / "db");
    {
      TESingleFileSystem fs(FDir / "db", kModeCreate, false, "", "", "", 544, 2, -1);
      int h = fs.FileOpen("keep", kModeCreate);
      auto keep = Pattern(3000, 2);
      ASSERT_EQ(fs.FileWrite(h, keep.data(), int(keep.size())), int(keep.size()));
      fs.FileClose(h);
      TFailingFile::WriteBudget = budget;
      try {
        int g = fs.FileOpen("more", kModeCreate);
        auto more = Pattern(1000, 3);
        // Many small appends: each may need the file to grow.
        for (int i = 0; g >= 0 && i < 40; ++i) {
          int put = fs.FileWrite(g, more.data(), int(more.size()));
          if (put < int(more.size())) {
            EXPECT_LT(fs.LastError(), 0) << budget;
            ++failures;
            break;
          }
        }
      } catch (const std::exception&) {
        // a bitmap or directory page that could not be saved raises its text
        ++failures;
      }
      TFailingFile::WriteBudget = -1;
    }
    // The file written before the failures is intact.
    try {
      TESingleFileSystem fs(FDir / "db", kModeReadOnly, false, "", "", "", 544, 2, -1);
      int h = fs.FileOpen("keep", kModeReadOnly);
      ASSERT_GE(h, 0) << budget;
      std::vector<uint8_t> buf(3000);
      EXPECT_EQ(fs.FileRead(h, buf.data(), 3000), 3000) << budget;
      EXPECT_EQ(buf, Pattern(3000, 2)) << budget;
      auto problems = CheckContainer(fs);
      EXPECT_TRUE(problems.empty()) << "budget " << budget << ": " << problems.front();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "budget " << budget << ": " << e.what();
    }
  }
  EXPECT_GT(failures, 10);
}

// Syncs that fail as a dying disk's do (EIO): the commit that needed them is raised with the
// reason and the file, and nothing is dropped quietly.
namespace {
int gSyncCalls = 0;
int FailingSync(int, bool)
{
  ++gSyncCalls;
  errno = EIO;
  return -1;
}

struct TSyncFailure {
  TSyncFailure() { SetFileSyncHook(FailingSync); }
  ~TSyncFailure() { SetFileSyncHook(nullptr); }
};

std::vector<uint8_t> ReadInner(TESingleFileSystem& fs, const std::string& name)
{
  int h = fs.FileOpen(name, kModeReadOnly);
  if (h < 0) return {};
  std::vector<uint8_t> bytes(size_t(fs.FileSize(h)));
  if (!bytes.empty()) fs.FileRead(h, bytes.data(), int(bytes.size()));
  fs.FileClose(h);
  return bytes;
}
}  // namespace

TEST_F(IoFailure, AFailedSyncIsRaisedWithItsReasonAndTheChangeIsKeptOrTheCloseSaysSo)
{
  const auto before = Pattern(6000, 4), after = Pattern(6000, 5);
  struct TCase {
    const char* Name;
    bool FlushFirst;  // a Flush fails, then succeeds once the disk is well again
  };
  for (const TCase& c : {TCase{"a commit", true}, TCase{"the close", false}}) {
    SCOPED_TRACE(c.Name);
    const std::string path = FDir / (std::string("db-") + (c.FlushFirst ? "flush" : "close"));
    {
      TESingleFileSystem fs(path, kModeCreate, false, "", "", "", 544, 2, -1);
      int h = fs.FileOpen("a", kModeCreate);
      ASSERT_EQ(fs.FileWrite(h, before.data(), int(before.size())), int(before.size()));
      fs.FileClose(h);
      fs.Close();
    }
    auto fs = std::make_unique<TESingleFileSystem>(path, kModeReadWrite, false, "", "", "", 544, 2, -1);
    int h = fs->FileOpen("a", kModeReadWrite);
    ASSERT_EQ(fs->FileWrite(h, after.data(), int(after.size())), int(after.size()));
    fs->FileClose(h);
    gSyncCalls = 0;
    try {
      TSyncFailure failing;
      if (c.FlushFirst) fs->Flush();
      else fs->Close();
      ADD_FAILURE() << "a commit whose syncs fail reported success";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.Code(), EIO);
      EXPECT_TRUE(e.Path() == path || e.Path() == path + "-journal") << e.Path();
      EXPECT_EQ(std::string(e.what()), "cannot write " + e.Path() + ": input/output error");
    }
    EXPECT_GT(gSyncCalls, 0);
    if (c.FlushFirst) {
      // Still held: the next commit on a healthy disk puts it there.
      EXPECT_EQ(ReadInner(*fs, "a"), after);
      fs->Flush();
      fs->Close();
    }
    fs.reset();
    TESingleFileSystem reopened(path, kModeReadOnly, false, "", "", "", 544, 2, -1);
    const auto seen = ReadInner(reopened, "a");
    if (c.FlushFirst) EXPECT_EQ(seen, after);
    else EXPECT_TRUE(seen == before || seen == after);
    EXPECT_EQ(CheckContainer(reopened), std::vector<std::string>());
  }
}
