// Processes sharing one table of a database (a folder, or a single file), each a child of the test
// (fork) with a fixed amount of work: a writer with readers that keep the table open and readers
// that open it for each scan, and two writers at once. Readers must never fail on what was
// committed and follow the writer's commits, a second writer is opened read-only with the reason,
// and the table holds exactly what its writer committed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Field.h"
#include "platform/runtime/Exception.h"
#include "storage/stores/PFSManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/Session.h"
#include "tables/engine/DataManager.h"
#include "../DatasetFixture.h"
#include "ProcessChildren.h"
#include "ProcessRows.h"

namespace {

constexpr int kFirstRows = 40;
constexpr int kRounds = 300;
constexpr int kScans = 150;

// The round's steps: which rows it rewrites; each round also inserts one.
class TSteps {
public:
  explicit TSteps(uint32_t seed) : FState(seed * 2654435761u + 1) {}
  int Next(int n)
  {
    FState = FState * 1664525u + 1013904223u;
    return static_cast<int>((FState >> 8) % static_cast<uint32_t>(n));
  }

private:
  uint32_t FState;
};

using TModel = std::map<int, int>;  // key -> version

// One round of the writer: three rows rewritten, one row deleted every third round, and one
// inserted with the next key.
struct TRound {
  std::vector<int> Rewrite;
  int Delete = -1;
  int Insert = 0;
};

int NthKey(const TModel& model, int n) { return std::next(model.begin(), n)->first; }

TRound PlanRound(const TModel& model, int round)
{
  TSteps steps(static_cast<uint32_t>(round + 1));
  TRound plan;
  for (int u = 0; u < 3; ++u)
    plan.Rewrite.push_back(NthKey(model, steps.Next(static_cast<int>(model.size()))));
  if (round % 3 == 2)
    plan.Delete = NthKey(model, steps.Next(static_cast<int>(model.size())));
  plan.Insert = kFirstRows + round;
  return plan;
}

void ApplyRound(TModel& model, const TRound& plan)
{
  for (int key : plan.Rewrite)
    ++model[key];
  if (plan.Delete >= 0)
    model.erase(plan.Delete);
  model[plan.Insert] = 0;
}

// What the writer's rounds leave: replayed here the way the writer makes them.
TModel ModelAfter(int rounds)
{
  TModel model;
  for (int key = 0; key < kFirstRows; ++key)
    model[key] = 0;
  for (int round = 0; round < rounds; ++round)
    ApplyRound(model, PlanRound(model, round));
  return model;
}

// Where the table lives: a folder database, or a single-file one in that folder, which a reader
// opens through a read-only database (one per process).
bool gSingleFile = false;
constexpr const char* kDatabaseFile = "show.db";
std::unique_ptr<TDbDatabase> gReaders;

void PlaceT(TDbTable& t, const fs::path& dir, bool readOnly)
{
  if (!gSingleFile) {
    t.SetDatabaseName(dir.string() + "/");
  } else if (!readOnly) {
    t.SetDatabaseFileName((dir / kDatabaseFile).string());
  } else {
    if (!gReaders) {
      gReaders = std::make_unique<TDbDatabase>();
      gReaders->SetDatabaseName("Readers");
      gReaders->SetDatabaseFileName((dir / kDatabaseFile).string());
      gReaders->ReadOnly = true;
      gReaders->Open();
    }
    t.SetDatabaseName("Readers");
  }
}

std::unique_ptr<TDbTable> OpenT(const fs::path& dir, bool readOnly)
{
  auto t = std::make_unique<TDbTable>();
  PlaceT(*t, dir, readOnly);
  t->SetTableName("T");
  t->SetIndexName("ixOrder");
  t->SetReadOnly(readOnly);
  t->Open();
  return t;
}

void PutRow(TDbTable& t, int key, int version)
{
  t.FieldByName("Name").SetAsString(NameOf(key, version));
  t.FieldByName("Pic").SetAsString(PicOf(key, version));
}

// The row shown, checked whole: its name and BLOB belong to its key, and the BLOB is the value of
// the name's version from end to end. The BLOB is read when asked for, after the row: when the
// writer committed in between, it is the value of the commit the row was read from; when later
// commits wrote over that value, or deleted the row, the read is refused with a message saying to
// read the table again (`writerRuns`), never read as another value. Its key, or -1 for such a row.
int CheckRow(TDbTable& t, bool writerRuns)
{
  const int key = t.FieldByName("Order").AsInteger();
  std::string pic;
  try {
    pic = static_cast<TBlobField&>(t.FieldByName("Pic")).AsString();
  } catch (const Exception& e) {
    if (writerRuns && ToldToReadAgain(e))
      return -1;
    throw;
  }
  const std::string name = t.FieldByName("Name").AsString();
  const std::string head = Tagged("n", key) + "-v";
  const bool whole = name.rfind(head, 0) == 0 && pic == PicOf(key, std::atoi(name.c_str() + head.size()));
  if (!whole)
    throw Exception(Tagged("row ", key) + " reads name \"" + name + "\" with a BLOB of " +
                    std::to_string(pic.size()) + " bytes starting \"" + pic.substr(0, 24) + "\"");
  return key;
}

// The table's rows by key, each checked; a key met twice or out of order fails.
TModel Scan(TDbTable& t, bool writerRuns = false)
{
  TModel rows;
  int last = -1;
  for (t.First(); !t.Eof(); t.Next()) {
    const int key = CheckRow(t, writerRuns);
    if (key < 0)
      continue;
    if (key <= last)
      throw Exception(Tagged("key ", key) + Tagged(" follows key ", last));
    last = key;
    rows[key] = std::atoi(t.FieldByName("Name").AsString().c_str() + (Tagged("n", key) + "-v").size());
  }
  return rows;
}

class TableProcessesTest : public testing::TestWithParam<bool> {
protected:
  void SetUp() override
  {
    gSingleFile = GetParam();
    std::string pattern = (fs::temp_directory_path() / "processes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    // Made by a child of its own: nothing of the database (not even a connection the session
    // keeps) stays in the test process for the children to inherit.
    const pid_t maker = fork();
    ASSERT_GE(maker, 0);
    if (maker == 0) {
      int code = 0;
      try {
        MakeT();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "making the table failed: %s\n", e.what());
        code = 1;
      }
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  void MakeT()
  {
    TDbTable t;
    PlaceT(t, Dir, false);
    t.SetTableName("T");
    BuildRowsTable(t);
    auto table = OpenT(Dir, false);
    for (int key = 0; key < kFirstRows; ++key) {
      table->Insert();
      table->FieldByName("Order").SetAsInteger(key);
      PutRow(*table, key, 0);
      table->Post();
    }
    table.reset();
    LetGo();
  }

  void TearDown() override
  {
    LetGo();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  // The writer's rounds (PlanRound), each ended by a flush; now and then a close and a new open.
  void Write(int rounds)
  {
    auto t = OpenT(Dir, false);
    if (t->ReadOnly())
      throw Exception("the writer was opened read-only");
    TModel model = ModelAfter(0);
    for (int round = 0; round < rounds; ++round) {
      const TRound plan = PlanRound(model, round);
      auto locate = [&](int key) {
        if (!t->Locate("Order", {TVariant(int32_t{key})}, {}))
          throw Exception(Tagged("the writer lost row ", key));
      };
      for (int key : plan.Rewrite) {
        locate(key);
        t->Edit();
        PutRow(*t, key, model[key] + 1);
        t->Post();
        ++model[key];
      }
      if (plan.Delete >= 0) {
        locate(plan.Delete);
        t->Delete();
      }
      t->Insert();
      t->FieldByName("Order").SetAsInteger(plan.Insert);
      PutRow(*t, plan.Insert, 0);
      t->Post();
      ApplyRound(model, TRound{{}, plan.Delete, plan.Insert});
      t->DataManager()->FlushBuffers();
      if (round % 25 == 24) {
        t->Close();
        t->Open();
      }
    }
  }

  void LetGo()
  {
    gReaders.reset();
    FreeAllDataManagers();
    if (gSingleFile)
      PFSManager().ClosePFS((Dir / kDatabaseFile).string());
  }

  fs::path Dir;
};

// A message of the engine, kept for the child that checks it.
std::string gEngineMessages;
void KeepEngineMessage(const std::string& text) { gEngineMessages += text + "\n"; }

TEST_P(TableProcessesTest, ReadersBesideAWriterNeverFailOnCommittedData)
{
  struct TReader {
    const char* Kind;
    bool KeepOpen;
  };
  const TReader readers[] = {{"reader that keeps the table open", true},
                             {"reader that keeps the table open", true},
                             {"reader that opens the table for each scan", false},
                             {"reader that opens the table for each scan", false}};
  TChildren children;
  children.Start([&] {
    children.ReadyAndWait();
    Write(kRounds);
  });
  for (const TReader& reader : readers)
    children.Start([&] {
      std::unique_ptr<TDbTable> t = OpenT(Dir, true);
      children.ReadyAndWait();
      int failed = 0;
      std::string first;
      for (int scan = 0; scan < kScans; ++scan) {
        try {
          if (!reader.KeepOpen && scan > 0)
            t = OpenT(Dir, true);
          const TModel rows = Scan(*t, true);
          if (rows.size() < static_cast<size_t>(kFirstRows))
            throw Exception(Tagged("a scan found only ", static_cast<int>(rows.size())) + " rows");
          if (!reader.KeepOpen)
            t.reset();
        } catch (const std::exception& e) {
          if (failed++ == 0)
            first = e.what();
          t.reset();
          t = OpenT(Dir, true);
        }
      }
      if (failed > 0)
        throw Exception(std::string(reader.Kind) + ": " + std::to_string(failed) + " of " + std::to_string(kScans) +
                        " scans failed, the first with: " + first);
      // A table kept open follows the writer to its last commit.
      if (reader.KeepOpen) {
        const TModel last = ModelAfter(kRounds);
        TModel seen;
        for (int wait = 0; wait < 3000 && (seen = Scan(*t, true)) != last; ++wait)
          usleep(10000);
        if (seen != last)
          throw Exception(std::string(reader.Kind) + Tagged(": still reads ", static_cast<int>(seen.size())) +
                          Tagged(" rows of the writer's ", static_cast<int>(last.size())) + " after half a minute");
      }
    });
  children.Go(1 + static_cast<int>(std::size(readers)));
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;

  auto t = OpenT(Dir, true);
  EXPECT_EQ(Scan(*t), ModelAfter(kRounds));
}

TEST_P(TableProcessesTest, ASecondWriterIsOpenedReadOnlyAndSaysWhy)
{
  TChildren children;
  // The first writer opens the table, then waits until the second has tried, then writes.
  // (A child's ReadyAndWait: once when it has the table, once before it writes.)
  children.Start([&] {
    auto t = OpenT(Dir, false);
    children.ReadyAndWait();
    children.ReadyAndWait();
    t.reset();
    Write(30);
  });
  children.Go(1);
  children.Start([&] {
    SetEngineMessageBox(KeepEngineMessage);
    auto t = OpenT(Dir, false);
    std::string problems;
    if (!t->ReadOnly())
      problems += "the second writer was opened for writing; ";
    // A single-file database is opened as a whole, and says so of itself.
    const std::string why = gSingleFile ? "Database " + (Dir / kDatabaseFile).string() + " is in use by another program"
                                        : std::string("Table T is in use by another program");
    if (gEngineMessages.find(why + ": it is opened read-only.") == std::string::npos)
      problems += "it was not told why: \"" + gEngineMessages + "\"; ";
    bool refused = false;
    try {
      t->Insert();
      t->FieldByName("Order").SetAsInteger(100000);
      PutRow(*t, 100000, 0);
      t->Post();
    } catch (const std::exception&) {
      refused = true;
    }
    if (!refused)
      problems += "its insert was taken; ";
    if (Scan(*t) != ModelAfter(0))
      problems += "it does not read the table as it stands; ";
    if (!problems.empty())
      throw Exception(problems);
  });
  // The first writer goes on once the second has ended.
  children.WaitFor(1);
  children.Go(1);
  std::string reports;
  const std::vector<int> codes = children.Wait(reports);
  EXPECT_EQ(codes, std::vector<int>(codes.size(), 0)) << reports;

  // What the first writer committed, whole; and once it is gone a writer opens for writing.
  auto t = OpenT(Dir, false);
  EXPECT_FALSE(t->ReadOnly());
  EXPECT_EQ(Scan(*t), ModelAfter(30));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Databases, TableProcessesTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "SingleFile" : "Folder"; });
