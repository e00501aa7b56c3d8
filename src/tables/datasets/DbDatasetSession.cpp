// How a table dataset finds its session and database, holds its database while it needs it,
// and registers with the database manager.
#include <algorithm>

#include "storage/base/EngineException.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/datasets/DbDataset.h"
#include "tables/datasets/DbSessionLock.h"
#include "tables/engine/Session.h"

TDbDataset::TSessionLock::TSessionLock(const TDbDataset& dataset) : FSession(dataset.ResolveSession())
{
  FSession->AcquireLock();
  if (dataset.FEngine) {
    try {
      dataset.FEngine->BeginReadView(&dataset);
    } catch (...) {
      FSession->ReleaseLock();
      throw;
    }
    FDataset = &dataset;
    FEngine = dataset.FEngine;
    FEngineSerial = FEngine->Serial();
  }
}

TDbDataset::TSessionLock::~TSessionLock()
{
  // An operation that closed the table ended its views when it left the engine (which may be
  // gone, or another at the same address).
  if (FDataset && FDataset->FEngine == FEngine && FEngine->Serial() == FEngineSerial)
    FEngine->EndReadView(FDataset);
  FSession->ReleaseLock();
}

TDbSession* TDbDataset::ResolveSession() const
{
  if (FAttachedSession)
    return FAttachedSession;
  TDbSession* s = FSessionName.empty() ? nullptr : Sessions().FindSession(FSessionName);
  return s ? s : &DefaultSession();
}

void TDbDataset::SetDatabaseUseFlag(int flag, bool value)
{
  const uint16_t bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if (FUseFlags & bit)
      return;
    if (FUseFlags == 0) {
      TSessionLock lock(*this);
      FDatabaseManager = nullptr;
      MoveDatabaseToItsSession();
      // An empty name is the default session; a name that no session has raises 1072.
      TDbSession* session = Sessions().GetSession(FSessionName);
      TDbDatabase* database = session->OpenDatabase(FDatabaseName, FDatabaseFileName, Owner());
      FAttachedSession = session;
      FDatabase = database;
      FDatabase->AddDataset(this);
      FDatabaseManager = FDatabase->DatabaseManager();
    }
    FUseFlags |= bit;
    return;
  }
  if (!(FUseFlags & bit))
    return;
  FUseFlags &= static_cast<uint16_t>(~bit);
  if (FUseFlags != 0)
    return;
  TSessionLock lock(*this);
  TDbDatabase* database = FDatabase;
  TDbSession* session = FAttachedSession;
  FDatabase = nullptr;
  FDatabaseManager = nullptr;
  if (database) {
    database->RemoveDataset(this);
    if (session)
      session->CloseDatabase(database);
  }
  FAttachedSession = nullptr;
}

void TDbDataset::MoveDatabaseToItsSession()
{
  if (FSessionName.empty() || FDatabaseName.empty())
    return;
  TDbSession* named = Sessions().FindSession(FSessionName);
  TDbSession& standard = DefaultSession();
  if (!named || named == &standard || named->FindDatabaseForOwner(FDatabaseName, FDatabaseFileName, Owner()))
    return;
  TDbDatabase* db = standard.FindDatabaseForOwner(FDatabaseName, FDatabaseFileName, Owner());
  // A connected database stays: its open tables are guarded by the lock of the session it is in.
  if (!db || db->Connected() || db->SessionName().empty())
    return;
  db->SetSessionName(db->SessionName());
}

void TDbDataset::DetachFromDatabase()
{
  TSessionLock lock(*this);
  if (Active()) {
    Close();
  } else if (FDatabase) {
    FDatabase->RemoveDataset(this);
    FDatabase = nullptr;
    FDatabaseManager = nullptr;
    FUseFlags = 0;
    FAttachedSession = nullptr;
  }
}

void TDbDataset::RegisterWithManager()
{
  if (!FDatabaseManager)
    throw Exception("TDbDataset.OpenTable - error.");
  FDatabaseManager->RegisterDataset(this);
}

void TDbDataset::UnregisterFromManager()
{
  if (!FDatabaseManager)
    return;
  const auto& registered = FDatabaseManager->Datasets();
  if (std::find(registered.begin(), registered.end(), static_cast<TDbEngineDataset*>(this)) != registered.end())
    FDatabaseManager->UnregisterDataset(this);
}

void TDbDataset::ReleaseFailedEngine(TDbDataManager* engine)
{
  if (engine && engine->ConnectedDatasetCount() == 0)
    delete engine;
}

bool TDbTable::Exists()
{
  if (Active())
    return true;
  // Answered from the files, as the open would find them.
  auto test = [&](TDbDatabase& db) {
    TDbDatabaseManager* manager = db.DatabaseManager();
    if (!manager)
      return false;
    const TFileStoreMode mode = InMemory() && DatabaseFileName().empty() ? fsmMemory : fsmDefault;
    return TableFilesExist(*manager, TableName(), mode);
  };
  TDbSession* session = ResolveSession();
  TSessionLock lock(*this);
  if (TDbDatabase* db = session->LookupDatabase(DatabaseName(), DatabaseFileName())) {
    if (db->Connected())
      return test(*db);
    if (!db->StoreExists())
      return false;
    db->Open();
    bool result = false;
    try {
      result = test(*db);
    } catch (...) {
      db->Close();
      throw;
    }
    db->Close();
    return result;
  }
  TDbDatabase temp(this);
  // Named as the dataset names its database, so that a folder given by its path is that folder.
  temp.SetDatabaseName(DatabaseFileName().empty() && !DatabaseName().empty() ? DatabaseName() : MakeRandomName("temp"));
  temp.SetDatabaseFileName(DatabaseFileName());
  temp.SetKeepConnection(true);
  bool result = false;
  if (temp.StoreExists()) {
    temp.Open();
    result = test(temp);
  }
  if (temp.Connected())
    temp.Close();
  return result;
}
