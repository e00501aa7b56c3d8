#pragma once
// The write-side tests' fixture over the engine tests' one, and raw access to record images by
// field.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Stream.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "../engine/EngineFixture.h"

// The directory database and stand-in dataset of the engine tests, with the write side's helpers.
class WritesTest : public EngineTest {
protected:
  // Opens a table as a dataset would (with Dataset's password); the engine stays open until
  // Disconnect.
  TDbDataManager* Reopen(const std::string& table)
  {
    Dataset.Encrypted = !Dataset.Password.empty();
    int code = otOk;
    TDbDataManager* engine = Open(table, Dataset, &code);
    if (!engine)
      ADD_FAILURE() << "open failed with " << code;
    return engine;
  }
  void Disconnect(TDbDataManager* engine) { engine->DisconnectDataset(&Dataset); }

  std::vector<uint8_t> ReadBlob(TDbDataManager& engine, int field, int32_t recNo)
  {
    TMemoryStream stream;
    engine.ReadBLOBValue(stream, field, recNo);
    return stream.Bytes();
  }

  TStubDataset Dataset;
};

// Table "Data" as a crash at this moment would leave it: its four files, as they stand on disk,
// copied into a root of their own and opened there.
struct TCrashCopy {
  TCrashCopy(const fs::path& from, const fs::path& to)
  {
    fs::create_directories(to);
    for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
      fs::copy_file(from / (std::string("Data") + ext), to / (std::string("Data") + ext),
                    fs::copy_options::overwrite_existing);
    Manager = std::make_unique<TDbDatabaseManager>(to.string(), fsmDisk);
    Engine = aaGetDataManager("Data", Manager.get());
    Code = Engine->ConnectDataset(&Dataset);
    if (Code != otOk) {
      delete Engine;
      Engine = nullptr;
    }
  }
  ~TCrashCopy()
  {
    if (Engine)
      Engine->DisconnectDataset(&Dataset);
  }
  TCrashCopy(const TCrashCopy&) = delete;
  TCrashCopy& operator=(const TCrashCopy&) = delete;

  std::vector<uint8_t> Read(const char* field)
  {
    TMemoryStream s;
    Engine->ReadBLOBValue(s, Engine->InternalGetFieldNo(field, true), 0);
    return s.Bytes();
  }

  TStubDataset Dataset;
  std::unique_ptr<TDbDatabaseManager> Manager;
  TDbDataManager* Engine = nullptr;
  int Code = otOk;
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
