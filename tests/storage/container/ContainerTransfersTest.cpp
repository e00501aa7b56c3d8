// What the container asks of the disk: parts wrapped in a stream that counts its reads, writes and
// syncs. A use that changes nothing but access stamps syncs nothing, appended records reach the
// disk a page at a time, and a program reads a host's bytes once to find its container.
#include "storage/container/SingleFileSystem.h"
#include "storage/container/WriteHook.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {
class TCountingFile : public TESFSDiskFile {
public:
  TCountingFile(const std::string& name, bool readOnly, bool exclusive) : TESFSDiskFile(name, readOnly, exclusive) {}
  int Read(void* buffer, int count) override
  {
    const int got = TESFSDiskFile::Read(buffer, count);
    if (got > 0) BytesRead += got;
    return got;
  }
  int Write(const void* buffer, int count) override
  {
    ++Writes;
    return TESFSDiskFile::Write(buffer, count);
  }
  static void Reset() { BytesRead = Writes = Syncs = 0; }
  static inline int64_t BytesRead = 0;
  static inline int Writes = 0;
  static inline int Syncs = 0;
};

class ContainerTransfers : public ::testing::Test {
protected:
  void SetUp() override
  {
    ESFSDiskFileFactory = [](const std::string& name, bool readOnly, bool exclusive) {
      return std::make_unique<TCountingFile>(name, readOnly, exclusive);
    };
    // Every sync, of the container, its journal or their folder.
    SetFileSyncHook([](int fd, bool folder) {
      ++TCountingFile::Syncs;
      return folder ? ::fsync(fd) : ::fdatasync(fd);
    });
    TCountingFile::Reset();
  }
  void TearDown() override
  {
    ESFSDiskFileFactory = nullptr;
    SetFileSyncHook(nullptr);
  }
  std::unique_ptr<TESingleFileSystem> Open(const std::string& path, uint16_t mode)
  {
    return std::make_unique<TESingleFileSystem>(path, mode, false, "", "", "", 4096, 8, -1);
  }
  std::vector<uint8_t> Contents(const std::string& path, const std::string& name)
  {
    auto fs = Open(path, kModeReadOnly);
    const int h = fs->FileOpen(name, kModeReadOnly);
    EXPECT_GE(h, 0);
    std::vector<uint8_t> bytes(size_t(std::max<int64_t>(fs->FileSize(h), 0)));
    if (!bytes.empty()) {
      EXPECT_EQ(fs->FileRead(h, bytes.data(), int(bytes.size())), int(bytes.size()));
    }
    return bytes;
  }
  // Reads file f through a writable open of the container, and closes it.
  void ReadThrough(const std::string& path, const std::vector<uint8_t>& data)
  {
    auto fs = Open(path, kModeReadWrite);
    int h = fs->FileOpen("f", kModeReadWrite);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(fs->FileRead(h, back.data(), int(back.size())), int(back.size()));
    EXPECT_EQ(back, data);
    fs->FileClose(h);
    fs->Flush();
    fs->Close();
  }
  TTempDir FDir;
};

uint64_t AccessTime(TESingleFileSystem& fs, const std::string& name)
{
  return fs.Directory().Items().Item(fs.Directory().ResolvePath(name)).LastAccessTime;
}
}  // namespace

TEST_F(ContainerTransfers, AReadOnlyUseOfAWritableContainerSyncsNothingAndKeepsItsAccessStamp)
{
  const std::string path = FDir / "show";
  const auto data = Pattern(10000, 3);
  uint64_t written = 0;
  {
    auto fs = Open(path, kModeCreate);
    int h = fs->FileOpen("f", kModeCreate);
    ASSERT_EQ(fs->FileWrite(h, data.data(), int(data.size())), int(data.size()));
    fs->FileClose(h);
    fs->Close();
  }
  // A stamp of today, after the last write: reading the file writes nothing at all.
  ReadThrough(path, data);
  {
    auto fs = Open(path, kModeReadOnly);
    written = AccessTime(*fs, "f");
  }
  TCountingFile::Reset();
  const auto before = ReadAll(path);
  ReadThrough(path, data);
  EXPECT_EQ(TCountingFile::Syncs, 0);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  // A stamp a day old is renewed, and as durably as any change of the directory.
  {
    auto fs = Open(path, kModeReadWrite);
    TDirItem item = fs->Directory().Items().Item(fs->Directory().ResolvePath("f"));
    item.LastAccessTime = item.LastWriteTime = written - 24ULL * 3600 * 10000000;
    fs->Directory().WriteItem(fs->Directory().ResolvePath("f"), item);
    fs->Close();
  }
  TCountingFile::Reset();
  ReadThrough(path, data);
  EXPECT_GT(TCountingFile::Syncs, 0);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  auto fs = Open(path, kModeReadOnly);
  EXPECT_GE(AccessTime(*fs, "f"), written);
  fs.reset();
  EXPECT_EQ(Contents(path, "f"), data);
}

TEST_F(ContainerTransfers, ACommitSyncsOnlyWhatNeedsIt)
{
  const std::string path = FDir / "db";
  Open(path, kModeCreate)->Close();
  TCountingFile::Reset();
  const auto data = Pattern(30000, 5);
  {
    auto fs = Open(path, kModeReadWrite);
    int h = fs->FileOpen("f", kModeCreate);
    ASSERT_EQ(fs->FileWrite(h, data.data(), int(data.size())), int(data.size()));
    fs->FileClose(h);
    fs->Commit(false);
    fs->Close();
  }
  EXPECT_EQ(TCountingFile::Syncs, 0);
  EXPECT_EQ(Contents(path, "f"), data);
  // Asked for, a commit syncs.
  {
    auto fs = Open(path, kModeReadWrite);
    int h = fs->FileOpen("f", kModeReadWrite);
    ASSERT_EQ(fs->FileWrite(h, data.data(), 100), 100);
    fs->FileClose(h);
    fs->Flush();
    EXPECT_GT(TCountingFile::Syncs, 0);
    // Nothing new: the last commit's journal keeps it already.
    TCountingFile::Reset();
    fs->Commit(true);
    EXPECT_EQ(TCountingFile::Syncs, 0);
    fs->Close();
  }
}

TEST_F(ContainerTransfers, AppendedRecordsReachTheDiskAPageAtATime)
{
  const std::string path = FDir / "db";
  constexpr int kRecords = 600, kRecordSize = 70;
  std::vector<uint8_t> all;
  {
    auto fs = Open(path, kModeCreate);
    int h = fs->FileOpen("table", kModeCreate);
    TCountingFile::Reset();
    for (int i = 0; i < kRecords; ++i) {
      const auto record = Pattern(kRecordSize, uint32_t(i + 1));
      ASSERT_EQ(fs->FileWrite(h, record.data(), kRecordSize), kRecordSize);
      all.insert(all.end(), record.begin(), record.end());
    }
    fs->FileClose(h);
    fs->Close();
  }
  // 42,000 bytes are 11 pages of 4,064: a write per record would be 600.
  EXPECT_LT(TCountingFile::Writes, 60);
  EXPECT_EQ(Contents(path, "table"), all);
}

TEST_F(ContainerTransfers, AProgramReadsAHostOnceToFindItsContainer)
{
  const std::string made = FDir / "made", host = FDir / "host";
  const auto data = Pattern(5000, 9);
  {
    auto fs = Open(made, kModeCreate);
    int h = fs->FileOpen("f", kModeCreate);
    ASSERT_EQ(fs->FileWrite(h, data.data(), int(data.size())), int(data.size()));
    fs->FileClose(h);
    fs->Close();
  }
  // A host of 3 MB, with a stray part signature in it, then the container.
  std::vector<uint8_t> bytes = Pattern(3 << 20, 4);
  std::memcpy(bytes.data() + 100000, kPartSignature, 8);
  const auto container = ReadAll(made);
  const int64_t hostSize = int64_t(bytes.size());
  bytes.insert(bytes.end(), container.begin(), container.end());
  WriteAll(host, bytes);

  TCountingFile::Reset();
  EXPECT_EQ(Contents(host, "f"), data);
  EXPECT_GE(TCountingFile::BytesRead, hostSize);
  TCountingFile::Reset();
  EXPECT_TRUE(IsESFSContainerFile(host));
  EXPECT_EQ(Contents(host, "f"), data);
  EXPECT_LT(TCountingFile::BytesRead, hostSize / 4);

  // The file changed: scanned again, and found where it now is.
  bytes.erase(bytes.begin(), bytes.begin() + 4096);
  WriteAll(host, bytes);
  EXPECT_EQ(Contents(host, "f"), data);
}

// Records read one after another from one page are served from that page as it was read and
// checked: every change made since (a write held until the commit, the commit, a cut and a
// regrowth) reads back, and a page that fails its check fails each read, not only the first.
TEST_F(ContainerTransfers, RecordsReadFromOnePageSeeEveryChangeAndEveryDamage)
{
  const std::string path = FDir / "db";
  std::vector<uint8_t> model = Pattern(3 * 4064, 5);
  {
    auto fs = Open(path, kModeCreate);
    int h = fs->FileOpen("t", kModeCreate);
    ASSERT_EQ(fs->FileWrite(h, model.data(), int(model.size())), int(model.size()));
    fs->FileClose(h);
    fs->Close();
  }
  auto fs = Open(path, kModeReadWrite);
  int h = fs->FileOpen("t", kModeReadWrite);
  ASSERT_GE(h, 0);
  auto expectRecords = [&](int64_t from, int64_t to) {
    for (int64_t at = from; at + 70 <= to; at += 70) {
      std::vector<uint8_t> record(70);
      fs->FileSeek(h, 0, at);
      ASSERT_EQ(fs->FileRead(h, record.data(), 70), 70) << at;
      ASSERT_TRUE(std::equal(record.begin(), record.end(), model.begin() + at)) << "record at " << at;
    }
  };
  auto write = [&](int64_t at, const std::vector<uint8_t>& bytes) {
    fs->FileSeek(h, 0, at);
    ASSERT_EQ(fs->FileWrite(h, bytes.data(), int(bytes.size())), int(bytes.size()));
    if (model.size() < at + bytes.size()) model.resize(size_t(at) + bytes.size());
    std::copy(bytes.begin(), bytes.end(), model.begin() + at);
  };
  expectRecords(0, 4064);
  write(140, Pattern(70, 6));  // held until the commit
  expectRecords(0, 4064);
  fs->Commit(false);
  expectRecords(0, 4064);
  write(4064 + 210, Pattern(70, 7));
  fs->Flush();
  expectRecords(4064, 2 * 4064);
  ASSERT_EQ(fs->FileSetSize(h, 4064 + 100), 4064 + 100);
  model.resize(4064 + 100);
  model.resize(2 * 4064, 0);
  ASSERT_EQ(fs->FileSetSize(h, 2 * 4064), 2 * 4064);
  expectRecords(0, 2 * 4064);
  fs->FileClose(h);
  fs->Close();
  fs.reset();

  // A byte of the second page damaged on disk.
  std::vector<uint8_t> disk = ReadAll(path);
  const auto second = std::search(disk.begin(), disk.end(), model.begin() + 4064 + 10, model.begin() + 4064 + 50);
  ASSERT_NE(second, disk.end());
  *second ^= 0x55;
  WriteAll(path, disk);
  fs = Open(path, kModeReadWrite);
  h = fs->FileOpen("t", kModeReadWrite);
  for (int read = 0; read < 2; ++read) {
    std::vector<uint8_t> record(70);
    fs->FileSeek(h, 0, 4064 + 70);
    EXPECT_LT(fs->FileRead(h, record.data(), 70), 70) << "read " << read;
  }
  fs->FileClose(h);
}
