// Tables built from other data: the import of any platform dataset into a new table, and the
// restructure that rebuilds a table with a new structure while keeping its records. Both create
// the table through InternalCreateTable and copy record by record through Insert and Post.
//
// Restructure: a second dataset reads T while the new table is created and filled under a
// name of its own (T_rebuild); once that one is whole and closed, the engine puts its files in
// place of T's (TDbDataManager::ReplaceByRebuilt), in a way that a crash cannot split. Any
// failure before that deletes the new table and leaves T as it was.
#include <algorithm>
#include <cstring>

#include "platform/db/DataSource.h"
#include "platform/db/DbError.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Stream.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/datasets/DbSessionLock.h"
#include "tables/datasets/DbUseFlagScope.h"
#include "tables/engine/TableStructure.h"

namespace {

constexpr size_t kMaxImportedNameLength = 253;

bool IsBlobSourceType(TFieldType type) { return type >= ftBlob && type <= ftTypedBinary; }
bool IsStoredBlobType(TFieldType type) { return type >= ftBlob && type <= ftFmtMemo; }

// The type and size a new table gives a source field; false for a type it cannot hold.
bool MapImportedType(const TFieldDef& def, TFieldType& type, int& size)
{
  size = 0;
  switch (def.DataType) {
  case ftString:
  case ftFixedChar:
    type = ftString;
    size = def.Size;
    return true;
  case ftSmallint:
  case ftInteger:
  case ftWord:
  case ftBoolean:
  case ftLargeint:
  case ftDate:
  case ftTime:
  case ftDateTime:
  case ftAutoInc:
  case ftBlob:
  case ftMemo:
  case ftGraphic:
  case ftFmtMemo:
    type = def.DataType;
    return true;
  case ftBCD:
    type = ftFloat;
    return true;
  case ftParadoxOle:
  case ftDBaseOle:
  case ftTypedBinary:
    type = ftBlob;
    return true;
  default:
    if (!TDbDataset::IsSupportedFieldType(def.DataType))
      return false;
    type = def.DataType;
    size = def.Size;
    return true;
  }
}

std::string AsciiLower(std::string s)
{
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Turns the record-ID write permission on for one scope.
class TRecordIdWriteScope {
public:
  explicit TRecordIdWriteScope(TDbDataset& dataset) : FDataset(dataset) { FDataset.SetRecordIdWritable(true); }
  ~TRecordIdWriteScope() { FDataset.SetRecordIdWritable(false); }
  TRecordIdWriteScope(const TRecordIdWriteScope&) = delete;
  TRecordIdWriteScope& operator=(const TRecordIdWriteScope&) = delete;

private:
  TDbDataset& FDataset;
};

}  // namespace

// ---- copying values

void TDbDataset::CopyFieldValue(TDataSet& source, TField& from, TField& to, bool blobFromBlobOnly)
{
  switch (to.DataType()) {
  case ftString:
  case ftFixedChar: {
    // A narrower field keeps what fits: the structure asked for it (the field refuses longer text).
    const std::string text = from.AsString();
    to.SetAsString(text.substr(0, static_cast<size_t>(std::max(to.Size(), 0))));
    break;
  }
  case ftSmallint:
  case ftInteger:
  case ftWord:
    to.SetAsInteger(from.AsInteger());
    break;
  case ftLargeint: {
    uint8_t native[8];
    PutLE<int64_t>(native, from.AsLargeInt());
    to.SetData(native);
    break;
  }
  case ftBoolean:
    to.SetAsBoolean(from.AsBoolean());
    break;
  case ftFloat:
  case ftCurrency:
  case ftBCD:
    to.SetAsFloat(from.AsFloat());
    break;
  case ftDate:
  case ftDateTime:
    to.SetAsDateTime(from.AsDateTime());
    break;
  case ftTime: {
    // A time field takes the time of day of a date-time.
    const TTimeStamp ts = DateTimeToTimeStamp(from.AsDateTime());
    to.SetAsDateTime(ts.Time / static_cast<double>(MSecsPerDay));
    break;
  }
  case ftBytes: {
    // The source's bytes, cut or padded to what the field holds.
    std::vector<uint8_t> bytes;
    if (auto* b = dynamic_cast<TBytesField*>(&from))
      bytes = b->AsBytes();
    else {
      const std::string text = from.AsString();
      bytes.assign(text.begin(), text.end());
    }
    bytes.resize(static_cast<size_t>(std::max(to.DataSize(), 0)), 0);
    to.SetData(bytes.data());
    break;
  }
  case ftAutoInc: {
    TRecordIdWriteScope permission(*this);
    to.SetAsInteger(from.AsInteger());
    break;
  }
  case ftBlob:
  case ftMemo:
  case ftGraphic:
  case ftFmtMemo: {
    if (blobFromBlobOnly && !IsStoredBlobType(from.DataType()))
      break;
    std::unique_ptr<TStream> in = IsBlobSourceType(from.DataType()) ? source.CreateBlobStream(&from, bmRead) : nullptr;
    std::unique_ptr<TStream> out = CreateBlobStream(&to, bmWrite);
    if (in) {
      in->SetPosition(0);
      if (in->Size() > 0)
        out->CopyFrom(*in, in->Size());
    } else {
      const std::string text = from.AsString();
      out->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    }
    break;
  }
  case ftWideString: {
    const std::u16string text = from.AsWideString();
    to.SetData(text.c_str());
    break;
  }
  default:
    break;
  }
}

// Inserts one record per source record, from the first, each field carried to targetOf(field).
// onFailure decides whether a failed record ends the copy (true: rethrow).
void TDbDataset::CopyRecordsFrom(TDataSet& source, TaaProgressProcess process,
                                 const std::function<TField*(TField& from)>& targetOf,
                                 const std::function<void(TDataSet&)>& afterCopy,
                                 const std::function<bool(const std::exception& e)>& onFailure)
{
  FProgressProcess = process;
  const int count = source.RecordCount();
  const double total = count > 0 ? count : 0.000001;
  double progress = 0;
  for (source.First(); !source.Eof(); source.Next()) {
    NotifyProgress(progress);
    try {
      Insert();
      for (const auto& from : source.Fields()) {
        if (from->FieldKind != fkData || from->IsNull())
          continue;
        if (TField* to = targetOf(*from))
          CopyFieldValue(source, *from, *to, process == aappImport);
      }
      if (afterCopy)
        afterCopy(source);
      Post();
    } catch (const std::exception& e) {
      if (onFailure(e))
        throw;
    }
    progress += 100 / total;
  }
  NotifyProgress(100);
}

// ---- import

bool TDbDataset::InternalImportTable(TDataSource* source, const TIndexDefs* indexDefs, std::string& log)
{
  TSessionLock lock(*this);
  if (Active())
    throw Exception("Error in TDbDataset.InternalImportTable - table is opened.");
  TUseFlagScope use(*this, kStructureUseFlag);
  WithTableEngine("InternalImportTable", true, [](TDbDataManager&) {});
  // Refused before anything changes while another program writes the table.
  { TTableWriterClaim probe(*FDatabaseManager, FTableName, GetStoreMode()); }
  log.clear();
  bool result = true;
  if (!source)
    throw Exception("Error in TDbDataset.ImportTable - dataSource 0 pointer.");
  TDataSet* src = source->DataSet();
  if (!src)
    throw Exception("Error in TDbDataset.ImportTable - dataSet 0 pointer.");
  // Its definitions and records are read from the open dataset.
  if (!src->Active())
    src->Open();

  FieldDefs().Clear();
  FIndexDefs.Clear();
  std::vector<std::string> skipped;
  std::string autoIncName;
  // Source field name -> the name it has in the new table.
  std::vector<std::pair<std::string, std::string>> names;
  for (int i = 0; i < src->FieldDefs().Count(); ++i) {
    const TFieldDef& def = src->FieldDefs()[i];
    std::string name = def.Name;
    if (name.size() > kMaxImportedNameLength) {
      name.resize(kMaxImportedNameLength);
      log += "Field name longer than 253 chars is not supported! FieldName = " + name + " is truncated.\r\n";
      result = false;
    }
    TFieldType type;
    int size;
    if (!MapImportedType(def, type, size)) {
      skipped.push_back(def.Name);
      log += "Field type not supported! FieldName = " + def.Name + ". Field skipped.\r\n";
      result = false;
      continue;
    }
    if (type == ftAutoInc)
      autoIncName = name;
    FieldDefs().Add(name, type, size, def.Required);
    names.emplace_back(def.Name, name);
  }
  if (FieldDefs().Count() == 0) {
    log += "All fields in table were skipped, so table is also skipped.\r\n";
    throw Exception("Cannot create table without fields");
  }
  if (indexDefs) {
    for (int i = 0; i < indexDefs->Count(); ++i) {
      const TIndexDef& def = (*indexDefs)[i];
      if (def.Name.empty())
        continue;
      const std::string fields = AsciiLower(def.Fields);
      const bool usesSkipped = std::any_of(skipped.begin(), skipped.end(), [&](const std::string& name) {
        return fields.find(AsciiLower(name)) != std::string::npos;
      });
      if (usesSkipped) {
        log += "Index contains skipped field! IndexName = " + def.Name + ". Index skipped.\r\n";
        continue;
      }
      TIndexOptions options = def.Options * TIndexOptions{ixPrimary, ixUnique, ixDescending, ixCaseInsensitive};
      TIndexDef& added = FIndexDefs.Add(def.Name, def.Fields, options);
      added.DescFields = def.DescFields;
      added.CaseInsFields = def.CaseInsFields;
    }
  }
  try {
    InternalCreateTable();
  } catch (...) {
    log += "\r\nTable cannot be created!";
    return false;
  }
  try {
    Open();
  } catch (...) {
    log += "\r\nTable cannot be opened!";
    return false;
  }

  // A BLOB whose first record's value carries the graphic header makes a graphic field.
  src->First();
  if (!src->Eof()) {
    bool changed = false;
    for (const auto& from : src->Fields()) {
      if (!IsBlobSourceType(from->DataType()))
        continue;
      std::unique_ptr<TStream> value = src->CreateBlobStream(from.get(), bmRead);
      if (!value || !IsStreamGraphic(*value))
        continue;
      auto& headers = FEngine->FieldHeaders();
      for (auto& [sourceName, newName] : names)
        if (sourceName == from->FieldName)
          for (TFieldHeader& fh : headers)
            if (SameName(fh.Name, newName) && fh.FieldType != ftGraphic) {
              fh.FieldType = ftGraphic;
              changed = true;
            }
    }
    if (changed) {
      FEngine->SaveTableHeaders();
      Close();
      Open();
    }
  }

  auto targetOf = [&](TField& from) -> TField* {
    for (auto& [sourceName, newName] : names)
      if (sourceName == from.FieldName)
        return FindField(newName);
    return nullptr;
  };
  auto afterCopy = [&](TDataSet& s) {
    if (!autoIncName.empty())
      for (auto& [sourceName, newName] : names)
        if (newName == autoIncName)
          if (TField* id = s.FindField(sourceName); id && !id->IsNull())
            SetNextRecordId(id->AsInteger());
  };
  CopyRecordsFrom(*src, aappImport, targetOf, afterCopy, [&](const std::exception&) {
    result = false;
    log += "Insert records error, record number = !" + std::to_string(src->RecNo()) + "\r\n";
    try {
      Post();
    } catch (...) {
      Cancel();
    }
    return false;
  });
  return result;
}

// ---- restructure

void TDbDataset::CheckNewIndexKeys(const TIndexDef& def, const TFieldDefs& newFields, const std::string& table)
{
  if (!def.Options.Contains(ixUnique) && !def.Options.Contains(ixPrimary))
    return;
  for (const std::string& key : SplitFieldList(def.Fields)) {
    const TField* field = FindField(key);
    const int n = newFields.IndexOf(key);
    if (!field || n < 0 || newFields[n].DataType != field->DataType())
      return;
  }
  // The same keys as an unsaved index of this table, which goes again at once.
  TDataManagerLock engineLock(*FEngine);
  std::string temporary;
  FEngine->AddTemporaryIndex(def.Fields, def.Options.Contains(ixDescending) ? def.Fields : def.DescFields,
                             def.Options.Contains(ixCaseInsensitive) ? def.Fields : def.CaseInsFields, temporary);
  std::string key;
  if (DropIndexIfKeysRepeat(temporary, true, key))
    DatabaseError(KeyViolationMessage("InternalRestructureTable", table, def.Name) + "\r\nKey = " + key + ".");
}

void TDbDataset::InternalRestructureTable(bool encrypted, const std::string& password, int32_t blobBlockSize,
                                          TCompressionLevel compression)
{
  if (Active())
    throw Exception("Error in TDbDataset.InternalRestructureTable - table is opened.");
  TSessionLock lock(*this);
  TUseFlagScope use(*this, kStructureUseFlag);
  WithTableEngine("InternalRestructureTable", true, [](TDbDataManager&) {});
  // The table's only writer from its first read to the swap: no other program's changes can
  // come between, and none is lost.
  TTableWriterClaim claim(*FDatabaseManager, FTableName, GetStoreMode(), FDatabase);
  // A dataset that never opened its table takes the table's own structure.
  if (FOpenedFieldDefs.Count() == 0) {
    Open();
    Close();
  }
  const std::string former = FTableName;

  // Beside this dataset in its owner, so that it finds the same database component.
  auto oldTable = std::make_unique<TDbDataset>(Owner());
  oldTable->StoreDefs = true;
  oldTable->SetDatabaseName(FDatabaseName);
  oldTable->SetDatabaseFileName(FDatabaseFileName);
  oldTable->SetSessionName(FSessionName);
  oldTable->FInMemory = FInMemory;
  oldTable->FNoCache = FNoCache;
  std::string builtName = former + "_rebuild";
  for (int n = 0; FDatabaseManager->FileExistsInStore(builtName + ".dat", GetStoreMode()); ++n)
    builtName = former + "_rebuild" + std::to_string(n);

  // The new structure, before the files move.
  TFieldDefs newFields;
  newFields.Assign(FOpenedFieldDefs);
  TIndexDefs newIndexes;
  for (int i = 0; i < FOpenedIndexDefs.Count(); ++i) {
    const TIndexDef& def = FOpenedIndexDefs[i];
    if (!def.Name.empty() && def.Name[0] == '@')
      continue;
    TIndexDef& added = newIndexes.Add(def.Name, def.Fields, def.Options);
    added.DescFields = def.DescFields;
    added.CaseInsFields = def.CaseInsFields;
  }

  oldTable->SetTableName(former);
  oldTable->SetPassword(FPassword);
  oldTable->Open();
  // A unique index over keys that repeat is refused before anything is written, with the first
  // repeated key (the copy would otherwise stop there, with less to go on).
  try {
    for (int i = 0; i < newIndexes.Count(); ++i)
      oldTable->CheckNewIndexKeys(newIndexes[i], newFields, former);
  } catch (const std::exception& e) {
    oldTable->Close();
    throw Exception(std::string("Error in TDbDataset.RestructureTable - ") + e.what());
  }
  WithTableEngine("InternalRestructureTable", false, [&](TDbDataManager& engine) { engine.BeginRebuild(builtName); });
  // On a failure that is not a crash: the new table goes, T stays as it was.
  // (When the new table cannot be deleted, the mark stays: the next open of T removes it.)
  auto restoreBackup = [&] {
    oldTable->Close();
    try {
      InternalDeleteTable();
      FTableName = former;
      TUseFlagScope endUse(*oldTable, kStructureUseFlag);
      oldTable->WithTableEngine("InternalRestructureTable", false, [](TDbDataManager& engine) { engine.EndRebuild(); });
    } catch (...) {
    }
    FTableName = former;
  };

  FieldDefs().Clear();
  FIndexDefs.Clear();
  FieldDefs().Assign(newFields);
  FIndexDefs.Assign(newIndexes);
  FTableName = builtName;
  // An index the new structure dropped cannot be the one the table opens on.
  if (!FIndexName.empty() && FIndexDefs.IndexOf(FIndexName) < 0)
    FIndexName.clear();
  FBlockSize = blobBlockSize;
  FEncrypted = encrypted;
  FPassword = password;
  FCompression = compression;
  try {
    InternalCreateTable();
    Open();
  } catch (const std::exception& e) {
    Close();
    restoreBackup();
    throw Exception(std::string("Error in TDbDataset.RestructureTable - ") + e.what());
  }

  auto targetOf = [&](TField& from) -> TField* {
    if (TField* same = FindField(from.FieldName))
      return same;
    int position = 0;
    while (position < oldTable->FieldCount() && &oldTable->Fields()[position] != &from)
      ++position;
    if (position >= FieldCount())
      return nullptr;
    TField& candidate = Fields()[position];
    if (oldTable->FindField(candidate.FieldName) || candidate.DataType() != from.DataType())
      return nullptr;
    return &candidate;
  };
  auto afterCopy = [&](TDataSet& s) {
    for (const auto& f : s.Fields())
      if (f->DataType() == ftAutoInc && !f->IsNull())
        SetNextRecordId(f->AsInteger());
  };
  FViolatedIndex = -1;
  try {
    CopyRecordsFrom(*oldTable, aappRestructure, targetOf, afterCopy, [](const std::exception&) { return true; });
  } catch (const std::exception& e) {
    std::string message = e.what();
    // Keys that only repeat once copied (a field renamed in its place, which the check before the
    // copy cannot follow) stop the copy: the message names the user's table, not the one being
    // built, and the key, as that check does.
    bool keyNamed = false;
    if (FViolatedIndex >= 0 && FEngine && FViolatedIndex < FEngine->IndexCount()) {
      try {
        const std::string key = KeyText(FViolatedIndex, FViolatingRecNo);
        message = KeyViolationMessage("InternalRestructureTable", former, FEngine->IndexHeader(FViolatedIndex).Name) +
                  "\r\nKey = " + key + ".";
        keyNamed = true;
      } catch (const std::exception&) {
      }
    }
    try {
      Cancel();
    } catch (...) {
    }
    Close();
    restoreBackup();
    throw Exception(keyNamed
                        ? "Error in TDbDataset.RestructureTable - " + message
                        : "Error in TDbDataset.RestructureTable - error while saving data. Restructure aborted. " + message);
  }
  Close();
  oldTable->Close();
  FTableName = former;
  // The closes may have let the database go: the old table's dataset takes it again for the swap.
  TUseFlagScope swapUse(*oldTable, kStructureUseFlag);
  oldTable->WithTableEngine("InternalRestructureTable", false,
                          [&](TDbDataManager& engine) { engine.ReplaceByRebuilt(builtName); });
}
