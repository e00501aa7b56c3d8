// Saving an in-memory table into the database's own store.
//
// The copies are made under a name of their own, B, and take the place of the table T there
// the way a restructure puts a rebuilt table in place (TableRebuild.cpp): T.bld announces B,
// B's files are written, then T.swp and the moves. A failure while B is written removes B and
// the announcement, so the database's T stays as it was; a crash at any moment leaves T as it
// was or the saved one at the next open, never a mix. The in-memory table is only read.
#include <vector>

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
  return true;
}
