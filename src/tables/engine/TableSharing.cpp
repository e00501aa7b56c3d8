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
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFileKinds.h"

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

void TDbDataManager::CloseShareLock()
{
  EndSharedRead();
  FViewStore.reset();
  // Closing the lock file gives back every lock it holds.
  FShareLock.reset();
  FWriterLockHeld = FReadLockHeld = FContentWriteHeld = false;
  FRetiredRecords.reset();
}

void TDbDataManager::RemoveUnusedLockFile(const std::string& table)
{
  const std::string path = DiskPath(table + TableFileKinds::kLock);
  if (!path.empty())
    TTableLockFile::RemoveIfUnused(path);
}

bool TDbDataManager::TakeWriterLock()
{
  if (!FShareLock->TryLockWriter()) {
    ShowEngineMessage(InUseMessage());
    return false;
  }
  FWriterLockHeld = true;
  EndSharedRead();
  return true;
}

void TDbDataManager::BeginSharedRead(bool catchUp)
{
  uint64_t generation;
  if (FViewStore) {
    generation = FViewStore->BeginHeldRead();
  } else {
    FShareLock->LockContent(false);
    generation = FShareLock->Generation();
  }
  FReadLockHeld = true;
  // Not caught up: the next outermost call does it, and what was read meanwhile was read under
  // the lock, from files no commit was changing.
  if (generation != FSeenGeneration && catchUp) {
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
  ++FViewSerial;
  FRetiredRecords = std::move(FRecords);
  FRecords = std::make_unique<TaaRecordsArray>(this, !FCacheEnabled);
  const size_t fieldCount = FFields.size();
  const bool blobs = HasBlobFields();
  // The files are opened afresh: the changes of a journal read at open (kept in memory over the
  // files) are in the files by now, and later groups may have changed the same bytes again.
  CloseFiles();
  FFields.clear();
  if (!OpenFiles(false))
    throw Exception("Table " + FTableName + " was removed by another program.");
  // A restructure puts other files in place: this open cannot follow it.
  if (FFields.size() != fieldCount || HasBlobFields() != blobs)
    throw Exception("Table " + FTableName + " was restructured by another program: open it again.");
  if (HasBlobFields()) {
    LoadBLOBHeaders();
    FBlobBlockCount = static_cast<int32_t>(std::min<int64_t>(FBlobDataFile->GetSize() / FBlobs.FileHeader.BlockSize, INT32_MAX));
  }
  LoadIndexes();
}

void TDbDataManager::BeginContentWrite()
{
  if (!FWriterLockHeld || FContentWriteHeld)
    return;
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
