/*
 * Keeps a process-wide list of database managers, one per database root, and passes the table
 * engines' file operations through the store each manager resolves. FindOrCreateDatabaseManager
 * builds a key from a database component and reuses the newest registered manager whose root or
 * connected database name matches; otherwise it constructs one, and the constructor registers it.
 * Components connect and disconnect, and datasets register and unregister. When the last of these
 * leaves, FreeIfUnused closes the store and deletes the manager. Every change to these lists
 * happens under the one registry lock. Single-file managers hold their store open in FStore from
 * the first connection.
 */
#include "tables/engine/DatabaseManager.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/runtime/Exception.h"
#include "storage/base/FileError.h"
#include "storage/container/PageFile.h"
#include "storage/stores/EngineContainers.h"
#include "storage/stores/PFSManager.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/Session.h"

namespace {

// The constructor and destructor of each manager add and remove its pointer here, under Lock.
struct TManagerRegistry {
  TCriticalSection Lock;
  std::vector<TDbDatabaseManager*> Managers;
};

// Function-local static, so the registry is built on first use, whichever caller comes first.
TManagerRegistry& Registry()
{
  // Never destroyed: engines may still leave it while the process exits.
  static auto* registry = new TManagerRegistry();
  return *registry;
}

// Enters the registry lock for its scope and leaves it on every exit, including a thrown
// exception.
class TManagerListLock {
public:
  TManagerListLock() { EnterSection(&Registry().Lock); }
  ~TManagerListLock() { LeaveSection(&Registry().Lock); }
};


// Compared lowercased, so "MEMORY" and "Memory" both select the memory store.
bool IsMemoryName(const std::string& name)
{
  return AsciiLowerCase(name) == "memory";
}

}  // namespace

// Lets a caller keep the list stable across several calls; each call here needs one
// UnlockDatabaseManagers.
void LockDatabaseManagers()
{
  EnterSection(&Registry().Lock);
}

void UnlockDatabaseManagers()
{
  LeaveSection(&Registry().Lock);
}

// Returns a copy taken under the lock; its pointers may be deleted later unless the caller holds
// LockDatabaseManagers.
std::vector<TDbDatabaseManager*> RegisteredDatabaseManagers()
{
  TManagerListLock lock;
  return Registry().Managers;
}

void FreeAllDatabaseManagers()
{
  TManagerListLock lock;
  // Each delete runs the destructor, which erases that manager from Managers, so the vector
  // shrinks until the loop ends; the destructor takes the lock again while it is held here.
  while (!Registry().Managers.empty())
    delete Registry().Managers.back();
}

TDbDatabaseManager* FindOrCreateDatabaseManager(TDbDatabase* database)
{
  TManagerListLock lock;
  std::string key;
  // Key order: the directory root first, then the file name unless the name is the memory name,
  // then the name itself; for example, name "MEMORY" with no root gives the key "MEMORY".
  if (!database->DirectoryRoot().empty())
    key = database->DirectoryRoot();
  else if (!IsMemoryName(database->DatabaseName()))
    key = database->DatabaseFileName();
  else
    key = database->DatabaseName();
  // An empty key skips the search, so such a database always gets a new manager.
  if (!key.empty()) {
    const std::string lowered = AsciiLowerCase(key);
    auto& managers = Registry().Managers;
    // Walks from newest to oldest, so the most recently registered match wins.
    for (auto it = managers.rbegin(); it != managers.rend(); ++it) {
      TDbDatabaseManager* m = *it;
      // Directory names are case-sensitive on this platform: /data and /Data are two roots.
      // (A directory database's name is its path, so the same holds for the names.)
      const bool exact = m->StoreModeOwn() == fsmDisk;
      // A non-disk manager matches case-insensitively: "C.DB" and "c.db" find the same single-file
      // manager.
      auto same = [&](const std::string& name) { return exact ? name == key : AsciiLowerCase(name) == lowered; };
      if (same(m->RootName()))
        return m;
      // A manager also matches through the name of any database already connected to it.
      for (TDbDatabase* db : m->Databases())
        if (same(db->DatabaseName()))
          return m;
    }
  }
  TFileStoreMode mode;
  std::string root;
  // Here a file name comes before a directory root, unlike the key order above.
  if (!database->DatabaseFileName().empty()) {
    root = database->DatabaseFileName();
    mode = fsmSingleFile;
  } else if (IsMemoryName(database->DatabaseName())) {
    root = database->DatabaseName();
    mode = fsmMemory;
  } else {
    root = database->DirectoryRoot();
    mode = fsmDisk;
  }
  // The new manager is registered but has no databases yet; the caller connects them.
  auto* manager = new TDbDatabaseManager(root, mode);
  // Only a newly created manager takes the session handle; a found one keeps its own.
  if (database->Session())
    manager->SessionHandle = database->Session()->Handle();
  return manager;
}

TDbDatabaseManager::TDbDatabaseManager(const std::string& rootName, TFileStoreMode ownMode)
  : FRootName(rootName), FOwnMode(ownMode)
{
  // Registered under the lock, so a concurrent FindOrCreateDatabaseManager either sees the whole
  // manager or not at all.
  TManagerListLock lock;
  Registry().Managers.push_back(this);
}

TDbDatabaseManager::~TDbDatabaseManager()
{
  TManagerListLock lock;
  try {
    CloseStore();
  } catch (const std::exception& e) {
    // Reached here only when nothing closed the store before: said, not swallowed.
    std::fprintf(stderr, "%s\n", e.what());
  }
  // Leaving the list after closing is what ends the loop in FreeAllDatabaseManagers.
  auto& managers = Registry().Managers;
  managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
}

// Example: an in-memory single-file database asking for fsmMemory gets fsmSingleFile, so its
// memory files share the database file's store.
TFileStoreMode TDbDatabaseManager::ResolveStoreMode(TFileStoreMode mode) const
{
  if (mode == fsmDefault)
    return FOwnMode;
  if (mode == fsmMemory && InMemory && FOwnMode == fsmSingleFile)
    return FOwnMode;
  return mode;
}

void TDbDatabaseManager::ConnectDatabase(TDbDatabase* database)
{
  TManagerListLock lock;
  // Connecting the same component twice does nothing.
  if (std::find(FDatabases.begin(), FDatabases.end(), database) != FDatabases.end())
    return;
  // The first component sets the manager's flags, and it is added before OpenStore so that
  // GetPassword can find its password.
  if (FDatabases.empty()) {
    ReadOnly = database->ReadOnly;
    InMemory = database->InMemory();
    DatabaseFileMode = database->DatabaseFileMode;
    FDatabases.push_back(database);
    try {
      OpenStore();
    } catch (const EJournalRefused&) {
      // Said as it is, not as a missing or damaged store: a journal the user must move away, or a
      // file replaced at its name while it was opened.
      FDatabases.pop_back();
      throw;
    } catch (const std::exception&) {
      // Not an error of the connection: the database component reports a missing store itself.
      FDatabases.pop_back();
      return;
    }
    // Read-only spreads both ways: a read-only manager marks the component, and a read-only
    // component marks the manager.
    if (ReadOnly)
      database->ReadOnly = true;
    if (database->ReadOnly)
      ReadOnly = true;
    return;
  }
  if (ReadOnly)
    database->ReadOnly = true;
  // Later components inherit read-only and must match the manager's in-memory mode.
  if (database->InMemory() != InMemory)
    throw Exception("TDbDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
  FDatabases.push_back(database);
}

void TDbDatabaseManager::DisconnectDatabase(TDbDatabase* database)
{
  TManagerListLock lock;
  if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end())
    return;
  // Each close unregisters the dataset, so walk a copy.
  std::vector<TDbEngineDataset*> ofDatabase;
  // FDatasetDatabases runs parallel to FDatasets by index.
  for (size_t i = 0; i < FDatasets.size(); ++i)
    if (FDatasetDatabases[i] == database)
      ofDatabase.push_back(FDatasets[i]);
  TFirstFileError failure;
  for (TDbEngineDataset* ds : ofDatabase)
    if (std::find(FDatasets.begin(), FDatasets.end(), ds) != FDatasets.end())
      failure.Run([&] { ds->EngineCloseDataset(); });
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
  // FreeIfUnused may delete this manager; only the local failure object is used after it.
  failure.Run([&] { FreeIfUnused(); });
  failure.Raise();
}

void TDbDatabaseManager::RegisterDataset(TDbEngineDataset* dataset)
{
  TManagerListLock lock;
  if (ReadOnly)
    dataset->EngineSetReadOnly(true);
  // A folder database keeps its folder as its own store whatever its first dataset: an in-memory
  // table is loaded from there and saved back there.
  const bool folder = FOwnMode == fsmDisk && !FRootName.empty();
  // A manager that is neither single-file nor a named folder takes its own mode from its first
  // dataset, for example fsmMemory for an in-memory dataset.
  if (FDatasets.empty() && FOwnMode != fsmSingleFile && !folder)
    FOwnMode = dataset->EngineInMemory() ? fsmMemory : fsmDisk;
  FDatasets.push_back(dataset);
  FDatasetDatabases.push_back(dataset->EngineDatabase());
}

void TDbDatabaseManager::UnregisterDataset(TDbEngineDataset* dataset)
{
  TManagerListLock lock;
  auto it = std::find(FDatasets.begin(), FDatasets.end(), dataset);
  if (it == FDatasets.end())
    return;
  // The parallel entry is erased first, while the iterator still gives its index.
  FDatasetDatabases.erase(FDatasetDatabases.begin() + (it - FDatasets.begin()));
  FDatasets.erase(it);
  TFirstFileError failure;
  failure.Run([&] { dataset->EngineCloseDataset(); });
  failure.Run([&] { FreeIfUnused(); });
  failure.Raise();
}

void TDbDatabaseManager::FreeIfUnused()
{
  TManagerListLock lock;
  if (!FDatabases.empty() || !FDatasets.empty())
    return;
  auto& managers = Registry().Managers;
  // A manager that has already left the list is not deleted a second time.
  if (std::find(managers.begin(), managers.end(), this) == managers.end())
    return;
  // The store's last commit is made here, where a failure can still be raised.
  TFirstFileError failure;
  failure.Run([&] { CloseStore(); });
  // Only locals are used after delete; callers must drop their pointer.
  delete this;
  failure.Raise();
}

std::string TDbDatabaseManager::GetPassword() const
{
  TManagerListLock lock;
  // Example: root "db.dat" matches a connected, non-temporary component whose name or file name is
  // "DB.DAT"; with no match, DefaultPassword is used.
  const std::string root = AsciiLowerCase(FRootName);
  for (const TDbDatabase* db : FDatabases)
    if (db->Connected() && !db->Temporary &&
        (AsciiLowerCase(db->DatabaseName()) == root || AsciiLowerCase(db->DatabaseFileName()) == root))
      return db->Password;
  return DefaultPassword;
}

PPlainFileSystem TDbDatabaseManager::GetPlainFileSystem(TFileStoreMode mode)
{
  mode = ResolveStoreMode(mode);
  // Only the own mode reuses the held store, and only while it is not shut down; every other
  // request goes to PFSManager.
  if (mode == FOwnMode && FStore && !FStore->IsShutDown())
    return FStore;
  bool readOnly = ReadOnly;
  // Only a single-file store has a password; the others are not kept waiting for the
  // database-manager list lock (a table engine opening its files holds its own lock here).
  const std::string password = mode == fsmSingleFile ? GetPassword() : std::string();
  PPlainFileSystem store = PFSManager().GetPFSHandle(FRootName, password, static_cast<TDatabaseFileMode>(DatabaseFileMode),
                                                     InMemory, readOnly, mode);
  // A store that comes back with readOnly set makes the whole manager read-only.
  if (store && readOnly)
    ReadOnly = true;
  return store;
}

void TDbDatabaseManager::OpenStore()
{
  // Only single-file roots hold a store open.
  if (SingleFileRoot())
    FStore = GetPlainFileSystem(fsmSingleFile);
}

void TDbDatabaseManager::CloseStore()
{
  // An in-memory single-file store is not closed in PFSManager; only this reference is dropped.
  if (FStore && SingleFileRoot() && !InMemory)
    PFSManager().ClosePFS(FRootName);
  FStore.reset();
}

PAbstractFile TDbDatabaseManager::OpenFile(const std::string& name, TFileStoreMode mode, bool readOnly, bool exclusive,
                                           bool create)
{
  mode = ResolveStoreMode(mode);
  PPlainFileSystem store = GetPlainFileSystem(mode);
  if (!store)
    throw Exception("TDbDatabaseManager.OpenFile - no store for \"" + FRootName + "\"");
  // A read-only manager forces every file open read-only.
  readOnly = readOnly || ReadOnly;
  if (mode == fsmSingleFile) {
    // The database file's commits are synced only when this manager syncs its writes.
    PAbstractFile file = store->OpenFile(name, create, readOnly, exclusive);
    if (file)
      file->SetSyncOnClose(SyncWrites);
    return file;
  }
  // Stores other than memory, creations and memory files already open are opened directly.
  if (mode != fsmMemory || create || store->FindOpenFile(name))
    return store->OpenFile(name, create, readOnly, exclusive);
  // A memory-mode table is loaded from the database's own store on first use.
  PPlainFileSystem own = GetPlainFileSystem(FOwnMode);
  if (!own)
    throw Exception("TDbDatabaseManager.OpenFile - no store for \"" + FRootName + "\"");
  PAbstractFile source = own->OpenFile(name, false, true, false);
  if (!source)
    throw Exception("TDbDatabaseManager.OpenFile - cannot open \"" + name + "\"");
  PAbstractFile target = store->OpenFile(name, true, false, exclusive);
  try {
    target->CopyFrom(*source, 0);
  } catch (...) {
    own->CloseFile(source);
    throw;
  }
  // Rewound so the caller reads the copied table from its start.
  target->SetPosition(0);
  own->CloseFile(source);
  return target;
}

void TDbDatabaseManager::CloseFile(const PAbstractFile& file)
{
  if (!file)
    return;
  // A file with an owning store is closed through that store; otherwise it is closed by itself.
  if (TAbstractPlainFileSystem* owner = file->Owner())
    owner->CloseFile(file);
  else
    file->Close();
}

bool TDbDatabaseManager::FileExistsInStore(const std::string& name, TFileStoreMode mode)
{
  // Each of these store helpers returns false when no store can be obtained.
  PPlainFileSystem store = GetPlainFileSystem(mode);
  return store && store->FileExists(name);
}

bool TDbDatabaseManager::DeleteFileInStore(const std::string& name, TFileStoreMode mode)
{
  PPlainFileSystem store = GetPlainFileSystem(mode);
  return store && store->DeleteFile(name);
}

bool TDbDatabaseManager::RenameFileInStore(const std::string& oldName, const std::string& newName, TFileStoreMode mode)
{
  PPlainFileSystem store = GetPlainFileSystem(mode);
  return store && store->RenameFile(oldName, newName);
}

bool TDbDatabaseManager::MemoryStoreIsSeparate()
{
  PPlainFileSystem memory = GetPlainFileSystem(fsmMemory);
  PPlainFileSystem own = GetPlainFileSystem(FOwnMode);
  // For an in-memory single-file database both modes resolve to the same store, so the result is
  // false.
  return memory && own && memory != own;
}

void TDbDatabaseManager::SaveMemoryFileToStore(const std::string& name, const std::string& targetName)
{
  PPlainFileSystem memory = GetPlainFileSystem(fsmMemory);
  PPlainFileSystem own = GetPlainFileSystem(FOwnMode);
  if (!memory || !own)
    throw Exception("TDbDatabaseManager.SaveMemoryFileToStore - no store for \"" + FRootName + "\"");
  // The memory file is the one the table engine has open: read in place, its position kept.
  PAbstractFile source = memory->FindOpenFile(name);
  if (!source)
    throw Exception("TDbDatabaseManager.SaveMemoryFileToStore - \"" + name + "\" is not in memory");
  if (ReadOnly)
    throw Exception("TDbDatabaseManager.SaveMemoryFileToStore - the database \"" + FRootName + "\" is read-only");
  // The position is restored on both paths because the table engine keeps using the file.
  const int64_t position = source->GetPosition();
  PAbstractFile target = own->OpenFile(targetName, true, false, false);
  if (!target)
    throw Exception("TDbDatabaseManager.SaveMemoryFileToStore - cannot create \"" + targetName + "\"");
  try {
    target->SetSyncOnClose(SyncWrites);
    target->CopyFrom(*source, 0);
    // Flushed only with SyncWrites; otherwise the sync happens on close, if at all.
    if (SyncWrites)
      target->Flush();
  } catch (...) {
    source->SetPosition(position);
    own->CloseFile(target);
    throw;
  }
  source->SetPosition(position);
  own->CloseFile(target);
}

bool TDbDatabaseManager::StoreExists()
{
  // The error_code keeps filesystem errors from throwing; they read as false.
  std::error_code ec;
  if (SingleFileRoot())
    return InMemory ? GetPlainFileSystem(fsmSingleFile) != nullptr : std::filesystem::is_regular_file(FRootName, ec);
  return InMemory || std::filesystem::is_directory(FRootName, ec);
}

void TDbDatabaseManager::CreateDatabase()
{
  TManagerListLock lock;
  // Creation is refused while any dataset is registered; roots that are not single-file need
  // nothing created.
  if (!FDatasets.empty())
    throw Exception("TDbDatabaseManager.CreateDatabase - Some datasets are connected.");
  if (!SingleFileRoot())
    return;
  // The database file's parent folder must already exist; it is not created.
  const std::filesystem::path folder = std::filesystem::absolute(FRootName).parent_path();
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    throw Exception("TDbDatabaseManager.CreateDatabase - Cannot create database file \"" + FRootName +
                    "\" as the directory \"" + folder.string() + "\" does not exist");
  // Without SyncWrites the creation is not synced either.
  if (!PFSManager().CreateDatabaseFile(FRootName, GetPassword(), static_cast<TDatabaseFileMode>(DatabaseFileMode), InMemory,
                                       SyncWrites))
    throw Exception("TDbDatabaseManager.CreateDatabase - Cannot create database file \"" + FRootName + "\"");
}
