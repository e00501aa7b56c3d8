// The table engine's life: registry, datasets, opening the files, open, flush and close.
// The readers and writers of the table files are in TableFiles.cpp.
#include "tables/engine/DataManager.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/runtime/Exception.h"
#include "storage/base/FileError.h"
#include "storage/container/PageFile.h"
#include "platform/system/TickCount.h"
#include "storage/compression/Compression.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFileKinds.h"

namespace {

// The table-engine list and its lock.
struct TEngineRegistry {
  TCriticalSection Lock;
  std::vector<TDbDataManager*> Engines;
  uint64_t LastSerial = 0;
};

TEngineRegistry& Registry()
{
  // Never destroyed: engines may still leave it while the process exits.
  static auto* registry = new TEngineRegistry();
  return *registry;
}

void DefaultMessageBox(const std::string& text)
{
  std::fprintf(stderr, "%s\n", text.c_str());
}

TEngineMessageBox gMessageBox = DefaultMessageBox;


}  // namespace

void SetEngineMessageBox(TEngineMessageBox box)
{
  gMessageBox = box ? box : DefaultMessageBox;
}

void ShowEngineMessage(const std::string& text)
{
  gMessageBox(text);
}

// ---------------------------------------------------------------------------------------------
// Registry

TDbDataManager* aaGetDataManager(const std::string& tableName, TDbDatabaseManager* databaseManager)
{
  TSectionLock lock(&Registry().Lock);
  if (databaseManager == nullptr)
    throw Exception("aaGetDataManager - nil pointer to DatabaseManager.");
  // A directory store finds files by their exact name, so its tables match exactly; the other
  // stores find names whatever their case, and so does the registry for them.
  const bool exact = databaseManager->StoreModeOwn() == fsmDisk;
  const std::string wanted = exact ? tableName : AsciiLowerCase(tableName);
  auto& engines = Registry().Engines;
  for (auto it = engines.rbegin(); it != engines.rend(); ++it) {
    TDbDataManager* engine = *it;
    const std::string name = exact ? engine->TableName() : AsciiLowerCase(engine->TableName());
    if (name == wanted && engine->DatabaseManager()->RootName() == databaseManager->RootName() &&
        engine->DatabaseManager()->StoreModeOwn() == databaseManager->StoreModeOwn())
      return engine;
  }
  return new TDbDataManager(tableName, databaseManager);
}

std::vector<TDbDataManager*> RegisteredDataManagers()
{
  TSectionLock lock(&Registry().Lock);
  return Registry().Engines;
}

void FreeAllDataManagers()
{
  TSectionLock lock(&Registry().Lock);
  while (!Registry().Engines.empty())
    delete Registry().Engines.back();
}

TDbDataManager::TDbDataManager(const std::string& tableName, TDbDatabaseManager* databaseManager)
  : FTableName(tableName), FDatabaseManager(databaseManager), FLock(AllocCriticalSection())
{
  KeepIndexesThrottle.LastTime = GetCoarseTickCount();
  TSectionLock lock(&Registry().Lock);
  FSerial = ++Registry().LastSerial;
  Registry().Engines.push_back(this);
}

TDbDataManager::~TDbDataManager()
{
  TSectionLock lock(&Registry().Lock);
  try {
    if (FOpen)
      CloseTable();
  } catch (...) {
    // A destructor cannot report; CloseTable has already released everything it holds.
  }
  auto& engines = Registry().Engines;
  engines.erase(std::remove(engines.begin(), engines.end(), this), engines.end());
  FreeCriticalSection(FLock);
}

void TDbDataManager::AcquireLock(bool catchUp)
{
  EnterSection(FLock);
  if (++FLockDepth == 1 && FOpen && (FShareLock || FViewStore) && !FWriterLockHeld && !FReadLockHeld) {
    try {
      BeginSharedRead(catchUp);
    } catch (...) {
      EndSharedRead();
      --FLockDepth;
      LeaveSection(FLock);
      throw;
    }
  }
}

void TDbDataManager::ReleaseLock()
{
  assert(FLockDepth > 0);
  if (FLockDepth == 1 && FReadViews.empty())
    EndSharedRead();
  --FLockDepth;
  LeaveSection(FLock);
}

// ---------------------------------------------------------------------------------------------
// Datasets

TFileStoreMode TDbDataManager::DetectFileStoreMode() const
{
  bool temporary = false, inMemory = false, plain = false;
  for (const uint8_t mode : FDatasetModes) {
    if (mode & 1) {
      temporary = true;
      continue;
    }
    if (temporary)
      throw Exception("TDbDataManager.DetectFileStoreMode - more then one dataset was opened in temporary mode!");
    ((mode & 2) ? inMemory : plain) = true;
  }
  if (FDatasetList.empty())
    throw Exception("TDbDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
  if (temporary)
    return fsmTemporary;
  if (inMemory && plain)
    throw Exception("TDbDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not InMemory modes.");
  return inMemory ? fsmMemory : fsmDefault;
}

int TDbDataManager::ConnectDataset(TDbEngineDataset* dataset)
{
  TDataManagerLock lock(*this);
  if (!FDatasetList.empty()) {
    if (dataset->EngineInMemory() != (FStoreMode == fsmMemory))
      throw Exception("TDbDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
    if (dataset->EngineTemporary() && FStoreMode != fsmTemporary)
      throw Exception("TDbDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
    if (dataset->EngineEncrypted() && dataset->EnginePassword() != FPassword)
      throw Exception("TDbDataManager.ConnectDataset - Inavlid password for table \"" + FTableName + "\"");
  }
  if (!FDatasetList.empty())
    CheckJoinable(dataset);
  FDatasetList.push_back(dataset);
  FDatasetModes.push_back(static_cast<uint8_t>((dataset->EngineTemporary() ? 1 : 0) | (dataset->EngineInMemory() ? 2 : 0)));
  if (FDatasetList.size() > 1) {
    if (FReadOnly && !dataset->EngineReadOnly() && !FFilesOpenedReadOnly) {
      // Writable only while no other process writes the table.
      if (!FShareLock || FWriterLockHeld || TakeWriterLock())
        FReadOnly = false;
      else
        dataset->EngineSetReadOnly(true);
    }
    if (FFilesOpenedReadOnly)
      dataset->EngineSetReadOnly(true);
    return otOk;
  }
  FCacheSize = dataset->EngineCacheSize();
  SetPassword(dataset->EnginePassword());
  FCacheEnabled = dataset->EngineCacheEnabled();
  int result;
  try {
    FStoreMode = DetectFileStoreMode();
    FReadOnly = dataset->EngineReadOnly();
    result = OpenTable();
  } catch (...) {
    FDatasetList.pop_back();
    FDatasetModes.pop_back();
    throw;
  }
  if (result != otOk) {
    FDatasetList.pop_back();
    FDatasetModes.pop_back();
    return result;
  }
  if (FFilesOpenedReadOnly) {
    dataset->EngineSetReadOnly(true);
    FReadOnly = true;
  }
  return result;
}

void TDbDataManager::DisconnectDataset(TDbEngineDataset* dataset)
{
  TTableClosingScope closing(this);
  std::exception_ptr failure;
  {
    // Under the registry lock, so that no other thread finds the engine while its last dataset
    // leaves and frees it.
    TSectionLock registry(&Registry().Lock);
    {
      TDataManagerLock lock(*this);
      if (FDatasetList.size() != 1 || FDatasetList.front() != dataset) {
        // Views of an operation that closed it end with it.
        std::erase_if(FReadViews, [&](const auto& view) { return view.first == dataset; });
        for (size_t i = FDatasetList.size(); i-- > 0;)
          if (FDatasetList[i] == dataset) {
            FDatasetList.erase(FDatasetList.begin() + static_cast<std::ptrdiff_t>(i));
            FDatasetModes.erase(FDatasetModes.begin() + static_cast<std::ptrdiff_t>(i));
          }
        if (!FDatasetList.empty())
          FStoreMode = DetectFileStoreMode();
        return;
      }
    }
    // The last dataset: the table is closed here, where a write the system refused can still be
    // raised (the destructor could only drop it).
    try {
      if (FOpen)
        CloseTable();
    } catch (const EFileError&) {
      failure = std::current_exception();
    } catch (...) {
      // As the destructor: CloseTable has released everything it holds.
    }
    delete this;
  }
  if (failure)
    std::rethrow_exception(failure);
}

void TDbDataManager::SendProgress(bool start, bool finish, int percent)
{
  for (TDbEngineDataset* ds : FDatasetList)
    ds->NotifyBuildIndexesProgress(start, finish, percent);
}

// ---------------------------------------------------------------------------------------------
// Files

PAbstractFile TDbDataManager::OpenTableFile(const char* extension, bool create)
{
  const std::string name = FileName(extension);
  PAbstractFile file;
  try {
    file = FDatabaseManager->OpenFile(name, FStoreMode, FReadOnly, false, create);
  } catch (const EJournalRefused&) {
    // Not a missing file: the database file has a journal beside it that the user must see to.
    throw;
  } catch (const Exception&) {
    file = nullptr;
  }
  if (!file)
    throw Exception("TDbDataManager.OpenFiles - can not open file \"" + name + "\", bCreated = " +
                    (create ? "1" : "0") + ", ReadOnly = " + (FReadOnly ? "1" : "0"));
  auto held = std::make_shared<THeldWritesFile>(std::move(file));
  // Changes of a journal found at open, kept in memory until they are applied.
  for (size_t k = 0; k < TableFileKinds::kContent.size(); ++k)
    if (std::strcmp(extension, TableFileKinds::kContent[k]) == 0) {
      for (TPendingChange& change : FRecoveredChanges[k])
        held->AddPending(std::move(change));
      FRecoveredChanges[k].clear();
    }
  return held;
}

void TDbDataManager::CloseTableFile(PAbstractFile& file)
{
  if (file) {
    try {
      const auto* held = dynamic_cast<THeldWritesFile*>(file.get());
      FDatabaseManager->CloseFile(held ? held->Base() : file);
    } catch (const EFileError&) {
      // Closed, but its last writes did not reach the disk: the caller must hear of it.
      file.reset();
      throw;
    } catch (const Exception&) {
      // The store is gone already; the file object closes itself.
    }
    file.reset();
  }
}

bool TDbDataManager::OpenFiles(bool create)
{
  TDataManagerLock lock(*this);
  // A crash may have left a journal: its changes are put in place (or, read-only, kept in
  // memory) before anything is read; an unfinished creation leaves no table. An interrupted
  // rebuild is finished or dropped before that.
  if (!create)
    RecoverRebuild();
  if (!create && FStoreMode == fsmMemory)
    LoadMemoryTable();
  if (!create && !RecoverJournal())
    return false;
  if (!create && FStoreMode != fsmMemory && !FDatabaseManager->FileExistsInStore(FileName(TableFileKinds::kData), FStoreMode))
    return false;
  const bool readOnlyAtEntry = FReadOnly;
  FDataFile = OpenTableFile(TableFileKinds::kData, create);
  if (FDataFile->ReadOnly() && !readOnlyAtEntry)
    FFilesOpenedReadOnly = true;
  try {
    FIndexFile = OpenTableFile(TableFileKinds::kIndex, create);
  } catch (const Exception&) {
    if (FReadOnly || FFilesOpenedReadOnly)
      throw;
    // A missing or unreadable index file is rebuilt: start a new one.
    FIndexFile = OpenTableFile(TableFileKinds::kIndex, true);
  }
  const bool loadHeaders = !create && FFields.empty();
  if (loadHeaders)
    LoadTableHeaders();
  if (create || HasBlobFields()) {
    FBlobHeaderFile = OpenTableFile(TableFileKinds::kBlobHeaders, create);
    FBlobDataFile = OpenTableFile(TableFileKinds::kBlobData, create);
  }
  FRecoveredChanges = {};
  // The records the header just read (or made) names; later opens keep what the flushes set.
  if (loadHeaders || create)
    FWrittenDataEnd = FCommittedDataEnd = FGeometry.RecordsOffset + int64_t(FHeader.RecordCount) * FGeometry.RecordSize;
  if (ChangesPending() && !FReadOnly && !FFilesOpenedReadOnly && !FDatabaseManager->ReadOnly) {
    BeginContentWrite();
    try {
      ApplyPendingChanges();
      RemoveJournal();
    } catch (...) {
      EndContentWrite(false);
      throw;
    }
    EndContentWrite(true);
  }
  if (FLog) {
    FLog->SetDataFile(FDataFile.get());
    FLog->SetBlobFile(FBlobDataFile.get());
  }
  return true;
}

void TDbDataManager::CloseFiles()
{
  TDataManagerLock lock(*this);
  // Every file is closed; the first that could not be written is raised after.
  TFirstFileError failure;
  for (PAbstractFile* file : {&FDataFile, &FIndexFile, &FBlobHeaderFile, &FBlobDataFile})
    failure.Run([&] { CloseTableFile(*file); });
  if (FLog) {
    FLog->SetDataFile(nullptr);
    FLog->SetBlobFile(nullptr);
  }
  failure.Raise();
}

std::vector<uint8_t> TDbDataManager::ReadWholeFile(TAbstractFile& file, int64_t limit)
{
  const int64_t size = file.GetSize();
  if (size < 0 || size > limit || size > INT32_MAX)
    throw EReadError();
  std::vector<uint8_t> data(static_cast<size_t>(size));
  file.SetPosition(0);
  file.ReadBuffer(data.data(), static_cast<int32_t>(size));
  return data;
}

// ---------------------------------------------------------------------------------------------
// Open, flush and close

void TDbDataManager::InitTableHeader()
{
  TDataManagerLock lock(*this);
  FHeader = TTableHeader();
  // A new table is ordered by the user's collation, and says so.
  FHeader.Collation = CurrentCollation().Name();
  FHeader.CompressionLevel = CompressionSetting;
  FHeader.Encrypted = EncryptedSetting ? 1 : 0;
  FFields.clear();
  FGeometry = TRecordGeometry();
  FBlobFieldCount = 0;
  DropIndexes();
  FIndexFileHeader = TIndexFileHeader();
  FBlobs.FileHeader = TBLOBFileHeader();
  FBlobs.FileHeader.BlockSize = BlockSizeSetting > 0 ? BlockSizeSetting : BlobFile::kDefaultBlockSize;
  FBlobs.Headers.SetCount(0);
  FBlobs.BlobMap.SetCount(0);
  FBlobs.FreeParts.SetCount(0);
  FBlobBlockCount = 0;
  FHeldBlobParts.clear();
  FBlobHeadersChanged = false;
}

void TDbDataManager::DropIndexes()
{
  FIndexes.clear();
  FIndexArrays.clear();
  FIndexBuilt.clear();
}

int TDbDataManager::OpenTable()
{
  TDataManagerLock lock(*this);
  FRewriteBlobs = false;
  if (FOpen)
    return otOk;
  // Whether this process may write the table decides how its files are opened.
  OpenShareLock();
  int result;
  try {
    result = OpenTableFiles();
  } catch (...) {
    if (!FOpen)
      CloseShareLock();
    throw;
  }
  if (result != otOk)
    CloseShareLock();
  else
    NoteDataIdentity();
  return result;
}

int TDbDataManager::OpenTableFiles()
{
  FOpenCompleted = false;
  InitTableHeader();
  if ((FReadOnly || FDatabaseManager->ReadOnly) && RebuildSwapPending())
    return otRebuildPending;
  if (FReadOnly || FDatabaseManager->ReadOnly) {
    const std::string refusal = RenameCutShortMessage(FTableName);
    if (!refusal.empty())
      throw Exception(refusal);
  }
  try {
    if (!OpenFiles(false)) {
      CloseFiles();
      return otNoDataFile;
    }
  } catch (const EJournalRefused&) {
    // Said as it is: the user must move a journal away, not look for missing files.
    CloseFiles();
    InitTableHeader();
    throw;
  } catch (const ETableOpenRefused&) {
    CloseFiles();
    InitTableHeader();
    throw;
  } catch (const std::exception&) {
    CloseFiles();
    InitTableHeader();
    return otOpenFailed;
  }
  FRecords = std::make_unique<TaaRecordsArray>(this, false);
  if (HasBlobFields()) {
    try {
      LoadBLOBHeaders();
      const int64_t blocks = FBlobDataFile->GetSize() / FBlobs.FileHeader.BlockSize;
      if (!BlobPartsInside(FBlobs, blocks))
        throw Exception("Table is corrupted - blob headers name blocks outside " + FileName(TableFileKinds::kBlobData));
    } catch (const std::exception&) {
      if (!TolerateBlobErrors) {
        CloseFiles();
        FRecords.reset();
        InitTableHeader();
        return otBlobHeadersFailed;
      }
      FBlobs.FileHeader = TBLOBFileHeader();
      FBlobs.FileHeader.FieldsPerRecord = FBlobFieldCount;
      FBlobs.FileHeader.Version = FHeader.Version;
      FBlobs.Headers.SetCount(0);
      FBlobs.BlobMap.SetCount(0);
      FBlobs.FreeParts.SetCount(0);
    }
    FBlobBlockCount = static_cast<int32_t>(std::min<int64_t>(FBlobDataFile->GetSize() / FBlobs.FileHeader.BlockSize, INT32_MAX));
    BlockSizeSetting = FBlobs.FileHeader.BlockSize;
  }
  if (FHeader.Encrypted && !IsPasswordValid()) {
    CloseFiles();
    FRecords.reset();
    InitTableHeader();
    return otInvalidPassword;
  }
  FOpen = true;
  FLog = std::make_unique<TaaBufferLogArray>(FDataFile.get(), 0, FGeometry.RecordsOffset,
                                             HasBlobFields() ? FBlobs.FileHeader.BlockSize : 0,
                                             HasBlobFields() ? FBlobDataFile.get() : nullptr);
  try {
    LoadIndexes();
    if (FCacheEnabled == FRecords->NoCache())
      FRecords = std::make_unique<TaaRecordsArray>(this, !FCacheEnabled);
    if (FHeader.IdFieldMarker != TableFormat::kIdShown && FHeader.IdFieldMarker != TableFormat::kIdHidden)
      FHeader.IdFieldMarker = TableFormat::kIdShown;
    if (FHeader.Version < 2.199) {
      FRewriteBlobs = FHeader.CompressionLevel == clFastest;
      ConvertToCurrentTable();
      FRewriteBlobs = false;
    }
    if (HasBlobFields() && FBlobs.BlobMap.Count() != FHeader.RecordCount) {
      ResizeBlobRecords(FHeader.RecordCount);
      FHeader.CountChange();
      FlushBuffers();
    }
  } catch (...) {
    // The steps after the files are open report by exception; leave nothing half-open behind.
    FOpenCompleted = false;
    CloseTable();
    throw;
  }
  FOpenCompleted = true;
  return otOk;
}

void TDbDataManager::FlushBuffers()
{
  TDataManagerLock lock(*this);
  if (FReadOnly || FFilesOpenedReadOnly || !FDataFile)
    return;
  std::vector<uint8_t> stored(static_cast<size_t>(TableHeaderSize(FHeader.Version)));
  FDataFile->SetPosition(0);
  FDataFile->ReadBuffer(stored.data(), static_cast<int32_t>(stored.size()));
  const TTableHeader onDisk = DecodeTableHeader(stored.data(), stored.size(), FHeader.Version);
  // A BLOB value written or deleted after the last flush moves no change counter but still has
  // to reach the files.
  const bool pending = (FLog && FLog->Count() > 0) || FBlobHeadersChanged || !FHeldBlobParts.empty() || ChangesPending();
  if (onDisk.ChangeCounter == FHeader.ChangeCounter && !pending)
    return;
  WritePendingInOrder();
}

void TDbDataManager::WritePendingInOrder()
{
  // One group of changes: the records and BLOB blocks, the table and field headers, the cut of
  // T.dat and T.bif reach the disk together (TableJournal.cpp), whatever the order below.
  TTableChanges changes(*this, LargeFlush());
  if (FLog && FLog->Count() > 0)
    FLog->FlushBuffers();
  SaveTableHeaders();
  const int64_t dataEnd = FGeometry.RecordsOffset + int64_t(FHeader.RecordCount) * FGeometry.RecordSize;
  if (FDataFile->GetSize() != dataEnd)
    FDataFile->SetSize(dataEnd);
  if (FLog && HasBlobFields()) {
    // The T.bif written here no longer names the held parts as any value's, so it lists them
    // as free. Reusing them is safe at once: should this group fail, every later write is held
    // back until a group that includes this T.bif reaches the disk.
    ReleaseHeldBlobParts();
    SaveBLOBHeaders(false);
  }
  changes.Commit();
  FBlobHeadersChanged = false;
}

void TDbDataManager::ReleaseHeldBlobParts()
{
  // T.bif was just written; a write with no BLOB records left has also cut T.bdf, and parts
  // past its end are gone with it.
  for (const TBLOBPart& part : FHeldBlobParts)
    if (part.FirstBlock >= 0 && int64_t{part.FirstBlock} + part.BlockCount <= FBlobBlockCount)
      FBlobs.FreeParts.AppendParts(&part, 1);
  FHeldBlobParts.clear();
  FBlobs.FileHeader.FreeCount = FBlobs.FreeParts.Count();
}

void TDbDataManager::CloseTable()
{
  TTableClosingScope closing(this);
  TDataManagerLock lock(*this);
  std::string pending;
  std::exception_ptr failure;
  if (!FReadOnly && !FFilesOpenedReadOnly && FOpenCompleted) {
    if (HasBlobFields() && FHeader.RecordCount != FBlobs.BlobMap.Count() && !TolerateBlobErrors) {
      pending = "TDbDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount";
    } else {
      try {
        // The data and the index file it closes with reach the disk together.
        TTableChanges changes(*this, LargeFlush());
        FlushBuffers();
        SaveIndexFileIfStale();
        const int64_t dataEnd = FGeometry.RecordsOffset + int64_t(FHeader.RecordCount) * FGeometry.RecordSize;
        if (FDataFile->GetSize() != dataEnd)
          FDataFile->SetSize(dataEnd);
        changes.Commit();
      } catch (const EFileError&) {
        // The system refused a write (a full disk): the close goes on and the reason is raised
        // after it, so that the program says what happened instead of losing the change quietly.
        failure = std::current_exception();
      } catch (const Exception&) {
        gMessageBox("TDbDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.");
      }
    }
  }
  FLog.reset();
  FRecords.reset();
  DropIndexes();
  FFields.clear();
  FBlobs.BlobMap.SetCount(0);
  FBlobs.Headers.SetCount(0);
  FBlobs.FreeParts.SetCount(0);
  FHeldBlobParts.clear();
  FBlobHeadersChanged = false;
  try {
    CloseFiles();
  } catch (const EFileError&) {
    if (!failure)
      failure = std::current_exception();
  }
  CloseShareLock();
  try {
    DropMemoryCopy();
  } catch (const Exception&) {
    // A memory store refuses no removal of its own files: nothing here to report.
  }
  FLostMessage.clear();
  FOpen = false;
  FOpenCompleted = false;
  if (failure)
    std::rethrow_exception(failure);
  if (!pending.empty())
    throw Exception(pending);
}
