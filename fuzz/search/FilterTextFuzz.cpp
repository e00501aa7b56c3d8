// Compiles arbitrary filter texts against a small table of every common field type and
// evaluates them, over all records at once and one record at a time; also runs them as the
// dataset's filter and as a FindFirst condition.
// Input: byte 0 is the search-options byte (bits 0-1), the rest is the filter text.
// Both evaluations of one compiled text must agree on every record, except where they differ
// by design:
// - "like" and "not like": over all records a NULL field is neither, while the one-record test
//   matches a NULL string by its stored bytes;
// - a condition without its own partial flag (brackets dropped, or a number value) while the
//   options allow partial compares: the index search compares it as a prefix, the one-record
//   test whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Exception.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/datasets/DbSearchState.h"
#include "tables/search/FilterParser.h"
#include "tables/engine/Session.h"
#include "tables/writes/TableBuilder.h"

namespace {

namespace fs = std::filesystem;

struct TFuzzTable {
  fs::path Dir;
  TDbDatabase* Database = nullptr;
  std::unique_ptr<TDbTable> Table;

  TFuzzTable()
  {
    std::string pattern = (fs::temp_directory_path() / "filterfuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      std::abort();
    Dir = pattern;
    // The table lives for the whole process; its folder goes when the process ends.
    static fs::path folder;
    folder = Dir;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    Database = new TDbDatabase(nullptr);
    Database->SetName("FuzzDb");
    Database->SetDatabaseName("_FUZZ");
    Database->SetDatabaseFileName((Dir / "fuzz.db").string());
    Database->Open();
    TFieldDefs f;
    f.Add("ID", ftAutoInc);
    f.Add("Name", ftString, 12);
    f.Add("Age", ftInteger);
    f.Add("Small", ftSmallint);
    f.Add("Big", ftLargeint);
    f.Add("Price", ftFloat);
    f.Add("Cash", ftCurrency);
    f.Add("Ok", ftBoolean);
    f.Add("Day", ftDate);
    f.Add("At", ftDateTime);
    f.Add("Clock", ftTime);
    f.Add("Notes", ftMemo);
    f.Add("WName", ftWideString, 8);
    TIndexDefs ix;
    ix.Add("ixName", "Name", TIndexOptions{});
    ix.Add("ixAge", "Age", TIndexOptions{});
    ix.Add("ixWName", "WName", TIndexOptions{});
    TTableBuilder b(*Database->DatabaseManager(), "T", f, ix);
    const char* names[] = {"Jo", "john", "O'Brien", "", "ANNA%", "x_y", "Zo\xe9"};
    for (int i = 0; i < 7; ++i) {
      if (i != 3)
        b.SetString("Name", names[i]);
      if (i != 4)
        b.SetInteger("Age", (i * 37) % 90 - 10);
      b.SetInteger("Small", i - 3);
      if (i % 2 == 0)
        b.SetLargeint("Big", int64_t{1} << (i * 9));
      b.SetFloat("Price", i * 1.25 - 2);
      b.SetFloat("Cash", i * 100.5);
      if (i != 5)
        b.SetBoolean("Ok", i % 3 == 0);
      b.SetInteger("Day", 730000 + i * 40);
      b.SetFloat("At", 6.3e10 + i * 8.64e7);
      b.SetInteger("Clock", i * 3600000);
      if (i % 3 != 1)
        b.SetBlob("Notes", std::string("note ") + names[i]);
      if (i != 6)
        b.SetWideString("WName", i % 2 ? u"J\u00f6rg" : u"ann");
      b.Post();
    }
    b.Close();
    Table = std::make_unique<TDbTable>();
    Table->SetDatabaseName("_FUZZ");
    Table->SetTableName("T");
    Table->Open();
  }
};

bool Verbose() { return std::getenv("FILTER_FUZZ_VERBOSE") != nullptr; }

void Report(const char* where, const Exception& e)
{
  if (Verbose())
    std::fprintf(stderr, "%s raised: %s\n", where, e.what());
}

// The compiled text over all records, then record by record; the two must agree.
void EvaluateDirect(TDbTable& table, uint8_t options, const std::string& text)
{
  TDatasetSearchHost host(table);
  TSearchParser parser(host);
  parser.Options = options;
  try {
    parser.SetExpression(text);
    if (parser.OperationCount() == 0)
      return;
    parser.Parse();
  } catch (const Exception& e) {
    Report("compile/parse", e);
    return;
  }
  bool compare = true;
  for (int32_t i = 0; i < parser.OperationCount(); ++i) {
    const TSearchOperation& op = parser.Operation(i);
    if (op.Kind != skCondition)
      continue;
    if (op.Operator == sopLike || op.Operator == sopNotLike)
      compare = false;
    if (op.PartialCompare == 0 && !(options & kSearchNoPartialCompare))
      compare = false;
  }
  TDbDataManager& engine = *table.DataManager();
  const int32_t count = engine.TableHeader().RecordCount;
  for (int32_t rec = 0; rec < count; ++rec) {
    bool one;
    try {
      one = parser.MatchRecord(engine.GetRecordBuffer(rec));
    } catch (const Exception& e) {
      Report("match", e);
      continue;
    }
    const bool all = parser.Result().GetValue(rec) != 0;
    if (compare && one != all) {
      std::fprintf(stderr, "record %d: all-records result %d, one-record result %d for \"%s\" options %u\n", rec,
                   all ? 1 : 0, one ? 1 : 0, text.c_str(), options);
      std::abort();
    }
  }
}

void EvaluateAsFilter(TDbTable& table, uint8_t options, const std::string& text)
{
  try {
    table.FilterOptions = TFilterOptions::FromBits(options);
    table.SetFilter(text);
    table.SetFilteredValue(true);
    for (table.First(); !table.Eof(); table.Next()) {
    }
  } catch (const Exception& e) {
    Report("filter", e);
  }
  try {
    // FindFirst compiles the filter text on its own while the filter is off.
    table.SetFilteredValue(false);
    if (table.FindFirst())
      table.FindNext();
  } catch (const Exception& e) {
    Report("find", e);
  }
  table.SetFilter("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  static TFuzzTable* fixture = new TFuzzTable();
  const uint8_t options = data[0] & 3;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  EvaluateDirect(*fixture->Table, options, text);
  EvaluateAsFilter(*fixture->Table, options, text);
  return 0;
}
