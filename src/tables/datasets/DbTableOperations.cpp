// Whole-table operations of the dataset: create, delete, rename and save a table, add and
// delete indexes, scratch tables and the next record ID. Each wraps a structure operation of
// the table engine in the dataset's rules: the session lock is held, the database is attached
// for the time of the operation (use flag 3, or 12 for a delete), and a table that other
// datasets have open is busy.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/db/DbError.h"
#include "platform/runtime/Exception.h"
#include "storage/base/EngineException.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/datasets/DbSessionLock.h"
#include "tables/datasets/DbUseFlagScope.h"

void TDbDataset::WithTableEngine(const char* method, bool checkBusy, const std::function<void(TDbDataManager&)>& work)
{
  if (!FDatabaseManager)
    throw Exception(std::string("TDbDataSet.") + method + " - no database for table " + FTableName);
  TDbDataManager* engine = aaGetDataManager(FTableName, FDatabaseManager);
  // A busy engine belongs to the datasets that use it; only an unused one is freed here.
  if (checkBusy && engine->ConnectedDatasetCount() > 0)
    throw Exception(std::string("TDbDataSet.") + method + " - Table is busy, table " + FTableName);
  try {
    engine->SetStoreMode(GetStoreMode());
    work(*engine);
  } catch (...) {
    ReleaseFailedEngine(engine);
    throw;
  }
  ReleaseFailedEngine(engine);
}

void TDbDataset::InternalCreateTable()
{
  TSessionLock lock(*this);
  if (Active())
    throw Exception("TDbDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  // Checked before anything is deleted or written.
  if (FBlockSize < 1)
    throw Exception("TDbDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  if (FInMemory && FDatabaseName.empty() && FDatabaseFileName.empty())
    FDatabaseName = "MEMORY";
  TUseFlagScope use(*this, kStructureUseFlag);
  if (!FDatabaseFileName.empty() && FDatabaseManager && FDatabaseManager->SingleFileRoot() &&
      !FDatabaseManager->StoreExists() && !(FInMemory && !FDatabaseManager->InMemory))
    FDatabaseManager->CreateDatabase();
  // Persistent data fields without a definition of their own join the definitions.
  if (!DefaultFields())
    for (const auto& field : Fields())
      if (field->FieldKind == fkData && FieldDefs().IndexOf(field->FieldName) < 0)
        FieldDefs().Add(field->FieldName, field->DataType(), field->Size(), field->Required);
  auto takeSettings = [this](TDbDataManager& engine) {
    engine.CompressionSetting = static_cast<uint8_t>(FCompression);
    engine.BlockSizeSetting = FBlockSize;
    engine.EncryptedSetting = FEncrypted;
    engine.SetPassword(FPassword);
  };
  // The whole definition is checked before a table of this name is deleted: a refused one
  // leaves that table as it was.
  WithTableEngine("InternalCreateTable", true, [&](TDbDataManager& engine) {
    takeSettings(engine);
    engine.CheckTableDefinition(FieldDefs(), FIndexDefs, FAutoIndexes);
  });
  // The old table's removal and the new one's making are one operation for other programs.
  TTableWriterClaim claim(*FDatabaseManager, FTableName, GetStoreMode(), FDatabase);
  if (FDatabaseManager->FileExistsInStore(FTableName + ".dat", GetStoreMode()))
    InternalDeleteTable();
  WithTableEngine("InternalCreateTable", true, [&](TDbDataManager& engine) {
    takeSettings(engine);
    engine.CreateTable(FieldDefs(), FIndexDefs, FCacheSize, FAutoIndexes);
  });
}

void TDbDataset::InternalDeleteTable()
{
  TSessionLock lock(*this);
  if (Active())
    throw Exception("Error in TDbDataset.InternalDeleteTable - table is opened.");
  TUseFlagScope use(*this, kDeleteUseFlag);
  WithTableEngine("InternalDeleteTable", !FTemporary, [](TDbDataManager& engine) { engine.DeleteTable(); });
}

void TDbDataset::InternalRenameTable(const std::string& newName, bool skipBusyCheck)
{
  TSessionLock lock(*this);
  if (Active())
    throw Exception("Error in TDbDataset.InternalRenameTable - table is opened.");
  TUseFlagScope use(*this, kStructureUseFlag);
  WithTableEngine("InternalRenameTable", !skipBusyCheck, [&](TDbDataManager& engine) { engine.RenameTable(newName); });
  FTableName = newName;
}

bool TDbDataset::InternalSaveTable()
{
  if (!Active())
    throw Exception("TDbDataset.InternalSaveTable - table is not opened.");
  if (!FInMemory)
    throw Exception("TDbDataset.InternalSaveTable - table is not in in-memory mode.");
  TSessionLock lock(*this);
  return FEngine->SaveMemoryTable();
}

void TDbDataset::InternalAddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                                  const std::string& descFields, const std::string& caseInsFields)
{
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataset.InternalAddIndex - table is not opened.");
  TSessionLock lock(*this);
  {
    TDataManagerLock engineLock(*FEngine);
    // Added for every program or not at all: never only in this one's memory.
    FEngine->RefuseBesideAnotherWriter();
    // A unique index is kept only over keys that do not repeat; a refused one leaves the table
    // and its index file as they were.
    const bool unique = options.Contains(ixUnique) || options.Contains(ixPrimary);
    FEngine->AddIndexByFieldNames(name, fields, static_cast<uint8_t>(options.Bits()), descFields, caseInsFields,
                                  unique);
    if (unique) {
      const std::string added = FEngine->IndexHeader(FEngine->IndexCount() - 1).Name;
      std::string key;
      if (DropIndexIfKeysRepeat(added, false, key))
        DatabaseError(KeyViolationMessage("InternalAddIndex", FTableName, added) + "\r\nKey = " + key + ".");
      FEngine->SaveIndexFile();
    }
  }
  FillIndexDefs();
  FChangeCounterCopy = static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter);
}

std::string TDbDataset::KeyText(int indexNo, int32_t recNo)
{
  TDataManagerLock engineLock(*FEngine);
  // The record's image in a buffer of the dataset's own, read through its fields as a filter
  // reads a record.
  std::vector<uint8_t> buffer(static_cast<size_t>(FRecordBufferSize), 0);
  std::memcpy(buffer.data(), FEngine->GetRecordBuffer(recNo), static_cast<size_t>(RecordImageSize()));
  std::string text;
  const IndexHeaderType& index = FEngine->IndexHeader(indexNo);
  const TDataSetState saved = SetTempState(dsFilter);
  FFilterBuffer = buffer.data();
  try {
    for (size_t k = 0; k < index.KeyFields.size(); ++k) {
      const int32_t fieldNo = index.KeyFields[k];
      const TField* field = fieldNo >= 0 ? FindField(FEngine->FieldHeaders()[static_cast<size_t>(fieldNo)].Name)
                                         : FindField(FEngine->TableHeader().IdFieldName);
      if (k > 0)
        text += ';';
      if (field)
        text += field->AsString();
      else if (fieldNo < 0)
        text += std::to_string(RecordIdOf(buffer.data()));
    }
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return text;
}

bool TDbDataset::DropIndexIfKeysRepeat(const std::string& name, bool dropAlways, std::string& key)
{
  TDataManagerLock engineLock(*FEngine);
  const int indexNo = FEngine->FindIndex(name);
  int32_t repeated = -1;
  try {
    repeated = FEngine->FirstRepeatedKey(indexNo);
    if (repeated >= 0)
      key = KeyText(indexNo, repeated);
  } catch (...) {
    FEngine->DeleteIndex(name, true);
    throw;
  }
  if (repeated >= 0 || dropAlways)
    FEngine->DeleteIndex(name, true);
  return repeated >= 0;
}

void TDbDataset::InternalDeleteIndex(const std::string& name)
{
  TSessionLock lock(*this);
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataset.InternalDeleteIndex - table is not opened.");
  if (FEngine->ConnectedDatasetCount() > 1)
    throw Exception("TDbDataSet.InternalDeleteIndex - Table is busy, table " + FTableName);
  FEngine->RefuseBesideAnotherWriter();
  // Losing the current index changes the order the cursor stands in.
  LeaveEditState();
  const int deleted = FEngine->DeleteIndex(name, false);
  const int current = FCurrentIndex;
  if (deleted == current || deleted == 0 || current == 0) {
    FCurrentIndex = 0;
    if (deleted == current) {
      // The index the dataset was opened on is gone: a reopen takes the default order.
      FIndexName.clear();
      FIndexFieldNames.clear();
    }
  } else if (deleted < current) {
    --FCurrentIndex;
  }
  FillIndexDefs();
  RebuildVisibleRecordsList();
}

void TDbDataset::CreateTemporaryIndex(const std::string& fields, const std::string& descFields,
                                      const std::string& caseInsFields, std::string& indexName)
{
  if (!FTableOpen || !FEngine)
    throw Exception("Error in TDbDataset.CreateTemporaryIndex - table is not opened.");
  TSessionLock lock(*this);
  FEngine->AddTemporaryIndex(fields, descFields, caseInsFields, indexName);
}

void TDbDataset::CreateScratchTable(int32_t cacheSize)
{
  TSessionLock lock(*this);
  if (Active())
    Close();
  FCacheSize = cacheSize;
  FInMemory = true;
  FAutoIndexes = false;
  FDatabaseFileName.clear();
  // The create would name the memory database itself; naming it first lets the loop look there.
  FDatabaseName = "MEMORY";
  {
    TUseFlagScope use(*this, kStructureUseFlag);
    do
      FTableName = MakeRandomName("@TABLE");
    while (FDatabaseManager->FileExistsInStore(FTableName + ".dat", GetStoreMode()));
  }
  InternalCreateTable();
  FScratchTable = true;
}

void TDbDataset::DropScratchTable()
{
  if (!FScratchTable)
    return;
  TSessionLock lock(*this);
  if (Active())
    Close();
  InternalDeleteTable();
  FScratchTable = false;
}

void TDbDataset::SetNextRecordId(int32_t nextId)
{
  TSessionLock lock(*this);
  if (!FEngine)
    throw Exception("Error in TDbDataset.SetNextRecordId - table is not opened.");
  TDataManagerLock engineLock(*FEngine);
  FEngine->TableHeader().LastRecordId = nextId - 1;
  // No record changed: a list in step with the table stays so (others rebuild theirs).
  const bool inStep = FChangeCounterCopy == static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter);
  FEngine->TableHeader().CountChange();
  if (inStep)
    FChangeCounterCopy = static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter);
}

bool TDbDataset::IsSupportedFieldType(TFieldType type)
{
  switch (type) {
  case ftAutoInc:
  case ftInteger:
  case ftString:
  case ftWideString:
  case ftDate:
  case ftTime:
  case ftDateTime:
  case ftCurrency:
  case ftBoolean:
  case ftMemo:
  case ftFmtMemo:
  case ftGraphic:
  case ftBlob:
  case ftSmallint:
  case ftWord:
  case ftFloat:
  case ftBCD:
  case ftBytes:
  case ftLargeint:
    return true;
  default:
    return false;
  }
}

// ---- the table component's wrappers

namespace {

// Runs work with the table open, restoring a closed table's state afterwards.
void WithTableOpen(TDbTable& table, const std::function<void()>& work)
{
  const bool wasActive = table.Active();
  if (!wasActive)
    table.Open();
  try {
    work();
  } catch (...) {
    if (!wasActive)
      table.Close();
    throw;
  }
  if (!wasActive)
    table.Close();
}

}  // namespace

void TDbTable::DefineIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                           const std::string& descFields, const std::string& caseInsFields)
{
  WithTableOpen(*this, [&] {
    // Building the new index reports its progress.
    DataManager()->SetSuppressBuildProgress(false);
    InternalAddIndex(name, fields, options, descFields, caseInsFields);
  });
}

void TDbTable::RemoveIndex(const std::string& name)
{
  WithTableOpen(*this, [&] { InternalDeleteIndex(name); });
}
