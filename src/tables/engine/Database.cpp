// Database components: naming a database, opening it through its database manager, creating a
// single-file database, and the probes.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/runtime/Exception.h"
#include "storage/base/EngineException.h"
#include "storage/base/FileError.h"
#include "storage/stores/PFSManager.h"
#include "storage/stores/SingleFileStore.h"
#include "storage/container/SingleFileSystem.h"
#include "tables/engine/DataManager.h"
#include "platform/system/UserLocale.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/Session.h"

namespace {

// A database name that is a path (or empty) names a directory root. The trail byte of a two-byte
// character may be a '\\' and is no separator.
bool IsDirectoryName(const std::string& name)
{
  static const int cp = UserCodePage();
  for (size_t i = 0; i < name.size(); i += CharLengthAt(name, i, cp))
    if (name[i] == ':' || name[i] == '\\' || name[i] == '/') return true;
  return name.empty();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Database component

// Every operation of a database component holds the session lock: the component sits in a
// session's list and its manager is shared with other threads' databases.

TDbDatabase::TDbDatabase(TComponent* owner) : TComponent(owner)
{
  TSessionListLock lock;
  FSession = dynamic_cast<TDbSession*>(owner);
  if (!FSession)
    FSession = Sessions().Default();
  if (FSession) {
    FSessionName = FSession->SessionName();
    FSession->AddDatabase(this);
  }
}

TDbDatabase::~TDbDatabase()
{
  TSessionListLock lock;
  FDestroying = true;
  try {
    Close();
  } catch (const EFileError& e) {
    // Nobody is left to raise it to: said, not swallowed.
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
  }
  if (FSession)
    FSession->RemoveDatabase(this);
}

void TDbDatabase::AddDataset(TDbEngineDataset* dataset)
{
  TSessionListLock lock;
  if (std::find(FDatasets.begin(), FDatasets.end(), dataset) == FDatasets.end())
    FDatasets.push_back(dataset);
}

void TDbDatabase::RemoveDataset(TDbEngineDataset* dataset)
{
  TSessionListLock lock;
  FDatasets.erase(std::remove(FDatasets.begin(), FDatasets.end(), dataset), FDatasets.end());
}

void TDbDatabase::SetSession(bool required)
{
  TSessionListLock lock;
  TDbSessionList& list = Sessions();
  TDbSession* session = required ? list.GetSession(FSessionName) : list.FindSession(FSessionName);
  if (session && session != FSession) {
    if (FSession)
      FSession->RemoveDatabase(this);
    FSession = session;
    FSession->AddDatabase(this);
    try {
      ValidateName(FDatabaseName);
    } catch (...) {
      FDatabaseName.clear();
      throw;
    }
  }
  if (required && FSession)
    FSession->GetHandle();
}

void TDbDatabase::Open()
{
  TSessionListLock listLock;
  if (Connected())
    return;
  if (FDatabaseName.empty() && !Temporary)
    throw ETblException(1081);
  SetSession(true);
  if (HandleShared) {
    if (TDbDatabaseManager* shared = FSession->FindSharedManager(FDatabaseName)) {
      FManager = shared;
      FShared = true;
      return;
    }
  }
  TSessionLock lock(*FSession);
  if (IsDirectoryName(FDatabaseName) && FDatabaseFileName.empty())
    FDirectoryRoot = FDatabaseName;
  if (!FDirectoryRoot.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(FDirectoryRoot, ec))
      throw Exception("TDbDatabase.Open - Directory \"" + FDirectoryRoot + "\" doesn't exist.");
    AttachToManager();
  } else if (!FDatabaseFileName.empty()) {
    if (!StoreExists())
      CreateDatabaseFile(FDatabaseFileName);
    const bool askedReadOnly = ReadOnly;
    AttachToManager();
    if (!Encrypted())
      Password.clear();
    PPlainFileSystem store;
    try {
      if (FManager)
        store = FManager->GetPlainFileSystem(fsmSingleFile);
    } catch (const EFileInUse&) {
    }
    if (!store) {
      DetachFromManager();
      // Said as it is: the file is fine, another program holds it.
      if (IsHeldExclusively(FDatabaseFileName))
        throw Exception("TDbDatabase.Open - " + EFileInUse(FDatabaseFileName, false).Message() + ".");
      throw Exception("TDbDatabase.Open - Invalid password or corrupted database file.");
    }
    FReadOnlyReason.clear();
    auto* single = dynamic_cast<TESFSPlainFileSystem*>(store.get());
    if (single && single->WriterElsewhere() && !askedReadOnly) {
      FReadOnlyReason = "the file \"" + FDatabaseFileName + "\" is in use for writing by another program";
      // Said as a table of a folder database says it.
      ShowEngineMessage("Database " + FDatabaseFileName + " is in use by another program: it is opened read-only.");
    }
  } else {
    AttachToManager();
  }
  FSession->DBNotification(0, this);
}

void TDbDatabase::Close()
{
  TSessionListLock lock;
  if (!Connected())
    return;
  if (FSession)
    FSession->DBNotification(1, this);
  const std::vector<TDbEngineDataset*> datasets = FDatasets;
  // Everything is closed; the first write the system refused (a full disk) is raised after.
  TFirstFileError failure;
  for (size_t i = datasets.size(); i-- > 0;)
    failure.Run([&] { datasets[i]->EngineCloseDataset(); });
  if (FShared) {
    FManager = nullptr;
    FShared = false;
  } else {
    failure.Run([&] { DetachFromManager(); });
  }
  UseCount = 0;
  failure.Raise();
}

void TDbDatabase::AttachToManager()
{
  LockDatabaseManagers();
  TDbDatabaseManager* manager = nullptr;
  try {
    manager = FindOrCreateDatabaseManager(this);
    FManager = manager;
    manager->ConnectDatabase(this);
    if (std::find(manager->Databases().begin(), manager->Databases().end(), this) == manager->Databases().end()) {
      // The store could not be opened: the manager let the database go again.
      FManager = nullptr;
      manager->FreeIfUnused();
    }
  } catch (...) {
    FManager = nullptr;
    // A store refused as it is (see ConnectDatabase) leaves no manager behind.
    if (manager) {
      try {
        manager->FreeIfUnused();
      } catch (const std::exception&) {
      }
    }
    UnlockDatabaseManagers();
    throw;
  }
  UnlockDatabaseManagers();
}

void TDbDatabase::DetachFromManager()
{
  if (FManager) {
    TDbDatabaseManager* manager = FManager;
    FManager = nullptr;
    manager->DisconnectDatabase(this);
  }
}

void TDbDatabase::AttachManager(TDbDatabaseManager* manager)
{
  TSessionListLock lock;
  Close();
  if (FDatabaseName.empty())
    throw ETblException(1081);
  SetSession(true);
  if (manager->SessionHandle && manager->SessionHandle != FSession->Handle())
    throw ETblException(1084);
  FManager = manager;
  FShared = true;
}

void TDbDatabase::CheckInactive()
{
  if (Connected())
    throw ETblException(1080);
}

void TDbDatabase::ValidateName(const std::string& name)
{
  TSessionListLock lock;
  if (!FSession || name.empty())
    return;
  TDbDatabase* other = FSession->LookupDatabase(name, FDatabaseFileName);
  if (!other || other == this || (other->HandleShared && HandleShared))
    return;
  if (other->Temporary && other->UseCount == 0) {
    delete other;
    return;
  }
  throw ETblException(1080);
}

void TDbDatabase::SetDatabaseName(const std::string& name)
{
  if (name == FDatabaseName)
    return;
  CheckInactive();
  ValidateName(name);
  FDatabaseName = name;
}

void TDbDatabase::SetDatabaseFileName(const std::string& fileName)
{
  Close();
  FDatabaseFileName = fileName;
  if (!fileName.empty())
    FDirectoryRoot.clear();
}

void TDbDatabase::SetInMemory(bool value)
{
  CheckInactive();
  FInMemory = value;
}

void TDbDatabase::SetSessionName(const std::string& name)
{
  TSessionListLock lock;
  CheckInactive();
  FSessionName = name;
  if (!FDestroying)
    SetSession(false);
}

void TDbDatabase::SetKeepConnection(bool value)
{
  FKeepConnection = value;
  if (!value && UseCount == 0)
    Close();
}

bool TDbDatabase::Encrypted() const
{
  if (FDatabaseFileName.empty())
    return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(FDatabaseFileName, ec))
    return false;
  return IsESFSContainerEncrypted(FDatabaseFileName);
}

void TDbDatabase::CreateDatabase()
{
  if (FDatabaseFileName.empty())
    throw Exception("DatabaseFileName property is blank.");
  if (Connected())
    throw Exception("CreateDatabase error. Database is connected.");
  CreateDatabaseFile(FDatabaseFileName);
}

void TDbDatabase::CreateDatabaseFile(const std::string& fileName)
{
  // A manager of its own for the new root, released again whatever happens.
  auto* manager = new TDbDatabaseManager(fileName, fsmSingleFile);
  manager->InMemory = FInMemory;
  manager->DatabaseFileMode = DatabaseFileMode;
  manager->DefaultPassword = Password;
  try {
    manager->CreateDatabase();
  } catch (...) {
    delete manager;
    throw;
  }
  delete manager;
}

bool TDbDatabase::HasDatabaseSignature(const std::string& fileName)
{
  std::error_code ec;
  return std::filesystem::is_regular_file(fileName, ec) && IsESFSContainerFile(fileName);
}

bool TDbDatabase::StoreExists() const
{
  if (FManager)
    return FManager->StoreExists();
  std::error_code ec;
  if (FDatabaseFileName.empty()) {
    // Before the first open a folder database is known by its name, which is its path.
    const std::string& folder = FDirectoryRoot.empty() && IsDirectoryName(FDatabaseName) ? FDatabaseName : FDirectoryRoot;
    return std::filesystem::is_directory(folder, ec);
  }
  if (FInMemory)
    return PFSManager().FindPFS(FDatabaseFileName, fsmSingleFile) != nullptr;
  return std::filesystem::is_regular_file(FDatabaseFileName, ec);
}
