#pragma once
// The table beside which the journal fuzz target puts its input, and the changes whose journals
// seed it: the same bytes on every run (a journal is only taken for the files it was written for).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../common/FuzzTableFiles.h"
#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/Stream.h"
#include "tables/writes/TableBuilder.h"

namespace JournalFuzz {

// Table "T": ID, K integer (index ixK), S string, B BLOB; four records.
inline void BuildTable(TDbDatabaseManager& manager)
{
  TFieldDefs fields;
  fields.Add("ID", ftAutoInc);
  fields.Add("K", ftInteger);
  fields.Add("S", ftString, 16);
  fields.Add("B", ftBlob);
  TIndexDefs indexes;
  indexes.Add("ixK", "K", TIndexOptions());
  TTableBuilder table(manager, "T", fields, indexes);
  for (int k = 1; k <= 4; ++k) {
    table.SetInteger("K", k * 10);
    table.SetString("S", std::string(static_cast<size_t>(k), char('a' + k)));
    table.SetBlob("B", std::string(300 * static_cast<size_t>(k), char('p' + k)));
    table.Post();
  }
  table.Close();
}

// The files of table "T" in a folder, by name.
inline std::map<std::string, std::vector<uint8_t>> TableFiles(const std::filesystem::path& dir)
{
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().stem() == "T") {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
          std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return files;
}

inline void WriteFiles(const std::filesystem::path& dir, const std::map<std::string, std::vector<uint8_t>>& files)
{
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

inline void WriteBlob(TDbDataManager& engine, int32_t recNo, const std::string& value)
{
  TMemoryStream stream;
  stream.WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
  engine.WriteBLOBValue(stream, engine.InternalGetFieldNo("B", true), recNo);
}

// The changes whose flushes give the seed journals, each made on the table as BuildTable left it.
inline std::vector<std::pair<std::string, std::function<void(TDbDataManager&)>>> SeedChanges()
{
  return {
      {"blob-rewrite", [](TDbDataManager& e) { WriteBlob(e, 1, std::string(2500, 'w')); }},
      {"blob-emptied", [](TDbDataManager& e) { WriteBlob(e, 3, ""); }},
      {"record-deleted",
       [](TDbDataManager& e) {
         e.DeleteBLOBRecord(0);
         e.aaDeleteRecord(e.FindIndex("ixK"), 0);
       }},
      {"two-changes",
       [](TDbDataManager& e) {
         WriteBlob(e, 2, std::string(900, 'z'));
         e.DeleteBLOBRecord(3);
         e.aaDeleteRecord(e.FindIndex("ixK"), 3);
       }},
  };
}

}  // namespace JournalFuzz
