#pragma once
// The database manager: the process-wide object for one database root (a directory, a
// single-file database or the memory store), shared by every database component and dataset on
// that root. Every file operation of the table engines goes through it to the file-store
// registry.
//
// Root and own store mode come from the first database component:
//   DatabaseFileName set                 -> root DatabaseFileName, single file (2)
//   else DatabaseName is "MEMORY"         -> root DatabaseName, memory (3)
//   else                                  -> the directory root, disk (1)
#include <cstdint>
#include <string>
#include <vector>

#include "storage/stores/AbstractFile.h"

class TDbDatabase;
class TDbEngineDataset;
class TDbSessionManager;

class TDbDatabaseManager {
public:
  // Registers the manager in the database-manager list.
  TDbDatabaseManager(const std::string& rootName, TFileStoreMode ownMode);
  // Releases the store and leaves the list.
  virtual ~TDbDatabaseManager();
  TDbDatabaseManager(const TDbDatabaseManager&) = delete;
  TDbDatabaseManager& operator=(const TDbDatabaseManager&) = delete;

  const std::string& RootName() const { return FRootName; }
  TFileStoreMode StoreModeOwn() const { return FOwnMode; }
  bool SingleFileRoot() const { return FOwnMode == fsmSingleFile; }
  // Mode 0 is the own mode; the memory store of a whole in-memory single-file database is the
  // own store.
  TFileStoreMode ResolveStoreMode(TFileStoreMode mode) const;

  bool ReadOnly = false;
  bool InMemory = false;
  uint8_t DatabaseFileMode = 1;  // TDatabaseFileMode ordinal; dfmNormal
  // Each flush of a table is synced to disk, so that it survives a power loss whole. Off, a flush
  // is still whole after the program is killed, but a power loss may undo or mix the latest ones.
  bool SyncWrites = true;
  TDbSessionManager* SessionHandle = nullptr;
  // Used when no connected database names this root (tools and tests).
  std::string DefaultPassword;

  const std::vector<TDbDatabase*>& Databases() const { return FDatabases; }
  const std::vector<TDbEngineDataset*>& Datasets() const { return FDatasets; }

  void ConnectDatabase(TDbDatabase* database);
  void DisconnectDatabase(TDbDatabase* database);
  void RegisterDataset(TDbEngineDataset* dataset);
  void UnregisterDataset(TDbEngineDataset* dataset);

  // File operations; mode 0 means the own mode.
  PAbstractFile OpenFile(const std::string& name, TFileStoreMode mode, bool readOnly, bool exclusive, bool create);
  void CloseFile(const PAbstractFile& file);
  bool FileExistsInStore(const std::string& name, TFileStoreMode mode);
  bool DeleteFileInStore(const std::string& name, TFileStoreMode mode);
  bool RenameFileInStore(const std::string& oldName, const std::string& newName, TFileStoreMode mode);
  // Whether memory-mode files live in a store apart from the database's own.
  bool MemoryStoreIsSeparate();
  // Copies the memory store's file name into the own store as targetName (created anew);
  // raises on any failure.
  void SaveMemoryFileToStore(const std::string& name, const std::string& targetName);

  void CreateDatabase();
  bool StoreExists();
  std::string GetPassword() const;
  PPlainFileSystem GetPlainFileSystem(TFileStoreMode mode);
  void OpenStore();
  void CloseStore();
  // Frees the manager when it has neither databases nor datasets: do not use it afterwards.
  void FreeIfUnused();

private:
  std::string FRootName;
  TFileStoreMode FOwnMode;
  std::vector<TDbDatabase*> FDatabases;
  std::vector<TDbEngineDataset*> FDatasets;
  // Each registered dataset's database component, asked when it registers: a dataset of another
  // thread may be in its destructor, where no virtual call is safe.
  std::vector<const void*> FDatasetDatabases;
  PPlainFileSystem FStore;  // the single-file store held open while connected
};

// The manager for a database component's root (found by root or database name, newest first,
// A-Z case ignored; else created), under the database-manager list lock.
TDbDatabaseManager* FindOrCreateDatabaseManager(TDbDatabase* database);
std::vector<TDbDatabaseManager*> RegisteredDatabaseManagers();
void FreeAllDatabaseManagers();
// The database-manager list lock (re-entrant).
void LockDatabaseManagers();
void UnlockDatabaseManagers();
