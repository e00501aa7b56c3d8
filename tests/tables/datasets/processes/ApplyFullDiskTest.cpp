// A folder table's commit that meets a full disk while readers in other programs keep the table
// open: the disk refuses the Nth write into T.dat, T.bif or T.bdf, the first half of that write landing
// and every later write into that file refused, as a disk that fills up does. Each reader's next
// scan shows one whole commit (every row's name and BLOB of one version), the one before or the
// refused one; once the writer commits again on a disk with room, the readers see that commit,
// and then the next; and readers that scan all the while read every row whole. Readers and
// writer are programs of their own, started by exec.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/db/Field.h"
#include "platform/runtime/Exception.h"
#include "storage/base/FileError.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "../DatasetFixture.h"
#include "ProcessChildren.h"
#include "ProcessRows.h"

namespace {

constexpr int kRows = 60;

// The disk as this program sees it: writes into the file whose name ends with Suffix are counted
// while Armed; the FailAt-th writes its first half only, and every later one is refused (ENOSPC).
struct TFullDisk {
  bool Armed = false;
  std::string Suffix;
  int FailAt = 0;
  int Count = 0;
};
TFullDisk gDisk;

// The end of the path of T's file of that extension.
std::string FileSuffix(const std::string& extension)
{
  std::string suffix = "/T";
  suffix += extension;
  return suffix;
}

bool WritesInto(int fd, const std::string& suffix)
{
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0)
    return false;
  const std::string name(path, static_cast<size_t>(n));
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
  if (gDisk.Armed && WritesInto(fd, gDisk.Suffix)) {
    ++gDisk.Count;
    if (gDisk.FailAt > 0 && gDisk.Count > gDisk.FailAt) {
      errno = ENOSPC;
      return -1;
    }
    if (gDisk.FailAt > 0 && gDisk.Count == gDisk.FailAt && count > 1)
      count /= 2;
  }
  return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buffer, count, offset));
}

namespace {

std::unique_ptr<TDbTable> OpenT(const fs::path& dir, bool readOnly, bool cache = true)
{
  auto t = std::make_unique<TDbTable>();
  t->SetDatabaseName(dir.string() + "/");
  t->SetTableName("T");
  t->SetIndexName("ixOrder");
  t->SetReadOnly(readOnly);
  t->SetCacheEnabled(cache);
  t->Open();
  return t;
}

// What the readers may see after each step of the writer: the refused commit (the one before it,
// or it whole), the same commit made again, the next commit.
const std::vector<std::vector<int>> kSteps = {{0, 1}, {1}, {2}};

// A reader: opens T read-only (scanning it first when the argument's first character is '1',
// else without a record cache), then scans it at each go of the test, until the file "stop" is
// there. The rest of the argument: the folder.
const TExecRoleRegistration gReader("full-disk reader", [](TChildren& test, const std::string& argument) {
  const fs::path dir = argument.substr(1);
  const bool scanFirst = argument[0] == '1';
  auto t = OpenT(dir, true, scanFirst);
  if (scanFirst && ScanVersion(*t, kRows) != 0)
    throw Exception("the reader does not read T as made");
  std::string wrong;
  for (size_t step = 0;; ++step) {
    test.ReadyAndWait();
    if (fs::exists(dir / "stop"))
      break;
    std::string seen;
    try {
      const int version = ScanVersion(*t, kRows);
      seen = Tagged("v", version);
      bool known = false;
      for (int v : kSteps.at(step))
        known = known || v == version;
      if (!known)
        wrong += Tagged("step ", static_cast<int>(step)) + " saw " + seen + "; ";
    } catch (const std::exception& e) {
      wrong += Tagged("step ", static_cast<int>(step)) + ": " + e.what() + "; ";
    }
  }
  t.reset();
  if (!wrong.empty())
    throw Exception((scanFirst ? "reader that scanned first: " : "reader without cache: ") + wrong);
});

// The writer: rewrites every row to version 1 and commits on a disk that fills up at write N into
// the file (the argument: N, a space, the file's extension, a space, the folder); then, with room
// again, commits once more, and then version 2. It waits for the test after each step. N = 0:
// no failure, and the count of writes into the file is written to the file "count".
const TExecRoleRegistration gWriter("full-disk writer", [](TChildren& test, const std::string& argument) {
  const size_t a = argument.find(' '), b = argument.find(' ', a + 1);
  const int failAt = std::atoi(argument.substr(0, a).c_str());
  const std::string extension = argument.substr(a + 1, b - a - 1);
  const fs::path dir = argument.substr(b + 1);
  auto t = OpenT(dir, false);
  if (t->ReadOnly())
    throw Exception("the writer was opened read-only");
  RewriteAll(*t, 1);
  gDisk = {true, FileSuffix(extension), failAt, 0};
  bool refused = false;
  try {
    t->DataManager()->FlushBuffers();
  } catch (const EFileError&) {
    refused = true;
  }
  gDisk.Armed = false;
  if (failAt == 0) {
    std::ofstream(dir / "count") << gDisk.Count;
  } else if (!refused && failAt <= gDisk.Count) {
    throw Exception("the commit was not refused");
  }
  test.ReadyAndWait();
  t->DataManager()->FlushBuffers();
  test.ReadyAndWait();
  RewriteAll(*t, 2);
  t->DataManager()->FlushBuffers();
  test.ReadyAndWait();
  t->Close();
});

class ApplyFullDiskTest : public testing::TestWithParam<const char*> {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "apply-full-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  // T at version 0, in the folder emptied first.
  void MakeT()
  {
    for (const auto& entry : fs::directory_iterator(Dir))
      fs::remove_all(entry.path());
    TChildren maker;
    maker.Start([&] {
      {
        TDbTable t;
        t.SetDatabaseName(Dir.string() + "/");
        t.SetTableName("T");
        BuildRowsTable(t);
      }
      auto t = OpenT(Dir, false);
      InsertRows(*t, kRows, 0);
      t->Close();
    });
    std::string reports;
    ASSERT_EQ(maker.Wait(reports), std::vector<int>{0}) << reports;
  }

  // One run: the readers open T, the writer commits on a disk full at write `failAt`, and the
  // readers scan after each of its steps. What failed, or "".
  std::string Run(int failAt)
  {
    MakeT();
    // A handshake each: a reader let go must not take the other's go.
    TChildren readers[2], writer;
    readers[0].StartExec("full-disk reader", ReaderArgument(true));
    readers[1].StartExec("full-disk reader", ReaderArgument(false));
    for (TChildren& reader : readers)
      reader.WaitReady(1);
    writer.StartExec("full-disk writer", WriterArgument(failAt));
    for (size_t step = 0; step < kSteps.size(); ++step) {
      writer.WaitReady(1);
      for (TChildren& reader : readers) {
        reader.LetGo(1);
        reader.WaitReady(1);
      }
      writer.LetGo(1);
    }
    std::ofstream(Dir / "stop") << "stop";
    // Every child let go before any is waited for: each holds the others' pipes open until it ends.
    for (TChildren& reader : readers)
      reader.LetGo(1);
    std::string reports;
    bool ended = writer.Wait(reports) == std::vector<int>{0};
    for (TChildren& reader : readers)
      ended = reader.Wait(reports) == std::vector<int>{0} && ended;
    return ended ? "" : reports;
  }

  // Two readers (one with a record cache, one without) scanning all along beside a writer, each a
  // program of its own, until the writer ends. What failed, or "".
  std::string RunBesideWriter(const char* readerRole, const char* writerRole, const std::string& writerArgument)
  {
    TChildren readers[2], writer;
    readers[0].StartExec(readerRole, ReaderArgument(true));
    readers[1].StartExec(readerRole, ReaderArgument(false));
    writer.StartExec(writerRole, writerArgument);
    for (TChildren& reader : readers)
      reader.WaitReady(1);
    writer.WaitReady(1);
    for (TChildren& reader : readers)
      reader.LetGo(1);
    writer.LetGo(1);
    // The readers hold the writer's pipes open until they end: its end is waited for by itself.
    bool ended = writer.WaitFor(0) == 0;
    std::ofstream(Dir / "stop") << "stop";
    std::string reports;
    for (TChildren& reader : readers)
      ended = reader.Wait(reports) == std::vector<int>{0} && ended;
    writer.Wait(reports);
    return ended ? "" : reports;
  }

  std::string ReaderArgument(bool scanFirst) const
  {
    std::string argument(1, scanFirst ? '1' : '0');
    argument += Dir.string();
    return argument;
  }
  std::string WriterArgument(int failAt) const
  {
    std::string argument = std::to_string(failAt);
    argument += ' ';
    argument += GetParam();
    argument += ' ';
    argument += Dir.string();
    return argument;
  }

  fs::path Dir;
};

TEST_P(ApplyFullDiskTest, ReadersKeepOneWholeCommitWhenTheDiskFillsAtAnyWriteOfTheFile)
{
  ASSERT_EQ(Run(0), "");
  std::ifstream in(Dir / "count");
  int writes = 0;
  in >> writes;
  ASSERT_GT(writes, 0);
  std::printf("%s: %d writes\n", GetParam(), writes);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(Tagged("disk full at write ", n) + Tagged(" of ", writes));
    const std::string failed = Run(n);
    EXPECT_EQ(failed, "");
    if (!failed.empty())
      return;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ApplyFullDiskTest, testing::Values(".dat", ".bif", ".bdf"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });

}  // namespace

namespace {

// Every row of T read whole, by calls that other programs' commits may come between: the fields
// first, then the BLOB, as a program shows a row; the BLOB is that of the commit the fields came
// from (or refused, when later commits wrote over it), and no row is lost or doubled.
void ScanRows(TDbTable& t)
{
  int rows = 0;
  for (t.First(); !t.Eof(); t.Next(), ++rows) {
    int key = -1;
    RowVersion(t, key);
    if (key != rows)
      throw Exception(Tagged("row ", rows) + Tagged(" reads key ", key));
  }
  if (rows != kRows)
    throw Exception(Tagged("a scan found ", rows) + " rows");
}

// A reader that scans T over and over while the writer works, until the file "stop" is there;
// every row must read whole. The argument as for the full-disk reader.
const TExecRoleRegistration gBusyReader("busy reader", [](TChildren& test, const std::string& argument) {
  const fs::path dir = argument.substr(1);
  auto t = OpenT(dir, true, argument[0] == '1');
  test.ReadyAndWait();
  std::string wrong;
  int scans = 0;
  while (!fs::exists(dir / "stop") && wrong.size() < 2000) {
    try {
      ScanRows(*t);
    } catch (const std::exception& e) {
      if (!ToldToReadAgain(e))
        wrong += Tagged("scan ", scans) + ": " + e.what() + "; ";
    }
    ++scans;
  }
  if (!wrong.empty())
    throw Exception(wrong);
});

// The writer: a commit refused at write N into the file (argument as for the full-disk writer),
// then, at once, that commit again and ten more.
const TExecRoleRegistration gBusyWriter("busy writer", [](TChildren& test, const std::string& argument) {
  const size_t a = argument.find(' '), b = argument.find(' ', a + 1);
  const int failAt = std::atoi(argument.substr(0, a).c_str());
  const std::string extension = argument.substr(a + 1, b - a - 1);
  const fs::path dir = argument.substr(b + 1);
  auto t = OpenT(dir, false);
  test.ReadyAndWait();
  RewriteAll(*t, 1);
  gDisk = {true, FileSuffix(extension), failAt, 0};
  try {
    t->DataManager()->FlushBuffers();
  } catch (const EFileError&) {
  }
  gDisk.Armed = false;
  for (int v = 1; v <= 11; ++v) {
    if (v > 1)
      RewriteAll(*t, v);
    t->DataManager()->FlushBuffers();
  }
  t->Close();
});

}  // namespace

TEST_P(ApplyFullDiskTest, BusyReadersKeepOneWholeCommitWhenTheDiskFillsAtAnyWriteOfTheFile)
{
  ASSERT_EQ(Run(0), "");
  std::ifstream in(Dir / "count");
  int writes = 0;
  in >> writes;
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(Tagged("disk full at write ", n) + Tagged(" of ", writes));
    MakeT();
    const std::string failed = RunBesideWriter("busy reader", "busy writer", WriterArgument(n));
    EXPECT_EQ(failed, "");
    if (!failed.empty())
      return;
  }
}

namespace {

// Every row read whole (fields, then the BLOB, each row's name and BLOB of one key and version);
// rows come in key order. A BLOB refused because later commits wrote over the value of the commit
// its row was read from is no fault: the reader is told to read the table again.
void ScanChangingRows(TDbTable& t)
{
  int lastKey = -1;
  for (t.First(); !t.Eof(); t.Next()) {
    int key = -1;
    try {
      RowVersion(t, key);
    } catch (const Exception& e) {
      if (ToldToReadAgain(e))
        continue;
      throw;
    }
    if (key <= lastKey)
      throw Exception(Tagged("after key ", lastKey) + Tagged(" a row reads key ", key));
    lastKey = key;
  }
}

// A reader that scans T over and over until the file "stop" is there (the argument as for the
// full-disk reader).
const TExecRoleRegistration gChangesReader("changes reader", [](TChildren& test, const std::string& argument) {
  const fs::path dir = argument.substr(1);
  auto t = OpenT(dir, true, argument[0] == '1');
  test.ReadyAndWait();
  std::string wrong;
  for (int scan = 0; !fs::exists(dir / "stop") && wrong.size() < 2000; ++scan) {
    try {
      ScanChangingRows(*t);
    } catch (const std::exception& e) {
      wrong += Tagged("scan ", scan) + ": " + e.what() + "; ";
    }
  }
  if (!wrong.empty())
    throw Exception(wrong);
});

// The writer: 120 groups of edits, deletes and inserts, every other one meeting a disk that fills at
// a write into the file (chosen by the seed); refused groups are not repeated, later ones carry
// their changes. The argument: the seed, a space, the file's extension, a space, the folder.
const TExecRoleRegistration gChangesWriter("changes writer", [](TChildren& test, const std::string& argument) {
  const size_t a = argument.find(' '), b = argument.find(' ', a + 1);
  std::mt19937 random(static_cast<unsigned>(std::atoi(argument.substr(0, a).c_str())));
  const std::string extension = argument.substr(a + 1, b - a - 1);
  const fs::path dir = argument.substr(b + 1);
  // A group writes T.bif whole, at once; the other files a write or more per row it changes.
  const unsigned writesPerGroup = extension == ".bif" ? 1 : 40;
  auto table = OpenT(dir, false);
  TDbTable& t = *table;
  test.ReadyAndWait();
  int nextKey = kRows, refused = 0;
  for (int v = 1; v <= 120; ++v) {
    std::vector<int> keys;
    for (t.First(); !t.Eof(); t.Next())
      keys.push_back(t.FieldByName("Order").AsInteger());
    for (int key : keys) {
      const unsigned roll = random() % 10;
      if (roll >= 5 || !t.Locate("Order", {TVariant(int32_t{key})}, {}))
        continue;
      if (roll == 4 && keys.size() > kRows / 2) {
        t.Delete();
        continue;
      }
      t.Edit();
      t.FieldByName("Name").SetAsString(NameOf(key, v));
      t.FieldByName("Pic").SetAsString(PicOf(key, v));
      t.Post();
    }
    for (unsigned n = random() % 4; n > 0; --n) {
      t.Insert();
      t.FieldByName("Order").SetAsInteger(nextKey);
      t.FieldByName("Name").SetAsString(NameOf(nextKey, v));
      t.FieldByName("Pic").SetAsString(PicOf(nextKey, v));
      t.Post();
      ++nextKey;
    }
    if (v % 2)
      gDisk = {true, FileSuffix(extension), static_cast<int>(1 + random() % writesPerGroup), 0};
    try {
      t.DataManager()->FlushBuffers();
    } catch (const EFileError&) {
      ++refused;
    }
    gDisk.Armed = false;
  }
  t.DataManager()->FlushBuffers();
  t.Close();
  if (refused == 0)
    throw Exception("the disk refused no group");
});

}  // namespace

// Readers in programs of their own scan all along while a writer's groups, every other one
// refused by a disk that fills at some write into the file, follow each other without a pause:
// every row a scan shows has its own BLOB of the commit its fields came from.
TEST_P(ApplyFullDiskTest, ReadersSeeEachRowWithItsBlobWhileGroupsAreRefusedAndCarriedOn)
{
  for (int seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(Tagged("seed ", seed));
    MakeT();
    const std::string failed = RunBesideWriter("changes reader", "changes writer",
                                               std::to_string(seed) + " " + GetParam() + " " + Dir.string());
    EXPECT_EQ(failed, "");
    if (!failed.empty())
      return;
  }
}
