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
// T.bld and T.swp layout (integers little-endian): 8 bytes magic ("TBLBLDM1" or "TBLSWAP1"),
// 1 byte kinds (bit k: B has the file of kTableKinds[k]), int32 name length and the name of B,
// then uint32 CRC-32 of everything before it.
#include <cstring>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/container/WriteHook.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFileKinds.h"

namespace {

constexpr char kBuildMagic[8] = {'T', 'B', 'L', 'B', 'L', 'D', 'M', '1'};
constexpr char kSwapMagic[8] = {'T', 'B', 'L', 'S', 'W', 'A', 'P', '1'};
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

}  // namespace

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
