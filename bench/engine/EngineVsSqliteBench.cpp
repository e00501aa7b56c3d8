// The table engine beside SQLite on the same rows, in one run: bulk insert of 100,000 rows with one
// index (keys shuffled, /1, and rising, /0), an ordered scan through that index, 10,000 random lookups by key, reading 1,000 BLOBs of
// 100 KB stored without compression, and opening the 100,000-row table (alone, and with one lookup
// through the index after it). Both write to files in the
// same folder; SQLite uses one transaction and synchronous=OFF, the engine its journal without
// syncs (both survive a killed program, neither a power loss).
// A second, durable run puts SQLite at synchronous=FULL with its rollback journal beside the
// engine with its syncs on (each flush through its journal, synced): the bulk insert, and 1,000
// small transactions, each one insert and one update made durable (the engine flushes).
// A third part measures what users meet at default settings: the record cache at its default size
// (1,000) on tables of 100,000 and 1,000,000 rows, and databases in a single file (open and close
// as the slideshow opens a named show, open + first lookup on a read-only store, bulk inserts).
// Prints each case as engine speed / SQLite speed (above 1: faster than SQLite), min / median / max
// over the repetitions (five, interleaved, unless --benchmark_repetitions says otherwise).
#include <benchmark/benchmark.h>

#include "../common/RatioReporter.h"
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Stream.h"
#include "tables/datasets/DbDataset.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/IndexSearch.h"
#include "tables/engine/Session.h"
#include "tables/writes/TableBuilder.h"

namespace {

constexpr int kRows = 100000;
constexpr int kLookups = 10000;
constexpr int kBlobs = 1000;
constexpr int kBlobSize = 100 * 1024;
// The record cache's size setting (a dataset property): large enough that the whole table stays
// in memory, as SQLite's page cache holds these tables.
constexpr int32_t kCacheSize = 3 * kRows;

const std::string& WorkDir()
{
  static const std::string dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("bench_engine_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

// The keys: a permutation of 0..rows-1, so the index order differs from the insert order.
const std::vector<int32_t>& Keys(int rows = kRows)
{
  static std::map<int, std::vector<int32_t>> keys;
  auto& k = keys[rows];
  if (k.empty()) {
    k.resize(static_cast<size_t>(rows));
    std::iota(k.begin(), k.end(), 0);
    std::shuffle(k.begin(), k.end(), std::mt19937(7));
  }
  return k;
}

const std::vector<int32_t>& LookupKeys(int rows = kRows)
{
  static std::map<int, std::vector<int32_t>> keys;
  auto& k = keys[rows];
  if (k.empty()) {
    std::mt19937 rng(11);
    k.resize(kLookups);
    for (auto& v : k)
      v = static_cast<int32_t>(rng() % static_cast<uint32_t>(rows));
  }
  return k;
}

std::string NameOf(int i)
{
  return "row name " + std::to_string(i);
}

const std::vector<uint8_t>& BlobValue(int i)
{
  static std::vector<std::vector<uint8_t>> values;
  if (values.empty()) {
    std::mt19937 rng(3);
    values.resize(4);
    for (auto& v : values) {
      v.resize(kBlobSize);
      for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    }
  }
  return values[static_cast<size_t>(i) % values.size()];
}

// ---- this engine

// Without syncs, as SQLite runs with synchronous=OFF: a flush is still whole after the program
// is killed, not after a power loss. The durable run turns them on.
TDbDatabaseManager& Manager()
{
  static TDbDatabaseManager* manager = [] {
    auto* m = new TDbDatabaseManager(WorkDir(), fsmDisk);
    m->SyncWrites = false;
    return m;
  }();
  return *manager;
}

// Syncs on for one durable case.
struct TDurable {
  TDurable() { Manager().SyncWrites = true; }
  ~TDurable() { Manager().SyncWrites = false; }
};

class TBenchDataset : public TDbEngineDataset {
public:
  explicit TBenchDataset(int32_t cacheSize = kCacheSize) : FCacheSize(cacheSize) {}
  bool EngineTemporary() const override { return false; }
  bool EngineInMemory() const override { return false; }
  bool EngineReadOnly() const override { return true; }
  void EngineSetReadOnly(bool) override {}
  bool EngineEncrypted() const override { return false; }
  std::string EnginePassword() const override { return {}; }
  int32_t EngineCacheSize() const override { return FCacheSize; }

private:
  int32_t FCacheSize;
};

// shuffled: keys in the shuffled order, else rising (the order a show's records come in).
int32_t KeyOf(int i, bool shuffled, int rows = kRows)
{
  return shuffled ? Keys(rows)[static_cast<size_t>(i)] : i;
}

// The rows' table: ID, K, Name, V, with the index ixK on K.
void RowsDefinition(TFieldDefs& fields, TIndexDefs& indexes)
{
  fields.Add("ID", ftAutoInc);
  fields.Add("K", ftInteger);
  fields.Add("Name", ftString, 20);
  fields.Add("V", ftFloat);
  indexes.Add("ixK", "K", TIndexOptions{});
}

// The builder's cache size: the whole table by default; 0 leaves the builder's own default.
void EngineBuildRows(TDbDatabaseManager& manager, const std::string& table, int rows, bool shuffled = true,
                     int32_t cacheSize = kCacheSize)
{
  TFieldDefs fields;
  TIndexDefs indexes;
  RowsDefinition(fields, indexes);
  TTableBuilderOptions options;
  if (cacheSize > 0)
    options.CacheSize = cacheSize;
  TTableBuilder builder(manager, table, fields, indexes, options);
  for (int i = 0; i < rows; ++i) {
    builder.SetInteger("K", KeyOf(i, shuffled, rows));
    builder.SetString("Name", NameOf(i));
    builder.SetFloat("V", i * 0.5);
    builder.Post();
  }
  builder.Close();
}

void EngineBuildRows(const std::string& table, bool shuffled = true)
{
  EngineBuildRows(Manager(), table, kRows, shuffled);
}

void EngineBuildBlobs(const std::string& table)
{
  TFieldDefs fields;
  fields.Add("ID", ftAutoInc);
  fields.Add("Data", ftBlob);
  TTableBuilder builder(Manager(), table, fields, TIndexDefs());
  for (int i = 0; i < kBlobs; ++i) {
    builder.SetBlob("Data", BlobValue(i));
    builder.Post();
  }
  builder.Close();
}

// An engine opened read-only on a table, for the read cases.
class TOpenTable {
public:
  explicit TOpenTable(const std::string& table, TDbDatabaseManager& manager = Manager(), int32_t cacheSize = kCacheSize)
    : FDataset(cacheSize), FEngine(aaGetDataManager(table, &manager))
  {
    if (FEngine->ConnectDataset(&FDataset) != otOk)
      throw std::runtime_error("cannot open " + table);
  }
  ~TOpenTable() { FEngine->DisconnectDataset(&FDataset); }
  TDbDataManager& operator*() { return *FEngine; }
  TDbDataManager* operator->() { return FEngine; }

private:
  TBenchDataset FDataset;
  TDbDataManager* FEngine;
};

TOpenTable& EngineRows()
{
  static TOpenTable* table = [] {
    EngineBuildRows("rows");
    return new TOpenTable("rows");
  }();
  return *table;
}

TOpenTable& EngineBlobs()
{
  static TOpenTable* table = [] {
    EngineBuildBlobs("blobs");
    return new TOpenTable("blobs");
  }();
  return *table;
}

// ---- SQLite

void Check(int rc, sqlite3* db, const char* what)
{
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// durable: synchronous=FULL with the rollback journal (journal_mode=DELETE), else synchronous=OFF.
sqlite3* SqliteOpen(const std::string& name, bool durable = false)
{
  sqlite3* db = nullptr;
  Check(sqlite3_open((WorkDir() + "/" + name).c_str(), &db), db, "open");
  Check(sqlite3_exec(db, durable ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF",
                     nullptr, nullptr, nullptr),
        db, "pragma");
  return db;
}

void SqliteBuildRows(const std::string& name, bool shuffled = true, bool durable = false, int rows = kRows)
{
  std::filesystem::remove(WorkDir() + "/" + name);
  sqlite3* db = SqliteOpen(name, durable);
  Check(sqlite3_exec(db,
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, name TEXT, v REAL);"
                     "CREATE INDEX ixK ON t(k); BEGIN;",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t(k, name, v) VALUES(?, ?, ?)", -1, &insert, nullptr), db, "prepare");
  for (int i = 0; i < rows; ++i) {
    const std::string name = NameOf(i);
    sqlite3_bind_int(insert, 1, KeyOf(i, shuffled, rows));
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, i * 0.5);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

void SqliteBuildBlobs(const std::string& name)
{
  std::filesystem::remove(WorkDir() + "/" + name);
  sqlite3* db = SqliteOpen(name);
  Check(sqlite3_exec(db, "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB); BEGIN;", nullptr, nullptr, nullptr), db,
        "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO b(data) VALUES(?)", -1, &insert, nullptr), db, "prepare");
  for (int i = 0; i < kBlobs; ++i) {
    sqlite3_bind_blob(insert, 1, BlobValue(i).data(), kBlobSize, SQLITE_STATIC);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

sqlite3* SqliteRows()
{
  static sqlite3* db = [] {
    SqliteBuildRows("rows.sqlite");
    return SqliteOpen("rows.sqlite");
  }();
  return db;
}

sqlite3* SqliteBlobs()
{
  static sqlite3* db = [] {
    SqliteBuildBlobs("blobs.sqlite");
    return SqliteOpen("blobs.sqlite");
  }();
  return db;
}

// ---- the cases

void BM_EngineBulkInsert(benchmark::State& state)
{
  for (auto _ : state)
    EngineBuildRows("insert", state.range(0) != 0);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteBulkInsert(benchmark::State& state)
{
  for (auto _ : state)
    SqliteBuildRows("insert.sqlite", state.range(0) != 0);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The durable run: every flush synced.
void BM_EngineDurableBulkInsert(benchmark::State& state)
{
  TDurable durable;
  for (auto _ : state)
    EngineBuildRows("insert");
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteDurableBulkInsert(benchmark::State& state)
{
  for (auto _ : state)
    SqliteBuildRows("insert.sqlite", true, true);
  state.SetItemsProcessed(state.iterations() * kRows);
}

constexpr int kTransactions = 1000;

// 1,000 transactions on a new table: each inserts a row and updates the row inserted half as
// many transactions before, then makes both durable.
void BM_EngineDurableTransactions(benchmark::State& state)
{
  TDurable durable;
  for (auto _ : state) {
    TFieldDefs fields;
    TIndexDefs indexes;
    RowsDefinition(fields, indexes);
    TTableBuilder builder(Manager(), "transactions", fields, indexes);
    TDbDataManager& engine = builder.Engine();
    const auto& v = engine.FieldHeaders()[static_cast<size_t>(engine.InternalGetFieldNo("V", true))];
    std::vector<uint8_t> image(static_cast<size_t>(engine.Geometry().RecordSize));
    for (int i = 0; i < kTransactions; ++i) {
      builder.SetInteger("K", KeyOf(i, true));
      builder.SetString("Name", NameOf(i));
      builder.SetFloat("V", i * 0.5);
      builder.Post();
      const int32_t target = i / 2;
      const uint8_t* stored = engine.GetRecordBuffer(target);
      image.assign(stored, stored + image.size());
      PutLE<double>(image.data() + v.Offset, i * 0.25);
      engine.aaUpdateRecord(image.data(), 0, target);
      engine.FlushBuffers();
    }
    builder.Close();
  }
  state.SetItemsProcessed(state.iterations() * kTransactions);
}

void BM_SqliteDurableTransactions(benchmark::State& state)
{
  for (auto _ : state) {
    std::filesystem::remove(WorkDir() + "/transactions.sqlite");
    sqlite3* db = SqliteOpen("transactions.sqlite", true);
    Check(sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, name TEXT, v REAL); CREATE INDEX ixK ON t(k);",
                       nullptr, nullptr, nullptr),
          db, "create");
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t(k, name, v) VALUES(?, ?, ?)", -1, &insert, nullptr), db, "prepare");
    Check(sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE id = ?", -1, &update, nullptr), db, "prepare");
    for (int i = 0; i < kTransactions; ++i) {
      Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, KeyOf(i, true));
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 3, i * 0.5);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
      sqlite3_bind_double(update, 1, i * 0.25);
      sqlite3_bind_int(update, 2, i / 2 + 1);
      Check(sqlite3_step(update), db, "update");
      sqlite3_reset(update);
      Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kTransactions);
}

void BM_EngineOrderedScan(benchmark::State& state)
{
  TDbDataManager& e = *EngineRows();
  const int ix = e.FindIndex("ixK");
  e.BuildIndex(ix, 0);
  const int k = e.InternalGetFieldNo("K", true), name = e.InternalGetFieldNo("Name", true);
  const int32_t kOff = e.FieldHeaders()[static_cast<size_t>(k)].Offset;
  const int32_t nameOff = e.FieldHeaders()[static_cast<size_t>(name)].Offset;
  for (auto _ : state) {
    int64_t sum = 0;
    TIndexList& list = e.IndexArray(ix);
    for (int32_t i = 0; i < list.Count(); ++i) {
      const uint8_t* r = e.GetRecordBuffer(list[i]);
      sum += GetLE<int32_t>(r + kOff) + r[nameOff];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SqliteOrderedScan(benchmark::State& state)
{
  sqlite3* db = SqliteRows();
  sqlite3_stmt* scan = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT k, name, v FROM t ORDER BY k", -1, &scan, nullptr), db, "prepare");
  for (auto _ : state) {
    int64_t sum = 0;
    while (sqlite3_step(scan) == SQLITE_ROW)
      sum += sqlite3_column_int(scan, 0) + sqlite3_column_text(scan, 1)[0];
    sqlite3_reset(scan);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(scan);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// A lookup by key as the engine's searches do it: the index's search of its record-number list
// (a binary search with the key compare), against a record image that holds the key.
class TKeyLookup {
public:
  TKeyLookup(TDbDataManager& e, const char* index, const char* field)
    : FEngine(e), FIndex(e.FindIndex(index)), FProbe(static_cast<size_t>(e.Geometry().RecordSize), 0)
  {
    const int k = e.InternalGetFieldNo(field, true);
    FKeyOffset = e.FieldHeaders()[static_cast<size_t>(k)].Offset;
    std::fill(FProbe.begin() + e.Geometry().BitmapOffset(), FProbe.begin() + e.Geometry().CrcOffset(), 0xFF);
    FProbe[static_cast<size_t>(e.Geometry().BitmapOffset() + k / 8)] &= static_cast<uint8_t>(~(1u << (k % 8)));
  }
  int Index() const { return FIndex; }
  // The position of the first entry not before the key (Count when none).
  int32_t Find(int32_t key)
  {
    PutLE<int32_t>(FProbe.data() + FKeyOffset, key);
    return SearchIndexList(FEngine, FIndex, FProbe.data(), 1, kcoPartial, FEngine.IndexArray(FIndex).Count());
  }

private:
  TDbDataManager& FEngine;
  int FIndex;
  int32_t FKeyOffset = 0;
  std::vector<uint8_t> FProbe;
};

// 10,000 lookups by key, timed, on a table of `rows` rows.
void EngineLookups(benchmark::State& state, TDbDataManager& e, int rows)
{
  TKeyLookup lookup(e, "ixK", "K");
  e.BuildIndex(lookup.Index(), 0);
  for (auto _ : state) {
    int64_t found = 0;
    TIndexList& list = e.IndexArray(lookup.Index());
    for (int32_t key : LookupKeys(rows)) {
      const int32_t p = lookup.Find(key);
      if (p < list.Count())
        found += GetLE<int32_t>(e.GetRecordBuffer(list[p]) + e.Geometry().IdOffset());
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void SqliteLookups(benchmark::State& state, sqlite3* db, int rows)
{
  sqlite3_stmt* find = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT id FROM t WHERE k = ?", -1, &find, nullptr), db, "prepare");
  for (auto _ : state) {
    int64_t found = 0;
    for (int32_t key : LookupKeys(rows)) {
      sqlite3_bind_int(find, 1, key);
      if (sqlite3_step(find) == SQLITE_ROW)
        found += sqlite3_column_int(find, 0);
      sqlite3_reset(find);
    }
    benchmark::DoNotOptimize(found);
  }
  sqlite3_finalize(find);
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_EngineLookup(benchmark::State& state)
{
  EngineLookups(state, *EngineRows(), kRows);
}

void BM_SqliteLookup(benchmark::State& state)
{
  SqliteLookups(state, SqliteRows(), kRows);
}


void BM_EngineBlobRead(benchmark::State& state)
{
  TDbDataManager& e = *EngineBlobs();
  const int data = e.InternalGetFieldNo("Data", true);
  TMemoryStream stream;
  for (auto _ : state) {
    for (int32_t r = 0; r < kBlobs; ++r) {
      e.ReadBLOBValue(stream, data, r);
      benchmark::DoNotOptimize(stream.Memory());
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kBlobs} * kBlobSize);
}

void BM_SqliteBlobRead(benchmark::State& state)
{
  sqlite3* db = SqliteBlobs();
  sqlite3_stmt* get = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT data FROM b WHERE id = ?", -1, &get, nullptr), db, "prepare");
  std::vector<uint8_t> out;
  for (auto _ : state) {
    for (int r = 1; r <= kBlobs; ++r) {
      sqlite3_bind_int(get, 1, r);
      if (sqlite3_step(get) == SQLITE_ROW) {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(get, 0));
        out.assign(p, p + sqlite3_column_bytes(get, 0));  // the value in memory of our own, as the engine's
      }
      sqlite3_reset(get);
      benchmark::DoNotOptimize(out.data());
    }
  }
  sqlite3_finalize(get);
  state.SetBytesProcessed(state.iterations() * int64_t{kBlobs} * kBlobSize);
}

void BM_EngineOpen(benchmark::State& state)
{
  // A table of its own: the read cases keep "rows" open, and a second connection would not open it.
  static const bool built = (EngineBuildRows("openrows"), true);
  benchmark::DoNotOptimize(built);
  for (auto _ : state) {
    TOpenTable table("openrows");
    benchmark::DoNotOptimize(table->TableHeader().RecordCount);
  }
}

void BM_SqliteOpen(benchmark::State& state)
{
  SqliteRows();
  for (auto _ : state) {
    sqlite3* db = SqliteOpen("rows.sqlite");
    sqlite3_stmt* count = nullptr;
    // Preparing a statement reads the schema; the engine's open reads headers and index lists.
    Check(sqlite3_prepare_v2(db, "SELECT id FROM t WHERE k = ?", -1, &count, nullptr), db, "prepare");
    sqlite3_finalize(count);
    sqlite3_close(db);
  }
}

// The open followed by one lookup through the index: the engine reads and checks that index's
// stored list at its first use, so this shows what the open itself leaves for later.
void BM_EngineOpenAndLookup(benchmark::State& state)
{
  static const bool built = (EngineBuildRows("openrows"), true);
  benchmark::DoNotOptimize(built);
  for (auto _ : state) {
    TOpenTable table("openrows");
    TKeyLookup lookup(*table, "ixK", "K");
    const int32_t p = lookup.Find(LookupKeys()[0]);
    TIndexList& list = table->IndexArray(lookup.Index());
    benchmark::DoNotOptimize(p < list.Count() ? list[p] : -1);
  }
}

// The part of that which the index list takes: the open and the first read of the list (one file
// read and the permutation check), without touching a record. No peer: printed as a time.
void BM_EngineOpenAndListRead(benchmark::State& state)
{
  static const bool built = (EngineBuildRows("openrows"), true);
  benchmark::DoNotOptimize(built);
  for (auto _ : state) {
    TOpenTable table("openrows");
    benchmark::DoNotOptimize(table->IndexArray(table->FindIndex("ixK")).Items());
  }
}

void BM_SqliteOpenAndLookup(benchmark::State& state)
{
  SqliteRows();
  for (auto _ : state) {
    sqlite3* db = SqliteOpen("rows.sqlite");
    sqlite3_stmt* find = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT id FROM t WHERE k = ?", -1, &find, nullptr), db, "prepare");
    sqlite3_bind_int(find, 1, LookupKeys()[0]);
    int id = -1;
    if (sqlite3_step(find) == SQLITE_ROW)
      id = sqlite3_column_int(find, 0);
    benchmark::DoNotOptimize(id);
    sqlite3_finalize(find);
    sqlite3_close(db);
  }
}

// ---- at default settings: the record cache at its default size, and single-file databases

// The record cache's default size, as a dataset gets it unless told otherwise.
constexpr int32_t kDefaultCacheSize = 1000;
constexpr int kBig = 1000000;

std::string RowsName(int rows)
{
  return "rows" + std::to_string(rows);
}

// A table of `rows` rows in the folder database, built once per name.
void EngineFolderRows(const std::string& table, int rows)
{
  static std::map<std::string, bool> built;
  if (!built[table])
    EngineBuildRows(Manager(), table, rows);
  built[table] = true;
}

std::string FilePath(const std::string& name)
{
  return WorkDir() + "/" + name;
}

// A single-file database of its own name: created anew, without syncs (as the folder cases).
TDbDatabaseManager* NewFileManager(const std::string& name, bool create, bool readOnly = false)
{
  if (create)
    std::filesystem::remove(FilePath(name));
  auto* m = new TDbDatabaseManager(FilePath(name), fsmSingleFile);
  m->SyncWrites = false;
  m->ReadOnly = readOnly;
  if (create)
    m->CreateDatabase();
  return m;
}

// A single-file database holding the table "rows" of `rows` rows, built once per name.
void EngineFileRows(const std::string& name, int rows)
{
  static std::map<std::string, bool> built;
  if (built[name])
    return;
  TDbDatabaseManager* m = NewFileManager(name, true);
  m->OpenStore();
  EngineBuildRows(*m, "rows", rows, true, 0);
  delete m;
  built[name] = true;
}

// A SQLite database of `rows` rows, built once per size.
std::string SqliteRowsFile(int rows)
{
  static std::map<int, bool> built;
  const std::string name = RowsName(rows) + ".sqlite";
  if (!built[rows])
    SqliteBuildRows(name, true, false, rows);
  built[rows] = true;
  return name;
}

sqlite3* SqliteOpenReadOnly(const std::string& name)
{
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(FilePath(name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
  return db;
}

// One lookup by key through ixK: the record ID found, or -1.
int32_t EngineFindId(TDbDataManager& e, int32_t key)
{
  TKeyLookup lookup(e, "ixK", "K");
  const int32_t p = lookup.Find(key);
  TIndexList& list = e.IndexArray(lookup.Index());
  return p < list.Count() ? GetLE<int32_t>(e.GetRecordBuffer(list[p]) + e.Geometry().IdOffset()) : -1;
}

int32_t SqliteFindId(sqlite3* db, int32_t key)
{
  sqlite3_stmt* find = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT id FROM t WHERE k = ?", -1, &find, nullptr), db, "prepare");
  sqlite3_bind_int(find, 1, key);
  int32_t id = -1;
  if (sqlite3_step(find) == SQLITE_ROW)
    id = sqlite3_column_int(find, 0);
  sqlite3_finalize(find);
  return id;
}

constexpr int kShowRows = 1000;

// Open and close of a single-file database the way the slideshow opens a named show: the
// database component on the file, a table through an index, opened (on its first record) and
// closed, nothing written. /1: the database read-only.
void BM_EngineFileOpenClose(benchmark::State& state)
{
  EngineFileRows("show.db", kShowRows);
  const bool readOnly = state.range(0) != 0;
  for (auto _ : state) {
    TDbDatabase database(nullptr);
    database.SetDatabaseName("_BENCHSHOW");
    database.SetDatabaseFileName(FilePath("show.db"));
    database.ReadOnly = readOnly;
    TDbTable table(nullptr);
    table.SetDatabaseName("_BENCHSHOW");
    table.SetTableName("rows");
    table.SetIndexName("ixK");
    table.Open();
    benchmark::DoNotOptimize(table.RecordCount());
    table.Close();
    database.Close();
  }
}

// SQLite's open and close of the same: open, the first row in key order, close.
void BM_SqliteFileOpenClose(benchmark::State& state)
{
  static const bool built = (SqliteBuildRows("show.sqlite", true, false, kShowRows), true);
  benchmark::DoNotOptimize(built);
  const bool readOnly = state.range(0) != 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(FilePath("show.sqlite").c_str(), &db, readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE,
                          nullptr),
          db, "open");
    sqlite3_stmt* first = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT id, k, name, v FROM t ORDER BY k", -1, &first, nullptr), db, "prepare");
    benchmark::DoNotOptimize(sqlite3_step(first));
    sqlite3_finalize(first);
    sqlite3_close(db);
  }
}

// Open + one lookup at the default cache size: /rows/0 on the folder database, /rows/1 on a
// single-file database opened read-only (its store opened and closed each time, as a database
// component does).
void BM_EngineFirstLookup(benchmark::State& state)
{
  const int rows = static_cast<int>(state.range(0));
  const bool singleFile = state.range(1) != 0;
  const std::string name = "first" + std::to_string(rows);
  if (singleFile)
    EngineFileRows(name + ".db", rows);
  else
    EngineFolderRows(name, rows);
  for (auto _ : state) {
    if (singleFile) {
      std::unique_ptr<TDbDatabaseManager> m(NewFileManager(name + ".db", false, true));
      m->OpenStore();
      {
        TOpenTable table("rows", *m, kDefaultCacheSize);
        benchmark::DoNotOptimize(EngineFindId(*table, LookupKeys(rows)[0]));
      }
    } else {
      TOpenTable table(name, Manager(), kDefaultCacheSize);
      benchmark::DoNotOptimize(EngineFindId(*table, LookupKeys(rows)[0]));
    }
  }
}

// SQLite at its defaults: open (read-only for /1), prepare, one lookup, close.
void BM_SqliteFirstLookup(benchmark::State& state)
{
  const int rows = static_cast<int>(state.range(0));
  const bool readOnly = state.range(1) != 0;
  const std::string name = SqliteRowsFile(rows);
  for (auto _ : state) {
    sqlite3* db = readOnly ? SqliteOpenReadOnly(name) : SqliteOpen(name);
    benchmark::DoNotOptimize(SqliteFindId(db, LookupKeys(rows)[0]));
    sqlite3_close(db);
  }
}

// 10,000 lookups on a table kept open with the default cache size, 100,000 or 1,000,000 rows.
void BM_EngineLookupDefaultCache(benchmark::State& state)
{
  const int rows = static_cast<int>(state.range(0));
  const std::string name = "look" + std::to_string(rows);
  EngineFolderRows(name, rows);
  static std::map<int, TOpenTable*> open;
  if (!open[rows])
    open[rows] = new TOpenTable(name, Manager(), kDefaultCacheSize);
  EngineLookups(state, **open[rows], rows);
}

// SQLite at its default page cache.
void BM_SqliteLookupDefaultCache(benchmark::State& state)
{
  const int rows = static_cast<int>(state.range(0));
  static std::map<int, sqlite3*> open;
  if (!open[rows])
    open[rows] = SqliteOpen(SqliteRowsFile(rows));
  SqliteLookups(state, open[rows], rows);
}

// Bulk insert into a new single-file database (created in the timed part, as SQLite's file is),
// keys shuffled, the builder at its default settings; /1 with syncs on.
void EngineFileBulkInsert(benchmark::State& state, int rows, bool durable)
{
  for (auto _ : state) {
    std::unique_ptr<TDbDatabaseManager> m(NewFileManager("insert.db", true));
    m->SyncWrites = durable;
    m->OpenStore();
    EngineBuildRows(*m, "rows", rows, true, 0);
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_EngineFileBulkInsert(benchmark::State& state)
{
  EngineFileBulkInsert(state, static_cast<int>(state.range(0)), false);
}

void BM_SqliteFileBulkInsert(benchmark::State& state)
{
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state)
    SqliteBuildRows("insert.sqlite", true, false, rows);
  state.SetItemsProcessed(state.iterations() * rows);
}

// Durable: each flush synced, beside SQLite at synchronous=FULL (BM_SqliteDurableBulkInsert).
void BM_EngineFileDurableBulkInsert(benchmark::State& state)
{
  EngineFileBulkInsert(state, kRows, true);
}

BENCHMARK(BM_EngineBulkInsert)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteBulkInsert)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineOrderedScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOrderedScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineLookup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineBlobRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteBlobRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineOpenAndLookup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOpenAndLookup)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineOpenAndListRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineDurableBulkInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteDurableBulkInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineFileOpenClose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SqliteFileOpenClose)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EngineFirstLookup)->Args({kRows, 0})->Args({kBig, 0})->Args({kBig, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteFirstLookup)->Args({kRows, 0})->Args({kBig, 0})->Args({kBig, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineLookupDefaultCache)->Arg(kRows)->Arg(kBig)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteLookupDefaultCache)->Arg(kRows)->Arg(kBig)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineFileBulkInsert)->Arg(10000)->Arg(kRows)->Arg(kBig)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteFileBulkInsert)->Arg(10000)->Arg(kRows)->Arg(kBig)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineFileDurableBulkInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineDurableTransactions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteDurableTransactions)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each row of the summary: the engine's case, its SQLite peer, the goal.
struct TRow {
  const char* Label;
  const char* Engine;
  const char* Sqlite;
  double Goal;
};

const TRow kRowsToReport[] = {
    {"bulk insert, 100k, keys shuffled", "BulkInsert/1", "BulkInsert/1", 0.5},
    {"bulk insert, 100k, keys rising", "BulkInsert/0", "BulkInsert/0", 1},
    {"ordered scan, 100k", "OrderedScan", "OrderedScan", 1},
    {"10,000 lookups, whole-table cache, 100k", "Lookup", "Lookup", 0.5},
    {"BLOB read, 1,000 x 100 KB", "BlobRead", "BlobRead", 1},
    {"open, 100k", "Open", "Open", 0.5},
    {"open + lookup, whole-table cache, 100k", "OpenAndLookup", "OpenAndLookup", 0},
    {"durable bulk insert, 100k", "DurableBulkInsert", "DurableBulkInsert", 0},
    {"1,000 durable transactions", "DurableTransactions", "DurableTransactions", 0},
    {"single file, open + close", "FileOpenClose/0", "FileOpenClose/0", 0.5},
    {"single file, open + close, read-only", "FileOpenClose/1", "FileOpenClose/1", 0.5},
    {"open + first lookup, default cache, folder, 100k", "FirstLookup/100000/0", "FirstLookup/100000/0", 0.5},
    {"open + first lookup, default cache, folder, 1M", "FirstLookup/1000000/0", "FirstLookup/1000000/0", 0.5},
    {"open + first lookup, single file read-only, 1M", "FirstLookup/1000000/1", "FirstLookup/1000000/1", 0.5},
    {"10,000 lookups, default cache, 100k", "LookupDefaultCache/100000", "LookupDefaultCache/100000", 1},
    {"10,000 lookups, default cache, 1M", "LookupDefaultCache/1000000", "LookupDefaultCache/1000000", 1},
    {"bulk insert, single file, 10k", "FileBulkInsert/10000", "FileBulkInsert/10000", 1},
    {"bulk insert, single file, 100k", "FileBulkInsert/100000", "FileBulkInsert/100000", 1},
    {"bulk insert, single file, 1M", "FileBulkInsert/1000000", "FileBulkInsert/1000000", 1},
    {"durable bulk insert, single file, 100k (FULL)", "FileDurableBulkInsert", "DurableBulkInsert", 1},
};

}  // namespace

int main(int argc, char** argv)
{
  TRatioReporter reporter;
  RunInRounds(argc, argv, 5, reporter);
  TRatioReporter::PrintRangeHeader("engine speed / SQLite speed (above 1: faster than SQLite)");
  for (const TRow& row : kRowsToReport)
    reporter.PrintRange(row.Label, "BM_Sqlite" + std::string(row.Sqlite) + "/real_time",
                        "BM_Engine" + std::string(row.Engine) + "/real_time", row.Goal);
  std::filesystem::remove_all(WorkDir());
  benchmark::Shutdown();
  return 0;
}
