// Sharing a table of a folder database with other processes.
//
// One process writes a table at a time: the writer's byte of the table's lock file T.lck is taken
// at open and kept until the close. A process that would write but finds it taken opens the table
// read-only, as a second writer of a single-file database does, and says why.
//
// Every other process reads beside the writer. A writer puts each group of changes into the files
// under the exclusive content lock, raising the lock file's count of groups as it begins and again
// once the group is in place; a reader takes the content lock shared around each outermost call
// into the engine, so it never reads while a group is being applied, and when the count moved
// since its last call it first reads the headers, BLOB headers and indexes again and drops its
// cached records. An apply that stopped half way (its writer killed, or a write refused) leaves
// the journal beside the files: the reader's new look reads the files through it, as a read-only
// open does, and so sees the group whole. What a writer writes outside that lock
// (records past the stored record count, BLOB blocks the stored T.bif lists as free) is named by
// no header a reader holds.
//
// A table of a single-file database that another program writes is read the same way, one level
// down: its store holds one commit of the container for each outermost call (no commit comes
// meanwhile), and the commit's stamp stands for the count of groups.
//
// A whole-table operation (build anew, delete, rename, restructure, an in-memory copy saved) takes
// the writer's byte like an open for writing (TTableWriterClaim), and the content lock while it
// changes the files. The claim belongs to the thread and the database that took it: the opens the
// operation itself makes write under it, and every other open of the table in this process is
// kept out as another program's would be. A reader that catches up and finds the table gone, laid
// out anew, or another T.dat in its place cannot follow: its datasets' buffers,
// record numbers and BLOB values were made for the old table, whose layout the engine keeps, and
// every later call but the close raises the same message until the table is closed.
#include <map>
#include <mutex>
#include <thread>

#include "storage/stores/SingleFileStore.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFileKinds.h"

namespace {

// The tables a whole-table operation of this process holds, by lock file path.
struct TClaimedTable {
  std::unique_ptr<TTableLockFile> Lock;
  int Claims = 0;
  int FilesLocks = 0;
  // The operation's thread, database and database component (nil: none named): only its own
  // opens write under the claim.
  std::thread::id Thread;
  const TDbDatabaseManager* Manager = nullptr;
  const void* Database = nullptr;
};

// How many views back a row read before a catch-up can still read its BLOB, and how many BLOB
// headers those views may hold together (each costs about a hundred bytes): the views of a larger
// table are not kept, and its rows are read again from the commit now seen, fields and BLOB.
constexpr size_t kRetiredBlobViews = 4;
constexpr int64_t kRetiredBlobHeaders = int64_t(1) << 18;

std::mutex gClaimsMutex;
std::map<std::string, TClaimedTable>& Claims()
{
  // Never destroyed: a claim may still end while the process exits.
  static auto* claims = new std::map<std::string, TClaimedTable>();
  return *claims;
}

// What a dataset's record buffers and fields were made for. The record's geometry and the
// fields' offsets follow from the version and the fields' sizes, and the BLOB fields from their
// types: these are all there is to compare.
bool SameRecordLayout(const TTableHeader& a, const std::vector<TFieldHeader>& aFields, const TTableHeader& b,
                      const std::vector<TFieldHeader>& bFields)
{
  // An open takes a marker it does not know for a shown ID field.
  auto shown = [](uint8_t marker) { return marker != TableFormat::kIdHidden; };
  if (a.Version != b.Version || shown(a.IdFieldMarker) != shown(b.IdFieldMarker) || a.IdFieldName != b.IdFieldName ||
      a.FieldCount != b.FieldCount || a.Encrypted != b.Encrypted || a.CompressionLevel != b.CompressionLevel)
    return false;
  if (aFields.size() != bFields.size())
    return false;
  for (size_t i = 0; i < aFields.size(); ++i)
    if (aFields[i].Name != bFields[i].Name || aFields[i].FieldType != bFields[i].FieldType ||
        aFields[i].Size != bFields[i].Size || aFields[i].Required != bFields[i].Required)
      return false;
  return true;
}

bool StoreWrittenElsewhere(TDbDatabaseManager& manager, TFileStoreMode mode)
{
  const PPlainFileSystem store = manager.GetPlainFileSystem(mode);
  const auto* single = dynamic_cast<const TESFSPlainFileSystem*>(store.get());
  return single && single->WriterElsewhere();
}

}  // namespace

TTableWriterClaim::TTableWriterClaim(TDbDatabaseManager& manager, const std::string& tableName, TFileStoreMode mode,
                                     const void* database)
{
  if (manager.InMemory)
    return;
  const std::string path = TableStoreDiskPath(manager, mode, tableName + TableFileKinds::kLock);
  if (path.empty()) {
    // A single-file database beside another program's writer was opened read-only: what would
    // change its tables is refused as a folder's table is, in the same words.
    if (StoreWrittenElsewhere(manager, mode))
      throw Exception("Table " + tableName + " is in use by another program");
    return;
  }
  std::lock_guard<std::mutex> guard(gClaimsMutex);
  auto it = Claims().find(path);
  if (it == Claims().end()) {
    auto lock = std::make_unique<TTableLockFile>(path);
    // A folder this process may not write: the operation itself says what it cannot do.
    if (!lock->IsOpen() && !lock->Unusable())
      return;
    if (!lock->TryLockWriter())
      throw Exception("Table " + tableName + " is in use by another program");
    it = Claims()
             .emplace(path, TClaimedTable{std::move(lock), 0, 0, std::this_thread::get_id(), &manager, database})
             .first;
  } else if (it->second.Thread != std::this_thread::get_id() || it->second.Manager != &manager ||
             (database && it->second.Database && database != it->second.Database)) {
    // Another thread's (or database's) operation holds the table: to this one it is another writer.
    throw Exception("Table " + tableName + " is in use by another program");
  }
  ++it->second.Claims;
  FPath = path;
}

TTableWriterClaim::~TTableWriterClaim()
{
  if (FPath.empty())
    return;
  std::lock_guard<std::mutex> guard(gClaimsMutex);
  auto it = Claims().find(FPath);
  if (it == Claims().end())
    return;
  TClaimedTable& table = it->second;
  if (FFilesLocked && --table.FilesLocks == 0) {
    try {
      // Readers learn that the files changed (also after a failure: catching up costs nothing).
      table.Lock->RaiseGeneration();
    } catch (const std::exception&) {
    }
    table.Lock->UnlockContent();
  }
  // The last claim closes the lock file, which gives back the writer's byte.
  if (--table.Claims == 0)
    Claims().erase(it);
}

void TTableWriterClaim::LockFiles()
{
  if (FPath.empty() || FFilesLocked)
    return;
  std::lock_guard<std::mutex> guard(gClaimsMutex);
  TClaimedTable& table = Claims().at(FPath);
  if (table.FilesLocks == 0)
    table.Lock->LockContent(true);
  ++table.FilesLocks;
  FFilesLocked = true;
}

namespace {
// The innermost closing scope of this thread; each names the one outside it. (Trivially
// destructible: engines still close while the process exits.)
thread_local const TTableClosingScope* tClosing = nullptr;
}

TTableClosingScope::TTableClosingScope(const TDbDataManager* engine) : FEngine(engine), FOuter(tClosing)
{
  tClosing = this;
}

TTableClosingScope::~TTableClosingScope()
{
  tClosing = FOuter;
}

bool TTableClosingScope::Active(const TDbDataManager* engine)
{
  for (const TTableClosingScope* scope = tClosing; scope; scope = scope->FOuter)
    if (scope->FEngine == engine)
      return true;
  return false;
}

bool TTableWriterClaim::HeldHere(const std::string& lockPath, const TDbDatabaseManager* manager, const void* database)
{
  std::lock_guard<std::mutex> guard(gClaimsMutex);
  auto it = Claims().find(lockPath);
  return it != Claims().end() && it->second.Thread == std::this_thread::get_id() && it->second.Manager == manager &&
         (!it->second.Database || it->second.Database == database);
}

bool TTableWriterClaim::HeldAnywhere(const std::string& lockPath)
{
  std::lock_guard<std::mutex> guard(gClaimsMutex);
  return Claims().count(lockPath) != 0;
}

std::string TDbDataManager::InUseMessage() const
{
  return "Table " + FTableName + " is in use by another program: it is opened read-only.";
}

void TDbDataManager::OpenShareLock()
{
  CloseShareLock();
  if (!JournalKept())
    return;
  const std::string path = DiskPath(FileName(TableFileKinds::kLock));
  if (path.empty()) {
    HoldStoreView();
    return;
  }
  auto lockFile = std::make_unique<TTableLockFile>(path);
  const bool wantsToWrite = !FReadOnly && !FDatabaseManager->ReadOnly;
  if (!lockFile->IsOpen()) {
    // A lock file this process may not use: another user's program may be writing the table.
    if (wantsToWrite && lockFile->Unusable()) {
      ShowEngineMessage(InUseMessage());
      FReadOnly = FFilesOpenedReadOnly = true;
    }
    return;
  }
  FShareLock = std::move(lockFile);
  if (wantsToWrite && !TakeWriterLock())
    FReadOnly = FFilesOpenedReadOnly = true;
  if (!FWriterLockHeld) {
    FShareLock->LockContent(false);
    FReadLockHeld = true;
  }
  FSeenGeneration = FShareLock->Generation();
}

void TDbDataManager::HoldStoreView()
{
  PPlainFileSystem store = FDatabaseManager->GetPlainFileSystem(FStoreMode);
  const uint64_t stamp = store ? store->BeginHeldRead() : 0;
  if (stamp == 0)
    return;
  FViewStore = std::move(store);
  FReadLockHeld = true;
  FSeenGeneration = stamp;
  // The store is read-only because another program writes it: a table opened to write is told.
  if (!FReadOnly) {
    ShowEngineMessage(InUseMessage());
    FReadOnly = FFilesOpenedReadOnly = true;
  }
}

bool TDbDataManager::StoredDataIdentity(uint64_t& first, uint64_t& second)
{
  PPlainFileSystem store = FDatabaseManager->GetPlainFileSystem(FStoreMode);
  return store && store->FileIdentity(FileName(TableFileKinds::kData), first, second);
}

void TDbDataManager::NoteDataIdentity()
{
  FDataIdentityKnown = (FShareLock || FViewStore) && StoredDataIdentity(FDataIdentity[0], FDataIdentity[1]);
}

void TDbDataManager::CloseShareLock()
{
  EndSharedRead();
  FViewStore.reset();
  // Closing the lock file gives back every lock it holds.
  FShareLock.reset();
  FWriterLockHeld = FReadLockHeld = FContentWriteHeld = FWriterByteBorrowed = false;
  FRetiredRecords.reset();
  FRetiredBlobViews.clear();
}

void TDbDataManager::RemoveUnusedLockFile(const std::string& table)
{
  const std::string path = DiskPath(table + TableFileKinds::kLock);
  if (!path.empty())
    TTableLockFile::RemoveIfUnused(path);
}

bool TDbDataManager::TakeWriterLock()
{
  // The whole-table operation that holds the writer's byte writes through this open, which is its
  // own (same thread, same database); any other open is another writer.
  const void* database = FDatasetList.empty() ? nullptr : FDatasetList.back()->EngineDatabase();
  FWriterByteBorrowed = TTableWriterClaim::HeldHere(FShareLock->Path(), FDatabaseManager, database);
  if (!FWriterByteBorrowed && !FShareLock->TryLockWriter()) {
    ShowEngineMessage(InUseMessage());
    return false;
  }
  FWriterLockHeld = true;
  EndSharedRead();
  return true;
}

void TDbDataManager::RefuseBesideAnotherWriter()
{
  TDataManagerLock lock(*this);
  if (FWriterLockHeld)
    return;
  // Opened read-only because another program wrote it (a single-file database another program
  // writes, or a folder table whose writer's byte was taken), or a writer there now.
  bool elsewhere = FViewStore != nullptr || (FShareLock && FFilesOpenedReadOnly);
  if (!elsewhere && FShareLock) {
    try {
      TTableWriterClaim probe(*FDatabaseManager, FTableName, FStoreMode);
    } catch (const Exception&) {
      elsewhere = true;
    }
  }
  if (elsewhere)
    throw Exception("Table " + FTableName + " is in use by another program");
}

void TDbDataManager::CheckJoinable(const TDbEngineDataset* dataset) const
{
  // An open made under another thread's (or database's) whole-table operation would write, or read
  // files about to be replaced, under a claim that is not its own.
  if (FWriterByteBorrowed && FShareLock &&
      !TTableWriterClaim::HeldHere(FShareLock->Path(), FDatabaseManager, dataset->EngineDatabase()))
    throw Exception("Table " + FTableName + " is in use by another program");
}

void TDbDataManager::HoldOwnWriterByte()
{
  // Still under the operation (whose datasets alone may join this engine, see CheckJoinable).
  if (!FWriterByteBorrowed || !FShareLock || TTableWriterClaim::HeldAnywhere(FShareLock->Path()))
    return;
  // The operation that lent its byte is over: this open writes on only with a byte of its own.
  if (!FShareLock->TryLockWriter())
    throw Exception("Table " + FTableName + " is in use by another program");
  FWriterByteBorrowed = false;
}

void TDbDataManager::BeginSharedRead(bool catchUp)
{
  if (!FLostMessage.empty()) {
    if (TTableClosingScope::Active(this))
      return;
    throw Exception(FLostMessage);
  }
  uint64_t generation;
  if (FViewStore) {
    generation = FViewStore->BeginHeldRead();
  } else {
    FShareLock->LockContent(false);
    generation = FShareLock->Generation();
  }
  FReadLockHeld = true;
  // Not caught up: the next outermost call does it, and what was read meanwhile was read under
  // the lock, from files no commit was changing. A close needs nothing of the new files, and must
  // go through when the table was restructured or removed meanwhile.
  if (generation != FSeenGeneration && catchUp && !TTableClosingScope::Active(this)) {
    CatchUpWithWriter();
    FSeenGeneration = generation;
  }
}

void TDbDataManager::BeginReadView(const TDbEngineDataset* dataset)
{
  TDataManagerLock lock(*this);
  for (auto& view : FReadViews)
    if (view.first == dataset) {
      ++view.second;
      return;
    }
  FReadViews.emplace_back(dataset, 1);
}

void TDbDataManager::EndReadView(const TDbEngineDataset* dataset)
{
  TDataManagerLock lock(*this);
  for (size_t i = 0; i < FReadViews.size(); ++i)
    if (FReadViews[i].first == dataset && --FReadViews[i].second == 0)
      FReadViews.erase(FReadViews.begin() + static_cast<std::ptrdiff_t>(i));
}

void TDbDataManager::EndSharedRead()
{
  if (FReadLockHeld && FShareLock)
    FShareLock->UnlockContent();
  else if (FReadLockHeld && FViewStore)
    FViewStore->EndHeldRead();
  FReadLockHeld = false;
}

void TDbDataManager::CatchUpWithWriter()
{
  TDataManagerLock lock(*this);
  const uint64_t oldView = FViewSerial++;
  FRetiredRecords = std::move(FRecords);
  FRecords = std::make_unique<TaaRecordsArray>(this, !FCacheEnabled);
  // The layout the datasets' buffers were made for, kept whenever the files no longer fit it.
  const TTableHeader header = FHeader;
  const std::vector<TFieldHeader> fields = FFields;
  const TRecordGeometry geometry = FGeometry;
  const int blobFields = FBlobFieldCount;
  auto keepLayout = [&] {
    try {
      CloseFiles();
    } catch (const std::exception&) {
    }
    FHeader = header;
    FFields = fields;
    FGeometry = geometry;
    FBlobFieldCount = blobFields;
  };
  // The files are opened afresh: the changes of a journal read at open (kept in memory over the
  // files) are in the files by now, and later groups may have changed the same bytes again.
  CloseFiles();
  uint64_t first = 0, second = 0;
  FFields.clear();
  try {
    if (!OpenFiles(false))
      FLostMessage = "Table " + FTableName + " was removed by another program.";
    // A restructure puts other files in place: this open cannot follow it.
    else if (!SameRecordLayout(header, fields, FHeader, FFields))
      FLostMessage = "Table " + FTableName + " was restructured by another program: open it again.";
    // Files of the same layout put in place of the table's (an in-memory copy saved, an import, a
    // build anew): the datasets' record numbers, positions and BLOB values belong to the old table.
    else if (FDataIdentityKnown && (!StoredDataIdentity(first, second) || first != FDataIdentity[0] ||
                                    second != FDataIdentity[1]))
      FLostMessage = "Table " + FTableName + " was replaced by another program: open it again.";
  } catch (...) {
    keepLayout();
    throw;
  }
  if (!FLostMessage.empty()) {
    keepLayout();
    throw Exception(FLostMessage);
  }
  FHeader.IdFieldMarker = header.IdFieldMarker;
  if (HasBlobFields()) {
    // A row read before this catch-up still reads its BLOB as that commit had it (the blocks
    // stay untouched until the commit after the one that freed them).
    FRetiredBlobViews.emplace_back(oldView, std::move(FBlobs));
    FBlobs = TBlobHeaders();
    int64_t headers = 0;
    for (const auto& view : FRetiredBlobViews)
      headers += view.second.Headers.Count();
    while (!FRetiredBlobViews.empty() &&
           (FRetiredBlobViews.size() > kRetiredBlobViews || headers > kRetiredBlobHeaders)) {
      headers -= FRetiredBlobViews.front().second.Headers.Count();
      FRetiredBlobViews.erase(FRetiredBlobViews.begin());
    }
    LoadBLOBHeaders();
    FBlobBlockCount = static_cast<int32_t>(std::min<int64_t>(FBlobDataFile->GetSize() / FBlobs.FileHeader.BlockSize, INT32_MAX));
  }
  std::vector<std::string> indexes;
  for (const IndexHeaderType& index : FIndexes)
    if (!index.IsTemporary())
      indexes.push_back(index.Name);
  LoadIndexes();
  // The datasets name their indexes by position: an index dropped (or replaced) by another program
  // moves the ones after it. One added at the end moves none.
  for (size_t i = 0; i < indexes.size(); ++i)
    if (i >= FIndexes.size() || FIndexes[i].Name != indexes[i]) {
      FLostMessage = "Table " + FTableName + " was restructured by another program: open it again.";
      throw Exception(FLostMessage);
    }
}

void TDbDataManager::BeginContentWrite()
{
  if (!FWriterLockHeld || FContentWriteHeld)
    return;
  HoldOwnWriterByte();
  FShareLock->LockContent(true);
  // The count moves before the first write too: whatever becomes of this apply (done, failed on a
  // full disk, or its writer killed half way), a reader that comes after it reads the files
  // again, through the journal still beside them while the apply is unfinished, never the mix.
  try {
    FShareLock->RaiseGeneration();
  } catch (...) {
    FShareLock->UnlockContent();
    throw;
  }
  FContentWriteHeld = true;
}

void TDbDataManager::EndContentWrite(bool done)
{
  if (!FContentWriteHeld)
    return;
  FContentWriteHeld = false;
  try {
    if (done)
      FShareLock->RaiseGeneration();
  } catch (...) {
    FShareLock->UnlockContent();
    throw;
  }
  FShareLock->UnlockContent();
}
