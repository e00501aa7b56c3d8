// Replacing a table by a rebuilt one (a restructure) as one step that a crash cannot split.
//
// The rebuilt table is made under a name of its own, B, beside the table T:
//
//   1. T.bld, naming B, is written and synced: a build is under way;
//   2. B is created, filled and closed (each of its flushes atomic, see TableJournal.cpp);
//   3. T.swp, naming B and the kinds of file B has, is written and synced: B is whole;
//   4. T.jnl goes, then per kind: when B's file is there, T's is deleted and B's renamed to it;
//      a kind B does not have is deleted from T. The store's list of files is synced;
//   5. T.swp is removed, then T.bld.
//
// The next open of T finishes what a crash interrupted: a whole T.swp repeats step 4 (each of
// its moves is done only while B's file is still there, so repeating it is harmless) and step 5;
// a T.bld without a whole T.swp means B was never finished: B's files and T.bld are removed and
// T is as it was. A read-only open changes nothing: with a whole T.swp it refuses (the table's
// files may be half moved), else it reads T as it is.
//
// Renaming a table S to N in a store that keeps marks is the same kind of step, the other way
// round (N's files were removed first):
//
//   1. S.ren, naming N, is written and synced: a rename may be under way;
//   2. N.swp, a move mark naming S, is written and synced: the rename is decided;
//   3. each of S.dat, S.idx, S.bif, S.bdf and S.jnl still there is moved to N's name (in a folder
//      by a link, synced, then the removal of S's name); synced;
//   4. N.swp is removed, then S.ren; synced.
//
// The next writable open of either name (or any whole-table operation on it) finishes the rename
// when N's move mark is whole and S.ren still names N (repeating step 3 moves only what is still
// under S); else it removes the marks: nothing had moved, or everything had (the two removals of
// step 4 may reach the disk in either order). A read-only open of either name changes nothing: a
// decided rename is refused with words that say it was cut short, an undecided one reads S as it
// is.
//
// Mark layout (integers little-endian): 8 bytes magic ("TBLBLDM1", "TBLSWAP1", "TBLRENM1" in
// S.ren or "TBLMOVE1" in N.swp), 1 byte kinds (bit k: B has the file of kTableKinds[k]; 0 in the
// rename's marks), int32 name length and the name of B (the other table of a rename), then
// uint32 CRC-32 of everything before it.
#include <array>
#include <cstring>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/system/DurableFile.h"
#include "storage/container/WriteHook.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFileKinds.h"

namespace {

constexpr char kBuildMagic[8] = {'T', 'B', 'L', 'B', 'L', 'D', 'M', '1'};
constexpr char kSwapMagic[8] = {'T', 'B', 'L', 'S', 'W', 'A', 'P', '1'};
constexpr char kRenameMagic[8] = {'T', 'B', 'L', 'R', 'E', 'N', 'M', '1'};
constexpr char kMoveMagic[8] = {'T', 'B', 'L', 'M', 'O', 'V', 'E', '1'};
// The files a rename moves, content first: while S.dat is there, S still seems to exist.
constexpr std::array<const char*, 5> kRenamedKinds = {TableFileKinds::kData, TableFileKinds::kIndex,
                                                      TableFileKinds::kBlobHeaders, TableFileKinds::kBlobData,
                                                      TableFileKinds::kJournal};
constexpr const char* kBuildExtension = TableFileKinds::kBuildMark;
constexpr const char* kSwapExtension = TableFileKinds::kSwapMark;
constexpr const auto& kTableKinds = TableFileKinds::kContent;

std::vector<uint8_t> EncodeMark(const char (&magic)[8], uint8_t kinds, const std::string& built)
{
  std::vector<uint8_t> out(magic, magic + 8);
  out.push_back(kinds);
  out.resize(out.size() + 4);
  PutLE<int32_t>(out.data() + 9, static_cast<int32_t>(built.size()));
  out.insert(out.end(), built.begin(), built.end());
  const uint32_t crc = Crc32(out.data(), out.size());
  out.resize(out.size() + 4);
  PutLE<uint32_t>(out.data() + out.size() - 4, crc);
  return out;
}

// False for anything but a whole mark of that magic.
bool DecodeMark(const std::vector<uint8_t>& in, const char (&magic)[8], uint8_t& kinds, std::string& built)
{
  constexpr size_t head = 8 + 1 + 4;
  if (in.size() < head + 4 || std::memcmp(in.data(), magic, 8) != 0)
    return false;
  const size_t body = in.size() - 4;
  if (GetLE<uint32_t>(in.data() + body) != Crc32(in.data(), body))
    return false;
  const int32_t length = GetLE<int32_t>(in.data() + 9);
  if (length <= 0 || size_t(length) != body - head)
    return false;
  kinds = in[8];
  built.assign(in.begin() + head, in.begin() + static_cast<ptrdiff_t>(body));
  return true;
}

// The other table a whole mark of that magic names, in `named`; false for anything else.
bool ReadNamingMark(TDbDatabaseManager& manager, TFileStoreMode mode, const std::string& file,
                    const char (&magic)[8], std::string& named)
{
  std::vector<uint8_t> bytes;
  uint8_t kinds = 0;
  return ReadTableStoreFile(manager, mode, file, bytes) && DecodeMark(bytes, magic, kinds, named);
}

bool SameTableName(TDbDatabaseManager& manager, TFileStoreMode mode, const std::string& a, const std::string& b)
{
  // Names that differ only in case are one file in a container or memory store, but two files in
  // a directory store: there only an identical name is the same file.
  return manager.ResolveStoreMode(mode) == fsmDisk ? a == b : AsciiLowerCase(a) == AsciiLowerCase(b);
}

// The name table `table` is being renamed to, when that rename is decided (the new name's move
// mark names it back); else empty.
std::string DecidedRenameTarget(TDbDatabaseManager& manager, TFileStoreMode mode, const std::string& table)
{
  std::string target, source;
  if (ReadNamingMark(manager, mode, table + TableFileKinds::kRenameMark, kRenameMagic, target) &&
      ReadNamingMark(manager, mode, target + kSwapExtension, kMoveMagic, source) &&
      SameTableName(manager, mode, source, table))
    return target;
  return {};
}

// The name of the table being renamed to `table`, when that rename is decided (and not finished:
// the old name's rename mark still names `table`); else empty.
std::string DecidedRenameSource(TDbDatabaseManager& manager, TFileStoreMode mode, const std::string& table)
{
  std::string source, target;
  if (ReadNamingMark(manager, mode, table + kSwapExtension, kMoveMagic, source) &&
      ReadNamingMark(manager, mode, source + TableFileKinds::kRenameMark, kRenameMagic, target) &&
      SameTableName(manager, mode, target, table))
    return source;
  return {};
}

std::string RenameCutShort(const std::string& from, const std::string& to)
{
  return "Table " + from + " was being renamed to " + to +
         " when the program stopped: open either name once for writing to finish the rename.";
}

}  // namespace

bool TableRenamedAway(TDbDatabaseManager& manager, const std::string& tableName, TFileStoreMode mode)
{
  return manager.FileExistsInStore(tableName + TableFileKinds::kRenameMark, mode) &&
         !DecidedRenameTarget(manager, mode, tableName).empty();
}

bool TDbDataManager::SameStoreName(const std::string& a, const std::string& b) const
{
  return SameTableName(*FDatabaseManager, FStoreMode, a, b);
}

void TDbDataManager::RenameWithMarks(const std::string& newName)
{
  WriteStoreFile(FileName(TableFileKinds::kRenameMark), EncodeMark(kRenameMagic, 0, newName));
  FileWriteHook("rename mark");
  WriteStoreFile(newName + kSwapExtension, EncodeMark(kMoveMagic, 0, FTableName));
  FileWriteHook("move mark");
  MoveRenamedFiles(FTableName, newName);
}

void TDbDataManager::MoveRenamedFiles(const std::string& from, const std::string& to)
{
  // Each move is made only while its file is still under the old name: repeated after a crash, it
  // changes nothing that was done already.
  for (const char* ext : kRenamedKinds) {
    const std::string source = from + ext;
    if (!FDatabaseManager->FileExistsInStore(source, FStoreMode))
      continue;
    const std::string target = to + ext;
    RemoveStoreFile(target);
    // In a folder the file takes its new name by a link before it leaves the old one: a power
    // loss keeps it under one of them, whatever order the folder's name changes reach the disk in.
    const std::string sourcePath = DiskPath(source);
    if (!sourcePath.empty() && LinkFileDurably(sourcePath, DiskPath(target), FDatabaseManager->SyncWrites)) {
      FileWriteHook("rename link");
      RemoveStoreFile(source);
    } else if (!FDatabaseManager->RenameFileInStore(source, target, FStoreMode)) {
      throw Exception("Error in TDbDataManager.RenameTable - " + source + " file cannot be renamed.");
    }
    FileWriteHook("rename move");
  }
  SyncStoreDirectory();
  RemoveStoreFile(to + kSwapExtension);
  FileWriteHook("move mark removed");
  std::string named;
  if (!ReadNamingMark(*FDatabaseManager, FStoreMode, from + TableFileKinds::kRenameMark, kRenameMagic, named) ||
      SameStoreName(named, to))
    RemoveStoreFile(from + TableFileKinds::kRenameMark);
  SyncStoreDirectory();
  FileWriteHook("rename mark removed");
}

std::string TDbDataManager::RenameCutShortMessage(const std::string& table)
{
  if (!JournalKept())
    return {};
  const std::string source = DecidedRenameSource(*FDatabaseManager, FStoreMode, table);
  if (!source.empty())
    return RenameCutShort(source, table);
  const std::string target = DecidedRenameTarget(*FDatabaseManager, FStoreMode, table);
  return target.empty() ? std::string() : RenameCutShort(table, target);
}

void TDbDataManager::SettleRename(const std::string& table)
{
  if (!JournalKept())
    return;
  const std::string renameMark = table + TableFileKinds::kRenameMark;
  const std::string moveMark = table + kSwapExtension;
  if (!FDatabaseManager->FileExistsInStore(renameMark, FStoreMode) &&
      !FDatabaseManager->FileExistsInStore(moveMark, FStoreMode))
    return;
  if (FReadOnly || FDatabaseManager->ReadOnly) {
    const std::string refusal = RenameCutShortMessage(table);
    if (!refusal.empty())
      throw Exception(refusal);
    return;
  }
  // The other table's files change too: nobody else may hold it meanwhile.
  const std::string source = DecidedRenameSource(*FDatabaseManager, FStoreMode, table);
  std::string named;
  if (!source.empty()) {
    TTableWriterClaim claim(*FDatabaseManager, source, FStoreMode);
    claim.LockFiles();
    MoveRenamedFiles(source, table);
  } else if (ReadNamingMark(*FDatabaseManager, FStoreMode, moveMark, kMoveMagic, named)) {
    // The old name's mark is gone: the rename was finished but for the removal of this mark.
    RemoveStoreFile(moveMark);
    SyncStoreDirectory();
  }
  if (!FDatabaseManager->FileExistsInStore(renameMark, FStoreMode))
    return;
  const std::string target = DecidedRenameTarget(*FDatabaseManager, FStoreMode, table);
  if (!target.empty()) {
    TTableWriterClaim claim(*FDatabaseManager, target, FStoreMode);
    claim.LockFiles();
    MoveRenamedFiles(table, target);
    return;
  }
  // Never decided (or finished but for this mark): nothing of the table is to move.
  RemoveStoreFile(renameMark);
  SyncStoreDirectory();
}

void TDbDataManager::BeginRebuild(const std::string& built)
{
  TDataManagerLock lock(*this);
  if (!JournalKept())
    return;
  WriteStoreFile(FileName(kBuildExtension), EncodeMark(kBuildMagic, 0, built));
  FileWriteHook("rebuild mark");
}

void TDbDataManager::EndRebuild()
{
  TDataManagerLock lock(*this);
  RemoveStoreFile(FileName(kSwapExtension));
  FileWriteHook("swap mark removed");
  RemoveStoreFile(FileName(kBuildExtension));
  // Gone for good: a mark that came back after a power loss would act on the files of a later
  // table of this name.
  SyncStoreDirectory();
  FileWriteHook("rebuild mark removed");
}

void TDbDataManager::ReplaceByRebuilt(const std::string& built)
{
  TDataManagerLock lock(*this);
  // The table's only writer until its journal and marks are settled; readers elsewhere wait
  // for the files to be in place.
  TTableWriterClaim claim(*FDatabaseManager, FTableName, FStoreMode);
  claim.LockFiles();
  // In a single-file database the whole swap is one commit of the container: programs that read
  // it beside this one find the table as it was or as rebuilt, never between.
  TStoreCommitsHeld held(StoreCommittingAtomically());
  uint8_t kinds = 0;
  for (size_t k = 0; k < std::size(kTableKinds); ++k)
    if (FDatabaseManager->FileExistsInStore(built + kTableKinds[k], FStoreMode))
      kinds |= uint8_t(1u << k);
  if (JournalKept()) {
    WriteStoreFile(FileName(kSwapExtension), EncodeMark(kSwapMagic, kinds, built));
    FileWriteHook("swap mark");
  }
  MoveRebuiltFiles(built, kinds);
  if (held.Held())
    held.Commit(FDatabaseManager->SyncWrites);
}

void TDbDataManager::MoveRebuiltFiles(const std::string& built, uint8_t kinds)
{
  // Each step is done only while what it moves is still there: repeated after a crash, it
  // changes nothing that was done already.
  RemoveStoreFile(FileName(TableFileKinds::kJournal));
  for (size_t k = 0; k < std::size(kTableKinds); ++k) {
    const std::string target = FileName(kTableKinds[k]);
    const std::string source = built + kTableKinds[k];
    if ((kinds & (1u << k)) == 0) {
      RemoveStoreFile(target);
      FileWriteHook("swap delete");
    } else if (FDatabaseManager->FileExistsInStore(source, FStoreMode)) {
      RemoveStoreFile(target);
      FileWriteHook("swap delete");
      if (!FDatabaseManager->RenameFileInStore(source, target, FStoreMode))
        throw Exception("Error in TDbDataManager.ReplaceByRebuilt - " + source + " file cannot be renamed.");
      FileWriteHook("swap rename");
    }
  }
  SyncStoreDirectory();
  RemoveUnusedLockFile(built);
  EndRebuild();
}

bool TDbDataManager::RebuildSwapPending(std::string* built, uint8_t* kinds)
{
  const std::string swapMark = FileName(kSwapExtension);
  if (!JournalKept() || !FDatabaseManager->FileExistsInStore(swapMark, FStoreMode))
    return false;
  std::vector<uint8_t> bytes;
  std::string name;
  uint8_t bits = 0;
  if (!ReadStoreFile(swapMark, bytes) || !DecodeMark(bytes, kSwapMagic, bits, name))
    return false;
  if (built)
    *built = name;
  if (kinds)
    *kinds = bits;
  return true;
}

void TDbDataManager::RecoverRebuild()
{
  if (!JournalKept())
    return;
  SettleRename(FTableName);
  const std::string swapMark = FileName(kSwapExtension);
  const std::string buildMark = FileName(kBuildExtension);
  if (!FDatabaseManager->FileExistsInStore(swapMark, FStoreMode) &&
      !FDatabaseManager->FileExistsInStore(buildMark, FStoreMode))
    return;
  const bool writable = !FReadOnly && !FDatabaseManager->ReadOnly;
  uint8_t kinds = 0;
  std::string built;
  if (RebuildSwapPending(&built, &kinds)) {
    if (!writable)
      throw Exception("Table " + FTableName +
                      " was being restructured when the program stopped: open it once for writing to finish the restructure.");
    MoveRebuiltFiles(built, kinds);
    return;
  }
  if (!writable)
    return;
  // A swap mark not written whole: nothing was moved yet. The build is dropped.
  RemoveStoreFile(swapMark);
  std::vector<uint8_t> bytes;
  if (ReadStoreFile(buildMark, bytes) && DecodeMark(bytes, kBuildMagic, kinds, built))
  {
    for (const char* ext : TableFileKinds::kRemovalOrder)
      RemoveStoreFile(built + ext);
    RemoveUnusedLockFile(built);
  }
  SyncStoreDirectory();
  RemoveStoreFile(buildMark);
  SyncStoreDirectory();
}
