#pragma once
// The process-wide registry of plain-file stores: one store per root name and store mode.
// Its lock is re-entrant and always the innermost of the engine's locks.
#include <string>
#include <vector>

#include "storage/stores/AbstractFile.h"
#include "storage/stores/EngineContainers.h"
#include "storage/container/SingleFileSystem.h"

class TPFSManager {
public:
  TPFSManager();
  ~TPFSManager();
  TPFSManager(const TPFSManager&) = delete;
  TPFSManager& operator=(const TPFSManager&) = delete;

  // The newest store of that mode and root; nil when none. Roots that are paths match exactly
  // (Linux paths are case-sensitive); memory roots match with A-Z lower-cased.
  PPlainFileSystem FindPFS(const std::string& name, TFileStoreMode storeMode);
  // The store for the root and mode, created and registered when needed; nil when it cannot be
  // had (mode 0 or unknown, a missing database file, a wrong password). Raises only what the user
  // must hear: a journal that cannot be applied (EJournalRefused) and a file that another program
  // holds so that it cannot be shared (EFileInUse). A file that another program writes is opened
  // read-only (readOnly comes back True).
  // For single-file stores readOnly comes back True when the file cannot be written.
  PPlainFileSystem GetPFSHandle(const std::string& name, const std::string& password,
                                TDatabaseFileMode fileMode, bool inMemory, bool& readOnly,
                                TFileStoreMode storeMode);
  // Shuts down and unregisters the single-file store of that name, if any.
  void ClosePFS(const std::string& name);
  // Creates a new database file; False on any failure. An in-memory database stays registered.
  // Not durable: the creation is not synced (see TESingleFileSystem).
  bool CreateDatabaseFile(const std::string& name, const std::string& password,
                          TDatabaseFileMode fileMode, bool inMemory, bool durable = true);

  void Lock() { EnterSection(FSection); }
  void Unlock() { LeaveSection(FSection); }
  std::vector<PPlainFileSystem> Stores();

private:
  PPlainFileSystem CreateStore(const std::string& name, const std::string& password,
                               TDatabaseFileMode fileMode, bool inMemory, bool& readOnly,
                               TFileStoreMode storeMode);
  std::vector<PPlainFileSystem> FStores;
  TCriticalSection* FSection;
};

// The process-wide registry (created on first use, freed at exit).
TPFSManager& PFSManager();

// True when the file cannot be written by this process: the running executable's own file,
// a read-only file or a file on a read-only file system.
bool IsFileReadOnly(const std::string& fileName);
