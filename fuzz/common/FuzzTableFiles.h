#pragma once
// Shared by the table fuzz targets: the dataset side of an engine open, and table files put into
// a memory database from the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"

class TFuzzDataset : public TDbEngineDataset {
public:
  bool ReadOnlyFlag = false;
  bool EngineTemporary() const override { return false; }
  bool EngineInMemory() const override { return false; }
  bool EngineReadOnly() const override { return ReadOnlyFlag; }
  void EngineSetReadOnly(bool value) override { ReadOnlyFlag = value; }
  bool EngineEncrypted() const override { return false; }
  std::string EnginePassword() const override { return "fuzz"; }
};

inline void PutFile(TDbDatabaseManager& manager, const char* name, const uint8_t* data, size_t size)
{
  PAbstractFile file = manager.OpenFile(name, fsmDefault, false, false, true);
  file->SetSize(0);
  if (size > 0)
    file->WriteBuffer(data, static_cast<int32_t>(size));
  manager.CloseFile(file);
}
