// Sessions, the session list with the one session lock, and the unit start and end of the engine.
#include "tables/engine/Session.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/Exception.h"
#include "storage/stores/EngineContainers.h"
#include "storage/base/EngineException.h"
#include "storage/stores/PFSManager.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"

namespace {

// The unit's process-wide state, created in the unit-start order.
struct TDbEngineUnit {
  // The one lock for every session. It also guards the session list, each session's databases and
  // CurrentHandle, and it is entered again on nested use.
  TCriticalSection SessionLock;
  TDbSessionList SessionList;
  // The session that InitDbEngine makes and names "Default". The destructor of that session sets
  // this back to null.
  TDbSession* Default = nullptr;
  // Owned handle shared by the session flagged default. StartSession(true) creates it for that
  // session, and StartSession(false) resets it.
  std::unique_ptr<TDbSessionManager> DefaultHandle;
  // Set by GetHandle and AcquireLock. When a non-default session stops, this falls back to the
  // default session's handle, or to null.
  TDbSessionManager* CurrentHandle = nullptr;
};

// Threads may meet the engine first at the same time: the unit is made once, under its own lock.
std::atomic<TDbEngineUnit*> gUnit{nullptr};
// Serialises InitDbEngine and DoneDbEngine, so only one thread builds or tears down the unit.
std::recursive_mutex gUnitLock;

// Takes the acquire-load fast path once the unit exists. After DoneDbEngine has run, the next call
// builds a fresh unit.
TDbEngineUnit& CheckedUnit()
{
  TDbEngineUnit* unit = gUnit.load(std::memory_order_acquire);
  if (!unit) {
    InitDbEngine();
    unit = gUnit.load(std::memory_order_acquire);
  }
  return *unit;
}


// Names of sessions and databases compare without case (the user's locale; letters A-Z here).
bool SameText(const std::string& a, const std::string& b)
{
  return AsciiLowerCase(a) == AsciiLowerCase(b);
}

}  // namespace

// Needs the unit, so it may start the engine. It neither raises a session's lock depth nor changes
// CurrentHandle, unlike TSessionLock.
TSessionListLock::TSessionListLock() : FSection(&CheckedUnit().SessionLock)
{
  EnterSection(FSection);
}

TSessionListLock::~TSessionListLock() { LeaveSection(FSection); }

void InitDbEngine()
{
  std::lock_guard<std::recursive_mutex> guard(gUnitLock);
  if (gUnit.load(std::memory_order_acquire))
    return;
  // The registries exist before the unit-end handler is registered, so that they are still
  // there when it runs at exit.
  (void)PFSManager();
  (void)RegisteredDatabaseManagers();
  (void)RegisteredDataManagers();
  // The static flag keeps DoneDbEngine registered with atexit only once, even when the engine is
  // torn down and started again.
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    atExitRegistered = true;
    std::atexit(DoneDbEngine);
  }
  // Stored before the default session is built, because TDbSession's constructor calls CheckedUnit
  // and would otherwise call InitDbEngine again.
  gUnit.store(new TDbEngineUnit(), std::memory_order_release);
  // The first session added to an empty list becomes the list's default (AddSession), so this
  // session gets FDefault.
  auto* session = new TDbSession(nullptr);
  session->SetSessionName("Default");
  gUnit.load()->Default = session;
}

void DoneDbEngine()
{
  std::lock_guard<std::recursive_mutex> guard(gUnitLock);
  TDbEngineUnit* unit = gUnit.load(std::memory_order_acquire);
  if (!unit)
    return;
  // Each session's destructor still sees the unit here, so it stops its session and removes itself
  // from the list.
  unit->SessionList.FreeSessions();
  FreeAllDataManagers();
  FreeAllDatabaseManagers();
  // Cleared before the delete; a later CheckedUnit then builds a new unit instead of using the
  // freed one.
  gUnit.store(nullptr, std::memory_order_release);
  delete unit;
}

TDbSessionList& Sessions()
{
  return CheckedUnit().SessionList;
}

TDbSession& DefaultSession()
{
  return *CheckedUnit().Default;
}

TDbSessionManager* CurrentSessionManager()
{
  // Raises 1077 when there is no unit, or when the default session has never started and so no
  // default handle exists.
  TDbEngineUnit* unit = gUnit.load(std::memory_order_acquire);
  if (!unit)
    throw ETblException(1077);
  TSessionListLock lock;
  if (!unit->DefaultHandle)
    throw ETblException(1077);
  return unit->CurrentHandle;
}

bool IsDesignTime()
{
  return false;
}

// ---------------------------------------------------------------------------------------------
// Session list

// The list is shared by every thread: each use holds the session lock.

void TDbSessionList::AddSession(TDbSession* session)
{
  TSessionListLock lock;
  // Only the first session added while the list has no default gets the flag. FreeSessions clears
  // it.
  if (FSessions.empty() && FDefault == nullptr) {
    FDefault = session;
    session->FDefault = true;
  }
  FSessions.push_back(session);
}

void TDbSessionList::RemoveSession(TDbSession* session)
{
  TSessionListLock lock;
  // Removes every occurrence; does nothing when the session is not listed.
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
}

TDbSession* TDbSessionList::FindSession(const std::string& name) const
{
  TSessionListLock lock;
  // An empty name stands for the list's default session.
  if (name.empty())
    return FDefault;
  for (TDbSession* s : FSessions)
    if (SameText(s->SessionName(), name))
      return s;
  return nullptr;
}

TDbSession* TDbSessionList::GetSession(const std::string& name) const
{
  TDbSession* session = FindSession(name);
  if (!session)
    throw ETblException(1072, nullptr, {name});
  return session;
}

void TDbSessionList::FreeSessions()
{
  TSessionListLock lock;
  // Each delete runs the session's destructor, which removes it from FSessions; that is what
  // shortens the vector and ends the loop.
  while (!FSessions.empty())
    delete FSessions.back();
  FDefault = nullptr;
}

int TDbSessionList::TakeAutoNumber()
{
  TSessionListLock lock;
  // Numbers are reused lowest first. With 0, 1 and 2 taken and 1 released, the next call returns
  // 1.
  for (size_t i = 0; i < FAutoNumbers.size(); ++i)
    if (!FAutoNumbers[i]) {
      FAutoNumbers[i] = true;
      return static_cast<int>(i);
    }
  FAutoNumbers.push_back(true);
  return static_cast<int>(FAutoNumbers.size() - 1);
}

void TDbSessionList::ReleaseAutoNumber(int number)
{
  TSessionListLock lock;
  // Numbers never taken, such as -1, are ignored.
  if (number >= 0 && static_cast<size_t>(number) < FAutoNumbers.size())
    FAutoNumbers[static_cast<size_t>(number)] = false;
}

// ---------------------------------------------------------------------------------------------
// Session

TDbSession::TDbSession(TComponent* owner) : TComponent(owner)
{
  TDbEngineUnit& unit = CheckedUnit();
  TSessionListLock lock;
  // Refuses a session whose owner already holds a session with an automatic name, and raises 1079
  // naming that session.
  if (owner)
    for (int i = 0; i < owner->ComponentCount(); ++i)
      if (auto* other = dynamic_cast<TDbSession*>(owner->Components(i)); other && other != this && other->FAutoSessionName)
        throw ETblException(1079, nullptr, {other->FSessionName});
  unit.SessionList.AddSession(this);
}

TDbSession::~TDbSession()
{
  // After the unit end no session is listed any more: nothing to stop or leave.
  TDbEngineUnit* unit = gUnit.load(std::memory_order_acquire);
  // The lock is held only while the unit exists; errors from stopping the session are swallowed so
  // the destructor finishes.
  std::optional<TSessionListLock> lock;
  if (unit) {
    lock.emplace();
    try {
      StartSession(false);
    } catch (...) {
    }
    unit->SessionList.RemoveSession(this);
    if (unit->Default == this)
      unit->Default = nullptr;
  }
  // Databases still listed are detached, not freed. Those of a non-default session also lose their
  // session name.
  while (!FDatabases.empty()) {
    TDbDatabase* db = FDatabases.back();
    FDatabases.pop_back();
    db->FSession = nullptr;
    if (!FDefault)
      db->FSessionName.clear();
  }
}

void TDbSession::AcquireLock()
{
  TDbEngineUnit& unit = CheckedUnit();
  // The one lock is entered at every depth: a thread that finds the depth above 0 may be looking
  // at another thread's hold, and must wait for it like any other.
  EnterSection(&unit.SessionLock);
  // Only the outermost hold fetches the handle, which may start the session and makes it current.
  if (++FLockDepth > 1)
    return;
  try {
    unit.CurrentHandle = GetHandle();
  } catch (...) {
    // Only the outermost hold reaches this point, so the depth was 1. It is reset and the section
    // left before the exception goes on.
    FLockDepth = 0;
    LeaveSection(&unit.SessionLock);
    throw;
  }
}

void TDbSession::ReleaseLock()
{
  // Each ReleaseLock leaves the section once, matching the one EnterSection of its AcquireLock.
  assert(FLockDepth > 0);
  --FLockDepth;
  LeaveSection(&CheckedUnit().SessionLock);
}

TDbSessionManager* TDbSession::GetHandle()
{
  TSessionListLock lock;
  if (!FHandle)
    StartSession(true);
  CheckedUnit().CurrentHandle = FHandle;
  return FHandle;
}

void TDbSession::SetActive(bool value)
{
  StartSession(value);
}

void TDbSession::StartSession(bool value)
{
  // A session already in the requested state is left as it is, so nothing is started twice or
  // closed twice.
  if (value == Active())
    return;
  TDbEngineUnit& unit = CheckedUnit();
  EnterSection(&unit.SessionLock);
  struct Leave {
    TCriticalSection* cs;
    ~Leave() { LeaveSection(cs); }
  } leave{&unit.SessionLock};
  if (value) {
    // OnStartup runs before the name check, so it can still set the name.
    if (OnStartup)
      OnStartup(this);
    if (FSessionName.empty())
      throw ETblException(1076);
    // A non-default session first starts the default session.
    if (!FDefault && unit.Default)
      unit.Default->StartSession(true);
    // The default session shares the unit's handle; any other session owns its own.
    if (FDefault) {
      if (!unit.DefaultHandle)
        unit.DefaultHandle = std::make_unique<TDbSessionManager>();
      FHandle = unit.DefaultHandle.get();
    } else {
      FHandle = new TDbSessionManager();
    }
    FHandle->Items.push_back(FSessionName);
    return;
  }
  unit.CurrentHandle = FHandle;
  // Walks backwards; the bound check skips positions past the end if FDatabases has shrunk during
  // a delete or Close.
  for (size_t i = FDatabases.size(); i-- > 0;) {
    if (i >= FDatabases.size())
      continue;
    TDbDatabase* db = FDatabases[i];
    if (db->Temporary)
      delete db;
    else
      db->Close();
  }
  // Stopping the default session drops the shared handle and clears CurrentHandle; any other
  // session deletes its own handle.
  if (FDefault) {
    unit.DefaultHandle.reset();
    unit.CurrentHandle = nullptr;
  } else {
    delete FHandle;
    unit.CurrentHandle = unit.Default ? unit.Default->FHandle : nullptr;
  }
  FHandle = nullptr;
}

void TDbSession::CheckInactive() const
{
  if (Active())
    throw ETblException(1073);
}

void TDbSession::SetSessionName(const std::string& name)
{
  // Checked and taken in one hold, so that two threads cannot both take a free name.
  TSessionListLock lock;
  // While the name is automatic, only SetAutoName may change it.
  if (FAutoSessionName && !FUpdatingAutoName)
    throw ETblException(1074);
  CheckInactive();
  // An empty name is never checked for a clash.
  if (!name.empty()) {
    TDbSession* other = CheckedUnit().SessionList.FindSession(name);
    if (other && other != this)
      throw ETblException(1075, nullptr, {name});
  }
  FSessionName = name;
}

void TDbSession::SetAutoSessionName(bool value)
{
  if (value == FAutoSessionName)
    return;
  CheckInactive();
  TDbEngineUnit& unit = CheckedUnit();
  if (value) {
    // Raises 1078 when the owner holds any other session.
    if (Owner())
      for (int i = 0; i < Owner()->ComponentCount(); ++i)
        if (auto* other = dynamic_cast<TDbSession*>(Owner()->Components(i)); other && other != this)
          throw ETblException(1078);
    // With owner "DataModule1" and number 0, SetAutoName gives "DataModule1_1".
    FAutoNumber = unit.SessionList.TakeAutoNumber();
    FAutoSessionName = true;
    SetAutoName();
  } else {
    unit.SessionList.ReleaseAutoNumber(FAutoNumber);
    FAutoNumber = -1;
    FAutoSessionName = false;
  }
}

void TDbSession::SetName(const std::string& name)
{
  TComponent::SetName(name);
  if (FAutoSessionName)
    SetAutoName();
}

void TDbSession::SetAutoName()
{
  // The flag lets SetSessionName pass its automatic-name check. It is cleared on both the normal
  // and the failing path.
  FUpdatingAutoName = true;
  try {
    // Named after the form or data module that holds the session: DataModule1_1.
    SetSessionName((Owner() ? Owner()->Name() : Name()) + "_" + std::to_string(FAutoNumber + 1));
  } catch (...) {
    FUpdatingAutoName = false;
    throw;
  }
  FUpdatingAutoName = false;
  // The owner's database components follow the new session name.
  if (Owner())
    for (int i = 0; i < Owner()->ComponentCount(); ++i)
      if (auto* db = dynamic_cast<TDbDatabase*>(Owner()->Components(i)); db && !SameText(db->SessionName(), FSessionName))
        db->SetSessionName(FSessionName);
}

TDbDatabase* TDbSession::LookupDatabase(const std::string& name, const std::string& fileName) const
{
  TSessionListLock lock;
  for (TDbDatabase* db : FDatabases) {
    // Unnamed, non-temporary databases never match. With an empty name, a database must also match
    // the file name.
    if (db->DatabaseName().empty() && !db->Temporary)
      continue;
    if (!SameText(db->DatabaseName(), name))
      continue;
    if (name.empty() && db->DatabaseFileName() != fileName)
      continue;
    return db;
  }
  return nullptr;
}

TDbDatabase* TDbSession::FindDatabaseForOwner(const std::string& name, const std::string& fileName, TComponent* owner) const
{
  TSessionListLock lock;
  // Prefers a database of the same owner that shares its handle, then falls back to
  // LookupDatabase.
  if (owner)
    for (TDbDatabase* db : FDatabases)
      if (db->Owner() == owner && db->HandleShared && SameText(db->DatabaseName(), name))
        return db;
  return LookupDatabase(name, fileName);
}

TDbDatabaseManager* TDbSession::FindSharedManager(const std::string& name) const
{
  TSessionListLock lock;
  // Only a connected database that shares its handle offers its manager.
  for (TDbDatabase* db : FDatabases)
    if (db->Connected() && db->HandleShared && SameText(db->DatabaseName(), name))
      return db->DatabaseManager();
  return nullptr;
}

void TDbSession::AddDatabase(TDbDatabase* database)
{
  TSessionListLock lock;
  FDatabases.push_back(database);
  DBNotification(2, database);
}

void TDbSession::RemoveDatabase(TDbDatabase* database)
{
  TSessionListLock lock;
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), database), FDatabases.end());
  DBNotification(3, database);
}

void TDbSession::DBNotification(int event, void* param)
{
  if (OnDBNotify)
    OnDBNotify(event, param);
}

TDbDatabase* TDbSession::OpenDatabase(const std::string& name, const std::string& fileName, TComponent* owner)
{
  // The session lock starts the session if needed and holds it through the lookup and the open.
  TSessionLock lock(*this);
  TDbDatabase* db = FindDatabaseForOwner(name, fileName, owner);
  bool created = false;
  if (!db) {
    db = new TDbDatabase(this);
    created = true;
    db->Temporary = true;
    db->FDatabaseName = name;
    db->FDatabaseFileName = fileName;
    db->FKeepConnection = KeepConnections;
    // The name "memory", in any case, selects the in-memory store.
    db->FInMemory = AsciiLowerCase(name) == "memory";
  }
  try {
    db->Open();
  } catch (...) {
    // A database made here is freed when its open fails; UseCount grows only on success.
    if (created)
      delete db;
    throw;
  }
  ++db->UseCount;
  return db;
}

void TDbSession::CloseDatabase(TDbDatabase* database)
{
  if (!database)
    return;
  TSessionListLock lock;
  // UseCount never drops below 0. At 0, with no kept connection, a non-temporary database is
  // closed and a temporary one is freed unless it is already being destroyed.
  if (database->UseCount > 0)
    --database->UseCount;
  if (database->UseCount == 0 && !database->FKeepConnection) {
    if (!database->Temporary)
      database->Close();
    else if (!database->FDestroying)
      delete database;
  }
}
