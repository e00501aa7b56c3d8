// Readers that keep a table open while its writer is stopped in the middle of a commit: killed at
// each of the commit's writes (the writer leaves at that write itself, so that every step is
// reached), or refused a write there as by a full disk and left running. The writer rewrites
// every row in each commit, so a whole commit shows one version in every row's name and BLOB;
// each scan of each reader must show one, before the stop, after it, and after the next writer.
// One reader has read every row before the stop (its cache holds the old commit), the other has
// only opened the table and keeps no records (it reads what the files hold now).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Field.h"
#include "platform/runtime/Exception.h"
#include "storage/base/FileError.h"
#include "storage/container/WriteHook.h"
#include "storage/stores/PFSManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"
#include "../DatasetFixture.h"
#include "ProcessRows.h"

namespace {

constexpr int kRows = 12;
constexpr const char* kDatabaseFile = "show.db";

bool gSingleFile = false;
std::unique_ptr<TDbDatabase> gDatabase;

std::unique_ptr<TDbTable> OpenT(const fs::path& dir, bool readOnly, bool cache = true, const char* table = "T")
{
  auto t = std::make_unique<TDbTable>();
  if (!gSingleFile) {
    t->SetDatabaseName(dir.string() + "/");
  } else {
    if (!gDatabase) {
      gDatabase = std::make_unique<TDbDatabase>();
      gDatabase->SetDatabaseName("Shared");
      gDatabase->SetDatabaseFileName((dir / kDatabaseFile).string());
      gDatabase->ReadOnly = readOnly;
      gDatabase->Open();
    }
    t->SetDatabaseName("Shared");
  }
  t->SetTableName(table);
  t->SetIndexName("ixOrder");
  t->SetReadOnly(readOnly);
  t->SetCacheEnabled(cache);
  t->Open();
  return t;
}

void CloseAll(std::unique_ptr<TDbTable>& t)
{
  t.reset();
  gDatabase.reset();
}

// A line through a pipe, with a generous limit (the machine may be loaded): empty when none came.
std::string ReadLine(int fd)
{
  std::string line;
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0)
      return line;
    if (read(fd, &c, 1) != 1 || c == '\n')
      return line;
    line += c;
  }
}

void WriteLine(int fd, const std::string& line)
{
  const std::string text = line.substr(0, 300) + "\n";
  if (write(fd, text.data(), text.size()) < 0)
    _exit(3);
}

// A child process with a pipe each way.
class TChild {
public:
  explicit TChild(const std::function<void(TChild&)>& work)
  {
    if (pipe(FDown) != 0 || pipe(FUp) != 0)
      throw Exception("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      close(FDown[1]);
      close(FUp[0]);
      int code = 0;
      try {
        work(*this);
      } catch (const std::exception& e) {
        Say(std::string("failed: ") + e.what());
        code = 1;
      }
      _exit(code);
    }
    close(FDown[0]);
    close(FUp[1]);
  }
  ~TChild()
  {
    // A child still waiting for a line hears the end of the pipe and leaves.
    close(FDown[1]);
    Wait();
    close(FUp[0]);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // In the child.
  void Say(const std::string& line) { WriteLine(FUp[1], line); }
  std::string Hear() { return ReadLine(FDown[0]); }
  // In the test.
  std::string Ask(const std::string& line)
  {
    WriteLine(FDown[1], line);
    return ReadLine(FUp[0]);
  }
  void Tell(const std::string& line) { WriteLine(FDown[1], line); }
  std::string Heard() { return ReadLine(FUp[0]); }
  int Wait()
  {
    if (FPid > 0) {
      int status = 0;
      waitpid(FPid, &status, 0);
      FCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      FPid = -1;
    }
    return FCode;
  }

private:
  int FDown[2] = {-1, -1}, FUp[2] = {-1, -1};
  pid_t FPid = -1;
  int FCode = -1;
};

// Builds table `table` (an ID, the key "Order" with its index "ixOrder", "Name" and, with `pic`,
// the BLOB "Pic") and fills it through `fill`, in a child of its own: nothing of the database
// stays in this process.
int MakeTable(const fs::path& dir, const char* table, bool pic, const std::function<void(TDbTable&)>& fill)
{
  TChild maker([&](TChild&) {
    {
      TDbTable t;
      if (gSingleFile)
        t.SetDatabaseFileName((dir / kDatabaseFile).string());
      else
        t.SetDatabaseName(dir.string() + "/");
      t.SetTableName(table);
      t.FieldDefs().Add("ID", ftAutoInc);
      t.FieldDefs().Add("Order", ftInteger);
      t.FieldDefs().Add("Name", ftString, 24);
      if (pic)
        t.FieldDefs().Add("Pic", ftBlob);
      t.IndexDefs().Add("ixOrder", "Order", TIndexOptions{ixUnique});
      t.BuildTable();
    }
    auto t = OpenT(dir, false, true, table);
    fill(*t);
    CloseAll(t);
  });
  return maker.Wait();
}

// A reader: opens the table read-only (scanning it once when `scanFirst`, else without a record
// cache, so that its rows come from the files as they stand), then scans it on each "scan",
// answering the version seen or what was wrong.
void Reader(TChild& self, const fs::path& dir, bool scanFirst)
{
  std::unique_ptr<TDbTable> t = OpenT(dir, true, scanFirst);
  if (scanFirst)
    ScanVersion(*t, kRows);
  self.Say("ready");
  for (std::string order; (order = self.Hear()) == "scan";) {
    try {
      self.Say(Tagged("v", ScanVersion(*t, kRows)));
    } catch (const std::exception& e) {
      self.Say(std::string("bad: ") + e.what());
    }
  }
  CloseAll(t);
}

// How the writer stops at the chosen write of its commit.
enum class TStop { Kill, Refuse };
int gStopAt = 0, gWrites = 0;
TStop gStop = TStop::Kill;
TChild* gWriterSelf = nullptr;

void StopHook(const char* what)
{
  ++gWrites;
  if (gStopAt == 0) {
    gWriterSelf->Say(std::string("write ") + what);
    return;
  }
  if (gWrites != gStopAt)
    return;
  if (gStop == TStop::Kill)
    _exit(0);
  throw EFileError("(injected)", ENOSPC);
}

// The writes of the apply, and its syncs, which a full disk may refuse.
bool IsApplyWrite(const std::string& what)
{
  return what == "apply" || what == "sync" || what == "container page" || what == "container size";
}

class ReaderCommitsTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override
  {
    gSingleFile = GetParam();
    std::string pattern = (fs::temp_directory_path() / "reader-commits-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override
  {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  // The table at version 0, in a folder emptied first.
  void MakeT()
  {
    for (const auto& entry : fs::directory_iterator(Dir))
      fs::remove_all(entry.path());
    ASSERT_EQ(MakeTable(Dir, "T", true, [](TDbTable& t) { InsertRows(t, kRows, 0); }), 0);
  }

  // A writer that rewrites every row to version 1 and commits, stopping at write `stopAt` of the
  // commit (0: it tells each write's name and commits whole). Refused, it says so and waits; on
  // "again" it closes the table, which commits once more.
  std::unique_ptr<TChild> StartWriter(int stopAt, TStop stop)
  {
    return std::make_unique<TChild>([this, stopAt, stop](TChild& self) {
      auto t = OpenT(Dir, false);
      if (t->ReadOnly())
        throw Exception("the writer was opened read-only");
      RewriteAll(*t, 1);
      gStopAt = stopAt;
      gStop = stop;
      gWriterSelf = &self;
      SetFileWriteHook(StopHook);
      try {
        t->DataManager()->FlushBuffers();
      } catch (const EFileError&) {
        SetFileWriteHook(nullptr);
        self.Say("refused");
        if (self.Hear() != "again")
          return;
        t->DataManager()->FlushBuffers();
        CloseAll(t);
        self.Say("committed");
        return;
      }
      SetFileWriteHook(nullptr);
      self.Say("committed");
      CloseAll(t);
    });
  }

  // The writes of the commit, by name.
  std::vector<std::string> CommitWrites()
  {
    MakeT();
    std::vector<std::string> writes;
    auto writer = StartWriter(0, TStop::Kill);
    for (std::string line; (line = writer->Heard()).rfind("write ", 0) == 0;)
      writes.push_back(line.substr(6));
    EXPECT_EQ(writer->Wait(), 0);
    return writes;
  }

  // Each reader's answer to a scan: the version all rows show, or what was wrong.
  std::string ScanAll(std::vector<std::unique_ptr<TChild>>& readers)
  {
    std::string answers;
    for (auto& reader : readers)
      answers += reader->Ask("scan") + " ";
    return answers;
  }

  fs::path Dir;
};

// Whether every reader answered one of the versions given ("v0 " ...).
bool AllWhole(const std::string& answers, const std::vector<std::string>& versions)
{
  size_t at = 0;
  for (size_t next; (next = answers.find(' ', at)) != std::string::npos; at = next + 1) {
    const std::string answer = answers.substr(at, next - at);
    bool known = false;
    for (const std::string& v : versions)
      known = known || answer == v;
    if (!known)
      return false;
  }
  return true;
}

TEST_P(ReaderCommitsTest, ReadersKeepOneWholeCommitWhenTheWriterStopsAtAnyWrite)
{
  const std::vector<std::string> writes = CommitWrites();
  ASSERT_GT(writes.size(), 3u);
  for (const TStop stop : {TStop::Kill, TStop::Refuse}) {
    for (size_t n = 1; n <= writes.size(); ++n) {
      if (stop == TStop::Refuse && !IsApplyWrite(writes[n - 1]))
        continue;
      const std::string step = std::string(stop == TStop::Kill ? "killed at " : "refused at ") +
                               std::to_string(n) + " (" + writes[n - 1] + ")";
      SCOPED_TRACE(step);
      MakeT();
      std::vector<std::unique_ptr<TChild>> readers;
      for (const bool scanFirst : {true, false})
        readers.push_back(std::make_unique<TChild>([&](TChild& self) { Reader(self, Dir, scanFirst); }));
      for (auto& reader : readers)
        ASSERT_EQ(reader->Heard(), "ready");
      auto writer = StartWriter(static_cast<int>(n), stop);
      if (stop == TStop::Kill) {
        ASSERT_EQ(writer->Wait(), 0);
        const std::string stopped = ScanAll(readers);
        EXPECT_TRUE(AllWhole(stopped, {"v0", "v1"})) << stopped;
        // The next writer finishes or drops the stopped commit and commits its own.
        TChild next([&](TChild&) {
          auto t = OpenT(Dir, false);
          if (t->ReadOnly())
            throw Exception("the next writer was opened read-only");
          RewriteAll(*t, 2);
          CloseAll(t);
        });
        ASSERT_EQ(next.Wait(), 0);
        const std::string after = ScanAll(readers);
        EXPECT_TRUE(AllWhole(after, {"v2"})) << after;
      } else {
        ASSERT_EQ(writer->Heard(), "refused");
        const std::string stopped = ScanAll(readers);
        EXPECT_TRUE(AllWhole(stopped, {"v0", "v1"})) << stopped;
        writer->Tell("again");
        EXPECT_EQ(writer->Heard(), "committed");
        EXPECT_EQ(writer->Wait(), 0);
        const std::string after = ScanAll(readers);
        EXPECT_TRUE(AllWhole(after, {"v1"})) << after;
      }
      for (auto& reader : readers) {
        reader->Tell("quit");
        EXPECT_EQ(reader->Wait(), 0);
      }
      if (HasFailure())
        return;
    }
  }
}

// A reader stands on a row (its fields read), another program commits, then the reader reads the
// row's BLOB: it is the value of the commit the fields came from, also when that commit's row was
// changed or deleted since. Once later commits have written over that value's blocks, the read is
// refused with a message, never given another commit's value, another row's or an empty one.
TEST_P(ReaderCommitsTest, ARowAndItsBlobComeFromOneCommit)
{
  MakeT();
  TChild reader([&](TChild& self) {
    auto t = OpenT(Dir, true);
    for (std::string order; !(order = self.Hear()).empty() && order != "quit";) {
      const int key = std::atoi(order.c_str());
      if (!t->Locate("Order", {TVariant(int32_t{key})}, {})) {
        self.Say("missing");
        continue;
      }
      self.Say("on " + t->FieldByName("Name").AsString());
      self.Hear();
      try {
        const std::string pic = static_cast<TBlobField&>(t->FieldByName("Pic")).AsString();
        const std::string name = t->FieldByName("Name").AsString();
        const int version = std::atoi(name.c_str() + (Tagged("n", key) + "-v").size());
        self.Say(name + (pic == PicOf(key, version) ? " with its BLOB" : Tagged(" with a BLOB of ", static_cast<int>(pic.size())) + " bytes starting \"" + pic.substr(0, 16) + "\""));
      } catch (const std::exception& e) {
        self.Say(std::string("refused: ") + e.what());
      }
    }
  });
  auto commit = [&](const std::function<void(TDbTable&)>& change) {
    TChild writer([&](TChild&) {
      auto t = OpenT(Dir, false);
      change(*t);
      CloseAll(t);
    });
    ASSERT_EQ(writer.Wait(), 0);
  };

  EXPECT_EQ(reader.Ask("3"), "on n3-v0");
  commit([](TDbTable& t) { RewriteAll(t, 1); });
  EXPECT_EQ(reader.Ask("read"), "n3-v0 with its BLOB");

  auto deleteRow = [](int key) {
    return [key](TDbTable& t) {
      if (!t.Locate("Order", {TVariant(int32_t{key})}, {}))
        throw Exception(Tagged("no row ", key));
      t.Delete();
    };
  };
  EXPECT_EQ(reader.Ask("5"), "on n5-v1");
  commit(deleteRow(5));
  EXPECT_EQ(reader.Ask("read"), "n5-v1 with its BLOB");

  // Two commits that rewrite every value: the second takes the blocks the first freed, the last
  // row's first.
  EXPECT_EQ(reader.Ask("11"), "on n11-v1");
  commit([](TDbTable& t) { RewriteAll(t, 2); });
  commit([](TDbTable& t) { RewriteAll(t, 3); });
  const std::string changed = reader.Ask("read");
  EXPECT_NE(changed.find("refused: "), std::string::npos) << changed;
  EXPECT_NE(changed.find("changed by another program since it was read"), std::string::npos) << changed;

  EXPECT_EQ(reader.Ask("9"), "on n9-v3");
  commit([](TDbTable& t) { RewriteAll(t, 4); });
  commit([](TDbTable& t) { RewriteAll(t, 5); });
  commit(deleteRow(9));
  const std::string deleted = reader.Ask("read");
  EXPECT_NE(deleted.find("refused: "), std::string::npos) << deleted;
  EXPECT_NE(deleted.find("deleted by another program since it was read"), std::string::npos) << deleted;
  reader.Tell("quit");
  EXPECT_EQ(reader.Wait(), 0);
}

// A reader of a table of more than 8,192 rows reads an index list page by page, outside any call
// into the table, after another program committed: the page read takes the table's lock, and must
// not catch up with the commit there, which would free the list it is reading (the sanitizer
// build reports such a use after free).
TEST_P(ReaderCommitsTest, AListReadByPageOutlivesAnotherProgramsCommit)
{
  constexpr int kBig = 9000;
  auto openBig = [&](bool readOnly) { return OpenT(Dir, readOnly, true, "Big"); };
  ASSERT_EQ(MakeTable(Dir, "Big", false, [](TDbTable& t) {
              for (int n = 0; n < kBig; ++n) {
                // Key order unlike the order of the records.
                const int key = static_cast<int>((int64_t{n} * 7919) % kBig);
                t.Insert();
                t.FieldByName("Order").SetAsInteger(key);
                t.FieldByName("Name").SetAsString(NameOf(key, 0));
                t.Post();
              }
            }),
            0);

  TChild reader([&](TChild& self) {
    auto t = openBig(true);
    TDbDataManager& engine = *t->DataManager();
    // The list the cursor does not walk: read page by page from T.idx.
    const int order = engine.FindIndex("ixOrder");
    const int paged = order == 0 ? 1 : 0;
    if (engine.IndexCount() < 2)
      throw Exception("the table has one index only");
    self.Say("open");
    self.Hear();
    std::string bad;
    for (int k = 0; k < kBig && bad.empty(); k += 97) {
      const int32_t rec = engine.IndexArray(paged)[k];
      if (rec < 0 || rec >= kBig)
        bad = Tagged("entry ", k) + Tagged(" names record ", rec);
    }
    // Every row whole, of one version or the other.
    int rows = 0;
    for (t->First(); !t->Eof() && bad.empty(); t->Next(), ++rows) {
      const int key = t->FieldByName("Order").AsInteger();
      const std::string name = t->FieldByName("Name").AsString();
      if (name != NameOf(key, 0) && name != NameOf(key, 1))
        bad = Tagged("row ", key) + " reads \"" + name + "\"";
    }
    if (bad.empty() && rows != kBig)
      bad = Tagged("a scan found ", rows) + " rows";
    self.Say(bad.empty() ? "whole" : bad);
    CloseAll(t);
  });
  ASSERT_EQ(reader.Heard(), "open");
  // Another program commits (its close writes T.idx anew, so the lists are stored again).
  TChild writer([&](TChild&) {
    auto t = openBig(false);
    for (int key = 0; key < 300; ++key) {
      if (!t->Locate("Order", {TVariant(int32_t{key})}, {}))
        throw Exception(Tagged("no row ", key));
      t->Edit();
      t->FieldByName("Name").SetAsString(NameOf(key, 1));
      t->Post();
    }
    CloseAll(t);
  });
  ASSERT_EQ(writer.Wait(), 0);
  EXPECT_EQ(reader.Ask("read"), "whole");
  EXPECT_EQ(reader.Wait(), 0);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Databases, ReaderCommitsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "SingleFile" : "Folder"; });
