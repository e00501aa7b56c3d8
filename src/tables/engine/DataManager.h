#pragma once
// The table engine: one TDbDataManager per open table and database root, shared by every dataset
// that opens that table. It owns the table's files, headers, indexes, record cache and
// write-behind log, and serialises all work on the table with a re-entrant lock of its own.
//
// Life of an engine:
//
//   aaGetDataManager --> created (registered, closed)
//   created --ConnectDataset (first; OpenTable = 0)--> open --ConnectDataset--> open (+1 dataset)
//   created --ConnectDataset (first; OpenTable <> 0)--> created (the dataset frees the engine)
//   open --DisconnectDataset (last)--> freed (CloseTable writes back unless read-only)
//
// In the open state: the header, field headers and geometry are loaded; every index has a
// record-number array (built or not); for a table with BLOB fields the BLOB headers are loaded
// and BlobMap holds RecordCount entries.
//
// The engine's life is in DataManager.cpp, the readers and writers of its files in TableFiles.cpp,
// index building in IndexBuild.cpp, the structure operations (create, delete, rename, add and
// delete indexes) in TableStructure.cpp, the conversion of old tables in TableConversion.cpp, the
// journal that puts each group of changes on disk whole in TableJournal.cpp.
// Record and BLOB writes are declared below and live in files of their own.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"
#include "storage/stores/AbstractFile.h"
#include "storage/stores/BufferLog.h"
#include "storage/stores/EngineContainers.h"
#include "storage/stores/HeldWritesFile.h"
#include "storage/stores/RecordCache.h"
#include "storage/stores/TableLockFile.h"
#include "tables/engine/BlobHeaderFile.h"
#include "tables/engine/IndexFile.h"
#include "tables/engine/IndexList.h"
#include "tables/engine/KeyCompare.h"
#include "tables/engine/TableFormat.h"
#include "tables/engine/TableJournalFormat.h"

class TDbDatabaseManager;
class TFieldDefs;
class TIndexDefs;
class TStream;

// What the engine needs of a connected dataset. The dataset classes implement it.
class TDbEngineDataset {
public:
  virtual ~TDbEngineDataset() = default;
  virtual bool EngineTemporary() const = 0;
  virtual bool EngineInMemory() const = 0;
  virtual bool EngineReadOnly() const = 0;
  virtual void EngineSetReadOnly(bool value) = 0;
  virtual bool EngineEncrypted() const = 0;
  virtual std::string EnginePassword() const = 0;
  virtual bool EngineCacheEnabled() const { return true; }
  virtual int32_t EngineCacheSize() const { return 1000; }
  // Index build progress (bStart, bFinish, PercentDone).
  virtual void NotifyBuildIndexesProgress(bool, bool, int) {}
  // Closes the dataset (Active := False); used when its database disconnects.
  virtual void EngineCloseDataset() {}
  // The database component the dataset opened through (for the manager's bookkeeping).
  virtual const void* EngineDatabase() const { return nullptr; }
};

// Result codes of OpenTable and ConnectDataset, as signed bytes.
enum : int {
  otOk = 0,
  otNoDataFile = -1,
  otPasswordCancelled = -2,
  otInvalidPassword = -3,
  otOpenFailed = -4,
  otBlobHeadersFailed = -5,
  // A read-only open of a table whose restructure a crash interrupted while swapping files.
  otRebuildPending = -6,
};

// An open refused for a reason its message gives the user as it stands (never turned into "does
// not exist or some files of table are missed").
class ETableOpenRefused : public Exception {
public:
  using Exception::Exception;
};

// A journal found beside a table that does not fit the table's files (written for other files,
// or damaged or forged): the open is refused and nothing is changed.
class ETableJournalRefused : public ETableOpenRefused {
public:
  using ETableOpenRefused::ETableOpenRefused;
};

// What a table's files in a store are at one moment, as an in-memory copy compares them: T.dat's
// first bytes (the table header, whose change counter moves with every change of a record) and
// T.idx's fingerprint (empty without T.idx), which an index added or dropped changes.
struct TStoredTableState {
  std::vector<uint8_t> Head;
  std::vector<uint8_t> Indexes;
  bool operator==(const TStoredTableState&) const = default;
};

class TDbDataManager : public TRecordCacheHost {
public:
  TDbDataManager(const std::string& tableName, TDbDatabaseManager* databaseManager);
  ~TDbDataManager() override;
  TDbDataManager(const TDbDataManager&) = delete;
  TDbDataManager& operator=(const TDbDataManager&) = delete;

  // --- lock ---
  // The outermost acquire of a reader catches up with another program's commits first, replacing
  // the headers, lists and cached records (see TableSharing.cpp). A read inside one of those
  // (an index list reading its own pages) acquires without catching up: it must not free what it
  // reads; the next outermost call catches up.
  void AcquireLock(bool catchUp = true);
  void ReleaseLock();
  int LockDepth() const { return FLockDepth; }

  // One operation of a dataset: its reads see one state of the table while another process
  // writes it (nested and overlapping views count). A dataset that disconnects gives back the
  // views it still holds.
  void BeginReadView(const TDbEngineDataset* dataset);
  void EndReadView(const TDbEngineDataset* dataset);
  // Unique to this engine for the life of the process (an address may be used again).
  uint64_t Serial() const { return FSerial; }
  // Counts the times this engine caught up with another program's commits: what was read under
  // one value belongs to one commit (a record read before it moved and a BLOB read after it do
  // not).
  uint64_t ViewSerial() const { return FViewSerial; }

  // --- registry, open and close ---
  int ConnectDataset(TDbEngineDataset* dataset);
  // Frees the engine when the dataset was the last one: do not use the engine afterwards.
  void DisconnectDataset(TDbEngineDataset* dataset);
  int ConnectedDatasetCount() const { return static_cast<int>(FDatasetList.size()); }
  const std::vector<TDbEngineDataset*>& DatasetList() const { return FDatasetList; }
  TFileStoreMode DetectFileStoreMode() const;
  void SetStoreMode(TFileStoreMode mode) { FStoreMode = mode; }
  TFileStoreMode StoreMode() const { return FStoreMode; }
  bool OpenFiles(bool create);
  void CloseFiles();
  void InitTableHeader();
  int OpenTable();
  void FlushBuffers();
  void SaveIndexFileIfStale();
  void CloseTable();

  // --- table files ---
  void ReadTableHeader();
  void SaveTableHeaders();
  void LoadTableHeaders();
  void LoadIndexes();
  void SaveIndexFile();
  void LoadBLOBHeaders();
  void SaveBLOBHeaders(bool force);
  void ChangeBufferEncryption(uint8_t* buffer, bool encrypt);
  bool IsPasswordValid();
  int InternalGetFieldNo(const std::string& name, bool raiseIfMissing) const;

  // Converts a table older than 2.199 to the current format (TableConversion.cpp).
  void ConvertToCurrentTable();

  // --- changes that reach the files together (TableJournal.cpp) ---
  // Between BeginChanges and CommitChanges every change of the table's files is held back
  // (records appended past the stored ones and BLOB blocks no stored value names go out at
  // once); the outermost CommitChanges puts them all on disk through the table's journal file, so
  // that a crash at any moment leaves the table as before them or as after them. EndChanges
  // without a commit keeps them pending for the next commit. Calls nest.
  // writeDirect False: even appends are held back and go through the journal (cheaper for a
  // small group: no separate sync of the files before the journal's).
  void BeginChanges(bool writeDirect = true);
  void CommitChanges();
  void EndChanges();
  bool ChangesPending() const;

  // --- records ---
  // The plain image of physical record recNo (through the record cache); valid until the next
  // record access.
  uint8_t* GetRecordBuffer(int32_t recNo);

  // --- index keys ---
  int KeyCompare(const uint8_t* a, const uint8_t* b, int indexNo, int keyCount, unsigned options) const;
  void BuildIndex(int indexNo, int progressMode);
  void RebuildAllIndexes();
  void CreateAutoIndexes(bool autoIndexes);
  int FindIndex(const std::string& name) const;  // -1 when absent (A-Z case ignored)
  // The record number of the first record, in the order of the built index, whose whole key
  // equals the one before it; -1 when no key repeats.
  int32_t FirstRepeatedKey(int indexNo);

  // --- structure operations (TableStructure.cpp) ---
  void CreateTable(const TFieldDefs& fieldDefs, const TIndexDefs& indexDefs, int32_t cacheSize, bool autoIndexes);
  // Raises what CreateTable would refuse in these definitions (names, types, sizes, indexes), in
  // the same order, and writes nothing: a table about to be replaced is deleted only once its
  // successor is sure to be made. Leaves the engine holding no headers.
  void CheckTableDefinition(const TFieldDefs& fieldDefs, const TIndexDefs& indexDefs, bool autoIndexes);
  void DeleteTable();
  void RenameTable(const std::string& newName);
  // Rebuilding this table as the table `built` (a name free in the store), atomically: the
  // build is announced before `built` is created, and ReplaceByRebuilt puts its files in place
  // of this table's once `built` is whole and closed. EndRebuild drops the announcement (after
  // a build that failed, once `built` is deleted). A crash at any moment leaves, at the next
  // open, this table as it was or the rebuilt one, never a mix.
  void BeginRebuild(const std::string& built);
  void ReplaceByRebuilt(const std::string& built);
  void EndRebuild();
  // Copies an in-memory table into the database's own store in place of the table there, as a
  // restructure replaces one (TableMemorySave.cpp). Raises on any failure, leaving the database's
  // table as it was; false when the memory store is the database's own (nothing to copy).
  bool SaveMemoryTable();
  void AddIndexByFieldNames(const std::string& name, const std::string& fields, uint8_t options,
                            const std::string& descFields, const std::string& caseInsFields, bool noSave);
  void InternalAddIndex(const std::string& name, const std::vector<std::string>& fieldList, bool allDescending,
                        bool allCaseInsensitive, uint8_t options, const std::vector<std::string>& caseInsList,
                        const std::vector<std::string>& sortOrderList);
  bool IndexExists(const std::string& name) const { return FindIndex(name) >= 0; }
  void AddTemporaryIndex(const std::string& fields, const std::string& descFields, const std::string& caseInsFields,
                         std::string& name);
  int DeleteIndex(const std::string& name, bool noSave);
  // Raises "Table T is in use by another program" when another program writes the table (this
  // engine opened read-only because of it, or a writer there now): a change of the whole table,
  // such as an index added or dropped, could not reach the files.
  void RefuseBesideAnotherWriter();

  // --- record writes and BLOB writes: defined by the write side in files of its own ---
  int aaInsertRecord(uint8_t* record, int currentIndex);
  int aaUpdateRecord(uint8_t* record, int currentIndex, int32_t recNo);
  int aaDeleteRecord(int currentIndex, int32_t recNo);
  int FindRecordInIndex(int indexNo, int32_t recNo, int32_t count);
  void BuildAllIndexes();
  bool KeepAllIndexes();
  void AutoFlush();
  void SuspendAutoFlush();
  void ResumeAutoFlush(bool flushNow);
  void aaAddBLOBRecord();
  void DeleteBLOBRecord(int32_t recNo);
  void DeleteBLOBValue(int fieldNo, int32_t recNo);
  void WriteBLOBValue(TStream& stream, int fieldNo, int32_t recNo);
  void ReadBLOBValue(TStream& stream, int fieldNo, int32_t recNo);
  // The value as it stood in view `viewSerial`, an earlier view of this open, record recNo of that
  // view: a row read before a catch-up still gets the BLOB of the commit its fields come from.
  // Gone when a later commit has given the value's blocks to another value, NotKept when that view
  // is no longer kept.
  enum class TViewValue { Read, Gone, NotKept };
  TViewValue ReadBLOBValueOfView(TStream& stream, int fieldNo, int32_t recNo, uint64_t viewSerial);

  // --- TRecordCacheHost ---
  int32_t CacheRecordSize() const override { return FGeometry.RecordSize; }
  int32_t CacheRecordCount() const override { return FHeader.RecordCount; }
  int64_t CacheDataOffset() const override { return FGeometry.RecordsOffset; }
  bool CacheEncrypted() const override { return FHeader.Encrypted != 0; }
  void CacheChangeBufferEncryption(uint8_t* image, bool encrypt) override { ChangeBufferEncryption(image, encrypt); }
  TAbstractFile* CacheDataFile() override { return FDataFile.get(); }
  int32_t CacheSizeSetting() const override { return FCacheSize; }
  TaaBufferLogArray* CacheLog() override { return FLog.get(); }

  // --- state, for the datasets and the write side ---
  const std::string& TableName() const { return FTableName; }
  TDbDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TTableHeader& TableHeader() { return FHeader; }
  const TTableHeader& TableHeader() const { return FHeader; }
  std::vector<TFieldHeader>& FieldHeaders() { return FFields; }
  const std::vector<TFieldHeader>& FieldHeaders() const { return FFields; }
  const TRecordGeometry& Geometry() const { return FGeometry; }
  TKeyLayout KeyLayout() const
  {
    return TKeyLayout{&FFields, &FGeometry, nullptr,
                      [](const void* table) -> const TCollation& {
                        return static_cast<const TDbDataManager*>(table)->Collation();
                      },
                      this};
  }
  // The order of the table's text: the collation its header records, else the user's.
  const TCollation& Collation() const;
  int BlobFieldCount() const { return FBlobFieldCount; }
  bool HasBlobFields() const { return FBlobFieldCount > 0; }
  int IndexCount() const { return static_cast<int>(FIndexes.size()); }
  IndexHeaderType& IndexHeader(int indexNo) { return FIndexes.at(static_cast<size_t>(indexNo)); }
  const IndexHeaderType& IndexHeader(int indexNo) const { return FIndexes.at(static_cast<size_t>(indexNo)); }
  TIndexList& IndexArray(int indexNo) { return *FIndexArrays.at(static_cast<size_t>(indexNo)); }
  bool IndexBuilt(int indexNo) const { return FIndexBuilt.at(static_cast<size_t>(indexNo)); }
  void SetIndexBuilt(int indexNo, bool built) { FIndexBuilt.at(static_cast<size_t>(indexNo)) = built; }
  TIndexFileHeader& IndexFileHeader() { return FIndexFileHeader; }
  TBlobHeaders& BlobHeaders() { return FBlobs; }
  int32_t BlobBlockCount() const { return FBlobBlockCount; }
  void SetBlobBlockCount(int32_t count) { FBlobBlockCount = count; }
  TaaRecordsArray* RecordCache() { return FRecords.get(); }
  TaaBufferLogArray* Log() { return FLog.get(); }
  TAbstractFile* DataFile() { return FDataFile.get(); }
  TAbstractFile* IndexFile() { return FIndexFile.get(); }
  TAbstractFile* BlobDataFile() { return FBlobDataFile.get(); }
  TAbstractFile* BlobHeaderFile() { return FBlobHeaderFile.get(); }

  bool Opened() const { return FOpen; }
  bool OpenCompleted() const { return FOpenCompleted; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool FilesOpenedReadOnly() const { return FFilesOpenedReadOnly; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& password) { FPassword = password.substr(0, 255); }
  int32_t CacheSize() const { return FCacheSize; }
  void SetCacheSize(int32_t size) { FCacheSize = size; }
  bool SuppressBuildProgress() const { return FSuppressBuildProgress; }
  void SetSuppressBuildProgress(bool value) { FSuppressBuildProgress = value; }
  bool AutoFlushEnabled() const { return FAutoFlushEnabled; }
  void SetAutoFlushEnabled(bool value) { FAutoFlushEnabled = value; }
  bool RewriteBlobs() const { return FRewriteBlobs; }

  // Table-wide settings that a new table header takes (after an open: the table's own values).
  bool EncryptedSetting = false;
  uint8_t CompressionSetting = 0;
  int32_t BlockSizeSetting = BlobFile::kDefaultBlockSize;
  // Tolerates an unreadable T.bif (nothing in the system sets it).
  bool TolerateBlobErrors = false;

  // The file name of one of the table's files: extension ".dat", ".idx", ".bif" or ".bdf".
  std::string FileName(const char* extension) const { return FTableName + extension; }
  // The bytes of one whole file (bounded by its size), for the readers.
  static std::vector<uint8_t> ReadWholeFile(TAbstractFile& file, int64_t limit);

private:
  // The headers, field list and indexes (built over no records) of a new table, in memory only;
  // on a refusal the in-memory table is reset and the exception passes on.
  void PrepareTableStructure(const TFieldDefs& fieldDefs, const TIndexDefs& indexDefs, bool autoIndexes);
  // Before an in-memory table's first open: copies the table from the database's own store as an
  // open there reads it (a committed journal applied, never a writer's group half applied).
  void LoadMemoryTable();
  // At the close: removes the in-memory copy LoadMemoryTable made.
  void DropMemoryCopy();
  // What the table is in the database's own store now (Head empty when T.dat cannot be read); the
  // first bytes of a file; a T.idx's size and CRC but for its change counter.
  TStoredTableState StoredState();
  static std::vector<uint8_t> ReadHead(TAbstractFile& file);
  static std::vector<uint8_t> IndexFingerprint(TAbstractFile& file);
  // What another program changed since the in-memory copy was loaded, for the save's refusal:
  // " (N changes of its records)" or " (its indexes)", or "" when that cannot be told.
  std::string ChangesSinceLoad(const TStoredTableState& stored) const;
  // OpenTable once the share lock is settled.
  int OpenTableFiles();
  PAbstractFile OpenTableFile(const char* extension, bool create);
  // The table's files in journal order (".dat", ".idx", ".bif", ".bdf"); nil where not open.
  std::array<THeldWritesFile*, 4> HeldWritesFiles() const;
  // The size and first bytes of one of the table's files as stored now.
  TableJournal::TFileState StoredFileState(const std::string& name);
  // The path of a file of the table's store when the store is a folder, else empty.
  std::string DiskPath(const std::string& name);
  // Removes what a writer killed between writing a journal or a mark and putting it in place
  // left under the private name.
  void RemovePrivateLeftovers();
  void WriteJournal(bool creating);
  // A small file of the table's store written whole and synced (with the store's list of files),
  // and read back whole: false when it cannot be read.
  void WriteStoreFile(const std::string& name, const std::vector<uint8_t>& bytes);
  bool ReadStoreFile(const std::string& name, std::vector<uint8_t>& bytes);
  // At open, before the journal: finishes a replacement by a rebuilt table that a crash
  // interrupted, or removes a rebuilt table that was never finished (see TableRebuild.cpp).
  void RecoverRebuild();
  // Whether a whole swap mark waits to be finished (see RecoverRebuild).
  bool RebuildSwapPending(std::string* built = nullptr, uint8_t* kinds = nullptr);
  // Puts the files of `built` (kinds: bit k for ".dat", ".idx", ".bif", ".bdf") in place of this
  // table's and drops the marks; repeatable after a crash.
  void MoveRebuiltFiles(const std::string& built, uint8_t kinds);
  // The rename of this table to `newName` with its marks, so that a crash at any moment leaves the
  // table whole under one of the names once either is opened for writing (see TableRebuild.cpp).
  // Whatever `newName` held is gone already.
  void RenameWithMarks(const std::string& newName);
  // A rename into or out of table `table` that a crash cut short: finished when it was decided,
  // else forgotten (nothing had moved). Read-only: refused when it was decided, else nothing.
  void SettleRename(const std::string& table);
  // Moves what is left of table `from`'s files to table `to` and drops the rename's marks;
  // repeatable after a crash.
  void MoveRenamedFiles(const std::string& from, const std::string& to);
  // The refusal of a read-only open when a decided rename of table `table` is cut short, else "".
  std::string RenameCutShortMessage(const std::string& table);
  // Whether two table names name the same files in this table's store (names differing only in
  // case do, except in a folder).
  bool SameStoreName(const std::string& a, const std::string& b) const;
  void RemoveStoreFile(const std::string& name);
  void RemoveJournal();
  // Puts a file's writes (the store's list of files) on disk, when the database syncs its writes.
  void SyncToDisk(TAbstractFile& file);
  void SyncStoreDirectory();
  // Whether this table's store keeps a journal (not the memory and temporary stores).
  bool JournalKept() const;
  // The store when a group of changes can ride on one of its commits (a single-file database
  // written through its journal, with no journal of the table left from a failed group), else nil.
  PPlainFileSystem StoreCommittingAtomically();
  // Puts pending changes on disk: each file's changes in order, synced, then the journal goes.
  void ApplyPendingChanges();
  // At open, before the headers are read: a complete journal is applied (or, read-only, kept
  // in memory for the reads); an unfinished creation removes the table. False: no table.
  // A complete journal that does not fit the table's files raises ETableJournalRefused.
  bool RecoverJournal();
  void CloseTableFile(PAbstractFile& file);
  // --- sharing a table of a folder database with other processes (TableSharing.cpp) ---
  // At open: the table's lock file; a writer that finds another process writing the table is
  // opened read-only, and says so. Readers hold the content lock from here to the end of the call.
  void OpenShareLock();
  void CloseShareLock();
  // Removes the lock file of table `table` in this store when nobody holds it.
  void RemoveUnusedLockFile(const std::string& table);
  std::string InUseMessage() const;
  // The writer's lock, taken without waiting: false (and a message) when another process has it.
  bool TakeWriterLock();
  // Raises "in use" when the engine writes under a whole-table operation that is not the
  // caller's: a dataset of another thread or database may not join it.
  void CheckJoinable(const TDbEngineDataset* dataset) const;
  // Before a write: an engine that wrote under an operation's claim takes its own writer's byte
  // once the operation is over (or is refused, when another writer has it now).
  void HoldOwnWriterByte();
  // A reader's outermost call: waits for a group in hand, then catches up with the groups put in
  // place since the last call (unless catchUp is false).
  void BeginSharedRead(bool catchUp = true);
  void EndSharedRead();
  // At open, in a single-file database that another program writes: the store whose commits the
  // reads follow (see BeginHeldRead), held from here to the end of the open.
  void HoldStoreView();
  // Reads the headers, BLOB headers and indexes again and drops the cached records.
  void CatchUpWithWriter();
  // Notes which file the table's T.dat is, where another program may replace it: a catch-up that
  // finds another file under that name tells the datasets that the table was replaced.
  void NoteDataIdentity();
  bool StoredDataIdentity(uint64_t& first, uint64_t& second);
  // Around the writer's putting a group in place: readers wait, and learn of it afterwards.
  void BeginContentWrite();
  void EndContentWrite(bool done);
  void ResizeBlobRecords(int32_t count);
  void DropIndexes();
  void SendProgress(bool start, bool finish, int percent);
  bool CopyRecordImages(std::vector<uint8_t>& images);
  // Writes what is pending (the log's records and BLOB blocks, the headers, the cut of T.dat,
  // T.bif) as one group of changes, so that a crash leaves all of it or none. Held BLOB parts join
  // the free list in the T.bif written. Shared by the flush and the auto-flush.
  void WritePendingInOrder();
  // Whether the log holds enough to write its appends before the journal rather than in it.
  bool LargeFlush() const { return FLog && FLog->Total() >= 256 * 1024; }
  // Frees the parts of a value being replaced or deleted (BlobWrites.cpp): at once when T.bif on
  // disk cannot name them, else held until the next flush.
  void FreeBlobParts(const std::vector<TBLOBPart>& parts);
  // WriteBLOBValue for a table that neither compresses nor enciphers: the value goes from the
  // stream to T.bdf in slices, so that its size never has to fit in memory.
  void WritePlainBLOBValue(TStream& stream, int64_t skip, int32_t index, int32_t recNo);
  // Moves the held parts into the free list once T.bif on disk no longer names them.
  void ReleaseHeldBlobParts();

  std::string FTableName;
  TDbDatabaseManager* FDatabaseManager;
  std::vector<TDbEngineDataset*> FDatasetList;
  // Each connected dataset's store kind (bit 0 temporary, bit 1 in memory), asked when it
  // connects: a dataset of another thread may be in its destructor, where no virtual call is safe.
  std::vector<uint8_t> FDatasetModes;
  TCriticalSection* FLock;
  int FLockDepth = 0;

  PAbstractFile FDataFile, FIndexFile, FBlobDataFile, FBlobHeaderFile;
  std::unique_ptr<TaaRecordsArray> FRecords;
  std::unique_ptr<TaaBufferLogArray> FLog;

  std::string FPassword;
  bool FReadOnly = false;
  TFileStoreMode FStoreMode = fsmDefault;
  int32_t FCacheSize = 1000;
  bool FCacheEnabled = true;

  bool FOpen = false;
  bool FOpenCompleted = false;
  bool FFilesOpenedReadOnly = false;
  bool FRewriteBlobs = false;
  bool FSuppressBuildProgress = true;
  bool FAutoFlushEnabled = true;
  int FChangesDepth = 0;
  // End of the records the table header on disk names: appends past it go out at once.
  int64_t FCommittedDataEnd = 0;
  // The same end as named by the table header written last (pending or on disk).
  int64_t FWrittenDataEnd = 0;
  // A complete journal found at open, handed to the files as they open.
  std::array<std::vector<TPendingChange>, 4> FRecoveredChanges;
  // An in-memory table copied from the database's own store (LoadMemoryTable), with what the
  // store held when it was copied.
  bool FMemoryCopy = false;
  TStoredTableState FMemoryCopyOf;
  // A creation in progress: its changes go straight to the files, protected by the creation mark.
  bool FCreating = false;
  // The lock file of a table in a folder (nil elsewhere), and what this engine holds of it.
  std::unique_ptr<TTableLockFile> FShareLock;
  // The single-file store another program writes (nil elsewhere); FReadLockHeld then says that
  // it holds a commit for this engine.
  PPlainFileSystem FViewStore;
  bool FWriterLockHeld = false;
  // The writer's byte is a whole-table operation's of this thread, not this engine's own.
  bool FWriterByteBorrowed = false;
  bool FReadLockHeld = false;
  bool FContentWriteHeld = false;
  // Which file T.dat was as this engine opened it (see TAbstractPlainFileSystem::FileIdentity).
  bool FDataIdentityKnown = false;
  uint64_t FDataIdentity[2] = {0, 0};
  // The writers' groups this engine's headers and cached records stand for.
  uint64_t FSeenGeneration = 0;
  // Set when a catch-up found the table removed, restructured or replaced by another program: every
  // later call raises it, but the close, until the table is closed.
  std::string FLostMessage;
  uint64_t FViewSerial = 0;
  // The cache a catch-up replaced: what a caller still points into stays readable until the next.
  std::unique_ptr<TaaRecordsArray> FRetiredRecords;
  // The BLOB headers of the last few views that catch-ups replaced, by view serial (oldest first).
  std::vector<std::pair<uint64_t, TBlobHeaders>> FRetiredBlobViews;
  void ReadBLOBValueFrom(const TBlobHeaders& blobs, TStream& stream, int fieldNo, int32_t recNo);
  // Dataset operations under way (BeginReadView), by dataset: the content lock stays held
  // between calls while there are any.
  std::vector<std::pair<const TDbEngineDataset*, int>> FReadViews;
  uint64_t FSerial = 0;

  TTableHeader FHeader;
  // FHeader.Collation as last resolved, and what it stands for.
  mutable std::string FCollationName;
  mutable const TCollation* FCollation = nullptr;
  std::vector<TFieldHeader> FFields;
  TRecordGeometry FGeometry;
  int FBlobFieldCount = 0;
  std::vector<IndexHeaderType> FIndexes;
  std::vector<std::unique_ptr<TIndexList>> FIndexArrays;
  std::vector<bool> FIndexBuilt;
  TIndexFileHeader FIndexFileHeader;
  TBlobHeaders FBlobs;
  int32_t FBlobBlockCount = 0;
  // Freed parts that T.bif on disk may still name as a value's: reusing them before the next
  // T.bif write would let a crash destroy that value, so they wait here until then.
  std::vector<TBLOBPart> FHeldBlobParts;
  // BLOB headers changed since T.bif was last written by a flush.
  bool FBlobHeadersChanged = false;
  // Every record image in physical order while a full rebuild sorts (nil otherwise).
  const std::vector<uint8_t>* FSortImages = nullptr;

public:
  // The keep-all-indexes throttle of the record writes.
  struct {
    uint32_t LastTime = 0;
    uint32_t Window = 1000;
    int32_t Count = 0;
    int32_t Limit = 100;
    int32_t Threshold = 10;
  } KeepIndexesThrottle;
};

// One group of changes of a table's files: begun here, put on disk by Commit; left without a
// Commit (an exception), the changes stay pending for the next commit.
class TTableChanges {
public:
  explicit TTableChanges(TDbDataManager& engine, bool writeDirect = true) : FEngine(engine)
  {
    FEngine.BeginChanges(writeDirect);
  }
  ~TTableChanges()
  {
    if (!FDone)
      FEngine.EndChanges();
  }
  void Commit()
  {
    FDone = true;
    FEngine.CommitChanges();
  }
  TTableChanges(const TTableChanges&) = delete;
  TTableChanges& operator=(const TTableChanges&) = delete;

private:
  TDbDataManager& FEngine;
  bool FDone = false;
};

// A whole-table operation's hold on table `tableName` of a folder database (build anew, delete,
// rename, restructure, saving an in-memory copy): it takes the table as its only writer, and is
// refused with "Table T is in use by another program" while another program has the table open
// for writing. Claims of one table nest within one thread and database, and while one is held an
// open of that table by the same thread and database writes under it (a restructure reads the
// table it rebuilds); another thread or database of this process is refused as another program
// would be. In other stores it holds nothing: a single-file database admits one writer through its
// container.
class TTableWriterClaim {
public:
  // `database`: the database component of the datasets the operation opens (nil: any of this
  // thread and database).
  TTableWriterClaim(TDbDatabaseManager& manager, const std::string& tableName, TFileStoreMode mode,
                    const void* database = nullptr);
  // Ends what LockFiles began, and gives the claim up.
  ~TTableWriterClaim();
  TTableWriterClaim(const TTableWriterClaim&) = delete;
  TTableWriterClaim& operator=(const TTableWriterClaim&) = delete;

  // From here to the claim's end the table's files change: readers in other processes wait, and
  // learn afterwards that their headers are out of date.
  void LockFiles();
  // Whether a claim that this thread took through database `manager` (and database component
  // `database`, when the claim names one) holds the table whose lock file is at `lockPath`: an
  // open of the operation itself.
  static bool HeldHere(const std::string& lockPath, const TDbDatabaseManager* manager, const void* database);
  // Whether any claim of this process holds it.
  static bool HeldAnywhere(const std::string& lockPath);

private:
  std::string FPath;
  bool FFilesLocked = false;
};

// A scope in which this thread closes a table (a dataset leaves engine `engine`): the calls it
// makes on that engine go through even when another program removed or restructured the table,
// whose other calls raise. A nil engine: none.
class TTableClosingScope {
public:
  explicit TTableClosingScope(const TDbDataManager* engine);
  ~TTableClosingScope();
  TTableClosingScope(const TTableClosingScope&) = delete;
  TTableClosingScope& operator=(const TTableClosingScope&) = delete;
  static bool Active(const TDbDataManager* engine);

private:
  const TDbDataManager* FEngine;
  // The scope this thread opened before this one (a plain pointer: nothing to destroy at exit).
  const TTableClosingScope* FOuter;
};

// Holds an engine's lock for one scope.
class TDataManagerLock {
public:
  explicit TDataManagerLock(TDbDataManager& engine, bool catchUp = true) : FEngine(engine)
  {
    FEngine.AcquireLock(catchUp);
  }
  ~TDataManagerLock() { FEngine.ReleaseLock(); }
  TDataManagerLock(const TDataManagerLock&) = delete;
  TDataManagerLock& operator=(const TDataManagerLock&) = delete;

private:
  TDbDataManager& FEngine;
};

// The engine of a table of a database root: found in the registry (newest first; the table name
// with A-Z lower-cased, the root exactly), else created and registered.
TDbDataManager* aaGetDataManager(const std::string& tableName, TDbDatabaseManager* databaseManager);
// Whether table `tableName` exists in a store as an open would find it: its T.dat is there (or a
// restructure is to be finished) and no whole creation mark says it is still being made.
bool TableFilesExist(TDbDatabaseManager& manager, const std::string& tableName, TFileStoreMode mode);
// Whether a rename of table `tableName` to another name was decided and cut short by a crash: its
// files belong to the other name, whatever is still left under this one (TableRebuild.cpp).
bool TableRenamedAway(TDbDatabaseManager& manager, const std::string& tableName, TFileStoreMode mode);
// The bytes of one whole small file of a table store; false when it is missing or unreadable.
bool ReadTableStoreFile(TDbDatabaseManager& manager, TFileStoreMode mode, const std::string& name,
                        std::vector<uint8_t>& bytes);
// The registered engines, oldest first.
std::vector<TDbDataManager*> RegisteredDataManagers();
// Frees every engine still registered (each closes its table); part of the unit end.
void FreeAllDataManagers();

// The path of file `name` of a table store when the store is a folder, else empty.
std::string TableStoreDiskPath(TDbDatabaseManager& manager, TFileStoreMode mode, const std::string& name);

// The most memory an index build may use for a copy of the record images (256 MB by default);
// larger tables are sorted through the record cache.
void SetIndexSortMemoryBudget(int64_t bytes);

// Shows the close-failure message; replaceable for tests (the default writes to stderr).
using TEngineMessageBox = void (*)(const std::string& text);
void SetEngineMessageBox(TEngineMessageBox box);
// Shows a message through that box.
void ShowEngineMessage(const std::string& text);
