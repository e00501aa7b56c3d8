// The table's journal: how a group of changes of T.dat, T.idx, T.bif and T.bdf reaches the disk
// all together.
//
// A redo journal. While a group is open the files hold their changes back in memory (see
// THeldWritesFile); only writes into space that nothing on disk names yet go out at once: records
// appended past the record count of the stored header, and BLOB blocks, which are only ever
// written into blocks that the stored T.bif lists as free or past the end of T.bdf (replaced
// values keep their blocks until a T.bif that no longer names them is on disk). The commit:
//
// (Syncs are made only when the database manager's SyncWrites is on, the default: without them a
// crash of the program still leaves whole groups, a power loss may not.)
//
//   1. the files written at once are synced;
//   2. every held change is written with a checksum to a new file beside T.jnl, synced, and
//      renamed over T.jnl (the folder synced): a journal still needed after a failed apply stays
//      whole until the new one, which holds all of its changes too, takes its place;
//   3. the changes are written to the files in order, and the files synced;
//   4. T.jnl is removed and the folder synced: once its changes are on disk it never comes back.
//
// A crash before T.jnl is complete leaves the files as they were (the appended bytes are past
// anything the headers name, and are cut off by the next open); a crash after it is complete is
// finished by the next open, which writes its changes again and removes it. A read-only open
// reads the files through the journal's changes in memory and changes nothing.
//
// A journal applies only to the files it was written for: it keeps the first bytes and the size
// each file had when it was written, and the open checks that every such byte still holds either
// that value or one the journal writes there (any mix of its changes applied or not). It also
// checks that no change reaches further than the journal's own bytes can carry the file. A
// journal that fails either check is refused with a message; nothing is changed.
//
// Creating a table first writes a journal that marks the creation, and removes it once every
// file is whole and synced; an open that finds the mark removes what the creation left.
//
// T.jnl layout (integers little-endian):
//   8 bytes "TBLJRNL2", 1 byte flags (1: creation mark);
//   per file (0 .dat, 1 .idx, 2 .bif, 3 .bdf): 1 byte 1 when the journal changes it, then its
//   int64 size and uint16 length and the first bytes (at most 512) as they stood, else 0;
//   int32 change count, then per change:
//   1 byte file, 1 byte kind (0 write, 1 size change), int64 offset or new size, int32 length and
//   the bytes (writes only);
//   then uint32 CRC-32 of everything before it and 8 bytes "TBLJEND.".
// "TBLJRNL1" journals (without the per-file part) are still read, without the identity check.
#include <algorithm>
#include <cstring>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/base/DurableFile.h"
#include "storage/stores/PlainFileStores.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFileKinds.h"
#include "tables/engine/TableJournalFormat.h"

std::array<THeldWritesFile*, 4> TDbDataManager::HeldWritesFiles() const
{
  auto cast = [](const PAbstractFile& file) { return dynamic_cast<THeldWritesFile*>(file.get()); };
  return {cast(FDataFile), cast(FIndexFile), cast(FBlobHeaderFile), cast(FBlobDataFile)};
}

bool TDbDataManager::JournalKept() const
{
  const TFileStoreMode mode = FDatabaseManager->ResolveStoreMode(FStoreMode);
  return (mode == fsmDisk || mode == fsmSingleFile) && !FDatabaseManager->InMemory;
}

bool TDbDataManager::ChangesPending() const
{
  for (THeldWritesFile* file : HeldWritesFiles())
    if (file && file->HasPending())
      return true;
  return false;
}

void TDbDataManager::BeginChanges(bool writeDirect)
{
  TDataManagerLock lock(*this);
  if (FChangesDepth++ > 0 || FCreating)
    return;
  const auto files = HeldWritesFiles();
  // After a commit that failed, nothing goes out at once until one succeeds: the blocks it freed
  // in memory are still named on disk.
  const bool direct = writeDirect && !ChangesPending();
  if (files[0])
    files[0]->BeginCapture(direct ? FCommittedDataEnd : INT64_MAX);
  if (files[1])
    files[1]->BeginCapture(INT64_MAX);
  if (files[2])
    files[2]->BeginCapture(INT64_MAX);
  if (files[3])
    files[3]->BeginCapture(direct ? 0 : INT64_MAX);
}

void TDbDataManager::EndChanges()
{
  TDataManagerLock lock(*this);
  if (FChangesDepth > 0 && --FChangesDepth == 0)
    for (THeldWritesFile* file : HeldWritesFiles())
      if (file)
        file->EndCapture();
}

PPlainFileSystem TDbDataManager::StoreCommittingAtomically()
{
  if (!JournalKept() || FDatabaseManager->ResolveStoreMode(FStoreMode) != fsmSingleFile)
    return nullptr;
  PPlainFileSystem store = FDatabaseManager->GetPlainFileSystem(FStoreMode);
  if (!store || !store->CommitsAtomically())
    return nullptr;
  // A journal still there (a group whose apply failed) is replaced the way it always was: in a
  // commit of its own, which keeps it until the new one is whole.
  if (FDatabaseManager->FileExistsInStore(FileName(TableFileKinds::kJournal), FStoreMode))
    return nullptr;
  return store;
}

void TDbDataManager::CommitChanges()
{
  TDataManagerLock lock(*this);
  if (FChangesDepth > 1 || FCreating) {
    EndChanges();
    return;
  }
  try {
    // In a single-file database the whole group rides on one commit of the container, which
    // reaches the disk whole: the journal, the changes and the journal's removal are made in
    // the container's memory and committed together (two syncs), not each committed and synced
    // on its own (six). The journal is still written first, so that whatever a failure leaves
    // in the container is covered by it at the next commit.
    TStoreCommitsHeld held(StoreCommittingAtomically());
    const bool durable = FDatabaseManager->SyncWrites;
    const auto files = HeldWritesFiles();
    bool direct = false;
    for (THeldWritesFile* file : files)
      if (file && file->TakeDirectWrites()) {
        direct = true;
        // (Held, the commit syncs them before the pages that name them.)
        if (!held.Held()) {
          SyncToDisk(*file);
          FileWriteHook("sync");
        }
      }
    if (ChangesPending()) {
      // A file that cannot take its changes fails the group before anything is written.
      for (THeldWritesFile* file : files)
        if (file && file->HasPending() && (!file->IsOpen() || file->ReadOnly()))
          throw EWriteError("TAbstractFile.WriteBuffer - Stream write error");
      const bool journal = JournalKept();
      if (journal)
        WriteJournal(false);
      BeginContentWrite();
      try {
        ApplyPendingChanges();
        if (journal)
          RemoveJournal();
        if (held.Held())
          held.Commit(durable);
      } catch (...) {
        EndContentWrite(false);
        throw;
      }
      EndContentWrite(true);
    } else if (direct && held.Held()) {
      held.Commit(durable);
    }
    FCommittedDataEnd = FWrittenDataEnd;
  } catch (...) {
    EndChanges();
    throw;
  }
  EndChanges();
}

void TDbDataManager::ApplyPendingChanges()
{
  // All files first, then the syncs: the journal already holds every change, and in a single-file
  // store each sync commits the whole container, so the later syncs find nothing left to do.
  std::vector<THeldWritesFile*> applied;
  for (THeldWritesFile* file : HeldWritesFiles())
    if (file && file->HasPending()) {
      file->ApplyPending([] { FileWriteHook("apply"); });
      applied.push_back(file);
    }
  for (THeldWritesFile* file : applied) {
    SyncToDisk(*file);
    FileWriteHook("sync");
  }
}

void TDbDataManager::WriteJournal(bool creating)
{
  WriteStoreFile(FileName(TableFileKinds::kJournal), TableJournal::Encode(creating, HeldWritesFiles()));
  FileWriteHook("journal");
}

std::string TableStoreDiskPath(TDbDatabaseManager& manager, TFileStoreMode mode, const std::string& name)
{
  if (manager.ResolveStoreMode(mode) != fsmDisk)
    return {};
  const PPlainFileSystem store = manager.GetPlainFileSystem(mode);
  const auto* disk = dynamic_cast<const TDiskPlainFileSystem*>(store.get());
  return disk ? disk->FullName(name) : std::string();
}

std::string TDbDataManager::DiskPath(const std::string& name)
{
  return TableStoreDiskPath(*FDatabaseManager, FStoreMode, name);
}

void TDbDataManager::WriteStoreFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
  // In a folder the file is made new beside the old one and put in its place; inside a
  // single-file database its writes and the removal of the old one are one commit of the
  // container, made by the file's sync.
  const std::string path = DiskPath(name);
  if (!path.empty()) {
    ReplaceFileDurably(path, bytes.data(), bytes.size(), FDatabaseManager->SyncWrites);
    return;
  }
  PAbstractFile file = FDatabaseManager->OpenFile(name, FStoreMode, false, false, true);
  if (!file)
    throw Exception("TDbDataManager - cannot create " + name + " for table " + FTableName);
  file->SetSyncOnClose(FDatabaseManager->SyncWrites);
  try {
    file->SetPosition(0);
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - at, 1u << 30);
      file->WriteBuffer(bytes.data() + at, static_cast<int32_t>(n));
      at += n;
    }
    file->SetSize(static_cast<int64_t>(bytes.size()));
    SyncToDisk(*file);
  } catch (...) {
    FDatabaseManager->CloseFile(file);
    throw;
  }
  FDatabaseManager->CloseFile(file);
  SyncStoreDirectory();
}

void TDbDataManager::RemoveJournal()
{
  // The removal reaches the disk before anything else is written: a journal that came back
  // after a power loss would write its changes again over files that later groups changed.
  RemoveStoreFile(FileName(TableFileKinds::kJournal));
  SyncStoreDirectory();
  FileWriteHook("journal removed");
}

void TDbDataManager::RemoveStoreFile(const std::string& name)
{
  if (FDatabaseManager->FileExistsInStore(name, FStoreMode) && !FDatabaseManager->DeleteFileInStore(name, FStoreMode))
    throw Exception("TDbDataManager - cannot remove " + name);
}

void TDbDataManager::SyncToDisk(TAbstractFile& file)
{
  if (FDatabaseManager->SyncWrites)
    file.Flush();
}

void TDbDataManager::SyncStoreDirectory()
{
  if (!FDatabaseManager->SyncWrites)
    return;
  if (PPlainFileSystem store = FDatabaseManager->GetPlainFileSystem(FStoreMode))
    store->SyncDirectory();
}

bool ReadTableStoreFile(TDbDatabaseManager& manager, TFileStoreMode mode, const std::string& name,
                        std::vector<uint8_t>& bytes)
{
  if (!manager.FileExistsInStore(name, mode))
    return false;
  PAbstractFile file;
  try {
    file = manager.OpenFile(name, mode, true, false, false);
  } catch (const Exception&) {
    return false;
  }
  if (!file)
    return false;
  bool read = true;
  try {
    bytes = TDbDataManager::ReadWholeFile(*file, INT32_MAX);
  } catch (const Exception&) {
    read = false;
  }
  manager.CloseFile(file);
  return read;
}

bool TDbDataManager::ReadStoreFile(const std::string& name, std::vector<uint8_t>& bytes)
{
  return ReadTableStoreFile(*FDatabaseManager, FStoreMode, name, bytes);
}

namespace {

// Whether the store holds a whole journal that marks the creation of a table.
bool CreationMarkIn(TDbDatabaseManager& manager, const std::string& journalName, TFileStoreMode mode)
{
  std::vector<uint8_t> bytes;
  TableJournal::TContent content;
  return ReadTableStoreFile(manager, mode, journalName, bytes) && TableJournal::Decode(bytes, content) &&
         content.Creating;
}

}  // namespace

bool TableFilesExist(TDbDatabaseManager& manager, const std::string& tableName, TFileStoreMode mode)
{
  // A restructure stopped while swapping files may have moved T.dat away for a moment: its
  // mark has the next open finish the swap.
  if (!manager.FileExistsInStore(tableName + TableFileKinds::kData, mode) &&
      !manager.FileExistsInStore(tableName + TableFileKinds::kSwapMark, mode))
    return false;
  const TFileStoreMode resolved = manager.ResolveStoreMode(mode);
  if ((resolved != fsmDisk && resolved != fsmSingleFile) || manager.InMemory)
    return true;
  return !CreationMarkIn(manager, tableName + TableFileKinds::kJournal, mode) &&
         !TableRenamedAway(manager, tableName, mode);
}

TableJournal::TFileState TDbDataManager::StoredFileState(const std::string& name)
{
  TableJournal::TFileState state;
  PAbstractFile file;
  try {
    if (FDatabaseManager->FileExistsInStore(name, FStoreMode))
      file = FDatabaseManager->OpenFile(name, FStoreMode, true, false, false);
  } catch (const Exception&) {
    file = nullptr;
  }
  if (!file) {
    state.Missing = true;
    return state;
  }
  try {
    state.Size = file->GetSize();
    state.Head.resize(static_cast<size_t>(std::clamp<int64_t>(state.Size, 0, TableJournal::kIdentityBytes)));
    file->SetPosition(0);
    file->ReadBuffer(state.Head.data(), static_cast<int32_t>(state.Head.size()));
  } catch (...) {
    FDatabaseManager->CloseFile(file);
    throw;
  }
  FDatabaseManager->CloseFile(file);
  return state;
}

void TDbDataManager::RemovePrivateLeftovers()
{
  for (const char* ext : TableFileKinds::kMarks) {
    const std::string path = DiskPath(FileName(ext));
    if (!path.empty()) {
      try {
        RemoveFileDurably(DurablePrivateName(path), false);
      } catch (const Exception&) {
        // Nothing needs it gone: the next writer of that journal or mark removes it first.
      }
    }
  }
}

bool TDbDataManager::RecoverJournal()
{
  FRecoveredChanges = {};
  const std::string journalName = FileName(TableFileKinds::kJournal);
  const bool writable = !FReadOnly && !FDatabaseManager->ReadOnly;
  if (JournalKept() && writable)
    RemovePrivateLeftovers();
  if (!JournalKept() || !FDatabaseManager->FileExistsInStore(journalName, FStoreMode))
    return true;
  std::vector<uint8_t> bytes;
  TableJournal::TContent content;
  if (!ReadStoreFile(journalName, bytes) || !TableJournal::Decode(bytes, content)) {
    // Written only in part: nothing of it reached the table's files.
    if (writable)
      RemoveJournal();
    return true;
  }
  if (content.Creating) {
    if (writable) {
      for (const char* ext : TableFileKinds::kContent)
        RemoveStoreFile(FileName(ext));
      SyncStoreDirectory();
      RemoveJournal();
    }
    return false;
  }
  for (size_t k = 0; k < content.Files.size(); ++k) {
    const std::string name = FileName(TableFileKinds::kContent[k]);
    const std::string reason = TableJournal::Check(content.Files[k], StoredFileState(name));
    if (!reason.empty())
      throw ETableJournalRefused("Table " + FTableName + " cannot be opened: its journal " + journalName + " does not fit " +
                            name + " (" + reason + "). Nothing was changed; remove " + journalName +
                            " to open the table as its files stand.");
  }
  for (size_t k = 0; k < content.Files.size(); ++k)
    FRecoveredChanges[k] = std::move(content.Files[k].Changes);
  return true;
}
