// Walking a table front to back through an index whose keys repeat heavily costs about what
// walking an index of unique keys costs: each step finds its record's position directly, not
// by scanning the run of equal keys. Peer: the same walk over unique keys; goal: below 20x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "RawTableWriter.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/Session.h"

namespace {

namespace fs = std::filesystem;
constexpr int kRecords = 100000;
constexpr int kDistinctKeys = 10;

// A single-file database with two tables of kRecords records: "Unique" (every key differs)
// and "Dups" (kDistinctKeys keys), each with an index "ixKey" on Key.
class WalkDatabase {
public:
  WalkDatabase()
  {
    std::string pattern = (fs::temp_directory_path() / "walkbench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      std::abort();
    FDir = pattern;
    FDatabase = new TDbDatabase(nullptr);
    FDatabase->SetDatabaseName("WALK");
    FDatabase->SetDatabaseFileName((FDir / "walk.db").string());
    FDatabase->Open();
    TFieldDefs fields;
    fields.Add("Key", ftInteger);
    fields.Add("Seq", ftInteger);
    TIndexDefs indexes;
    indexes.Add("ixKey", "Key", {});
    MakeRawTable(FDatabase->DatabaseManager(), "Unique", fields, indexes, kRecords,
                 [](TRecordImage& r, int i) { r.Set<int32_t>(0, (i * 7919) % kRecords).Set<int32_t>(1, i); });
    MakeRawTable(FDatabase->DatabaseManager(), "Dups", fields, indexes, kRecords,
                 [](TRecordImage& r, int i) { r.Set<int32_t>(0, i % kDistinctKeys).Set<int32_t>(1, i); });
  }
  ~WalkDatabase()
  {
    delete FDatabase;
    FreeAllDataManagers();
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  // Opens the table (the index is built once, on the first open) and walks it.
  static int64_t Walk(TDbTable& table)
  {
    int64_t sum = 0;
    for (table.First(); !table.Eof(); table.Next())
      sum += table.FieldByName("Seq").AsInteger();
    return sum;
  }

private:
  fs::path FDir;
  TDbDatabase* FDatabase;
};

WalkDatabase& Database()
{
  static WalkDatabase db;
  return db;
}

std::unique_ptr<TDbTable> OpenTable(const char* name)
{
  Database();
  auto t = std::make_unique<TDbTable>();
  t->SetDatabaseName("WALK");
  t->SetTableName(name);
  t->SetIndexName("ixKey");
  t->Open();
  return t;
}

void BM_WalkUniqueKeys(benchmark::State& state)
{
  auto t = OpenTable("Unique");
  for (auto _ : state)
    benchmark::DoNotOptimize(WalkDatabase::Walk(*t));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WalkUniqueKeys)->Unit(benchmark::kMillisecond);

void BM_WalkHeavyDuplicates(benchmark::State& state)
{
  auto t = OpenTable("Dups");
  for (auto _ : state)
    benchmark::DoNotOptimize(WalkDatabase::Walk(*t));
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WalkHeavyDuplicates)->Unit(benchmark::kMillisecond);

double SecondsOfOneWalk(const char* name)
{
  auto t = OpenTable(name);
  WalkDatabase::Walk(*t);  // warm the record cache
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(WalkDatabase::Walk(*t));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double unique = SecondsOfOneWalk("Unique");
  const double dups = SecondsOfOneWalk("Dups");
  std::printf("walk of %d records: unique keys %.3f s, %d distinct keys %.3f s, ratio %.2f (goal: below 20)\n",
              kRecords, unique, kDistinctKeys, dups, dups / unique);
  benchmark::Shutdown();
  DoneDbEngine();
  return 0;
}
