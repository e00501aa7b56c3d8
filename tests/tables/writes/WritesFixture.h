#pragma once
// A private directory database for the write-side tests, a stand-in dataset for reopening a
// table, and raw access to record images by field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Stream.h"
#include "tables/DataManager.h"
#include "tables/DatabaseManager.h"

namespace fs = std::filesystem;

class TReopenDataset : public TDbEngineDataset {
public:
  explicit TReopenDataset(std::string password = {}) : Password(std::move(password)) {}
  bool EngineTemporary() const override { return false; }
  bool EngineInMemory() const override { return false; }
  bool EngineReadOnly() const override { return false; }
  void EngineSetReadOnly(bool) override {}
  bool EngineEncrypted() const override { return !Password.empty(); }
  std::string EnginePassword() const override { return Password; }
  std::string Password;
};

class WritesTest : public testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (fs::temp_directory_path() / "table-writes-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Manager = new TDbDatabaseManager(Dir.string(), fsmDisk);
  }
  void TearDown() override
  {
    FreeAllDataManagers();
    delete Manager;
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  // Opens a table as a dataset would; the engine stays open until Disconnect.
  TDbDataManager* Reopen(const std::string& table)
  {
    TDbDataManager* engine = aaGetDataManager(table, Manager);
    const int code = engine->ConnectDataset(&Dataset);
    if (code != otOk) {
      delete engine;
      ADD_FAILURE() << "open failed with " << code;
      return nullptr;
    }
    return engine;
  }
  void Disconnect(TDbDataManager* engine) { engine->DisconnectDataset(&Dataset); }

  std::vector<uint8_t> ReadBlob(TDbDataManager& engine, int field, int32_t recNo)
  {
    TMemoryStream stream;
    engine.ReadBLOBValue(stream, field, recNo);
    return stream.Bytes();
  }

  fs::path Dir;
  TDbDatabaseManager* Manager = nullptr;
  TReopenDataset Dataset;
};

// Writes field values into a record image of an engine's table.
class TImage {
public:
  explicit TImage(const TDbDataManager& engine)
    : FFields(engine.FieldHeaders()), FGeometry(engine.Geometry()), Bytes(static_cast<size_t>(FGeometry.RecordSize), 0)
  {
    for (size_t f = 0; f < FFields.size(); ++f)
      SetNull(static_cast<int>(f));
  }
  void SetId(int32_t id) { PutLE<int32_t>(Bytes.data() + FGeometry.IdOffset(), id); }
  int32_t Id() const { return GetLE<int32_t>(Bytes.data() + FGeometry.IdOffset()); }
  void SetNull(int f)
  {
    std::fill_n(Bytes.begin() + FFields[static_cast<size_t>(f)].Offset, FFields[static_cast<size_t>(f)].Size, 0);
    Bytes[static_cast<size_t>(FGeometry.BitmapOffset() + f / 8)] |= static_cast<uint8_t>(1u << (f % 8));
  }
  uint8_t* Slot(int f)
  {
    Bytes[static_cast<size_t>(FGeometry.BitmapOffset() + f / 8)] &= static_cast<uint8_t>(~(1u << (f % 8)));
    return Bytes.data() + FFields[static_cast<size_t>(f)].Offset;
  }
  template <typename T>
  void Set(int f, T value) { PutLE<T>(Slot(f), value); }
  void SetText(int f, const std::string& text)
  {
    uint8_t* slot = Slot(f);
    std::fill_n(slot, FFields[static_cast<size_t>(f)].Size, 0);
    std::copy(text.begin(), text.end(), slot);
  }
  void SetWide(int f, const std::u16string& text)
  {
    uint8_t* slot = Slot(f);
    std::fill_n(slot, FFields[static_cast<size_t>(f)].Size, 0);
    for (size_t i = 0; i < text.size(); ++i)
      PutLE<uint16_t>(slot + 2 * i, text[i]);
  }

private:
  std::vector<TFieldHeader> FFields;
  TRecordGeometry FGeometry;

public:
  std::vector<uint8_t> Bytes;
};
