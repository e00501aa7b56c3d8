#pragma once
// Sessions and database components.
//
// A session (TDbSession) groups database components, names them, and carries the session lock
// that every dataset operation takes. A database component (TDbDatabase) names a database: a
// directory of table files, a single-file database, or the memory store; while connected it
// holds a database manager (DatabaseManager.h).
//
// Lock order (outer before inner), all re-entrant, shared by every thread:
//   session -> database-manager list -> table-engine list -> table engine -> file-store registry
// The session lock is one lock for all sessions; it also guards the session list, each session's
// databases and the current session handle. Every dataset operation holds it for its whole run,
// and so does every operation of a database component, so the locks inside it are only ever met
// by one thread at a time in dataset work. (A table engine may still reach the database-manager
// list for a password while its own lock is held; that is safe only under the session lock.)
// The file-store registry's lock is always the innermost.
//
// Session states:
//   inactive --Active := True / AcquireLock / OpenDatabase--> active (holds a handle)
//   active --Active := False (databases closed or freed)--> inactive
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Component.h"
#include "storage/stores/EngineContainers.h"

class TDbDatabase;
class TDbDatabaseManager;
class TDbEngineDataset;

// A session handle: stands for an active session.
class TDbSessionManager {
public:
  std::vector<std::string> Items;
};

class TDbSession : public TComponent {
public:
  explicit TDbSession(TComponent* owner = nullptr);
  ~TDbSession() override;

  void AcquireLock();
  void ReleaseLock();
  int LockDepth() const { return FLockDepth; }
  TDbSessionManager* GetHandle();
  TDbSessionManager* Handle() const { return FHandle; }

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  bool KeepConnections = true;
  bool IsDefault() const { return FDefault; }
  void SetName(const std::string& name) override;

  TDbDatabase* OpenDatabase(const std::string& name, const std::string& fileName, TComponent* owner);
  void CloseDatabase(TDbDatabase* database);
  TDbDatabase* LookupDatabase(const std::string& name, const std::string& fileName) const;
  TDbDatabase* FindDatabaseForOwner(const std::string& name, const std::string& fileName, TComponent* owner) const;
  TDbDatabaseManager* FindSharedManager(const std::string& name) const;
  void AddDatabase(TDbDatabase* database);
  void RemoveDatabase(TDbDatabase* database);
  const std::vector<TDbDatabase*>& Databases() const { return FDatabases; }
  void CheckInactive() const;

  std::function<void(TDbSession*)> OnStartup;
  // Internal notification (0 open, 1 close, 2 add, 3 remove); nothing subscribes by default.
  std::function<void(int event, void* param)> OnDBNotify;
  void DBNotification(int event, void* param);

private:
  friend class TDbSessionList;
  void StartSession(bool value);
  void SetAutoName();
  TDbSessionManager* FHandle = nullptr;
  std::vector<TDbDatabase*> FDatabases;
  std::string FSessionName;
  bool FAutoSessionName = false;
  bool FUpdatingAutoName = false;
  bool FDefault = false;
  int FAutoNumber = -1;
  int FLockDepth = 0;
};

// The list of all sessions, with the one session lock.
class TDbSessionList {
public:
  void AddSession(TDbSession* session);
  void RemoveSession(TDbSession* session);
  TDbSession* FindSession(const std::string& name) const;
  TDbSession* GetSession(const std::string& name) const;
  void FreeSessions();
  const std::vector<TDbSession*>& List() const { return FSessions; }
  TDbSession* Default() const { return FDefault; }
  // The lowest free automatic session number, taken.
  int TakeAutoNumber();
  void ReleaseAutoNumber(int number);

private:
  std::vector<TDbSession*> FSessions;
  std::vector<bool> FAutoNumbers;
  TDbSession* FDefault = nullptr;
};

class TDbDatabase : public TComponent {
public:
  explicit TDbDatabase(TComponent* owner = nullptr);
  ~TDbDatabase() override;

  void Open();
  void Close();
  bool Connected() const { return FManager != nullptr; }
  void SetConnected(bool value) { value ? Open() : Close(); }

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& name);
  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const std::string& fileName);
  const std::string& DirectoryRoot() const { return FDirectoryRoot; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& name);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  bool ReadOnly = false;
  bool HandleShared = false;
  std::string Password;
  uint8_t DatabaseFileMode = 1;  // dfmNormal
  bool Temporary = false;
  int UseCount = 0;

  bool Encrypted() const;
  // Why a database asked for writing came out read-only (empty when it was not so): another
  // program has the single file open for writing.
  const std::string& ReadOnlyReason() const { return FReadOnlyReason; }
  void CreateDatabase();
  // Creates an empty single-file database of that name.
  void CreateDatabaseFile(const std::string& fileName);
  static bool HasDatabaseSignature(const std::string& fileName);
  bool StoreExists() const;
  void AttachManager(TDbDatabaseManager* manager);
  TDbDatabaseManager* DatabaseManager() const { return FManager; }
  TDbSession* Session() const { return FSession; }

  // Datasets working on this database (the dataset classes add and remove themselves).
  void AddDataset(TDbEngineDataset* dataset);
  void RemoveDataset(TDbEngineDataset* dataset);
  int DataSetCount() const { return static_cast<int>(FDatasets.size()); }
  TDbEngineDataset* DataSets(int index) const { return FDatasets.at(static_cast<size_t>(index)); }

  void CheckInactive();
  void ValidateName(const std::string& name);

private:
  friend class TDbSession;
  void SetSession(bool required);
  void AttachToManager();
  void DetachFromManager();
  TDbSession* FSession = nullptr;
  TDbDatabaseManager* FManager = nullptr;
  bool FShared = false;
  bool FKeepConnection = true;
  bool FDestroying = false;
  std::string FDatabaseName, FDatabaseFileName, FDirectoryRoot, FSessionName;
  std::string FReadOnlyReason;
  bool FInMemory = false;
  std::vector<TDbEngineDataset*> FDatasets;
};

// The process-wide state: session list, default session, registries and their locks. Created by
// InitDbEngine (on first use of any of these), freed by DoneDbEngine in the unit-end order.
void InitDbEngine();
void DoneDbEngine();
TDbSessionList& Sessions();
TDbSession& DefaultSession();
// The current session handle; raises ETblException 1077 while the engine is not initialised.
TDbSessionManager* CurrentSessionManager();
// The engine's design-time flag: always off at run time.
bool IsDesignTime();

// Holds the one session lock for one scope without making any session current: for the session
// list, a session's databases and the database components.
class TSessionListLock {
public:
  TSessionListLock();
  ~TSessionListLock();
  TSessionListLock(const TSessionListLock&) = delete;
  TSessionListLock& operator=(const TSessionListLock&) = delete;

private:
  TCriticalSection* FSection;
};

// Holds the session lock for one scope.
class TSessionLock {
public:
  explicit TSessionLock(TDbSession& session) : FSession(session) { FSession.AcquireLock(); }
  ~TSessionLock() { FSession.ReleaseLock(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

private:
  TDbSession& FSession;
};
