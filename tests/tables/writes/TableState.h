#pragma once
// What a reader sees of a crash-test table (fields K integer, S string, B BLOB, index "ixK" on
// K): per physical record its key, string and BLOB, and the keys in the index's order.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Stream.h"
#include "storage/stores/PFSManager.h"
#include "../engine/EngineFixture.h"

struct TKeyFields : TFieldDefs {
  TKeyFields()
  {
    Add("ID", ftAutoInc);
    Add("K", ftInteger);
    Add("S", ftString, 24);
    Add("B", ftBlob);
  }
};

struct TKeyIndex : TIndexDefs {
  TKeyIndex() { Add("ixK", "K", TIndexOptions()); }
};

struct TTableState {
  std::vector<std::tuple<int32_t, std::string, std::string>> Rows;
  std::vector<int32_t> KeyOrder;
  bool operator==(const TTableState&) const = default;
};

// "s12v3" for key 12, version 3 (built by appending: the compiler's overlap warning misfires on
// chains of string additions).
inline std::string Tagged(char first, int32_t key, char second, int version)
{
  std::string text(1, first);
  text.append(std::to_string(key));
  text.push_back(second);
  text.append(std::to_string(version));
  return text;
}

// A BLOB value of `size` bytes that names its key and version throughout.
inline std::string PatternValue(int32_t key, int version, size_t size)
{
  std::string unit = Tagged('k', key, 'v', version);
  unit.push_back(';');
  std::string text;
  while (text.size() < size)
    text.append(unit);
  text.resize(size);
  return text;
}

inline void PrintTo(const TTableState& state, std::ostream* os)
{
  for (const auto& [key, text, blob] : state.Rows)
    *os << "\n  " << key << " " << text << " " << blob.substr(0, 12) << "... (" << blob.size() << ")";
  *os << "\n  order:";
  for (int32_t key : state.KeyOrder)
    *os << " " << key;
}

inline TTableState TableState(TDbDataManager& e)
{
  TTableState state;
  const int k = e.InternalGetFieldNo("K", true), s = e.InternalGetFieldNo("S", true), b = e.InternalGetFieldNo("B", true);
  const auto& fields = e.FieldHeaders();
  for (int32_t r = 0; r < e.TableHeader().RecordCount; ++r) {
    const uint8_t* image = e.GetRecordBuffer(r);
    const int32_t key = GetLE<int32_t>(image + fields[static_cast<size_t>(k)].Offset);
    const std::string text(reinterpret_cast<const char*>(image + fields[static_cast<size_t>(s)].Offset));
    TMemoryStream stream;
    e.ReadBLOBValue(stream, b, r);
    const std::vector<uint8_t> bytes = stream.Bytes();
    state.Rows.emplace_back(key, text, std::string(bytes.begin(), bytes.end()));
  }
  const int ix = e.FindIndex("ixK");
  if (ix < 0)
    throw Exception("index ixK is missing");
  if (e.TableHeader().RecordCount > 0) {
    e.BuildIndex(ix, 1);
    const int32_t* items = e.IndexArray(ix).Items();
    for (int32_t i = 0; i < e.TableHeader().RecordCount; ++i)
      state.KeyOrder.push_back(std::get<0>(state.Rows.at(static_cast<size_t>(items[i]))));
  }
  return state;
}

// Opens `table` of the database at `root` (a directory, or the file of a single-file database)
// read-only when asked, and reads its state; a failure names the open's result code or what the
// read raised.
inline testing::AssertionResult OpenTableState(const fs::path& root, const std::string& table, bool readOnly,
                                               TTableState& state, TFileStoreMode mode = fsmDisk)
{
  TDbDatabaseManager manager(root.string(), mode);
  TStubDataset dataset;
  dataset.ReadOnlyFlag = readOnly;
  TDbDataManager* e = aaGetDataManager(table, &manager);
  int code = otOk;
  try {
    code = e->ConnectDataset(&dataset);
  } catch (const std::exception& error) {
    delete e;
    return testing::AssertionFailure() << "open raised: " << error.what();
  }
  if (code != otOk) {
    delete e;
    if (mode == fsmSingleFile)
      PFSManager().ClosePFS(root.string());
    return testing::AssertionFailure() << "open refused with " << code;
  }
  testing::AssertionResult result = testing::AssertionSuccess();
  try {
    state = TableState(*e);
  } catch (const std::exception& error) {
    result = testing::AssertionFailure() << "read raised: " << error.what();
  }
  e->DisconnectDataset(&dataset);
  // Another process may write the database next: this one keeps no single-file store open.
  if (mode == fsmSingleFile)
    PFSManager().ClosePFS(root.string());
  return result;
}
