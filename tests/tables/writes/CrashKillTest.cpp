// A writer killed at random moments, over and over. A child process writes rounds of inserts,
// updates and deletes to two tables (BLOBs stored plain and compressed), each round ended by a
// flush (every seventh by a close and a new open) and reported on a pipe. The test kills it
// with SIGKILL, either after a random delay or at a random write of a flush (the writer stops
// there itself), then opens each table read-only and read-write and compares it with a model of
// the rounds: it must be exactly as after the last reported round or as after the one after it.
// Every third writer runs without syncs.
//
// TABLE_CRASH_KILLS sets the number of kills (24 by default; a few hundred for a long run).
// Each run kills writers of a database kept in a directory and of one kept in a single file; in
// the latter the kills also fall inside the container's own flush.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "storage/stores/HeldWritesFile.h"
#include "tables/writes/TableBuilder.h"
#include "TableState.h"
#include "WritesFixture.h"

namespace {

const char* const kTables[] = {"Plain", "Packed"};

struct TRow {
  int32_t Key;
  std::string Text, Blob;
};
using TModel = std::vector<TRow>;

TRow MakeRow(int32_t key, int round, std::mt19937& random)
{
  // Empty values, values of one block and of several blocks, and now and then one so large that
  // its flush writes its blocks and appended records before the journal.
  const uint32_t kind = random() % 24;
  const size_t size = kind < 6 ? 0 : kind == 6 ? 300000 + random() % 50000 : random() % 3000;
  return {key, Tagged('s', key, 'v', round), PatternValue(key, round, size)};
}

// One change of a round; applied the same way to the model and to the table.
struct TOp {
  enum Kind { Insert, Update, Delete } Kind;
  uint32_t Pick;   // the record, modulo the record count when it is applied
  int32_t NewKey;  // for inserts
};

std::vector<TOp> RoundOps(int table, int round)
{
  std::mt19937 random(static_cast<uint32_t>(round * 7919 + table));
  std::vector<TOp> ops(1 + random() % 6);
  for (size_t i = 0; i < ops.size(); ++i) {
    const uint32_t r = random() % 10;
    ops[i] = {r < 4 ? TOp::Insert : r < 7 ? TOp::Update : TOp::Delete, static_cast<uint32_t>(random()),
              round * 100 + static_cast<int32_t>(i)};
  }
  return ops;
}

std::mt19937 RowRandom(int table, int round, size_t op) { return std::mt19937(static_cast<uint32_t>(round * 131 + table * 17 + op)); }

void ApplyToModel(TModel& model, int table, int round)
{
  const std::vector<TOp> ops = RoundOps(table, round);
  for (size_t i = 0; i < ops.size(); ++i) {
    std::mt19937 random = RowRandom(table, round, i);
    const TOp& op = ops[i];
    if (op.Kind == TOp::Insert || model.empty()) {
      model.push_back(MakeRow(op.NewKey, round, random));
      continue;
    }
    const size_t at = op.Pick % model.size();
    if (op.Kind == TOp::Update) {
      model[at] = MakeRow(model[at].Key, round, random);
    } else {
      model[at] = model.back();
      model.pop_back();
    }
  }
}

TTableState StateOf(const TModel& model)
{
  TTableState state;
  for (const TRow& row : model) {
    state.Rows.emplace_back(row.Key, row.Text, row.Blob);
    state.KeyOrder.push_back(row.Key);
  }
  std::sort(state.KeyOrder.begin(), state.KeyOrder.end());
  return state;
}

// The writer, in the child process: rounds from `firstRound` on, until it is killed.
// Table t starts at round first[t].
// sync: the database syncs its writes (a kill needs no syncs to find whole flushes).
[[noreturn]] void RunWriter(const fs::path& root, TFileStoreMode mode, bool sync, const int first[2], int report,
                            int stopAtWrite)
{
  static int writes = 0;
  static int stopAt = 0;
  stopAt = stopAtWrite;
  SetFileWriteHook([](const char*) {
    if (stopAt > 0 && ++writes == stopAt)
      raise(SIGKILL);
  });
  try {
    TDbDatabaseManager manager(root.string(), mode);
    manager.SyncWrites = sync;
    TStubDataset datasets[2];
    TDbDataManager* engines[2] = {};
    auto open = [&](int t) {
      engines[t] = aaGetDataManager(kTables[t], &manager);
      if (engines[t]->ConnectDataset(&datasets[t]) != otOk)
        _exit(3);
      engines[t]->SuspendAutoFlush();
    };
    open(0);
    open(1);
    for (int round = std::min(first[0], first[1]);; ++round)
      for (int t = 0; t < 2; ++t) {
        if (round < first[t])
          continue;
        TDbDataManager& e = *engines[t];
        const int k = e.InternalGetFieldNo("K", true), s = e.InternalGetFieldNo("S", true),
                  b = e.InternalGetFieldNo("B", true), ix = e.FindIndex("ixK");
        const std::vector<TOp> ops = RoundOps(t, round);
        for (size_t i = 0; i < ops.size(); ++i) {
          std::mt19937 random = RowRandom(t, round, i);
          const TOp& op = ops[i];
          const int32_t count = e.TableHeader().RecordCount;
          auto put = [&](const TRow& row, int32_t recNo, bool insert) {
            TImage image(e);
            if (!insert)
              image.Bytes.assign(e.GetRecordBuffer(recNo), e.GetRecordBuffer(recNo) + e.Geometry().RecordSize);
            else
              image.SetId(e.TableHeader().LastRecordId + 1);
            image.Set<int32_t>(k, row.Key);
            image.SetText(s, row.Text);
            if (insert)
              e.aaAddBLOBRecord();
            TMemoryStream stream;
            stream.WriteBuffer(row.Blob.data(), static_cast<int32_t>(row.Blob.size()));
            e.WriteBLOBValue(stream, b, recNo);
            if (insert)
              e.aaInsertRecord(image.Bytes.data(), ix);
            else
              e.aaUpdateRecord(image.Bytes.data(), ix, recNo);
          };
          if (op.Kind == TOp::Insert || count == 0) {
            put(MakeRow(op.NewKey, round, random), count, true);
            continue;
          }
          const int32_t at = static_cast<int32_t>(op.Pick % static_cast<uint32_t>(count));
          if (op.Kind == TOp::Update) {
            const int32_t key = GetLE<int32_t>(e.GetRecordBuffer(at) + e.FieldHeaders()[static_cast<size_t>(k)].Offset);
            put(MakeRow(key, round, random), at, false);
          } else {
            e.DeleteBLOBRecord(at);
            e.aaDeleteRecord(ix, at);
          }
        }
        if (round % 7 == 0) {
          e.DisconnectDataset(&datasets[t]);
          open(t);
        } else {
          e.FlushBuffers();
        }
        const std::string line = std::to_string(t) + " " + std::to_string(round) + "\n";
        if (write(report, line.data(), line.size()) < 0)
          _exit(4);
      }
  } catch (const std::exception& error) {
    fprintf(stderr, "writer failed: %s\n", error.what());
    _exit(2);
  }
}

// The database in a directory, or in one file.
class CrashKillTest : public WritesTest, public testing::WithParamInterface<TFileStoreMode> {};

}  // namespace

TEST_P(CrashKillTest, AKilledWriterLeavesEveryTableAsAfterTheLastFlushOrTheOneItWasIn)
{
  const char* setting = std::getenv("TABLE_CRASH_KILLS");
  const int kills = setting ? std::max(1, std::atoi(setting)) : 24;
  const TFileStoreMode mode = GetParam();
  const fs::path root = mode == fsmDisk ? Dir : Dir / "crash.db";
  {
    TDbDatabaseManager manager(root.string(), mode);
    manager.CreateDatabase();
    for (const char* table : kTables) {
      TTableBuilderOptions options;
      options.Compression = std::string(table) == "Packed" ? clDefault : clNone;
      TTableBuilder(manager, table, TKeyFields(), TKeyIndex(), options).Close();
    }
    FreeAllDataManagers();
  }
  if (mode == fsmSingleFile)
    PFSManager().ClosePFS(root.string());

  TModel models[2];
  int modelRound[2] = {0, 0};
  std::mt19937 random(12345);
  int stoppedInFlush = 0, afterInterrupted = 0, rounds = 0;
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Half the kills stop the writer at a write of a flush, the others at a random moment.
    const bool inFlush = kill % 2 == 0;
    const int stopAt = inFlush ? 1 + static_cast<int>(random() % 120) : 0;
    const int first[2] = {modelRound[0] + 1, modelRound[1] + 1};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      RunWriter(root, mode, kill % 3 != 2, first, pipeEnds[1], stopAt);
    }
    close(pipeEnds[1]);
    int status = 0;
    pid_t ended = 0;
    if (!inFlush) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    } else {
      // The writer stops itself; a bounded wait in case it never reaches that write.
      for (int waited = 0; waited < 5000 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended != child) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
    std::string reports;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
      reports.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    int done[2] = {first[0] - 1, first[1] - 1};
    for (size_t pos = 0; pos < reports.size();) {
      const size_t end = reports.find('\n', pos);
      if (end == std::string::npos)
        break;
      int t = 0, round = 0;
      if (sscanf(reports.c_str() + pos, "%d %d", &t, &round) == 2 && t >= 0 && t < 2)
        done[t] = round;
      pos = end + 1;
    }
    for (int t = 0; t < 2; ++t) {
      SCOPED_TRACE(kTables[t]);
      while (modelRound[t] < done[t])
        ApplyToModel(models[t], t, ++modelRound[t]);
      TModel next = models[t];
      ApplyToModel(next, t, modelRound[t] + 1);
      for (const bool readOnly : {true, false}) {
        TTableState state;
        ASSERT_TRUE(OpenTableState(root, kTables[t], readOnly, state, mode)) << (readOnly ? "read-only" : "read-write");
        const bool last = state == StateOf(models[t]), interrupted = state == StateOf(next);
        ASSERT_TRUE(last || interrupted) << "after round " << modelRound[t] << (readOnly ? ", read-only" : "")
                                         << testing::PrintToString(state);
        if (!readOnly && interrupted && !last) {
          models[t] = next;
          ++modelRound[t];
          ++afterInterrupted;
        }
      }
      if (mode == fsmDisk) {
        EXPECT_FALSE(fs::exists(Dir / (std::string(kTables[t]) + ".jnl")));
      }
      FreeAllDataManagers();
    }
    stoppedInFlush += inFlush;
    rounds = modelRound[0] + modelRound[1];
  }
  std::printf("%s: %d kills (%d at a write of a flush), %d rounds checked, %d tables as after the interrupted flush\n",
              mode == fsmDisk ? "directory" : "single file", kills, stoppedInFlush, rounds, afterInterrupted);
}

INSTANTIATE_TEST_SUITE_P(Store, CrashKillTest, testing::Values(fsmDisk, fsmSingleFile),
                         [](const testing::TestParamInfo<TFileStoreMode>& info) {
                           return info.param == fsmDisk ? "Directory" : "SingleFile";
                         });
