// The table's journal: how a group of changes of T.dat, T.idx, T.bif and T.bdf reaches the disk
// all together.
//
// A redo journal. While a group is open the files hold their changes back in memory (see
// TJournaledFile); only writes into space that nothing on disk names yet go out at once: records
// appended past the record count of the stored header, and BLOB blocks, which are only ever
// written into blocks that the stored T.bif lists as free or past the end of T.bdf (replaced
// values keep their blocks until a T.bif that no longer names them is on disk). The commit:
//
// (Syncs are made only when the database manager's SyncWrites is on, the default: without them a
// crash of the program still leaves whole groups, a power loss may not.)
//
//   1. the files written at once are synced;
//   2. every held change is written to T.jnl (in the table's store) with a checksum, synced;
//   3. the changes are written to the files in order, and the files synced;
//   4. T.jnl is removed.
//
// A crash before T.jnl is complete leaves the files as they were (the appended bytes are past
// anything the headers name, and are cut off by the next open); a crash after it is complete is
// finished by the next open, which writes its changes again and removes it. A read-only open
// reads the files through the journal's changes in memory and changes nothing.
//
// Creating a table first writes a journal that marks the creation, and removes it once every
// file is whole and synced; an open that finds the mark removes what the creation left.
//
// T.jnl layout (integers little-endian):
//   8 bytes "TBLJRNL1", 1 byte flags (1: creation mark), int32 change count, then per change:
//   1 byte file (0 .dat, 1 .idx, 2 .bif, 3 .bdf), 1 byte kind (0 write, 1 size change),
//   int64 offset or new size, int32 length and the bytes (writes only);
//   then uint32 CRC-32 of everything before it and 8 bytes "TBLJEND.".
#include <algorithm>
#include <cstring>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"

namespace {

constexpr char kJournalMagic[8] = {'T', 'B', 'L', 'J', 'R', 'N', 'L', '1'};
constexpr char kJournalEnd[8] = {'T', 'B', 'L', 'J', 'E', 'N', 'D', '.'};
constexpr size_t kJournalHead = 8 + 1 + 4;
constexpr size_t kJournalTail = 4 + 8;
constexpr size_t kChangeHead = 1 + 1 + 8 + 4;
constexpr uint8_t kCreationMark = 1;
constexpr const char* kJournalExtension = ".jnl";

template <typename T>
void Append(std::vector<uint8_t>& out, T value)
{
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  PutLE<T>(out.data() + at, value);
}

std::vector<uint8_t> EncodeJournal(bool creating, const std::array<TJournaledFile*, 4>& files)
{
  std::vector<uint8_t> out(kJournalMagic, kJournalMagic + 8);
  out.push_back(creating ? kCreationMark : 0);
  int32_t count = 0;
  size_t bytes = 0;
  for (TJournaledFile* file : files)
    if (file)
      for (const TPendingChange& change : file->Pending()) {
        ++count;
        bytes += kChangeHead + change.Bytes.size();
      }
  Append<int32_t>(out, count);
  out.reserve(out.size() + bytes + kJournalTail);
  for (size_t k = 0; k < files.size(); ++k) {
    if (!files[k])
      continue;
    for (const TPendingChange& change : files[k]->Pending()) {
      out.push_back(static_cast<uint8_t>(k));
      out.push_back(change.IsSizeChange() ? 1 : 0);
      Append<int64_t>(out, change.IsSizeChange() ? change.NewSize : change.Offset);
      Append<int32_t>(out, static_cast<int32_t>(change.Bytes.size()));
      out.insert(out.end(), change.Bytes.begin(), change.Bytes.end());
    }
  }
  Append<uint32_t>(out, Crc32(out.data(), out.size()));
  out.insert(out.end(), kJournalEnd, kJournalEnd + 8);
  return out;
}

// False for anything but a whole journal: short, torn, or with a checksum that does not match.
bool DecodeJournal(const std::vector<uint8_t>& in, std::array<std::vector<TPendingChange>, 4>& changes,
                   bool& creating)
{
  if (in.size() < kJournalHead + kJournalTail || std::memcmp(in.data(), kJournalMagic, 8) != 0 ||
      std::memcmp(in.data() + in.size() - 8, kJournalEnd, 8) != 0)
    return false;
  const size_t body = in.size() - kJournalTail;
  if (GetLE<uint32_t>(in.data() + body) != Crc32(in.data(), body))
    return false;
  creating = (in[8] & kCreationMark) != 0;
  const int32_t count = GetLE<int32_t>(in.data() + 9);
  size_t pos = kJournalHead;
  for (int32_t i = 0; i < count; ++i) {
    if (body - pos < kChangeHead)
      return false;
    const uint8_t file = in[pos];
    const uint8_t kind = in[pos + 1];
    const int64_t where = GetLE<int64_t>(in.data() + pos + 2);
    const int32_t length = GetLE<int32_t>(in.data() + pos + 10);
    pos += kChangeHead;
    if (file >= changes.size() || kind > 1 || where < 0 || length < 0 || body - pos < size_t(length))
      return false;
    TPendingChange change;
    if (kind == 1) {
      change.NewSize = where;
    } else {
      change.Offset = where;
      change.Bytes.assign(in.begin() + static_cast<ptrdiff_t>(pos), in.begin() + static_cast<ptrdiff_t>(pos + size_t(length)));
    }
    pos += size_t(length);
    changes[file].push_back(std::move(change));
  }
  return pos == body;
}

}  // namespace

std::array<TJournaledFile*, 4> TDbDataManager::JournaledFiles() const
{
  auto cast = [](const PAbstractFile& file) { return dynamic_cast<TJournaledFile*>(file.get()); };
  return {cast(FDataFile), cast(FIndexFile), cast(FBlobHeaderFile), cast(FBlobDataFile)};
}

bool TDbDataManager::JournalKept() const
{
  const TFileStoreMode mode = FDatabaseManager->ResolveStoreMode(FStoreMode);
  return (mode == fsmDisk || mode == fsmSingleFile) && !FDatabaseManager->InMemory;
}

bool TDbDataManager::ChangesPending() const
{
  for (TJournaledFile* file : JournaledFiles())
    if (file && file->HasPending())
      return true;
  return false;
}

void TDbDataManager::BeginChanges(bool writeDirect)
{
  TDataManagerLock lock(*this);
  if (FChangesDepth++ > 0 || FCreating)
    return;
  const auto files = JournaledFiles();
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
    for (TJournaledFile* file : JournaledFiles())
      if (file)
        file->EndCapture();
}

void TDbDataManager::CommitChanges()
{
  TDataManagerLock lock(*this);
  if (FChangesDepth > 1 || FCreating) {
    EndChanges();
    return;
  }
  try {
    const auto files = JournaledFiles();
    for (TJournaledFile* file : files)
      if (file && file->TakeDirectWrites()) {
        SyncToDisk(*file);
        FileWriteHook("sync");
      }
    if (ChangesPending()) {
      // A file that cannot take its changes fails the group before anything is written.
      for (TJournaledFile* file : files)
        if (file && file->HasPending() && (!file->IsOpen() || file->ReadOnly()))
          throw EWriteError("TAbstractFile.WriteBuffer - Stream write error");
      const bool journal = JournalKept();
      if (journal)
        WriteJournal(false);
      ApplyPendingChanges();
      if (journal)
        RemoveJournal();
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
  std::vector<TJournaledFile*> applied;
  for (TJournaledFile* file : JournaledFiles())
    if (file && file->HasPending()) {
      file->ApplyPending([] { FileWriteHook("apply"); });
      applied.push_back(file);
    }
  for (TJournaledFile* file : applied) {
    SyncToDisk(*file);
    FileWriteHook("sync");
  }
}

void TDbDataManager::WriteJournal(bool creating)
{
  WriteStoreFile(FileName(kJournalExtension), EncodeJournal(creating, JournaledFiles()));
  FileWriteHook("journal");
}

void TDbDataManager::WriteStoreFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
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
  RemoveStoreFile(FileName(kJournalExtension));
  // The removal need not reach the disk at once: a journal that comes back after a power loss
  // holds the last group, whose files are synced, and writing it again changes nothing; the
  // next group's journal replaces it before anything of that group is applied.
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

bool TDbDataManager::ReadJournal(std::array<std::vector<TPendingChange>, 4>& changes, bool& creating)
{
  std::vector<uint8_t> bytes;
  return ReadStoreFile(FileName(kJournalExtension), bytes) && DecodeJournal(bytes, changes, creating);
}

bool TDbDataManager::ReadStoreFile(const std::string& name, std::vector<uint8_t>& bytes)
{
  PAbstractFile file;
  try {
    file = FDatabaseManager->OpenFile(name, FStoreMode, true, false, false);
  } catch (const Exception&) {
    return false;
  }
  if (!file)
    return false;
  bool read = true;
  try {
    bytes = ReadWholeFile(*file, INT32_MAX);
  } catch (const Exception&) {
    read = false;
  }
  FDatabaseManager->CloseFile(file);
  return read;
}

bool TDbDataManager::RecoverJournal()
{
  FRecoveredChanges = {};
  if (!JournalKept() || !FDatabaseManager->FileExistsInStore(FileName(kJournalExtension), FStoreMode))
    return true;
  const bool writable = !FReadOnly && !FDatabaseManager->ReadOnly;
  bool creating = false;
  std::array<std::vector<TPendingChange>, 4> changes;
  if (!ReadJournal(changes, creating)) {
    // Written only in part: nothing of it reached the table's files.
    if (writable)
      RemoveJournal();
    return true;
  }
  if (creating) {
    if (writable) {
      for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
        if (FDatabaseManager->FileExistsInStore(FileName(ext), FStoreMode))
          FDatabaseManager->DeleteFileInStore(FileName(ext), FStoreMode);
      RemoveJournal();
    }
    return false;
  }
  FRecoveredChanges = std::move(changes);
  return true;
}
