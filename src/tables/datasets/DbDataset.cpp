// The table dataset's construction, properties, open and close, field and index definitions
// and index selection by name or by field list.
#include "tables/datasets/DbDataset.h"

#include <cstring>
#include <exception>

#include "platform/runtime/ByteCodec.h"
#include "storage/base/EngineException.h"
#include "storage/base/FileError.h"
#include "tables/datasets/DbSessionLock.h"

TDbDataset::TDbDataset(TComponent* owner) : TDataSet(owner)
{
  // Setting FRefreshIndexDefs first makes the next OpenTable refill the definitions too. With the
  // table closed it is opened only for this call, so it is closed again even when FillIndexDefs
  // raises.
  FIndexDefs.OnUpdate = [this] {
    FRefreshIndexDefs = true;
    if (FTableOpen) {
      FillIndexDefs();
    } else {
      OpenTable();
      try {
        FillIndexDefs();
      } catch (...) {
        CloseTable();
        throw;
      }
      CloseTable();
    }
  };
}

TDbDataset::~TDbDataset()
{
  // Close is attempted first so the table leaves its engine. Any failure it raises is dropped, and
  // the BLOB stream cache is cleared either way.
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; the table engine has reported its own failure.
  }
  ClearBLOBStreamCache();
}

TDbTable::~TDbTable() = default;

// ---- properties

void TDbDataset::SetSessionName(const std::string& value)
{
  CheckInactive();
  FSessionName = value;
  DataEvent(dePropertyChange, 0);
}

void TDbDataset::SetTableName(const std::string& value)
{
  // An unchanged name returns before CheckInactive, so assigning the current name to an open
  // dataset does not raise.
  if (value == FTableName)
    return;
  CheckInactive();
  FTableName = value;
  DataEvent(dePropertyChange, 0);
}

void TDbDataset::SetDatabaseName(const std::string& value)
{
  // FDatabaseName and FDatabaseFileName exclude each other. A non-empty value clears the other
  // one, while an empty value leaves the other as it was.
  Close();
  if (!value.empty())
    FDatabaseFileName.clear();
  FDatabaseName = value;
}

void TDbDataset::SetDatabaseFileName(const std::string& value)
{
  Close();
  if (!value.empty())
    FDatabaseName.clear();
  FDatabaseFileName = value;
}

void TDbDataset::SetReadOnly(bool value)
{
  if (Active())
    Close();
  FReadOnly = value;
}

void TDbDataset::SetExclusive(bool value)
{
  CheckInactive();
  FExclusive = value;
}

void TDbDataset::SetInMemory(bool value)
{
  TSessionLock lock(*this);
  if (value == FInMemory)
    return;
  // The steps run in a fixed order: save while still open, close, drop the memory copy, set the
  // flag, then reopen. Saving after Close would find no open table to save.
  const bool wasActive = Active();
  bool dropMemoryCopy = false;
  if (!value && wasActive) {
    // Others on the table would be left on a copy that is about to go.
    if (FEngine && FEngine->ConnectedDatasetCount() > 1)
      throw Exception("TDbDataSet.SetInMemory - Table is busy, table " + FTableName);
    // A failed save raises here, with the table still open in memory as it was.
    dropMemoryCopy = InternalSaveTable();
  }
  if (wasActive)
    Close();
  if (dropMemoryCopy)
    InternalDeleteTable();
  FInMemory = value;
  // A table held in memory is never temporary, so GetStoreMode reports fsmMemory for it.
  if (value)
    FTemporary = false;
  if (wasActive)
    Open();
}

void TDbDataset::GetDatabaseRootName(std::string& name) const
{
  // The file name takes precedence over the database name. When both are empty, the caller's
  // string is left unchanged.
  if (!FDatabaseFileName.empty())
    name = FDatabaseFileName;
  else if (!FDatabaseName.empty())
    name = FDatabaseName;
}

TFileStoreMode TDbDataset::GetStoreMode() const
{
  // Temporary takes precedence over in-memory, and fsmDefault is returned only when neither flag
  // is set.
  return FTemporary ? fsmTemporary : FInMemory ? fsmMemory : fsmDefault;
}

int32_t TDbDataset::BLOBBlockSize() const
{
  // While the table is open the engine's setting is reported; otherwise the value stored for the
  // next open is reported.
  return FTableOpen && FEngine ? FEngine->BlockSizeSetting : FBlockSize;
}

void TDbDataset::SetBLOBBlockSize(int32_t value)
{
  // Changes are ignored while the table is open. Zero or a negative value becomes 512.
  if (!FTableOpen)
    FBlockSize = value > 0 ? value : 512;
}

TCompressionLevel TDbDataset::BLOBCompression() const
{
  return FTableOpen && FEngine ? static_cast<TCompressionLevel>(FEngine->TableHeader().CompressionLevel)
                               : FCompression;
}

void TDbDataset::SetBLOBCompression(TCompressionLevel value)
{
  if (!FTableOpen)
    FCompression = value;
}

bool TDbDataset::Encrypted() const
{
  return FTableOpen && FEngine ? FEngine->TableHeader().Encrypted != 0 : FEncrypted;
}

bool TDbDataset::AutoIndexes() const
{
  if (!FTableOpen || !FEngine)
    return FAutoIndexes;
  // Counts index names beginning with '@'. The result is true only for two or more of them, so a
  // table with a single '@' index reports false.
  int automatic = 0;
  for (int i = 0; i < FEngine->IndexCount(); ++i)
    if (!FEngine->IndexHeader(i).Name.empty() && FEngine->IndexHeader(i).Name[0] == '@')
      ++automatic;
  return automatic > 1;
}

void TDbDataset::NotifyProgress(double percentDone)
{
  if (OnProgress)
    OnProgress(*this, percentDone, FProgressProcess);
}

void TDbDataset::NotifyBuildIndexesProgress(bool start, bool finish, int percentDone)
{
  // Without a handler there is no window to show here: a console or a screensaver has none.
  if (OnBuildIndexesProgress)
    OnBuildIndexesProgress(*this, percentDone, start, finish);
}

// ---- record buffers

int TDbDataset::GetRecordSize()
{
  if (!FTableOpen)
    throw Exception("Error in TDbDataSet.GetRecordCount - no table was opened.");
  return FRecordBufferSize;
}

TRecordBuffer TDbDataset::AllocRecordBuffer()
{
  if (FRecordBufferSize <= 0)
    throw Exception("Error in TDbDataSet.AllocRecordBuffer - AllocMem returns 0 pointer.");
  // The () value-initialises the buffer, so every byte starts at zero.
  return new uint8_t[static_cast<size_t>(FRecordBufferSize)]();
}

void TDbDataset::FreeRecordBuffer(TRecordBuffer& buffer)
{
  // A null buffer is only reset to nullptr. Entries in FMemoSearchValues are erased by the buffer
  // half of their key, and the loop takes the next iterator from erase so that it stays valid.
  if (buffer) {
    // Search values kept beside a buffer go with it.
    for (auto it = FMemoSearchValues.begin(); it != FMemoSearchValues.end();)
      it = it->first.first == buffer ? FMemoSearchValues.erase(it) : std::next(it);
    FBufferViews.erase(buffer);
    delete[] buffer;
  }
  buffer = nullptr;
}

void TDbDataset::InternalInitRecord(TRecordBuffer buffer)
{
  const TRecordGeometry& g = FEngine->Geometry();
  // Only RecordSize bytes are cleared; the bookmark and calculated-field space after them keeps
  // its contents. The bitmap bytes are then set to 0xFF.
  std::memset(buffer, 0, static_cast<size_t>(g.RecordSize));
  std::memset(buffer + g.BitmapOffset(), 0xFF, static_cast<size_t>(g.BitmapSize));
  // The new record gets the next ID after the last one, written little-endian; for example, a last
  // ID of 41 writes 42.
  PutLE<int32_t>(buffer + g.IdOffset(), GetLastRecordId() + 1);
}

// ---- open and close

void TDbDataset::OpenCursor(bool infoQuery)
{
  SetDatabaseUseFlag(0, true);
  TDataSet::OpenCursor(infoQuery);
}

void TDbDataset::CloseCursor()
{
  // Use flag 0 is set before the inherited open and is cleared after the inherited close whether
  // or not that close raises.
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    SetDatabaseUseFlag(0, false);
    throw;
  }
  SetDatabaseUseFlag(0, false);
}

void TDbDataset::InternalOpen()
{
  TSessionLock lock(*this);
  FPendingRecordId = -1;
  // Every path out of the try calls EnableCursorRebuild(false), which undoes this Disable. The
  // visible list is then built once, after the index has been chosen, and not at each intermediate
  // step.
  DisableCursorRebuild();
  try {
    OpenTable();
    // The table's change counter is copied at open so later comparisons can tell whether the table
    // changed since.
    FChangeCounterCopy = static_cast<uint32_t>(FEngine->TableHeader().ChangeCounter);
    FTableOpen = true;
    InternalInitFieldDefs();
    if (DefaultFields())
      CreateFields();
    BindFields(true);
    // Each buffer holds the stored record, then the bookmark, then room for calculated fields when
    // there are any.
    FRecordBufferSize = FEngine->Geometry().RecordSize + TableFormat::kBookmarkSize;
    if (CalcFieldsSize() > 0)
      FRecordBufferSize += CalcFieldsSize();
    FIndexSelected = true;
    // An index name takes precedence over a field list. An unknown name raises, and with neither
    // set the default index 0 is used.
    if (!FIndexName.empty()) {
      if (FIndexDefs.IndexOf(FIndexName) < 0)
        throw Exception("TDbDataSet.InternalOpen - Invalid index name '" + FIndexName + "'");
      PutIndexName(FIndexName);
    } else if (!FIndexFieldNames.empty()) {
      SetIndexFieldNames(FIndexFieldNames);
    } else {
      PutIndexName("");
      SetIndexFieldNames("");
      FCurrentIndex = 0;
    }
    AllocKeyBuffers();
  } catch (...) {
    EnableCursorRebuild(false);
    throw;
  }
  EnableCursorRebuild(false);
}

void TDbDataset::InternalClose()
{
  TTableClosingScope closing(FEngine);
  TSessionLock lock(*this);
  // The table leaves its engine and database whatever the steps before raise: a dataset left in
  // their lists would be walked after it is freed.
  std::exception_ptr failure;
  try {
    ReleaseSearchValues();
    FreeKeyBuffers();
    BindFields(false);
    if (DefaultFields())
      DestroyFields();
  } catch (...) {
    failure = std::current_exception();
  }
  if (FTableOpen || FEngine)
    CloseTable();
  if (failure)
    std::rethrow_exception(failure);
}

void TDbDataset::EnableCursorRebuild(bool reset)
{
  TSessionLock lock(*this);
  // Calls made while no Disable is outstanding do nothing. With reset, all nesting is dropped at
  // once; otherwise one level is. For example, a nesting of 2 becomes 1 with no rebuild, and the
  // next call reaches 0 and rebuilds.
  if (FRebuildNesting <= 0)
    return;
  FRebuildNesting = reset ? 0 : FRebuildNesting - 1;
  if (FRebuildNesting == 0)
    RebuildVisibleRecordsList();
}

void TDbDataset::OpenTable()
{
  TSessionLock lock(*this);
  // A table opened on a detached dataset (definitions read while closed) keeps the database,
  // and so its manager, held until CloseTable: the open engine's files live in that manager.
  const bool attachedHere = FDatabaseManager == nullptr;
  // A hold taken here is released in CloseTable, or in the catch below when opening fails.
  if (attachedHere)
    SetDatabaseUseFlag(kTableHoldFlag, true);
  try {
    RegisterWithManager();
    FEngine = aaGetDataManager(FTableName, FDatabaseManager);
    FEngine->TolerateBlobErrors = FTolerateBlobErrors;
    int result;
    try {
      // ConnectDataset either raises or returns an ot code. In both failure paths the dataset
      // unregisters, FEngine is cleared, and the engine goes back through ReleaseFailedEngine.
      result = FEngine->ConnectDataset(this);
    } catch (...) {
      // Not connected: the engine is ours to give back, like after a failed result.
      UnregisterFromManager();
      TDbDataManager* engine = FEngine;
      FEngine = nullptr;
      FTableOpen = false;
      ReleaseFailedEngine(engine);
      throw;
    }
    if (result != otOk) {
      UnregisterFromManager();
      TDbDataManager* engine = FEngine;
      FEngine = nullptr;
      FTableOpen = false;
      ReleaseFailedEngine(engine);
      const std::string quoted = "\"" + FTableName + "\"";
      switch (result) {
      case otNoDataFile:
        throw Exception("TDbDataset.OpenTable - table " + quoted + " does not exist.");
      case otPasswordCancelled:
        throw Exception("TDbDataset.OpenTable - no password specified.");
      case otInvalidPassword:
        throw Exception("TDbDataset.OpenTable - invalid password.");
      case otOpenFailed:
        throw Exception("TDbDataset.OpenTable - table " + quoted +
                        " does not exist or some files of table are missed or locked.");
      case otRebuildPending:
        throw Exception("TDbDataset.OpenTable - table " + quoted +
                        " was being restructured when the program stopped: open it once for writing to finish the restructure.");
      case otBlobHeadersFailed:
        throw Exception("TDbDataset.OpenTable - table " + quoted + " has a corrupted blob headers.");
      default:
        throw Exception("TDbDataset.OpenTable - error.");
      }
    }
    // On success the visible list, its reverse map and the cursor start empty (-1), and are built
    // later by the cursor rebuild.
    FTableOpen = true;
    FBookmarkSize = TableFormat::kBookmarkSize;
    FVisible.clear();
    FPositionOf.clear();
    if (FRefreshIndexDefs)
      FillIndexDefs();
    FCursorPos = -1;
    FBlobCache.clear();
    // The BLOB cache has one slot per field header, and it is allocated only when the table has
    // BLOB fields.
    if (FEngine->HasBlobFields())
      FBlobCache.resize(FEngine->FieldHeaders().size());
    FRereadInPlace = false;
  } catch (...) {
    // FEngine is still set here only when the failure came after a successful connect, because
    // both failure paths above clear it before raising.
    if (FEngine) {
      // Something after the connect failed: give the table back.
      TDbDataManager* engine = FEngine;
      FEngine = nullptr;
      FTableOpen = false;
      engine->DisconnectDataset(this);
      UnregisterFromManager();
    }
    if (attachedHere)
      SetDatabaseUseFlag(kTableHoldFlag, false);
    throw;
  }
}

void TDbDataset::CloseTable()
{
  // Also when another program removed or restructured the table, which every other call says.
  TTableClosingScope closing(FEngine);
  TSessionLock lock(*this);
  if (FEngine && FEngine->HasBlobFields())
    ClearBLOBStreamCache();
  FBlobCache.clear();
  // A table whose last writes the system refused is closed all the same, then the reason raised.
  std::exception_ptr failure;
  if (FEngine) {
    // FEngine is cleared before DisconnectDataset, so calls reached during the disconnect find no
    // engine.
    TDbDataManager* engine = FEngine;
    FEngine = nullptr;
    try {
      engine->DisconnectDataset(this);
    } catch (const EFileError&) {
      failure = std::current_exception();
    }
  }
  if (FDatabaseManager) {
    try {
      UnregisterFromManager();
    } catch (const EFileError&) {
      if (!failure)
        failure = std::current_exception();
    }
  }
  FIndexSelected = false;
  FTableOpen = false;
  FVisible.clear();
  FPositionOf.clear();
  SetDatabaseUseFlag(kTableHoldFlag, false);
  if (failure)
    std::rethrow_exception(failure);
}

// ---- definitions

void TDbDataset::InternalInitFieldDefs()
{
  TSessionLock lock(*this);
  FieldDefs().Clear();
  FOpenedFieldDefs.Clear();
  // With no engine, the definitions are read by opening and closing the table. InternalOpen comes
  // back here with the engine set and fills FieldDefs.
  if (!FEngine) {
    InternalOpen();
    InternalClose();
    return;
  }
  const TTableHeader& h = FEngine->TableHeader();
  for (const TFieldHeader& fh : FEngine->FieldHeaders()) {
    const TFieldType type = static_cast<TFieldType>(fh.FieldType);
    int size = 0;
    // ftString sizes are the stored size less one byte, and ftWideString sizes are less two; for
    // example, 21 stored bytes give size 20. ftBytes keeps the full size, and other types get 0.
    if (type == ftString)
      size = fh.Size - 1;
    else if (type == ftWideString)
      size = fh.Size - 2;
    else if (type == ftBytes)
      size = fh.Size;
    FieldDefs().Add(fh.Name, type, size, fh.Required != 0);
    FOpenedFieldDefs.Add(fh.Name, type, size, fh.Required != 0);
  }
  // The record ID appears as an ftAutoInc field only when the header marks it as shown.
  if (h.IdFieldMarker == TableFormat::kIdShown) {
    FieldDefs().Add(h.IdFieldName, ftAutoInc, 0, false);
    FOpenedFieldDefs.Add(h.IdFieldName, ftAutoInc, 0, false);
  }
}

void TDbDataset::FillIndexDefs()
{
  if (!FTableOpen || !FEngine)
    OpenTable();
  FIndexDefs.Clear();
  FOpenedIndexDefs.Clear();
  const TTableHeader& h = FEngine->TableHeader();
  const auto& fields = FEngine->FieldHeaders();
  auto nameOf = [&](int32_t key) {
    // Key -1 stands for the record ID field; any other number must index FieldHeaders.
    if (key == -1)
      return h.IdFieldName;
    if (key < 0 || key >= static_cast<int32_t>(fields.size()))
      throw Exception("Error in TDbDataSet.FillIndexDefs - wrong field number in an index header.");
    return fields[static_cast<size_t>(key)].Name;
  };
  auto join = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ";") + name; };
  for (int i = 0; i < FEngine->IndexCount(); ++i) {
    const IndexHeaderType& ih = FEngine->IndexHeader(i);
    std::string keyNames, caseIns, desc;
    for (int k = 0; k < ih.KeyCount(); ++k) {
      const int32_t key = ih.KeyFields[static_cast<size_t>(k)];
      join(keyNames, nameOf(key));
      if (key == -1)
        continue;
      // The per-key flags are packed bit arrays, with key k at bit k%8 of byte k/8; for example,
      // key 10 reads bit 2 of byte 1. A clear Ascending bit lists the field as descending. Keys on
      // the ID field are skipped, so they never appear in caseIns or desc.
      if ((ih.CaseInsensitive[static_cast<size_t>(k / 8)] >> (k % 8)) & 1)
        join(caseIns, nameOf(key));
      if (!((ih.Ascending[static_cast<size_t>(k / 8)] >> (k % 8)) & 1))
        join(desc, nameOf(key));
    }
    const TIndexOptions stored = TIndexOptions::FromBits(ih.Options);
    TIndexOptions options;
    if (ih.AllCaseInsensitive)
      options.Include(ixCaseInsensitive);
    if (ih.AllDescending)
      options.Include(ixDescending);
    if (stored.Contains(ixPrimary))
      options.Include(ixPrimary);
    // A unique index on the hidden record ID is the engine's own, not the user's uniqueness.
    if (stored.Contains(ixUnique) &&
        (h.IdFieldMarker == TableFormat::kIdShown || ih.KeyFields.empty() || ih.KeyFields[0] != -1))
      options.Include(ixUnique);
    for (TIndexDefs* defs : {&FIndexDefs, &FOpenedIndexDefs}) {
      // Index names starting with '@' or '$' appear in FIndexDefs but not in FOpenedIndexDefs.
      if (defs == &FOpenedIndexDefs && !ih.Name.empty() && (ih.Name[0] == '@' || ih.Name[0] == '$'))
        continue;
      TIndexDef& d = defs->Add(ih.Name, keyNames, options);
      d.CaseInsFields = caseIns;
      d.DescFields = desc;
    }
  }
}

// ---- index selection

void TDbDataset::PutIndexName(const std::string& value)
{
  TSessionLock lock(*this);
  LeaveEditState();
  // The old selection is kept so that a failed OpenIndex can restore it before raising again.
  const std::string oldName = FIndexName, oldFields = FIndexFieldNames;
  FIndexName = value;
  FIndexFieldNames.clear();
  if (!FTableOpen || !FEngine)
    return;
  // Index names are compared case-insensitively. When the index is already current, only the
  // stored name changes and nothing is reopened.
  if (FCurrentIndex >= 0 && FCurrentIndex < FEngine->IndexCount() &&
      SameText(FEngine->IndexHeader(FCurrentIndex).Name, value))
    return;
  if (value.empty()) {
    SelectDefaultIndex();
    return;
  }
  DisableCursorRebuild();
  try {
    SelectDefaultIndex();
    try {
      OpenIndex(value, -1);
    } catch (...) {
      if (!oldName.empty())
        PutIndexName(oldName);
      else
        SetIndexFieldNames(oldFields);
      throw;
    }
  } catch (...) {
    EnableCursorRebuild(false);
    throw;
  }
  EnableCursorRebuild(false);
  // The cursor is moved and the record re-read only when no outer Disable is still outstanding.
  if (!CursorRebuildDisabled() && Active()) {
    UpdateCursorPos();
    RereadActiveRecord();
    Resync({});
  }
}

void TDbDataset::SetIndexFieldNames(const std::string& value)
{
  TSessionLock lock(*this);
  LeaveEditState();
  FIndexFieldNames = value;
  FIndexName.clear();
  if (!FTableOpen || !FEngine)
    return;
  SelectDefaultIndex();
  if (value.empty())
    return;
  // The field list must match exactly in letter case for string keys, and "*" accepts any set of
  // descending fields.
  const int i = MatchIndexByFields(value, "*", true);
  if (i < 0)
    throw Exception("Index for fields \"" + value + "\" does not exist.");
  OpenIndex("", i);
}

// Commas and semicolons both delimit, and runs of them count as one; each piece is trimmed. For
// example, "A; B,,C" appends A, B and C and returns 3. "A;" appends only A. The return value
// counts the appended entries.
int SplitFieldNames(const std::string& text, std::vector<std::string>& list)
{
  if (text.empty())
    return 0;
  auto isDelim = [](char c) { return c == ',' || c == ';'; };
  int added = 0;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (isDelim(text[i])) {
      list.push_back(Trim(text.substr(start, i - start)));
      ++added;
      while (i < text.size() && isDelim(text[i]))
        ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (!isDelim(text.back())) {
    list.push_back(Trim(text.substr(start)));
    ++added;
  }
  return added;
}

int TDbDataset::MatchIndexByFields(const std::string& fields, const std::string& descFields, bool caseSensitive)
{
  if (!FTableOpen || !FEngine || fields.empty())
    return -1;
  std::vector<std::string> wanted;
  SplitFieldNames(fields, wanted);
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TIndexDef& def = FIndexDefs[i];
    std::vector<std::string> have;
    SplitFieldNames(def.Fields, have);
    // A field list made only of delimiters yields no names and matches no index.
    if (wanted.empty())
      return -1;
    // An index matches when its leading fields equal the wanted ones, compared case-insensitively;
    // for example, "Name" matches an index on "Name;City".
    if (have.size() < wanted.size())
      continue;
    bool allStrings = true;
    bool same = true;
    for (size_t k = 0; k < wanted.size(); ++k) {
      const int no = FEngine->InternalGetFieldNo(have[k], true);
      if (no < 0 || (FEngine->FieldHeaders()[static_cast<size_t>(no)].FieldType != ftString &&
                     FEngine->FieldHeaders()[static_cast<size_t>(no)].FieldType != ftWideString))
        allStrings = false;
      same = same && SameText(have[k], wanted[k]);
    }
    if (!same)
      continue;
    // Letter case is checked only when all compared fields are string or wide-string fields. An
    // index without ixCaseInsensitive counts as case-sensitive.
    if (allStrings && (!def.Options.Contains(ixCaseInsensitive)) != caseSensitive)
      continue;
    if (descFields == "*" || descFields == def.DescFields)
      return i;  // the definitions follow the index headers' order
  }
  return -1;
}
