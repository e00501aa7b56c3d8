// The table engine's readers and writers of its files: table and field headers in T.dat, the
// index file T.idx and the BLOB header file T.bif (layouts in TableFormat.h, IndexFile.h and
// BlobHeaderFile.h), record encryption and the table password check.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/cipher/Cipher.h"
#include "platform/db/Names.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/system/UserLocale.h"
#include "storage/compression/Compression.h"
#include "tables/engine/DataManager.h"

namespace {

std::string GeneralFloat(double v)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Table header and field headers

void TDbDataManager::ReadTableHeader()
{
  TDataManagerLock lock(*this);
  const int size = TableHeaderSize(FHeader.Version);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FDataFile->SetPosition(0);
  FDataFile->ReadBuffer(bytes.data(), size);
  FHeader = DecodeTableHeader(bytes.data(), bytes.size(), FHeader.Version);
}

void TDbDataManager::SaveTableHeaders()
{
  TDataManagerLock lock(*this);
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
  FWrittenDataEnd = FGeometry.RecordsOffset + int64_t(FHeader.RecordCount) * FGeometry.RecordSize;
  const auto* held = dynamic_cast<THeldWritesFile*>(FDataFile.get());
  if (!held || (!held->Capturing() && !held->HasPending()))
    FCommittedDataEnd = FWrittenDataEnd;
}

void TDbDataManager::LoadTableHeaders()
{
  TDataManagerLock lock(*this);
  const int64_t fileSize = FDataFile->GetSize();
  std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(fileSize, 0, TableFormat::kHeaderSize)));
  FDataFile->SetPosition(0);
  FDataFile->ReadBuffer(head.data(), static_cast<int32_t>(head.size()));

  double version = ProbeTableVersion(head.data(), head.size(), fileSize);
  TTableHeader header = DecodeTableHeader(head.data(), head.size(), version);
  version = header.Version;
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
    if (IsBlobTypeCode(fields[i].FieldType))
      ++blobFields;
  }
  const TRecordGeometry geometry = ComputeGeometry(version, fields);
  const int64_t dataEnd = geometry.RecordsOffset + int64_t(header.RecordCount) * geometry.RecordSize;
  if (dataEnd > fileSize)
    throw Exception("Table is corrupted - " + FileName(".dat") + " is shorter than its records");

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
  if (FPassword.empty())
    return false;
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

namespace {

// The index headers are read from a prefix of T.idx this large; headers that run past it (very
// many or very wide keys) are read from the whole file instead.
constexpr int64_t kIndexHeadPrefix = 16 * 1024;

// The first `count` bytes of a file (count at most its size).
std::vector<uint8_t> ReadFilePrefix(TAbstractFile& file, int64_t count)
{
  std::vector<uint8_t> data(static_cast<size_t>(count));
  file.SetPosition(0);
  file.ReadBuffer(data.data(), static_cast<int32_t>(count));
  return data;
}

}  // namespace

void TDbDataManager::LoadIndexes()
{
  TDataManagerLock lock(*this);
  FIndexFileHeader = TIndexFileHeader{FHeader.ChangeCounter, 0, FHeader.Version};
  DropIndexes();
  const int32_t recordCount = FHeader.RecordCount;
  const int64_t fileSize = FIndexFile->GetSize();
  bool usable = false;
  std::vector<uint8_t> head;
  if (fileSize > 15) {
    head = ReadFilePrefix(*FIndexFile, std::min(fileSize, kIndexHeadPrefix));
    const TIndexFileHeader stored = DecodeIndexFileHeader(head.data());
    usable = stored.IndexCount > 0;
    if (usable)
      FIndexFileHeader = stored;
  }
  size_t pos = IndexFile::kHeaderSize;
  for (int32_t i = 0; usable && i < FIndexFileHeader.IndexCount; ++i) {
    IndexHeaderType index;
    if (!DecodeIndexHeader(head.data(), head.size(), pos, FHeader.Version, FHeader.FieldCount, index)) {
      if (static_cast<int64_t>(head.size()) < fileSize) {
        // The headers run past the prefix: read them all and start over.
        head = ReadWholeFile(*FIndexFile, INT32_MAX);
        pos = IndexFile::kHeaderSize;
        i = -1;
        DropIndexes();
        continue;
      }
      usable = false;
      break;
    }
    FIndexes.push_back(std::move(index));
    FIndexArrays.push_back(std::make_unique<TIndexList>());
    FIndexBuilt.push_back(true);
  }
  head = std::vector<uint8_t>();

  if (usable && recordCount > 0) {
    // Each list stays in the file until it is used: single reads fetch the pages they touch,
    // the first change or whole read reads it in one read and checks that it is a permutation
    // of the record numbers (anything else would send the cursor to records the table does not
    // hold) or sorts the index afresh. Here only that they are there.
    const int64_t listBytes = int64_t{recordCount} * 4;
    const auto listsStart = static_cast<int64_t>(pos);
    // A table that records no collation and is read in a double-byte code page was sorted by the
    // order text in those code pages had before it was compared character by character: it is
    // sorted again (and from then on records the order it is in).
    const bool oldDoubleByteOrder = !CollationNamed(FHeader.Collation) && IsDoubleByteCodePage(Collation().CodePage());
    const bool rebuild = FIndexFileHeader.ChangeCounter != FHeader.ChangeCounter || listBytes > INT32_MAX ||
                         fileSize - listsStart < listBytes * static_cast<int64_t>(FIndexes.size()) ||
                         oldDoubleByteOrder;
    if (rebuild) {
      RebuildAllIndexes();
    } else {
      for (size_t i = 0; i < FIndexes.size(); ++i)
        FIndexArrays[i]->SetStored(listsStart + static_cast<int64_t>(i) * listBytes, recordCount,
                                   EngineIndexListSettler(*this), EngineIndexListPageReader(*this));
    }
  }
  if (usable)
    return;

  int autoNamed = 0;
  for (const auto& index : FIndexes)
    if (!index.Name.empty() && index.Name[0] == '@')
      ++autoNamed;
  DropIndexes();
  FIndexFileHeader.IndexCount = 0;
  CreateAutoIndexes(autoNamed > 1);
  RebuildAllIndexes();
  if (!FReadOnly && !FFilesOpenedReadOnly)
    SaveIndexFile();
}

void TDbDataManager::SaveIndexFile()
{
  TDataManagerLock lock(*this);
  // A read-only table is never changed on disk, whatever asks for it.
  if (FReadOnly || FFilesOpenedReadOnly || !FIndexFile)
    return;
  TTableChanges changes(*this);
  std::vector<uint8_t> bytes(IndexFile::kHeaderSize);
  std::vector<int> written;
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
      BuildIndex(i, 1);
      TIndexList& array = IndexArray(i);
      const int32_t* items = array.Items();
      if (array.Count() < recordCount)
        throw EListError("TDbDataManager.SaveIndexFile - index list shorter than the table");
      const size_t start = bytes.size();
      bytes.resize(start + size_t(recordCount) * 4);
      for (int32_t k = 0; k < recordCount; ++k)
        PutLE<int32_t>(bytes.data() + start + size_t(k) * 4, items[k]);
    }
  FIndexFile->SetPosition(0);
  FIndexFile->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  FIndexFile->SetSize(static_cast<int64_t>(bytes.size()));
  changes.Commit();
}

void TDbDataManager::SaveIndexFileIfStale()
{
  TDataManagerLock lock(*this);
  int32_t stored = -1;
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
  if (plainSize < BlobFile::kFileHeaderSize || plainSize > BlobFile::kMaxPlainImage || plainSize > compressed * 1100 + 1024)
    throw Exception(corrupted);
  void* out = nullptr;
  int outSize = static_cast<int>(plainSize);
  const bool ok = aaDecompressBuffer(file.data() + 4, static_cast<int>(compressed), out, clFastest, outSize);
  std::unique_ptr<void, void (*)(void*)> guard(out, aaFreeBuffer);
  if (!ok || out == nullptr || outSize != plainSize)
    throw Exception(corrupted);
  DecodeBlobImage(static_cast<const uint8_t*>(out), static_cast<size_t>(outSize), FBlobFieldCount, FBlobs);
}

void TDbDataManager::SaveBLOBHeaders(bool force)
{
  TDataManagerLock lock(*this);
  if (!force && (FReadOnly || FFilesOpenedReadOnly || !HasBlobFields()))
    return;
  // With no BLOB record left no block is named or free, and T.bdf is cut to nothing; the cut
  // waits until a T.bif that names none of its blocks is on disk (below).
  const bool cutData = FBlobs.BlobMap.Count() == 0;
  if (cutData)
    FBlobs.FreeParts.SetCount(0);
  FBlobs.FileHeader.FieldsPerRecord = FBlobFieldCount;
  const std::vector<uint8_t> image = EncodeBlobImage(FBlobs);
  void* out = nullptr;
  int outSize = 0;
  const bool ok = aaCompressBuffer(image.data(), static_cast<int>(image.size()), out, clFastest, outSize);
  std::unique_ptr<void, void (*)(void*)> guard(out, aaFreeBuffer);
  if (!ok || out == nullptr)
    throw Exception("TDbDataManager.SaveBLOBHeaders - blob headers cannot be compressed. TableName = " + FTableName);
  std::vector<uint8_t> bytes(4 + static_cast<size_t>(outSize));
  PutLE<int32_t>(bytes.data(), static_cast<int32_t>(image.size()));
  std::memcpy(bytes.data() + 4, out, static_cast<size_t>(outSize));
  FBlobHeaderFile->SetSize(static_cast<int64_t>(bytes.size()));
  FBlobHeaderFile->SetPosition(0);
  FBlobHeaderFile->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (cutData) {
    SyncToDisk(*FBlobHeaderFile);
    FBlobDataFile->SetSize(0);
    FBlobBlockCount = 0;
  }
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
    const int32_t first = FBlobs.Headers.Count();
    FBlobs.Headers.SetCount(first + FBlobFieldCount);
    for (int k = 0; k < FBlobFieldCount; ++k)
      FBlobs.Headers.ClearHeader(first + k);
    FBlobs.BlobMap.Append(first);
  }
  FBlobs.FileHeader.RecordCount = count;
}
