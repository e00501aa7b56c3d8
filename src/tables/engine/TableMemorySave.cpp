// Saving an in-memory table into the database's own store.
//
// The copies are made under a name of their own, B, and take the place of the table T there
// the way a restructure puts a rebuilt table in place (TableRebuild.cpp): T.bld announces B,
// B's files are written, then T.swp and the moves. A failure while B is written removes B and
// the announcement, so the database's T stays as it was; a crash at any moment leaves T as it
// was or the saved one at the next open, never a mix. The in-memory table is only read.
#include <algorithm>
#include <vector>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/base/EngineException.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFileKinds.h"

namespace {

// Sets the engine's store mode for a scope and restores it on every way out.
class TStoreModeScope {
public:
  TStoreModeScope(TDbDataManager& engine, TFileStoreMode mode) : FEngine(engine), FSaved(engine.StoreMode())
  {
    FEngine.SetStoreMode(mode);
  }
  ~TStoreModeScope() { FEngine.SetStoreMode(FSaved); }
  TStoreModeScope(const TStoreModeScope&) = delete;
  TStoreModeScope& operator=(const TStoreModeScope&) = delete;

private:
  TDbDataManager& FEngine;
  TFileStoreMode FSaved;
};

}  // namespace

void TDbDataManager::LoadMemoryTable()
{
  const std::string dataName = FileName(TableFileKinds::kData);
  PPlainFileSystem memory = FDatabaseManager->GetPlainFileSystem(fsmMemory);
  if (!memory || memory->FileExists(dataName) || !FDatabaseManager->MemoryStoreIsSeparate())
    return;
  TStoreModeScope own(*this, fsmDefault);
  // A rename cut short leaves the table's files split between two names: a copy of either would
  // be part of a table, and its save would write into the rename's way.
  const std::string renameCut = RenameCutShortMessage(FTableName);
  if (!renameCut.empty())
    throw ETableOpenRefused(renameCut);
  if (!JournalKept() || !FDatabaseManager->FileExistsInStore(dataName, fsmDefault))
    return;
  // Read as a reader there: a journal is read, never applied, and a writer's group in hand waited for.
  struct TReadOnlyScope {
    bool& Flag;
    bool Saved;
    ~TReadOnlyScope() { Flag = Saved; }
  } readOnly{FReadOnly, FReadOnly};
  FReadOnly = true;
  std::unique_ptr<TTableLockFile> share;
  const std::string lockPath = DiskPath(FileName(TableFileKinds::kLock));
  if (!lockPath.empty()) {
    share = std::make_unique<TTableLockFile>(lockPath);
    share->LockContent(false);
  }
  if (RebuildSwapPending())
    throw ETableOpenRefused("Table " + FTableName +
                    " was being restructured when the program stopped: open it once for writing to finish the restructure.");
  // An unfinished creation: no table, as the open then says.
  if (!RecoverJournal())
    return;
  std::vector<std::string> loaded;
  FMemoryCopyOf = {};
  try {
    for (const char* ext : TableFileKinds::kContent) {
      if (!FDatabaseManager->FileExistsInStore(FileName(ext), fsmDefault))
        continue;
      PAbstractFile source = OpenTableFile(ext, false);
      loaded.push_back(FileName(ext));
      PAbstractFile target = memory->OpenFile(FileName(ext), true, false, false);
      try {
        // As stored, a journal beside it left out: the save compares it with T.dat and T.idx as
        // stored then (T.dat comes first).
        const auto* held = dynamic_cast<THeldWritesFile*>(source.get());
        TAbstractFile& stored = held ? *held->Base() : *source;
        if (ext == TableFileKinds::kData)
          FMemoryCopyOf.Head = ReadHead(stored);
        else if (ext == TableFileKinds::kIndex)
          FMemoryCopyOf.Indexes = IndexFingerprint(stored);
        target->CopyFrom(*source, 0);
        target->SetPosition(0);
      } catch (...) {
        CloseTableFile(source);
        throw;
      }
      CloseTableFile(source);
    }
  } catch (...) {
    FRecoveredChanges = {};
    for (const std::string& name : loaded)
      memory->DeleteFile(name);
    throw;
  }
  FRecoveredChanges = {};
  // What the copy was taken from: a save over anything later is refused.
  FMemoryCopy = true;
}

void TDbDataManager::DropMemoryCopy()
{
  if (!FMemoryCopy)
    return;
  FMemoryCopy = false;
  // A later open loads the table as it is then, never this copy (which a refused save left).
  for (const char* ext : TableFileKinds::kContent)
    if (FDatabaseManager->FileExistsInStore(FileName(ext), fsmMemory))
      FDatabaseManager->DeleteFileInStore(FileName(ext), fsmMemory);
}

TStoredTableState TDbDataManager::StoredState()
{
  // Read-only, and only to compare: a store this program may not open says so in the save itself.
  TStoredTableState state;
  try {
    PAbstractFile file = FDatabaseManager->OpenFile(FileName(TableFileKinds::kData), fsmDefault, true, false, false);
    if (!file)
      return state;
    state.Head = ReadHead(*file);
    FDatabaseManager->CloseFile(file);
    if (!FDatabaseManager->FileExistsInStore(FileName(TableFileKinds::kIndex), fsmDefault))
      return state;
    file = FDatabaseManager->OpenFile(FileName(TableFileKinds::kIndex), fsmDefault, true, false, false);
    if (!file)
      return state;
    state.Indexes = IndexFingerprint(*file);
    FDatabaseManager->CloseFile(file);
  } catch (const Exception&) {
    // Unreadable now: unlike what was loaded, so the save is refused and says why.
    state.Head.clear();
  }
  return state;
}

std::string TDbDataManager::ChangesSinceLoad(const TStoredTableState& stored) const
{
  const auto headerSize = static_cast<size_t>(TableHeaderSize(FHeader.Version));
  if (stored.Head.size() < headerSize || FMemoryCopyOf.Head.size() < headerSize)
    return {};
  uint32_t changes = 0;
  try {
    changes = static_cast<uint32_t>(DecodeTableHeader(stored.Head.data(), headerSize, FHeader.Version).ChangeCounter) -
              static_cast<uint32_t>(
                  DecodeTableHeader(FMemoryCopyOf.Head.data(), headerSize, FHeader.Version).ChangeCounter);
  } catch (const Exception&) {
    return {};
  }
  if (changes > 0)
    return " (" + std::to_string(changes) + (changes == 1 ? " change" : " changes") + " of its records)";
  // Record changes change the index lists too: T.idx alone changed means an index added or dropped.
  return stored.Indexes != FMemoryCopyOf.Indexes ? " (its indexes)" : "";
}

std::vector<uint8_t> TDbDataManager::IndexFingerprint(TAbstractFile& file)
{
  // Its change counter (the first 4 bytes) is left out: it only repeats the table header's.
  const int64_t size = file.GetSize();
  uint32_t crc = 0;
  std::vector<uint8_t> chunk(1 << 16);
  for (int64_t at = std::min<int64_t>(size, 4); at < size;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(size - at, static_cast<int64_t>(chunk.size())));
    file.SetPosition(at);
    file.ReadBuffer(chunk.data(), n);
    crc = Crc32(chunk.data(), static_cast<size_t>(n), crc);
    at += n;
  }
  file.SetPosition(0);
  std::vector<uint8_t> fingerprint(12);
  PutLE<int64_t>(fingerprint.data(), size);
  PutLE<uint32_t>(fingerprint.data() + 8, crc);
  return fingerprint;
}

std::vector<uint8_t> TDbDataManager::ReadHead(TAbstractFile& file)
{
  // The table header: its change counter moves with every change of a record.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(file.GetSize(), TableFormat::kHeaderSize)));
  file.SetPosition(0);
  if (!head.empty())
    file.ReadBuffer(head.data(), static_cast<int32_t>(head.size()));
  file.SetPosition(0);
  return head;
}

bool TDbDataManager::SaveMemoryTable()
{
  TDataManagerLock lock(*this);
  FlushBuffers();
  SaveIndexFileIfStale();
  if (!FDatabaseManager->MemoryStoreIsSeparate())
    return false;
  // The files the in-memory table has, T.dat last; its data file it must have.
  std::vector<const char*> kinds;
  for (auto it = TableFileKinds::kContent.rbegin(); it != TableFileKinds::kContent.rend(); ++it)
    if (*it == TableFileKinds::kData || FDatabaseManager->FileExistsInStore(FileName(*it), fsmMemory))
      kinds.push_back(*it);
  // The marks, B's files and the moves all belong to the database's own store.
  TStoreModeScope own(*this, fsmDefault);
  // The save writes the table there like any writer: refused while another program writes it.
  TTableWriterClaim claim(*FDatabaseManager, FTableName, fsmDefault);
  if (FMemoryCopy) {
    // The copy would undo whatever was committed to the table after it was taken: every commit of
    // a record moves the change counter of the stored table header, and an index added or dropped
    // changes T.idx. (The lock file's count of applies would not do: the file goes with the
    // table's last close.)
    const TStoredTableState stored = StoredState();
    if (stored != FMemoryCopyOf)
      throw Exception("Table " + FTableName + " was changed by another program after it was loaded in memory" +
                      ChangesSinceLoad(stored) +
                      ": saving it would undo those changes. Open it in memory again to change the table as it "
                      "is now.");
  }
  std::string built;
  do
    built = MakeRandomName(FTableName + "_save");
  while (FDatabaseManager->FileExistsInStore(built + TableFileKinds::kData, fsmDefault) ||
         FDatabaseManager->FileExistsInStore(built + TableFileKinds::kIndex, fsmDefault));
  try {
    BeginRebuild(built);
    for (const char* ext : kinds)
      FDatabaseManager->SaveMemoryFileToStore(FileName(ext), built + ext);
  } catch (...) {
    try {
      for (const char* ext : TableFileKinds::kContent)
        RemoveStoreFile(built + ext);
      EndRebuild();
    } catch (const std::exception&) {
      // The announcement stays: the next open of the table removes what is left of B.
    }
    throw;
  }
  ReplaceByRebuilt(built);
  // The table is this copy now: a later save of it changes nothing of anyone else's.
  if (FMemoryCopy)
    FMemoryCopyOf = StoredState();
  return true;
}
