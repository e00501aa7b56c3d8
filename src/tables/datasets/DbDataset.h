#pragma once
// The table dataset: the platform's dataset over one table engine (TDbDataManager), and the
// table component TDbTable that names the table.
//
// Record buffer (GetRecordSize bytes):
//   0      R   record image, exactly as the record cache holds it (data, record ID, NULL
//              bitmap, CRC text, padding)
//   R      4   bookmark record ID
//   R + 4  4   bookmark flag (first byte: TBookmarkFlag)
//   R + 8  C   calculated fields: per field a flag byte, then DataSize value bytes
// A bookmark is 8 bytes; only its first 4 (the record ID) carry anything.
//
// Search-key buffer (four per open dataset: 0 lookup, 1 range start, 2 range end, 3 saved):
//   0 modified (1) | 1 exclusive (1) | 2 key field count (int32) | 6 a record buffer
//
// Cursor: the visible records list holds the physical record numbers the dataset shows, in
// the current index's order; the cursor position is an index into it (-1 before the first,
// Count after the last). The list is rebuilt whenever the table's change counter moves away
// from the copy taken at the last rebuild. A reverse map (physical record -> position) makes
// finding a record's position independent of how many records share its key.
//
// Session, database and engine:
//   detached --use flag set--> attached (database open, manager known)
//   attached --OpenTable--> table open (engine connected) --CloseTable--> attached
//   attached --last use flag cleared--> detached
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/runtime/Stream.h"
#include "storage/compression/Compression.h"
#include "tables/engine/DataManager.h"

class TDbDatabase;
class TDbDatabaseManager;
class TDbSession;

enum TaaProgressProcess : uint8_t {
  aappImport, aappExport, aappRestructure, aappRepair, aappChangeCompression, aappCompactDB,
  aappRepairDB, aappChangeEncryption, aappChangeEncryptionDB, aappAddingRecords,
};

class TDbDataset;
using TaaProgressEvent = std::function<void(TDbDataset& sender, double percentDone, TaaProgressProcess process)>;
using TBuildIndexesProgressEvent =
    std::function<void(TDbDataset& sender, double percentDone, bool start, bool finish)>;

// Operator codes of a search value (the filter grammar's).
enum : uint8_t {
  soEqual, soNotEqual, soLessEqual, soGreaterEqual, soLess, soGreater, soLike, soNotLike, soIsNull, soIsNotNull,
};

class TDbDataset : public TDataSet, public TDbEngineDataset {
public:
  explicit TDbDataset(TComponent* owner = nullptr);
  ~TDbDataset() override;

  // ---- properties
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const std::string& value);
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value);
  const std::string& IndexName() const { return FIndexName; }
  void SetIndexName(const std::string& value) { PutIndexName(value); }
  const std::string& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const std::string& value);
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool value);
  bool InMemory() const { return FInMemory; }
  // Switching an open table into memory reopens it there. An open in-memory table is refused
  // the way back (saving it into the database's own store is a table operation of its own).
  void SetInMemory(bool value);
  // DatabaseFileName when set, else DatabaseName when set; name is left as it is otherwise.
  void GetDatabaseRootName(std::string& name) const;
  // 4 temporary, 3 in memory, else 0 (the database's own store).
  TFileStoreMode GetStoreMode() const;
  bool CacheEnabled() const { return !FNoCache; }
  void SetCacheEnabled(bool value) { FNoCache = !value; }
  bool BDELikeFilter = false;
  bool StoreDefs = false;
  int32_t BLOBBlockSize() const;
  void SetBLOBBlockSize(int32_t value);
  TCompressionLevel BLOBCompression() const;
  void SetBLOBCompression(TCompressionLevel value);
  bool Encrypted() const;
  void SetEncrypted(bool value) { FEncrypted = value; }
  bool AutoIndexes() const;
  void SetAutoIndexes(bool value) { FAutoIndexes = value; }
  std::string CurrentVersion() const { return "6.30 "; }
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  TaaProgressEvent OnProgress;
  TBuildIndexesProgressEvent OnBuildIndexesProgress;

  // ---- engine-facing state
  TDbDataManager* DataManager() const { return FEngine; }
  TDbDatabase* Database() const { return FDatabase; }
  TDbDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  bool TableOpen() const { return FTableOpen; }
  int CurrentIndex() const { return FCurrentIndex; }
  int CursorPosition() const { return FCursorPos; }
  int VisibleRecordCount() const { return static_cast<int>(FVisible.size()); }
  // The physical record number at a cursor position (REQUIRES: 0 <= pos < count).
  int32_t VisibleRecord(int pos) const { return FVisible[static_cast<size_t>(pos)]; }
  uint16_t DatabaseUseFlags() const { return FUseFlags; }
  // Expires when the dataset is destroyed; streams handed out watch it.
  std::weak_ptr<const int> LifeToken() const { return FLifeToken; }
  // Use flags: 0 while the cursor is open; kTableHoldFlag while a table opened on a detached
  // dataset is open (the database and its manager must outlive the open engine).
  static constexpr int kTableHoldFlag = 15;

  // ---- own operations
  void SetDatabaseUseFlag(int flag, bool value);
  virtual void DetachFromDatabase();
  void OpenTable();
  void CloseTable();
  void FillIndexDefs();
  void DisableCursorRebuild() { ++FRebuildNesting; }
  void EnableCursorRebuild(bool reset);
  bool CursorRebuildDisabled() const { return FRebuildNesting > 0; }
  int CurrentIndexKeyCount() const;
  int32_t GetLastRecordId() const;
  int MatchIndexByFields(const std::string& fields, const std::string& descFields, bool caseSensitive);
  void SyncVisibleRecordsList();
  void RebuildVisibleRecordsList();
  int CompareRecordKeys(const uint8_t* rec1, const uint8_t* rec2, int keyCount, int indexNo) const;
  int CompareWithIndexEntry(const uint8_t* key, int indexNo, int keyCount, int pos);
  int FindKeyInIndex(const uint8_t* key, int indexNo, bool exact, bool last, int keyCount);
  int FindKeyInCursor(const uint8_t* key, int keyCount, bool exact, bool last);
  int FindRecordPosition(int32_t physRecNo);
  int FindRecordIdPosition(int32_t recordId, bool useIdIndex, bool idIndexPos);
  void OpenIndex(const std::string& name, int indexNo);
  void SelectDefaultIndex();
  void EnsureIndexBuilt(int indexNo);
  void RereadActiveRecord();
  TRecordBuffer CurrentRecordBuffer() const;
  bool RecordPassesFilter(TRecordBuffer buffer);
  // Fills buffer (allocated when nullptr) with one search value read from text; an empty text
  // is NULL. A memo or formatted-memo text is kept beside the buffer (MemoSearchValue), never
  // written into it. A wide-string field reads text in the user's code page.
  void PrepareValueBuffer(int fieldNo, uint8_t& op, TRecordBuffer& buffer, const std::string& text);
  // The same for a value: a value of the field's own kind (a float for a float or currency
  // field, a date-time for a date or time field, UTF-16 text for a wide-string field) is stored
  // as it is; any other goes through its text (integers in decimal, strings as they are). False
  // when no stored value can equal it (Null, NaN, a date-time outside the field's years, or
  // UTF-16 text the code page cannot hold in a field of 8-bit text); nothing is prepared then.
  // An unassigned value raises "TDbDataset.PrepareAndLocate - Unsupported variant type 0".
  bool PrepareVariantValue(int fieldNo, uint8_t& op, TRecordBuffer& buffer, const TVariant& value);
  // The part both share: buffer allocated, initialised when there is a value, and its NULL
  // bitmap set for op (an "is null" becomes "="). The field's header; nullptr for the record ID.
  const TFieldHeader* StartValueBuffer(int fieldNo, uint8_t& op, TRecordBuffer& buffer, bool hasValue);
  // Date, time or date-time: the kind of the dataset's field fieldNo, else its stored type.
  uint8_t DateKindOf(int fieldNo);
  const std::string* MemoSearchValue(const uint8_t* buffer, int fieldNo) const;
  // Frees a buffer that PrepareValueBuffer allocated, with the values kept beside it.
  void FreeValueBuffer(TRecordBuffer& buffer) { FreeRecordBuffer(buffer); }
  void ClearBLOBStreamCache();
  void LoadBLOBValue(int fieldNo, bool useRecNo, int32_t recNo = 0);
  // The cached stream of a field, prepared for mode; shared with every TDbBlobStream on it.
  std::shared_ptr<TMemoryStream> InternalCreateBLOBStream(TField* field, TBlobStreamMode mode);
  // Before a BLOB of the record in buffer b is read: when the table caught up with another
  // program's commit since b was read, the value is read as the commit b came from had it, so that
  // the fields already read and the BLOB belong to one commit (nil: b is of the commit now seen).
  // A value a later commit has written over raises; a view too old to be kept reads b again from
  // the commit now seen (its fields then show that commit too), and a record that commit no longer
  // holds raises.
  std::shared_ptr<TMemoryStream> ValueOfCommitShown(TRecordBuffer b, int fieldNo);
  void RereadIfCommitCame(TRecordBuffer b);
  TRecordBuffer KeyBuffer(int index) const { return FKeyBuffers[static_cast<size_t>(index)]; }
  static int KeyBufferRecordOffset() { return 6; }

  // ---- platform operations made public for fields, streams and tools
  bool GetFieldData(TField* field, void* buffer) override;
  using TDataSet::GetFieldData;
  void SetFieldData(TField* field, const void* buffer) override;
  using TDataSet::SetFieldData;
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void CloseBlob(TField* field) override;
  bool BookmarkValid(const uint8_t* bookmark) override;
  int CompareBookmarks(const uint8_t* b1, const uint8_t* b2) override;
  bool GetIsIndexField(TField* field);
  int RecNo() override { return GetRecNo(); }
  void SetRecNo(int value) override;
  void NotifyProgress(double percentDone);

  // ---- TDbEngineDataset
  bool EngineTemporary() const override { return FTemporary; }
  bool EngineInMemory() const override { return FInMemory; }
  bool EngineReadOnly() const override { return FReadOnly; }
  void EngineSetReadOnly(bool value) override { FReadOnly = value; }
  bool EngineEncrypted() const override { return FEncrypted; }
  std::string EnginePassword() const override { return FPassword; }
  bool EngineCacheEnabled() const override { return !FNoCache; }
  int32_t EngineCacheSize() const override { return FCacheSize; }
  void NotifyBuildIndexesProgress(bool start, bool finish, int percentDone) override;
  // The manager closes its datasets; a dataset in the middle of opening undoes that itself.
  void EngineCloseDataset() override
  {
    if (State() != dsOpening)
      Close();
  }
  const void* EngineDatabase() const override { return FDatabase; }

protected:
  // record-buffer protocol
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return FTableOpen; }
  void InternalFirst() override { FCursorPos = -1; }
  void InternalLast() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer buffer) override;
  int GetRecNo() override;
  int GetRecordCount() override;
  bool GetCanModify() override { return !FReadOnly; }
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;

  void PutIndexName(const std::string& value);
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  void ResetSearchKey(TRecordBuffer keyBuffer);

  // The session this dataset's SessionName names (the default one when none does).
  TDbSession* ResolveSession() const;

  class TSessionLock;

private:
  struct TBlobSlot {
    std::shared_ptr<TMemoryStream> Stream;
    TBlobStreamMode Mode = bmRead;
  };

  int32_t RecordImageSize() const;
  // Every call that moves the cursor or changes the order leaves the edit state first, the way
  // navigation does (a modified record is posted, an untouched one cancelled), so that refilling
  // the active buffer can never drop an edit or post a record over another one.
  void LeaveEditState()
  {
    if (Active())
      CheckBrowseMode();
  }
  int32_t RecordIdOf(const uint8_t* image) const;
  void CheckTableOpen(const char* method) const;
  int BinarySearch(const uint8_t* key, int indexNo, int keyCount, int n,
                   const std::function<int32_t(int)>& recordAt, unsigned options);
  // firstNotBefore: where a search of the index found the first entry not before the key
  // already (-1: search here).
  int FindKeyIn(const uint8_t* key, int indexNo, int keyCount, bool exact, bool last, int n,
                const std::function<int32_t(int)>& recordAt, int firstNotBefore = -1);
  // Puts the cursor on the record with this ID; when it is gone and its image is known, where
  // its key stood (before the position for gmNext, so that the next record follows).
  void SetCursorFromRecordId(int32_t id, const uint8_t* image, TGetMode mode);
  // Whether the record at the cursor position carries this record ID.
  bool CursorShowsRecordId(int32_t id);
  // A database component that names this dataset's session but was made while that session did
  // not exist sits in the default session: it moves to its own session before the attach looks
  // for it there.
  void MoveDatabaseToItsSession();
  void RegisterWithManager();
  void UnregisterFromManager();
  // Frees an engine whose connect failed (no dataset uses it).
  static void ReleaseFailedEngine(TDbDataManager* engine);

  // attachment
  uint16_t FUseFlags = 0;
  TDbDatabase* FDatabase = nullptr;
  TDbDatabaseManager* FDatabaseManager = nullptr;
  TDbSession* FAttachedSession = nullptr;

  // engine and table
  TDbDataManager* FEngine = nullptr;
  bool FTableOpen = false;
  bool FIndexSelected = false;
  int FCurrentIndex = 0;
  int32_t FRecordBufferSize = 0;
  uint32_t FChangeCounterCopy = 0;
  int32_t FCacheSize = 1000;
  bool FNoCache = false;
  bool FTolerateBlobErrors = false;

  // cursor
  std::vector<int32_t> FVisible;
  std::vector<int32_t> FPositionOf;  // physical record -> cursor position, -1 when not visible
  int FCursorPos = -1;
  int FRebuildNesting = 0;
  int32_t FPendingRecordId = -1;
  bool FRereadInPlace = false;
  bool FListBuilt = false;
  bool FRangeActive = false;
  std::vector<TRecordBuffer> FKeyBuffers;
  TRecordBuffer FEditKeyBuffer = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;
  std::map<std::pair<const uint8_t*, int>, std::string> FMemoSearchValues;

  // BLOBs
  std::vector<TBlobSlot> FBlobCache;
  // The engine's view (ViewSerial) each record buffer was filled from, and the record's number there.
  struct TBufferView {
    uint64_t Serial = 0;
    int32_t RecNo = -1;
  };
  std::map<const uint8_t*, TBufferView> FBufferViews;
  std::shared_ptr<const int> FLifeToken = std::make_shared<const int>(0);

  // properties
  std::string FSessionName, FDatabaseName, FDatabaseFileName, FTableName, FIndexName, FIndexFieldNames,
      FPassword;
  bool FReadOnly = false, FExclusive = false, FInMemory = false, FTemporary = false, FEncrypted = false,
       FAutoIndexes = false;
  int32_t FBlockSize = 512;
  TCompressionLevel FCompression = clNone;
  TIndexDefs FIndexDefs;
  TIndexDefs FOpenedIndexDefs;
  TFieldDefs FOpenedFieldDefs;
  bool FRefreshIndexDefs = true;
  TaaProgressProcess FProgressProcess = aappImport;

  // ---- Filters, locate, ranges and master-detail: the members live in DbDatasetSearch.inc
  // (defined in DbFilters.cpp, DbLocate.cpp and DbMasterDetail.cpp).
#include "tables/datasets/DbDatasetSearch.inc"
  // ---- end of filters, locate, ranges and master-detail

  // ---- Editing and table operations (DbDatasetEdit.cpp, DbCursorUpkeep.cpp, DbTableOperations.cpp,
  // DbTableRebuild.cpp)
  // Edit, insert, post, delete and cancel write through the table engine and keep this
  // dataset's cursor in step with its own changes; the whole-table operations need a closed
  // dataset on a table that no other dataset uses (the index ones an open dataset).
public:
  // Writes one field value (native form, nullptr for NULL) into the record buffer of the state.
  void WriteFieldData(TField* field, const void* buffer);
  // Raises "Field 'X' must have a value" for the first required field that is NULL in image.
  void CheckRequiredValues(const uint8_t* image) const;
  void aaWriteBLOBValue(int fieldNo);
  void WriteCachedBLOBs();
  void DeleteRecordBLOBs();
  void CursorInsertRecord(uint8_t* image);
  void CursorUpdateRecord(uint8_t* image);
  void CursorDeleteRecord();
  bool Inserting() const { return FInserting; }
  // Lets a field write set the record ID (imports and restructures copy auto-increment values).
  void SetRecordIdWritable(bool value) { FRecordIdWritable = value; }
  // The platform's Post; in dsSetKey (where it stores nothing) it leaves the key state keeping
  // the edited key.
  void Post();
  void SetNextRecordId(int32_t nextId);

  void InternalCreateTable();
  void InternalDeleteTable();
  void InternalRenameTable(const std::string& newName, bool skipBusyCheck);
  // Copies the open in-memory table into the database; false when the database itself is in
  // memory (the table is already there).
  bool InternalSaveTable();
  void InternalAddIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                        const std::string& descFields, const std::string& caseInsFields);
  void InternalDeleteIndex(const std::string& name);
  void CreateTemporaryIndex(const std::string& fields, const std::string& descFields,
                            const std::string& caseInsFields, std::string& indexName);
  void CreateScratchTable(int32_t cacheSize);
  void DropScratchTable();
  bool ScratchTable() const { return FScratchTable; }
  static bool IsSupportedFieldType(TFieldType type);
  // Creates the table from source's dataset and copies its records; false when anything was
  // truncated, skipped or failed (log says what, one line each, ended by CR LF).
  bool InternalImportTable(TDataSource* source, const TIndexDefs* indexDefs, std::string& log);
  // Rebuilds the table with the structure in OpenedFieldDefs/OpenedIndexDefs, keeping its data;
  // on failure the old table comes back under its name.
  void InternalRestructureTable(bool encrypted, const std::string& password, int32_t blobBlockSize,
                                TCompressionLevel compression);
  // The table's structure as last opened; edit it before a restructure.
  TFieldDefs& OpenedFieldDefs() { return FOpenedFieldDefs; }
  TIndexDefs& OpenedIndexDefs() { return FOpenedIndexDefs; }

protected:
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;

private:
  void CheckUniqueKeys(uint8_t* image, bool uniqueOnly, bool replaceTakenId, const char* method);
  // The index and the physical record of the last key violation CheckUniqueKeys raised, so that
  // a restructure's copy can tell the user which key repeats.
  int FViolatedIndex = -1;
  int32_t FViolatingRecNo = -1;
  // "TDbDataSet.<method> - key violation." with the table's and the index's names.
  static std::string KeyViolationMessage(const char* method, const std::string& table, const std::string& index);
  // The key of index indexNo in physical record recNo as its fields show it, values separated
  // by ";".
  std::string KeyText(int indexNo, int32_t recNo);
  // Whether the keys of the index just added under this name repeat; key then takes the first
  // one that does. The index goes again, unsaved, when they repeat, when the check fails, and
  // always with dropAlways.
  bool DropIndexIfKeysRepeat(const std::string& name, bool dropAlways, std::string& key);
  // On the open table whose records a restructure copies: raises the key violation, naming the
  // table `table`, when def is a unique index of the new structure (newFields) whose keys repeat
  // here. An index over fields that the copy renames or retypes is left to the copy's own checks.
  void CheckNewIndexKeys(const TIndexDef& def, const TFieldDefs& newFields, const std::string& table);
  void PostRecordImage(uint8_t* image, bool inserting);
  int UpkeepKeySearch(const uint8_t* image);
  // Puts the cursor on the record with this ID (the one the dataset shows), wherever other
  // datasets' changes have moved it; raises when it is gone or no longer visible.
  int PositionOnShownRecord(int32_t id, const char* method);
  // Copies one non-NULL value of source's field into a field of this dataset's record.
  void CopyFieldValue(TDataSet& source, TField& from, TField& to, bool blobFromBlobOnly);
  void CopyRecordsFrom(TDataSet& source, TaaProgressProcess process,
                       const std::function<TField*(TField& from)>& targetOf, const std::function<void(TDataSet&)>& afterCopy,
                       const std::function<bool(const std::exception& e)>& onFailure);
  void RenumberPositions(int from);
  // Runs work on the table's shared engine, which is freed afterwards unless a dataset uses it;
  // with checkBusy, a table that other datasets have open fails first.
  void WithTableEngine(const char* method, bool checkBusy, const std::function<void(TDbDataManager&)>& work);
  // Holds the automatic flush back during work, then flushes once, failure or not.
  void WithAutoFlushSuspended(const std::function<void()>& work);

  bool FInserting = false;
  bool FRecordIdWritable = false;
  bool FScratchTable = false;
  // ---- end of editing and table operations

  friend class TDbBlobStream;
};

// The table component: a dataset that names its table.
class TDbTable : public TDbDataset {
public:
  explicit TDbTable(TComponent* owner = nullptr) : TDbDataset(owner) {}
  ~TDbTable() override;
  bool Exists();
  // ---- Editing and table operations: thin wrappers of the dataset's own operations
  void BuildTable() { InternalCreateTable(); }
  void RemoveTable() { InternalDeleteTable(); }
  // The index operations open a closed table for their time and close it again.
  void DefineIndex(const std::string& name, const std::string& fields, TIndexOptions options,
                   const std::string& descFields = "", const std::string& caseInsFields = "");
  void RemoveIndex(const std::string& name);

protected:
  // A detail's new record takes its master's key values first.
  void DoOnNewRecord() override;

public:
  bool ImportFrom(TDataSource* source, const TIndexDefs* indexDefs, std::string& log)
  {
    return InternalImportTable(source, indexDefs, log);
  }
  void AlterStructure(bool encrypted, const std::string& password, int32_t blobBlockSize, TCompressionLevel compression)
  {
    InternalRestructureTable(encrypted, password, blobBlockSize, compression);
  }
  // ---- end of editing and table operations
};

// Splits "a, b;c" at "," and ";" into trimmed names appended to list; the count appended.
// A leading delimiter gives an empty first item; a trailing one no empty last item.
int SplitFieldNames(const std::string& text, std::vector<std::string>& list);

// Converts a date-time to the stored form of a field type (9 date, 10 time, else date-time).
void DateTimeToNative(uint8_t kind, void* dest, TDateTime value);
