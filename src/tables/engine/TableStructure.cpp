// Structure operations of the table engine: create, delete and rename a table, copy an in-memory
// table to its database, add and delete indexes.
#include "tables/engine/TableStructure.h"

#include <algorithm>
#include <cstring>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/db/Names.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Stream.h"
#include "storage/base/EngineException.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFileKinds.h"

namespace {


std::string InvalidNameMessage(const char* what, const std::string& name)
{
  return std::string("Invalid ") + what + " name \"" + name + "\". " +
         "Make sure that the name doen't contain a period (.)," + "bracket ([]) leading or trailing space, or non-printable " +
         "character such as a carriage return";
}


bool IsYes(const std::vector<std::string>& list, size_t i, const char* word)
{
  return i < list.size() && SameName(list[i], word);
}

}  // namespace

bool IsValidFieldName(const std::string& name)
{
  if (name.find_first_of(".[]") != std::string::npos)
    return false;
  if (name.empty())
    return true;
  return static_cast<unsigned char>(name.front()) > ' ' && static_cast<unsigned char>(name.back()) > ' ';
}

bool FieldDefExists(const TFieldDefs& fieldDefs, const std::string& name)
{
  return fieldDefs.IndexOf(name) >= 0;
}

bool IsBLOBFieldType(uint8_t fieldType)
{
  return fieldType >= ftBlob && fieldType <= ftFmtMemo;
}

bool IsIndexableFieldType(uint8_t fieldType)
{
  return (fieldType >= ftString && fieldType <= ftDateTime) || fieldType == ftWideString || fieldType == ftLargeint;
}

bool IsStreamGraphic(TStream& stream)
{
  stream.SetPosition(0);
  if (stream.Size() < 10)
    return false;
  uint8_t head[10];
  stream.ReadBuffer(head, 10);
  stream.SetPosition(0);
  static const uint8_t kSignature[4] = {1, 0, 0, 1};
  return std::memcmp(head, kSignature, 4) == 0 && head[8] == 'B' && head[9] == 'M';
}

std::vector<std::string> SplitFieldList(const std::string& list)
{
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t end = list.find_first_of(",;", pos);
    std::string item = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    const size_t first = item.find_first_not_of(" \t\r\n");
    const size_t last = item.find_last_not_of(" \t\r\n");
    if (first != std::string::npos)
      items.push_back(item.substr(first, last - first + 1));
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  return items;
}

// ---------------------------------------------------------------------------------------------

void TDbDataManager::PrepareTableStructure(const TFieldDefs& fieldDefs, const TIndexDefs& indexDefs, bool autoIndexes)
{
  // Every check runs before anything changes.
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const std::string& name = fieldDefs[i].Name;
    if (name.size() > kMaxDefinitionName)
      throw Exception("Field name must have <= 253 chars. Please shorten field name \"" + name + "\"");
  }
  for (int i = 0; i < indexDefs.Count(); ++i) {
    const std::string& name = indexDefs[i].Name;
    if (name.size() > kMaxDefinitionName)
      throw Exception("Index name must have <= 253 chars. Please shorten index name \"" + name + "\"");
    if (name.empty())
      throw Exception("Index name cannot be not blank. Please set non-blank index name.");
  }
  for (int i = 0; i < fieldDefs.Count(); ++i)
    if (!IsValidFieldName(fieldDefs[i].Name))
      throw Exception(InvalidNameMessage("field", fieldDefs[i].Name));
  for (int i = 0; i < indexDefs.Count(); ++i)
    if (!IsValidFieldName(indexDefs[i].Name))
      throw Exception(InvalidNameMessage("index", indexDefs[i].Name));
  // Two fields of one name would make every lookup by name find only the first.
  for (int i = 0; i < fieldDefs.Count(); ++i)
    if (fieldDefs.IndexOf(fieldDefs[i].Name) != i)
      throw Exception("TDbDataManager.CreateTable - duplicate field name \"" + fieldDefs[i].Name + "\"");
  // The new files take the place of any under this name: nobody else may be writing those.
  TTableWriterClaim claim(*FDatabaseManager, FTableName, FStoreMode);
  claim.LockFiles();

  FOpen = false;
  InitTableHeader();

  int idField = -1;
  for (int i = 0; i < fieldDefs.Count() && idField < 0; ++i)
    if (fieldDefs[i].DataType == ftAutoInc)
      idField = i;
  if (idField >= 0) {
    FHeader.IdFieldName = fieldDefs[idField].Name;
    FHeader.IdFieldMarker = TableFormat::kIdShown;
  } else {
    do
      FHeader.IdFieldName = MakeRandomName("id");
    while (FieldDefExists(fieldDefs, FHeader.IdFieldName));
    FHeader.IdFieldMarker = TableFormat::kIdHidden;
  }

  std::vector<TFieldHeader> fields;
  int blobFields = 0;
  // A refusal leaves no half-made table in memory.
  try {
    for (int i = 0; i < fieldDefs.Count(); ++i) {
      if (i == idField)
        continue;
      const TFieldDef& def = fieldDefs[i];
      TFieldHeader field;
      if (def.Name.empty())
        throw Exception("TDbDataManager.CreateTable - field name is empty.");
      field.Name = def.Name.substr(0, 255);
      field.FieldType = def.DataType;
      field.Required = def.Required ? 1 : 0;
      const int n = def.Size;
      switch (def.DataType) {
        case ftString:
          if (n + 1 < 1)
            throw Exception("Error in TDbDataManager.CreateTable - illegal string size !");
          field.Size = n + 1;
          break;
        case ftSmallint: case ftWord: case ftBoolean:
          field.Size = 2;
          break;
        case ftInteger:
          field.Size = 4;
          break;
        case ftAutoInc:
          field.FieldType = ftInteger;
          field.Size = 4;
          break;
        case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftLargeint:
          field.Size = 8;
          break;
        case ftBytes:
          if (n < 1)
            throw Exception("Error in TDbDataManager.CreateTable - illegal ftBytes size !");
          field.Size = n;
          break;
        case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo:
          field.Size = 0;
          ++blobFields;
          break;
        case ftWideString:
          if (n + 2 < 1)
            throw Exception("Error in TDbDataManager.CreateTable - illegal wide string size !");
          field.Size = n + 2;
          break;
        default:
          throw Exception("Error in TDbDataManager.CreateTable - Unsupported DB type!");
      }
      fields.push_back(field);
    }
    FGeometry = ComputeGeometry(FHeader.Version, fields);
    FFields = std::move(fields);
    FBlobFieldCount = blobFields;
    FHeader.FieldCount = static_cast<int32_t>(FFields.size());
    // The indexes, over no records yet: one they refuse is refused before any file exists.
    CreateAutoIndexes(autoIndexes);
    for (int i = 0; i < indexDefs.Count(); ++i) {
      const TIndexDef& def = indexDefs[i];
      if (!def.Name.empty() && def.Name[0] == '@')
        continue;
      AddIndexByFieldNames(def.Name, def.Fields, static_cast<uint8_t>(def.Options.Bits()), def.DescFields,
                           def.CaseInsFields, true);
    }
  } catch (...) {
    InitTableHeader();
    throw;
  }
}

void TDbDataManager::CheckTableDefinition(const TFieldDefs& fieldDefs, const TIndexDefs& indexDefs, bool autoIndexes)
{
  TDataManagerLock lock(*this);
  PrepareTableStructure(fieldDefs, indexDefs, autoIndexes);
  InitTableHeader();
}

void TDbDataManager::CreateTable(const TFieldDefs& fieldDefs, const TIndexDefs& indexDefs, int32_t cacheSize,
                                 bool autoIndexes)
{
  TDataManagerLock lock(*this);
  FCacheSize = cacheSize;
  PrepareTableStructure(fieldDefs, indexDefs, autoIndexes);

  // A mark in the journal while the files are made: a crash before they are all whole leaves
  // the mark, and the next open removes the table instead of finding it half made. Marks that
  // an earlier table of this name left are settled first, so that none of them acts on the new
  // files.
  // In a single-file database the whole creation is one commit of the container (see
  // CommitChanges); one that fails is never committed here.
  TStoreCommitsHeld held(StoreCommittingAtomically());
  FCreating = true;
  try {
    if (JournalKept()) {
      RecoverRebuild();
      WriteJournal(true);
    }
    OpenFiles(true);
    SaveTableHeaders();
    if (!HasBlobFields()) {
      CloseTableFile(FBlobDataFile);
      CloseTableFile(FBlobHeaderFile);
      RemoveStoreFile(FileName(TableFileKinds::kBlobData));
      RemoveStoreFile(FileName(TableFileKinds::kBlobHeaders));
    } else {
      FBlobs.FileHeader.FieldsPerRecord = FBlobFieldCount;
      SaveBLOBHeaders(true);
    }
    SaveIndexFile();
    for (const PAbstractFile* file : {&FDataFile, &FIndexFile, &FBlobHeaderFile, &FBlobDataFile})
      if (*file) {
        SyncToDisk(**file);
        FileWriteHook("sync");
      }
    if (JournalKept()) {
      // The files' names reach the disk before the mark goes, and the mark's removal right
      // after: a power loss leaves the mark with whole files or no mark with whole files.
      SyncStoreDirectory();
      RemoveJournal();
    }
  } catch (...) {
    FCreating = false;
    CloseFiles();
    InitTableHeader();
    // What was made goes; if even that fails, the mark has the next open remove it.
    try {
      for (const char* ext : TableFileKinds::kContent)
        RemoveStoreFile(FileName(ext));
      SyncStoreDirectory();
      if (JournalKept())
        RemoveJournal();
    } catch (const std::exception&) {
    }
    throw;
  }
  FCreating = false;
  CloseFiles();
  if (held.Held())
    held.Commit(FDatabaseManager->SyncWrites);
  // Marked open for the one close that releases the headers, lists and arrays.
  FOpen = true;
  CloseTable();
}

void TDbDataManager::DeleteTable()
{
  TDataManagerLock lock(*this);
  TTableWriterClaim claim(*FDatabaseManager, FTableName, FStoreMode);
  claim.LockFiles();
  // In a single-file database one commit: programs reading it find the table whole or gone.
  TStoreCommitsHeld held(StoreCommittingAtomically());
  // A restructure left half done is finished (or its build dropped) first: its marks would
  // otherwise bring the table back, or swap the old table in under a new one of this name.
  RecoverRebuild();
  for (const char* ext : TableFileKinds::kRemovalOrder) {
    const std::string name = FileName(ext);
    if (FDatabaseManager->FileExistsInStore(name, FStoreMode) && !FDatabaseManager->DeleteFileInStore(name, FStoreMode))
      throw Exception("Error in TDbDataManager.DeleteTable - " + name + " file cannot be deleted.");
  }
  RemovePrivateLeftovers();
  SyncStoreDirectory();
  if (held.Held())
    held.Commit(FDatabaseManager->SyncWrites);
}

void TDbDataManager::RenameTable(const std::string& newName)
{
  TDataManagerLock lock(*this);
  // Both names: the files of a table written elsewhere must not move, nor be replaced.
  TTableWriterClaim claim(*FDatabaseManager, FTableName, FStoreMode);
  TTableWriterClaim newClaim(*FDatabaseManager, newName, FStoreMode);
  claim.LockFiles();
  newClaim.LockFiles();
  TStoreCommitsHeld held(StoreCommittingAtomically());
  // Renames of either name that a crash cut short are settled first, and a restructure of this one.
  RecoverRebuild();
  const bool sameName = SameStoreName(FTableName, newName);
  if (!sameName)
    SettleRename(newName);
  // Whatever the new name held goes first, its marks included: none of them may act on the
  // files that take that name.
  for (const char* ext : TableFileKinds::kRemovalOrder) {
    const std::string oldFile = FileName(ext);
    const std::string newFile = newName + ext;
    if (!sameName && FDatabaseManager->FileExistsInStore(newFile, FStoreMode) &&
        !FDatabaseManager->DeleteFileInStore(newFile, FStoreMode))
      throw Exception("Error in TDbDataManager.RenameTable - " + oldFile + " file cannot be overwritten");
  }
  if (JournalKept() && !sameName) {
    // Several files move: the marks let a crash between them be finished or undone.
    SyncStoreDirectory();
    RenameWithMarks(newName);
  } else {
    for (const char* ext : TableFileKinds::kRemovalOrder) {
      const std::string oldFile = FileName(ext);
      if (!FDatabaseManager->FileExistsInStore(oldFile, FStoreMode))
        continue;
      if (!FDatabaseManager->RenameFileInStore(oldFile, newName + ext, FStoreMode))
        throw Exception("Error in TDbDataManager.RenameTable - " + oldFile + " file cannot be renamed.");
    }
  }
  SyncStoreDirectory();
  if (held.Held())
    held.Commit(FDatabaseManager->SyncWrites);
  FTableName = newName;
}

// ---------------------------------------------------------------------------------------------
// Indexes

void TDbDataManager::AddIndexByFieldNames(const std::string& name, const std::string& fields, uint8_t options,
                                          const std::string& descFields, const std::string& caseInsFields, bool noSave)
{
  TDataManagerLock lock(*this);
  const std::vector<std::string> keys = SplitFieldList(fields);
  const std::vector<std::string> desc = SplitFieldList(descFields);
  const std::vector<std::string> caseIns = SplitFieldList(caseInsFields);
  auto listed = [](const std::vector<std::string>& list, const std::string& key) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return SameName(item, key); });
  };
  std::vector<std::string> sortOrder, caseMarks;
  for (const std::string& key : keys) {
    sortOrder.push_back((options & ixoDescending) || listed(desc, key) ? "down" : "up");
    caseMarks.push_back((options & ixoCaseInsensitive) || listed(caseIns, key) ? "yes" : "no");
  }
  for (const std::string& key : keys)
    if (InternalGetFieldNo(key, false) == -2)
      throw ETblException(1067, nullptr, {key});
  InternalAddIndex(name.substr(0, 255), keys, (options & ixoDescending) != 0, (options & ixoCaseInsensitive) != 0,
                   options, caseMarks, sortOrder);
  if (!noSave)
    SaveIndexFile();
}

void TDbDataManager::InternalAddIndex(const std::string& name, const std::vector<std::string>& fieldList,
                                      bool allDescending, bool allCaseInsensitive, uint8_t options,
                                      const std::vector<std::string>& caseInsList,
                                      const std::vector<std::string>& sortOrderList)
{
  TDataManagerLock lock(*this);
  if (name.empty())
    throw Exception("Error in TDbDataManager.InternalAddIndex - name is empty.");
  const size_t limit = FHeader.Version <= 4.49 ? 20 : 255;
  if (name.size() > limit)
    throw Exception("Error in TDbDataManager.InternalAddIndex - name length > .253");
  if (fieldList.empty())
    throw Exception("Error in TDbDataManager.InternalAddIndex - empty field name list");
  if (sortOrderList.empty())
    throw Exception("Error in TDbDataManager.InternalAddIndex - empty sort orders list");
  if (IndexExists(name))
    throw Exception("Error in TDbDataManager.InternalAddIndex - index \"" + name + "\" already exists!");

  IndexHeaderType index;
  index.Name = name;
  const size_t n = fieldList.size();
  index.KeyFields.resize(n);
  index.Ascending.assign((n + 7) / 8, 0);
  index.CaseInsensitive.assign((n + 7) / 8, 0);
  index.AllCaseInsensitive = allCaseInsensitive ? 1 : 0;
  index.AllDescending = allDescending ? 1 : 0;
  index.Options = options;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t bit = static_cast<uint8_t>(1 << (i % 8));
    if (SameName(fieldList[i], FHeader.IdFieldName)) {
      // The record ID stays ascending and case-sensitive whatever the lists say.
      index.KeyFields[i] = -1;
      index.Ascending[i / 8] |= bit;
      continue;
    }
    const int fieldNo = InternalGetFieldNo(fieldList[i], true);
    const TFieldHeader& field = FFields[static_cast<size_t>(fieldNo)];
    if (!IsIndexableFieldType(field.FieldType))
      throw Exception("Error in TDbDataManager.InternalAddIndex - unsupported field type!");
    index.KeyFields[i] = fieldNo;
    if (!IsYes(sortOrderList, i, "down"))
      index.Ascending[i / 8] |= bit;
    if (IsYes(caseInsList, i, "yes") && (field.FieldType == ftString || field.FieldType == ftWideString))
      index.CaseInsensitive[i / 8] |= bit;
  }
  FIndexes.push_back(std::move(index));
  FIndexArrays.push_back(std::make_unique<TIndexList>(FHeader.RecordCount));
  FIndexBuilt.push_back(false);
  BuildIndex(IndexCount() - 1, 1);
}

void TDbDataManager::AddTemporaryIndex(const std::string& fields, const std::string& descFields,
                                       const std::string& caseInsFields, std::string& name)
{
  TDataManagerLock lock(*this);
  do
    name = MakeRandomName("$_IDX_");
  while (IndexExists(name));
  AddIndexByFieldNames(name, fields, 0, descFields, caseInsFields, true);
}

int TDbDataManager::DeleteIndex(const std::string& name, bool noSave)
{
  TDataManagerLock lock(*this);
  if (!FOpen)
    throw Exception("Error in TDbDataManager.DeleteIndex - table is not opened.");
  if (name.empty())
    throw Exception("Error in TDbDataManager.DeleteIndex - name is empty.");
  const int position = FindIndex(name);
  if (position < 0)
    throw Exception("Error in TDbDataManager.DeleteIndex - index \"" + name + "\" doesn't exist!");
  // Refused before anything changes: the cursor's ID search needs the record-ID index, and a
  // table without any index has no order to walk.
  if (SameName(name, "@" + FHeader.IdFieldName))
    throw Exception("TDbDataManager.DeleteIndex - the record ID index cannot be deleted!");
  if (IndexCount() == 1)
    throw Exception("TDbDataManager.DeleteIndex - last index deleted!");
  FIndexes.erase(FIndexes.begin() + position);
  FIndexArrays.erase(FIndexArrays.begin() + position);
  FIndexBuilt.erase(FIndexBuilt.begin() + position);
  if (!noSave)
    SaveIndexFile();
  return position;
}
