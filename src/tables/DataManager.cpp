// The table engine's life: registry, open, flush and close, and the readers and writers of the
// table files (layouts in TableFormat.h, IndexFile.h and BlobHeaderFile.h).
#include "tables/DataManager.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/cipher/Cipher.h"
#include "platform/db/Names.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/system/TickCount.h"
#include "storage/Compression.h"
#include "tables/DatabaseManager.h"

namespace {

// The table-engine list and its lock.
struct TEngineRegistry {
  // Guards Engines: each lookup, copy, add and removal takes it.
  TCriticalSection Lock;
  std::vector<TDbDataManager*> Engines;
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

// CloseTable reports a failed flush through this; SetEngineMessageBox replaces it.
TEngineMessageBox gMessageBox = DefaultMessageBox;

std::string FormatVersion(double v)
{
  char text[64];
  // Two decimals, so 2.2 prints as "2.20".
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

std::string GeneralFloat(double v)
{
  char text[64];
  // Up to 15 significant digits with no trailing zeros, so 0.5 prints as "0.5".
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}


bool IsBlobField(const TFieldHeader& f)
{
  return IsBlobTypeCode(f.FieldType);
}

}  // namespace

void SetEngineMessageBox(TEngineMessageBox box)
{
  // A nil box restores the default that prints to stderr.
  gMessageBox = box ? box : DefaultMessageBox;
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
  // For a non-disk store, "Orders" finds an engine named "orders"; for a disk store it does not.
  const std::string wanted = exact ? tableName : AsciiLowerCase(tableName);
  auto& engines = Registry().Engines;
  // Searched newest first. A match needs the same name, root and store mode, and when none matches
  // a new engine is made, which registers itself in its constructor.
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
  // A copy, so callers can walk it without holding the lock.
  return Registry().Engines;
}

void FreeAllDataManagers()
{
  TSectionLock lock(&Registry().Lock);
  // Each engine's destructor erases it from Engines, so the list shrinks by one per pass and the
  // loop ends.
  while (!Registry().Engines.empty())
    delete Registry().Engines.back();
}

TDbDataManager::TDbDataManager(const std::string& tableName, TDbDatabaseManager* databaseManager)
  : FTableName(tableName), FDatabaseManager(databaseManager), FLock(AllocCriticalSection())
{
  // Starts the throttle's clock at the moment the engine is made.
  KeepIndexesThrottle.LastTime = GetTickCount();
  TSectionLock lock(&Registry().Lock);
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

void TDbDataManager::AcquireLock()
{
  if (!FLock->try_lock()) {
    // All database work runs on one thread: a lock held by another thread is a fault, not a
    // reason to wait.
    assert(!"table engine lock held by another thread");
    EnterSection(FLock);
  }
  // Counts nested holds; ReleaseLock asserts that it is positive before lowering it.
  ++FLockDepth;
}

void TDbDataManager::ReleaseLock()
{
  assert(FLockDepth > 0);
  --FLockDepth;
  LeaveSection(FLock);
}

// ---------------------------------------------------------------------------------------------
// Datasets

TFileStoreMode TDbDataManager::DetectFileStoreMode() const
{
  // A temporary dataset must come after every non-temporary one: a non-temporary dataset after it
  // raises. Any temporary dataset makes the mode fsmTemporary, whatever in-memory flags came
  // before it. Mixing in-memory and plain datasets raises, and so does an empty list.
  bool temporary = false, inMemory = false, plain = false;
  for (const TDbEngineDataset* ds : FDatasetList) {
    if (ds->EngineTemporary()) {
      temporary = true;
      continue;
    }
    if (temporary)
      throw Exception("TDbDataManager.DetectFileStoreMode - more then one dataset was opened in temporary mode!");
    (ds->EngineInMemory() ? inMemory : plain) = true;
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
  // A later dataset must match the open table's in-memory or temporary mode, and an encrypted one
  // must give the table's password.
  if (!FDatasetList.empty()) {
    if (dataset->EngineInMemory() != (FStoreMode == fsmMemory))
      throw Exception("TDbDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
    if (dataset->EngineTemporary() && FStoreMode != fsmTemporary)
      throw Exception("TDbDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
    if (dataset->EngineEncrypted() && dataset->EnginePassword() != FPassword)
      throw Exception("TDbDataManager.ConnectDataset - Inavlid password for table \"" + FTableName + "\"");
  }
  FDatasetList.push_back(dataset);
  // A later dataset only adjusts read-only state. A writable one lifts FReadOnly unless the files
  // themselves opened read-only, in which case the dataset is forced read-only.
  if (FDatasetList.size() > 1) {
    if (FReadOnly && !dataset->EngineReadOnly() && !FFilesOpenedReadOnly)
      FReadOnly = false;
    if (FFilesOpenedReadOnly)
      dataset->EngineSetReadOnly(true);
    return otOk;
  }
  // The first dataset alone decides the cache size, the password, the caching and the store mode.
  FCacheSize = dataset->EngineCacheSize();
  SetPassword(dataset->EnginePassword());
  FCacheEnabled = dataset->EngineCacheEnabled();
  int result;
  try {
    FStoreMode = DetectFileStoreMode();
    FReadOnly = dataset->EngineReadOnly();
    result = OpenTable();
  } catch (...) {
    // Removed again, so that a failed first open leaves the list as it was.
    FDatasetList.pop_back();
    throw;
  }
  if (result != otOk) {
    FDatasetList.pop_back();
    return result;
  }
  // The store opened the files read-only although a writable open was asked for, so the dataset
  // and the table both become read-only.
  if (FFilesOpenedReadOnly) {
    dataset->EngineSetReadOnly(true);
    FReadOnly = true;
  }
  return result;
}

void TDbDataManager::DisconnectDataset(TDbEngineDataset* dataset)
{
  // The last dataset deletes the engine: its destructor closes the table and leaves the registry,
  // so the caller must not use the engine afterwards.
  if (FDatasetList.size() == 1 && FDatasetList.front() == dataset) {
    delete this;
    return;
  }
  TDataManagerLock lock(*this);
  FDatasetList.erase(std::remove(FDatasetList.begin(), FDatasetList.end(), dataset), FDatasetList.end());
  if (!FDatasetList.empty())
    FStoreMode = DetectFileStoreMode();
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
    // Any Exception from the manager becomes a null result, so every failure raises one message
    // naming the create and read-only flags.
    file = FDatabaseManager->OpenFile(name, FStoreMode, FReadOnly, false, create);
  } catch (const Exception&) {
    file = nullptr;
  }
  if (!file)
    throw Exception("TDbDataManager.OpenFiles - can not open file \"" + name + "\", bCreated = " +
                    (create ? "1" : "0") + ", ReadOnly = " + (FReadOnly ? "1" : "0"));
  return file;
}

void TDbDataManager::CloseTableFile(PAbstractFile& file)
{
  if (file) {
    try {
      FDatabaseManager->CloseFile(file);
    } catch (const Exception&) {
      // The store is gone already; the file object closes itself.
    }
    file.reset();
  }
}

bool TDbDataManager::OpenFiles(bool create)
{
  TDataManagerLock lock(*this);
  // False only when the .dat is absent and no create was asked; an in-memory store skips that
  // check.
  if (!create && FStoreMode != fsmMemory && !FDatabaseManager->FileExistsInStore(FileName(".dat"), FStoreMode))
    return false;
  const bool readOnlyAtEntry = FReadOnly;
  FDataFile = OpenTableFile(".dat", create);
  // Set when the store gave a read-only file though the engine asked for a writable one; later
  // writes consult this flag.
  if (FDataFile->ReadOnly() && !readOnlyAtEntry)
    FFilesOpenedReadOnly = true;
  try {
    FIndexFile = OpenTableFile(".idx", create);
  } catch (const Exception&) {
    if (FReadOnly || FFilesOpenedReadOnly)
      throw;
    // A missing or unreadable index file is rebuilt: start a new one.
    FIndexFile = OpenTableFile(".idx", true);
  }
  // Headers are read only once. They must be loaded before HasBlobFields below can be known.
  if (!create && FFields.empty())
    LoadTableHeaders();
  // The BLOB files are opened only on create, or when a loaded field header is a BLOB field.
  if (create || HasBlobFields()) {
    FBlobHeaderFile = OpenTableFile(".bif", create);
    FBlobDataFile = OpenTableFile(".bdf", create);
  }
  // The log is pointed at the newly opened files.
  if (FLog) {
    FLog->SetDataFile(FDataFile.get());
    FLog->SetBlobFile(FBlobDataFile.get());
  }
  return true;
}

void TDbDataManager::CloseFiles()
{
  TDataManagerLock lock(*this);
  CloseTableFile(FDataFile);
  CloseTableFile(FIndexFile);
  CloseTableFile(FBlobHeaderFile);
  CloseTableFile(FBlobDataFile);
  if (FLog) {
    // Cleared, so the log keeps no pointer to a closed file.
    FLog->SetDataFile(nullptr);
    FLog->SetBlobFile(nullptr);
  }
}

std::vector<uint8_t> TDbDataManager::ReadWholeFile(TAbstractFile& file, int64_t limit)
{
  const int64_t size = file.GetSize();
  // ReadBuffer takes an int32 count, so a size above INT32_MAX is refused along with a negative
  // size and one above limit.
  if (size < 0 || size > limit || size > INT32_MAX)
    throw EReadError();
  std::vector<uint8_t> data(static_cast<size_t>(size));
  file.SetPosition(0);
  file.ReadBuffer(data.data(), static_cast<int32_t>(size));
  return data;
}

// ---------------------------------------------------------------------------------------------
// Table header and field headers

void TDbDataManager::InitTableHeader()
{
  TDataManagerLock lock(*this);
  // Resets the engine to an empty table. The new header takes the current compression and
  // encryption settings, and the BLOB block size falls back to the default when BlockSizeSetting
  // is not positive.
  FHeader = TTableHeader();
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
}

void TDbDataManager::DropIndexes()
{
  FIndexes.clear();
  FIndexArrays.clear();
  FIndexBuilt.clear();
}

void TDbDataManager::ReadTableHeader()
{
  TDataManagerLock lock(*this);
  // The header size comes from FHeader.Version, so the version must already be set.
  const int size = TableHeaderSize(FHeader.Version);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FDataFile->SetPosition(0);
  FDataFile->ReadBuffer(bytes.data(), size);
  FHeader = DecodeTableHeader(bytes.data(), bytes.size(), FHeader.Version);
}

void TDbDataManager::SaveTableHeaders()
{
  TDataManagerLock lock(*this);
  // FieldCount is refreshed first. The image is the table header followed by one fixed-size field
  // header per field, all written from offset 0.
  FHeader.FieldCount = static_cast<int32_t>(FFields.size());
  std::vector<uint8_t> bytes;
  EncodeTableHeader(FHeader, bytes);
  const int fieldHeaderSize = FieldHeaderSize(FHeader.Version);
  const size_t start = bytes.size();
  bytes.resize(start + FFields.size() * static_cast<size_t>(fieldHeaderSize));
  for (size_t i = 0; i < FFields.size(); ++i)
    EncodeFieldHeader(FFields[i], FHeader.Version, bytes.data() + start + i * static_cast<size_t>(fieldHeaderSize));
  FDataFile->SetPosition(0);
  FDataFile->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TDbDataManager::LoadTableHeaders()
{
  TDataManagerLock lock(*this);
  const int64_t fileSize = FDataFile->GetSize();
  // A file shorter than kHeaderSize yields only the bytes it has, and the version probe also gets
  // the full file size.
  std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(fileSize, 0, TableFormat::kHeaderSize)));
  FDataFile->SetPosition(0);
  FDataFile->ReadBuffer(head.data(), static_cast<int32_t>(head.size()));

  double version = ProbeTableVersion(head.data(), head.size(), fileSize);
  TTableHeader header = DecodeTableHeader(head.data(), head.size(), version);
  version = header.Version;
  // Written as a negation so that a NaN version fails the check as well.
  if (!(version >= 1.0))
    throw Exception("Error opening table - invalid version = " + GeneralFloat(version));
  if (header.IdFieldName.empty())
    header.IdFieldName = "id";
  if (version > TableFormat::kCurrentVersion)
    throw Exception("Error in TDbDataManager.OpenTable - Invalid db engine version in file " + FileName(".dat") +
                    " (version = " + FormatVersion(version) + ", internalCurrentVersion = " +
                    FormatVersion(TableFormat::kCurrentVersion) + ") !");
  // Counts from the header decide every size below: refuse what the file cannot hold.
  if (header.FieldCount < 0 || header.FieldCount > TableFormat::kMaxFieldCount || header.RecordCount < 0)
    throw Exception("Table is corrupted - invalid " + FileName(".dat") + " header");
  const int fieldHeaderSize = FieldHeaderSize(version);
  // Computed in 64 bits, so a large field count cannot overflow before the comparison with the
  // file size.
  const int64_t headersEnd = TableHeaderSize(version) + int64_t(header.FieldCount) * fieldHeaderSize;
  if (headersEnd > fileSize)
    throw Exception("Table is corrupted - " + FileName(".dat") + " is shorter than its field headers");
  std::vector<uint8_t> fieldBytes(static_cast<size_t>(headersEnd - TableHeaderSize(version)));
  FDataFile->SetPosition(TableHeaderSize(version));
  FDataFile->ReadBuffer(fieldBytes.data(), static_cast<int32_t>(fieldBytes.size()));
  std::vector<TFieldHeader> fields(static_cast<size_t>(header.FieldCount));
  int blobFields = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i] = DecodeFieldHeader(fieldBytes.data() + i * static_cast<size_t>(fieldHeaderSize), version);
    if (IsBlobField(fields[i]))
      ++blobFields;
  }
  const TRecordGeometry geometry = ComputeGeometry(version, fields);
  const int64_t dataEnd = geometry.RecordsOffset + int64_t(header.RecordCount) * geometry.RecordSize;
  if (dataEnd > fileSize)
    throw Exception("Table is corrupted - " + FileName(".dat") + " is shorter than its records");

  // Members change only after every check has passed, so a corrupt file raises and leaves the
  // previous header and fields in place.
  FHeader = header;
  EncryptedSetting = header.Encrypted != 0;
  CompressionSetting = header.CompressionLevel;
  FFields = std::move(fields);
  FGeometry = geometry;
  FBlobFieldCount = blobFields;
  // Stray bytes after the last record are cut off, but a read-only table is never changed.
  if (fileSize > dataEnd && !FReadOnly && !FFilesOpenedReadOnly)
    FDataFile->SetSize(dataEnd);
}

int TDbDataManager::InternalGetFieldNo(const std::string& name, bool raiseIfMissing) const
{
  // The id field name is matched first and gives -1, so a field with the same name is never found.
  // A missing name gives -2 when not raising.
  if (SameName(name, FHeader.IdFieldName))
    return -1;
  for (size_t i = 0; i < FFields.size(); ++i)
    if (SameName(FFields[i].Name, name))
      return static_cast<int>(i);
  if (raiseIfMissing)
    throw Exception("Error in TDbDataManager.InternalGetFieldNo - field \"" + name + "\" not found!");
  return -2;
}

// ---------------------------------------------------------------------------------------------
// Records, encryption and the password check

uint8_t* TDbDataManager::GetRecordBuffer(int32_t recNo)
{
  // Checked against the header's record count before the cache is asked.
  if (!FRecords || recNo < 0 || recNo >= FHeader.RecordCount)
    throw Exception("TDbDataManager.GetRecordBuffer - invalid record number " + std::to_string(recNo));
  return FRecords->GetRecordBuffer(recNo);
}

void TDbDataManager::ChangeBufferEncryption(uint8_t* buffer, bool encrypt)
{
  if (buffer == nullptr)
    throw Exception("Error in TDbDataManager.ChangeBufferEncryption - buffer 0 pointer.");
  const size_t dataSize = static_cast<size_t>(FGeometry.DataSize);
  uint8_t* crc = buffer + FGeometry.CrcOffset();
  // Encrypting writes the CRC of the first DataSize bytes at CrcOffset, then enciphers. Decrypting
  // deciphers, then compares that CRC, and a mismatch raises; that is how a wrong password shows
  // up.
  if (encrypt) {
    try {
      CountBufferCrc(buffer, dataSize, crc);
    } catch (const std::exception&) {
      throw Exception("Error in TDbDataManager.ChangeBufferEncryption - crc calc error, encoding");
    }
    if (!PageEncrypt(buffer, dataSize, FPassword))
      throw Exception("Error in TDbDataManager.ChangeBufferEncryption - encoding error.");
    return;
  }
  if (!PageDecrypt(buffer, dataSize, FPassword))
    throw Exception("Error in TDbDataManager.ChangeBufferEncryption - decoding error.");
  bool matches;
  try {
    matches = CompareBufferCrc(buffer, dataSize, crc);
  } catch (const std::exception&) {
    throw Exception("Error in TDbDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
  if (!matches)
    throw Exception("Error in TDbDataManager.ChangeBufferEncryption - crc error, decoding");
}

bool TDbDataManager::IsPasswordValid()
{
  TDataManagerLock lock(*this);
  // An empty password is never valid.
  if (FPassword.empty())
    return false;
  // The files are opened here only when none are open, and then closed again on every path out.
  const bool openedHere = !FDataFile;
  if (openedHere) {
    try {
      if (!OpenFiles(false)) {
        CloseFiles();
        return false;
      }
    } catch (const Exception&) {
      CloseFiles();
      return false;
    }
  }
  bool valid = true;
  // Only the first record is deciphered and CRC-checked. A table that is not encrypted, or has no
  // records, passes.
  if (FHeader.Encrypted && FHeader.RecordCount > 0) {
    try {
      std::vector<uint8_t> record(static_cast<size_t>(FGeometry.RecordSize));
      FDataFile->SetPosition(FGeometry.RecordsOffset);
      FDataFile->ReadBuffer(record.data(), FGeometry.RecordSize);
      ChangeBufferEncryption(record.data(), false);
    } catch (const Exception&) {
      valid = false;
    }
  }
  if (openedHere)
    CloseFiles();
  return valid;
}

// ---------------------------------------------------------------------------------------------
// Index file

void TDbDataManager::LoadIndexes()
{
  TDataManagerLock lock(*this);
  FIndexFileHeader = TIndexFileHeader{FHeader.ChangeCounter, 0, FHeader.Version};
  DropIndexes();
  const int32_t recordCount = FHeader.RecordCount;
  bool usable = false;
  std::vector<uint8_t> data;
  // A file of 15 bytes or less counts as having no indexes.
  if (FIndexFile->GetSize() > 15) {
    data = ReadWholeFile(*FIndexFile, INT32_MAX);
    const TIndexFileHeader stored = DecodeIndexFileHeader(data.data());
    usable = stored.IndexCount > 0;
    if (usable)
      FIndexFileHeader = stored;
  }
  size_t pos = IndexFile::kHeaderSize;
  // Any index header that fails to decode makes the whole file unusable.
  for (int32_t i = 0; usable && i < FIndexFileHeader.IndexCount; ++i) {
    IndexHeaderType index;
    if (!DecodeIndexHeader(data.data(), data.size(), pos, FHeader.Version, FHeader.FieldCount, index)) {
      usable = false;
      break;
    }
    FIndexes.push_back(std::move(index));
    FIndexArrays.push_back(std::make_unique<TaaIntArray>(recordCount, 10000, 1000));
    FIndexBuilt.push_back(true);
  }

  if (usable && recordCount > 0) {
    // Stored arrays are used only when the index file's change counter equals the table's. With 3
    // records, the array 2,0,2 repeats 2 and also forces a rebuild.
    bool rebuild = FIndexFileHeader.ChangeCounter != FHeader.ChangeCounter;
    // Each array must be a permutation of the record numbers: anything else would send the
    // cursor to records the table does not hold.
    std::vector<uint8_t> seen(static_cast<size_t>(recordCount));
    for (size_t i = 0; !rebuild && i < FIndexes.size(); ++i) {
      // Each array needs 4 bytes per record in what remains of the file; a short file rebuilds.
      if (data.size() - pos < size_t(recordCount) * 4) {
        rebuild = true;
        break;
      }
      std::fill(seen.begin(), seen.end(), 0);
      TaaIntArray& array = *FIndexArrays[i];
      for (int32_t k = 0; k < recordCount; ++k, pos += 4) {
        const int32_t recNo = GetLE<int32_t>(data.data() + pos);
        if (recNo < 0 || recNo >= recordCount || seen[static_cast<size_t>(recNo)]) {
          rebuild = true;
          break;
        }
        seen[static_cast<size_t>(recNo)] = 1;
        array[k] = recNo;
      }
    }
    if (rebuild)
      RebuildAllIndexes();
  }
  if (usable)
    return;

  // Counts the '@'-named indexes that decoded before the failure; CreateAutoIndexes is told
  // whether there were more than one.
  int autoNamed = 0;
  for (const auto& index : FIndexes)
    if (!index.Name.empty() && index.Name[0] == '@')
      ++autoNamed;
  DropIndexes();
  FIndexFileHeader.IndexCount = 0;
  CreateAutoIndexes(autoNamed > 1);
  RebuildAllIndexes();
  // The rebuilt auto indexes are saved only when the table is writable.
  if (!FReadOnly && !FFilesOpenedReadOnly)
    SaveIndexFile();
}

void TDbDataManager::SaveIndexFile()
{
  TDataManagerLock lock(*this);
  // A read-only table is never changed on disk, whatever asks for it.
  if (FReadOnly || FFilesOpenedReadOnly || !FIndexFile)
    return;
  std::vector<uint8_t> bytes(IndexFile::kHeaderSize);
  std::vector<int> written;
  // Temporary indexes are left out of the file. The header's IndexCount counts only the written
  // ones.
  for (int i = 0; i < IndexCount(); ++i)
    if (!FIndexes[static_cast<size_t>(i)].IsTemporary()) {
      written.push_back(i);
      EncodeIndexHeader(FIndexes[static_cast<size_t>(i)], FHeader.Version, bytes);
    }
  FIndexFileHeader.IndexCount = static_cast<int32_t>(written.size());
  FIndexFileHeader.ChangeCounter = FHeader.ChangeCounter;
  EncodeIndexFileHeader(FIndexFileHeader, bytes.data());
  const int32_t recordCount = FHeader.RecordCount;
  if (recordCount > 0)
    for (int i : written) {
      // Each index is built before its array is read. The arrays follow all index headers, 4
      // little-endian bytes per record, so 2 indexes over 1000 records add 8000 bytes.
      BuildIndex(i, 1);
      TaaIntArray& array = IndexArray(i);
      const size_t start = bytes.size();
      bytes.resize(start + size_t(recordCount) * 4);
      for (int32_t k = 0; k < recordCount; ++k)
        PutLE<int32_t>(bytes.data() + start + size_t(k) * 4, array[k]);
    }
  FIndexFile->SetPosition(0);
  FIndexFile->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Cut to the written length, so a shorter image leaves no stale tail.
  FIndexFile->SetSize(static_cast<int64_t>(bytes.size()));
}

void TDbDataManager::SaveIndexFileIfStale()
{
  TDataManagerLock lock(*this);
  int32_t stored = -1;
  // The first 4 bytes are read as the stored change counter. A file too short to hold a header
  // keeps -1, so it is always rewritten.
  if (FIndexFile->GetSize() > 15) {
    uint8_t counter[4];
    FIndexFile->SetPosition(0);
    FIndexFile->ReadBuffer(counter, 4);
    stored = GetLE<int32_t>(counter);
  }
  if (stored != FHeader.ChangeCounter)
    SaveIndexFile();
}

// ---------------------------------------------------------------------------------------------
// BLOB header file

void TDbDataManager::LoadBLOBHeaders()
{
  TDataManagerLock lock(*this);
  const std::vector<uint8_t> file = ReadWholeFile(*FBlobHeaderFile, BlobFile::kMaxPlainImage);
  const double version = FHeader.Version;
  // Versions below 1.249 store a plain image; versions from 1.249 below 2.199 are refused. Later
  // versions store a 4-byte little-endian plain size followed by the compressed image.
  if (version < 1.249) {
    DecodeBlobImage(file.data(), file.size(), FBlobFieldCount, FBlobs);
    return;
  }
  if (version < 2.199)
    throw Exception("Unsupported table format. Contact us at support@slideshow.invalid to convert this table to a new format.");
  const std::string corrupted = "Table is corrupted - blob headers cannot be decompressed. TableName = " + FTableName;
  if (file.size() < 4)
    throw Exception(corrupted);
  const int64_t plainSize = GetLE<int32_t>(file.data());
  // zlib expands at most about 1032:1; a larger claim is a damaged size field.
  const int64_t compressed = static_cast<int64_t>(file.size()) - 4;
  // With 100 compressed bytes the claimed size may be at most 100 * 1100 + 1024 = 111024.
  if (plainSize < BlobFile::kFileHeaderSize || plainSize > BlobFile::kMaxPlainImage || plainSize > compressed * 1100 + 1024)
    throw Exception(corrupted);
  void* out = nullptr;
  int outSize = static_cast<int>(plainSize);
  const bool ok = aaDecompressBuffer(file.data() + 4, static_cast<int>(compressed), out, clFastest, outSize);
  // Frees the output buffer on every path, including the raises below.
  std::unique_ptr<void, void (*)(void*)> guard(out, aaFreeBuffer);
  if (!ok || out == nullptr || outSize != plainSize)
    throw Exception(corrupted);
  DecodeBlobImage(static_cast<const uint8_t*>(out), static_cast<size_t>(outSize), FBlobFieldCount, FBlobs);
}

void TDbDataManager::SaveBLOBHeaders(bool force)
{
  TDataManagerLock lock(*this);
  // force writes even when the table is read-only or has no BLOB fields.
  if (!force && (FReadOnly || FFilesOpenedReadOnly || !HasBlobFields()))
    return;
  // With no BLOB records, the free list is dropped and the .bdf is cut to empty.
  if (FBlobs.BlobMap.Count() == 0) {
    FBlobs.FreeParts.SetCount(0);
    FBlobDataFile->SetSize(0);
    FBlobBlockCount = 0;
  }
  FBlobs.FileHeader.FieldsPerRecord = FBlobFieldCount;
  const std::vector<uint8_t> image = EncodeBlobImage(FBlobs);
  void* out = nullptr;
  int outSize = 0;
  const bool ok = aaCompressBuffer(image.data(), static_cast<int>(image.size()), out, clFastest, outSize);
  std::unique_ptr<void, void (*)(void*)> guard(out, aaFreeBuffer);
  if (!ok || out == nullptr)
    throw Exception("TDbDataManager.SaveBLOBHeaders - blob headers cannot be compressed. TableName = " + FTableName);
  std::vector<uint8_t> bytes(4 + static_cast<size_t>(outSize));
  // The size prefix is the uncompressed image's length, which LoadBLOBHeaders checks against its
  // output.
  PutLE<int32_t>(bytes.data(), static_cast<int32_t>(image.size()));
  std::memcpy(bytes.data() + 4, out, static_cast<size_t>(outSize));
  // Sized before writing, so a smaller image leaves no old tail.
  FBlobHeaderFile->SetSize(static_cast<int64_t>(bytes.size()));
  FBlobHeaderFile->SetPosition(0);
  FBlobHeaderFile->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TDbDataManager::ResizeBlobRecords(int32_t count)
{
  // Values of BLOB records past the table's records go back to the free parts.
  while (FBlobs.BlobMap.Count() > count) {
    const int32_t last = FBlobs.BlobMap.Count() - 1;
    const int32_t first = FBlobs.BlobMap[last];
    for (int k = 0; k < FBlobFieldCount; ++k) {
      auto& parts = FBlobs.Headers.PartList(first + k);
      FBlobs.FreeParts.AppendParts(parts.data(), static_cast<int32_t>(parts.size()));
      FBlobs.Headers.ClearHeader(first + k);
    }
    FBlobs.BlobMap.SetCount(last);
  }
  while (FBlobs.BlobMap.Count() < count) {
    // A record's headers are FBlobFieldCount consecutive slots starting at its BlobMap entry. With
    // 2 BLOB fields and 6 headers, the new record gets slots 6 and 7.
    const int32_t first = FBlobs.Headers.Count();
    FBlobs.Headers.SetCount(first + FBlobFieldCount);
    for (int k = 0; k < FBlobFieldCount; ++k)
      FBlobs.Headers.ClearHeader(first + k);
    FBlobs.BlobMap.Append(first);
  }
  FBlobs.FileHeader.RecordCount = count;
}

// ---------------------------------------------------------------------------------------------
// Open, flush and close

int TDbDataManager::OpenTable()
{
  TDataManagerLock lock(*this);
  FRewriteBlobs = false;
  // Opening an already open table is a no-op that succeeds.
  if (FOpen)
    return otOk;
  FOpenCompleted = false;
  InitTableHeader();
  try {
    // The expected failures return an ot code, each with the files closed and the header reset.
    // Failures after FOpen is set raise, through CloseTable.
    if (!OpenFiles(false)) {
      CloseFiles();
      return otNoDataFile;
    }
  } catch (const std::exception&) {
    CloseFiles();
    InitTableHeader();
    return otOpenFailed;
  }
  // The cache is first made with caching on; it is remade below once the dataset's setting asks
  // for none.
  FRecords = std::make_unique<TaaRecordsArray>(this, false);
  if (HasBlobFields()) {
    try {
      LoadBLOBHeaders();
      const int64_t blocks = FBlobDataFile->GetSize() / FBlobs.FileHeader.BlockSize;
      // Refuses headers that point at blocks past the end of the .bdf.
      if (!BlobPartsInside(FBlobs, blocks))
        throw Exception("Table is corrupted - blob headers name blocks outside " + FileName(".bdf"));
    } catch (const std::exception&) {
      // When BLOB errors are tolerated, the table opens with empty BLOB headers rather than
      // failing.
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
    // Clamped so that a huge .bdf still fits the 32-bit count.
    FBlobBlockCount = static_cast<int32_t>(std::min<int64_t>(FBlobDataFile->GetSize() / FBlobs.FileHeader.BlockSize, INT32_MAX));
    BlockSizeSetting = FBlobs.FileHeader.BlockSize;
  }
  // Checked only after the BLOB headers load, with the files already open, so IsPasswordValid
  // neither opens nor closes them.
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
    // The BLOB records are made to match the table's record count. The change counter is raised so
    // that FlushBuffers actually writes.
    if (HasBlobFields() && FBlobs.BlobMap.Count() != FHeader.RecordCount) {
      ResizeBlobRecords(FHeader.RecordCount);
      ++FHeader.ChangeCounter;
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
  // Nothing is written when the on-disk change counter equals the in-memory one; that skip covers
  // the log and the BLOB headers as well.
  if (onDisk.ChangeCounter == FHeader.ChangeCounter)
    return;
  SaveTableHeaders();
  const int64_t dataEnd = FGeometry.RecordsOffset + int64_t(FHeader.RecordCount) * FGeometry.RecordSize;
  // The .dat is cut or grown to exactly the header plus RecordCount records.
  if (FDataFile->GetSize() != dataEnd)
    FDataFile->SetSize(dataEnd);
  FDataFile->Flush();
  if (FLog) {
    FLog->FlushBuffers();
    if (HasBlobFields()) {
      SaveBLOBHeaders(false);
      FBlobDataFile->Flush();
      FBlobHeaderFile->Flush();
    }
  }
}

void TDbDataManager::CloseTable()
{
  TDataManagerLock lock(*this);
  std::string pending;
  // Only a writable table that finished opening writes back. A mismatch between record and BLOB
  // record counts skips the write and raises only after everything has been released.
  if (!FReadOnly && !FFilesOpenedReadOnly && FOpenCompleted) {
    if (HasBlobFields() && FHeader.RecordCount != FBlobs.BlobMap.Count() && !TolerateBlobErrors) {
      pending = "TDbDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount";
    } else {
      try {
        FlushBuffers();
        SaveIndexFileIfStale();
        const int64_t dataEnd = FGeometry.RecordsOffset + int64_t(FHeader.RecordCount) * FGeometry.RecordSize;
        if (FDataFile->GetSize() != dataEnd)
          FDataFile->SetSize(dataEnd);
      } catch (const Exception&) {
        // A failed flush is reported through the message box and not raised, so the close still
        // completes.
        gMessageBox("TDbDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.");
      }
    }
  }
  // The log and the cache go before the files they point into are closed.
  FLog.reset();
  FRecords.reset();
  DropIndexes();
  FFields.clear();
  FBlobs.BlobMap.SetCount(0);
  FBlobs.Headers.SetCount(0);
  FBlobs.FreeParts.SetCount(0);
  CloseFiles();
  FOpen = false;
  FOpenCompleted = false;
  if (!pending.empty())
    throw Exception(pending);
}
