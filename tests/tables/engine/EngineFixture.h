#pragma once
// Shared pieces of the engine tests: a private directory database, a stand-in dataset, raw file
// access and a way to append record images without the record writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/ByteCodec.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFormat.h"

namespace fs = std::filesystem;

class TStubDataset : public TDbEngineDataset {
public:
  bool Temporary = false, InMemory = false, ReadOnlyFlag = false, Encrypted = false;
  std::string Password;
  int Starts = 0, Finishes = 0;

  bool EngineTemporary() const override { return Temporary; }
  bool EngineInMemory() const override { return InMemory; }
  bool EngineReadOnly() const override { return ReadOnlyFlag; }
  void EngineSetReadOnly(bool value) override { ReadOnlyFlag = value; }
  bool EngineEncrypted() const override { return Encrypted; }
  std::string EnginePassword() const override { return Password; }
  void NotifyBuildIndexesProgress(bool start, bool finish, int) override
  {
    Starts += start;
    Finishes += finish;
  }
};

inline std::vector<uint8_t> ReadFileBytes(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A directory database in a fresh private folder, with its manager.
class EngineTest : public testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "tables-engine-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Manager = new TDbDatabaseManager(Dir.string(), fsmDisk);
  }
  void TearDown() override
  {
    FreeAllDataManagers();
    delete Manager;
    std::error_code ec;
    fs::permissions(Dir, fs::perms::owner_all, ec);
    for (const auto& entry : fs::directory_iterator(Dir, ec))
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::remove_all(Dir, ec);
  }

  fs::path File(const std::string& name) const { return Dir / name; }

  // Creates a table through an engine made for the purpose, as the dataset's CreateTable does.
  void Create(const std::string& table, const TFieldDefs& fields, const TIndexDefs& indexes = TIndexDefs(),
              bool autoIndexes = false)
  {
    TDbDataManager* engine = aaGetDataManager(table, Manager);
    try {
      engine->CreateTable(fields, indexes, 1000, autoIndexes);
    } catch (...) {
      delete engine;
      throw;
    }
    delete engine;
  }

  // Appends raw record images to T.dat and moves the header's record count and change
  // counter, as a record write would (the index file is then stale).
  void AppendRecords(const std::string& table, const std::vector<std::vector<uint8_t>>& records)
  {
    std::vector<uint8_t> dat = ReadFileBytes(File(table + ".dat"));
    for (const auto& r : records)
      dat.insert(dat.end(), r.begin(), r.end());
    const int32_t count = GetLE<int32_t>(&dat[TableFormat::kOffRecordCount]) + static_cast<int32_t>(records.size());
    PutLE<int32_t>(&dat[TableFormat::kOffRecordCount], count);
    PutLE<int32_t>(&dat[TableFormat::kOffLastRecordId], count);
    const int32_t counter = GetLE<int32_t>(&dat[TableFormat::kOffChangeCounter]) + 1;
    PutLE<int32_t>(&dat[TableFormat::kOffChangeCounter], counter);
    dat[TableFormat::kOffCounterLowByte] = static_cast<uint8_t>(counter);
    WriteFileBytes(File(table + ".dat"), dat);
  }

  // Opens the table for a dataset; the engine or nullptr, with the result code.
  TDbDataManager* Open(const std::string& table, TStubDataset& dataset, int* code = nullptr)
  {
    TDbDataManager* engine = aaGetDataManager(table, Manager);
    const int result = engine->ConnectDataset(&dataset);
    if (code)
      *code = result;
    if (result != otOk) {
      delete engine;
      return nullptr;
    }
    return engine;
  }

  fs::path Dir;
  TDbDatabaseManager* Manager = nullptr;
};
