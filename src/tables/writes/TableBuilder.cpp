/*
 * Creates a table through the engine and fills it one record at a time. A private dataset is
 * connected so the engine opens the table for writing. Setters write field bytes into a pending
 * record image and clear the field's bit in the NULL bitmap, while BLOB values wait aside as bytes
 * or a source stream. Post writes the BLOB record and its values, then inserts the record, with
 * automatic flushing suspended so they reach the files together, and then resets the pending
 * record. Close flushes and disconnects; the destructor calls it and swallows its errors.
 */
#include "tables/writes/TableBuilder.h"

#include <cstring>
#include <limits>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Stream.h"
#include "tables/engine/DatabaseManager.h"

// The builder's stand-in for a dataset: the engine asks its connected dataset for the open
// settings.
class TTableBuilder::TBuilderDataset : public TDbEngineDataset {
public:
  TBuilderDataset(const TTableBuilderOptions& options) : FOptions(options) {}
  bool EngineTemporary() const override { return false; }
  bool EngineInMemory() const override { return false; }
  bool EngineReadOnly() const override { return false; }
  // The engine reports here whether it opened the table read-only; the constructor reads the flag
  // back through ReadOnlyOpened and refuses such an open.
  void EngineSetReadOnly(bool value) override { FReadOnlyOpened = value; }
  bool EngineEncrypted() const override { return FOptions.Encrypted; }
  std::string EnginePassword() const override { return FOptions.Password; }
  int32_t EngineCacheSize() const override { return FOptions.CacheSize; }
  bool ReadOnlyOpened() const { return FReadOnlyOpened; }

private:
  TTableBuilderOptions FOptions;
  bool FReadOnlyOpened = false;
};

namespace {

// Marked noreturn so the default branch of SetInteger's switch leaves size unused without falling
// through to SetBytesAt.
[[noreturn]] void FailType(const TFieldHeader& field, const char* setter)
{
  throw Exception("TTableBuilder." + std::string(setter) + " - field \"" + field.Name + "\" has another type (" +
                  std::to_string(field.FieldType) + ")");
}

template <typename T>
T Checked(int64_t value, const TFieldHeader& field)
{
  // The check runs on the 64-bit value before narrowing. For example, 70000 for an ftSmallint
  // field exceeds 32767 and throws instead of wrapping.
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
    throw Exception("TTableBuilder.SetInteger - value " + std::to_string(value) + " out of range for field \"" +
                    field.Name + "\"");
  return static_cast<T>(value);
}

}  // namespace

TTableBuilder::TTableBuilder(TDbDatabaseManager& manager, const std::string& tableName, const TFieldDefs& fieldDefs,
                             const TIndexDefs& indexDefs, const TTableBuilderOptions& options)
  : FDataset(std::make_unique<TBuilderDataset>(options))
{
  if (options.Encrypted && options.Password.empty())
    throw Exception("TTableBuilder - an encrypted table needs a password");
  TDbDataManager* engine = aaGetDataManager(tableName, &manager);
  if (engine->ConnectedDatasetCount() > 0)
    throw Exception("TTableBuilder - table \"" + tableName + "\" is open");
  int result = otOpenFailed;
  try {
    // The engine settings below are set before CreateTable, so the new table is created with them.
    if (options.ReplaceExisting)
      engine->DeleteTable();
    engine->EncryptedSetting = options.Encrypted;
    engine->CompressionSetting = options.Compression;
    engine->BlockSizeSetting = options.BlockSize;
    engine->SetPassword(options.Password);
    engine->CreateTable(fieldDefs, indexDefs, options.CacheSize, options.AutoIndexes);
    result = engine->ConnectDataset(FDataset.get());
  } catch (...) {
    delete engine;
    throw;
  }
  // An open that succeeds but comes back read-only is refused like a failed open. The dataset is
  // disconnected only when the connect returned otOk.
  if (result != otOk || FDataset->ReadOnlyOpened()) {
    if (result == otOk)
      engine->DisconnectDataset(FDataset.get());
    else
      delete engine;
    throw Exception("TTableBuilder - table \"" + tableName + "\" cannot be opened for writing (code " +
                    std::to_string(result) + ")");
  }
  FEngine = engine;
  // The pending record needs the geometry of the table just created, so it can only be built once
  // FEngine is set.
  ResetPending();
}

TTableBuilder::~TTableBuilder()
{
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close() called explicitly does.
  }
}

int TTableBuilder::FieldNo(const std::string& name) const
{
  if (!FEngine)
    throw Exception("TTableBuilder - table is closed");
  // A negative number names the ID field: DataFieldNo refuses it, and SetInteger writes it to the
  // ID slot.
  return FEngine->InternalGetFieldNo(name, true);
}

const TFieldHeader& TTableBuilder::Field(int fieldNo) const
{
  // at() throws std::out_of_range for a number outside the field list rather than reading past it.
  return FEngine->FieldHeaders().at(static_cast<size_t>(fieldNo));
}

int TTableBuilder::DataFieldNo(const std::string& name, bool blob) const
{
  const int f = FieldNo(name);
  if (f < 0)
    throw Exception("TTableBuilder - the ID field \"" + name + "\" is set with SetInteger only");
  if (IsBlobTypeCode(Field(f).FieldType) != blob)
    FailType(Field(f), blob ? "SetBlob" : "Set");
  return f;
}

void TTableBuilder::ResetPending()
{
  const TRecordGeometry& g = FEngine->Geometry();
  // The record starts all zero with every field's NULL bit set. A field no setter touches is
  // therefore posted as NULL. FIdSet is cleared so Post assigns the next ID.
  FRecord.assign(static_cast<size_t>(g.RecordSize), 0);
  for (size_t f = 0; f < FEngine->FieldHeaders().size(); ++f)
    FRecord[static_cast<size_t>(g.BitmapOffset()) + f / 8] |= static_cast<uint8_t>(1u << (f % 8));
  FBlobs.assign(FEngine->FieldHeaders().size(), {});
  FBlobSet.assign(FEngine->FieldHeaders().size(), false);
  FBlobSources.clear();
  FBlobSources.resize(FEngine->FieldHeaders().size());
  FIdSet = false;
}

void TTableBuilder::SetBytesAt(int fieldNo, const uint8_t* bytes, size_t size)
{
  const TFieldHeader& field = Field(fieldNo);
  const TRecordGeometry& g = FEngine->Geometry();
  uint8_t* slot = FRecord.data() + field.Offset;
  // The slot is zeroed first and at most Size bytes are copied. For example, 6 bytes into a 4-byte
  // field keep the first 4, and 2 bytes leave the last 2 zero.
  std::memset(slot, 0, static_cast<size_t>(field.Size));
  std::memcpy(slot, bytes, std::min(size, static_cast<size_t>(field.Size)));
  // A set bit means NULL (ResetPending and SetNull set it), so clearing it marks the field as
  // holding a value.
  FRecord[static_cast<size_t>(g.BitmapOffset() + fieldNo / 8)] &= static_cast<uint8_t>(~(1u << (fieldNo % 8)));
}

void TTableBuilder::SetNull(const std::string& name)
{
  const int f = FieldNo(name);
  if (f < 0)
    throw Exception("TTableBuilder.SetNull - the ID field cannot be NULL");
  const TRecordGeometry& g = FEngine->Geometry();
  std::memset(FRecord.data() + Field(f).Offset, 0, static_cast<size_t>(Field(f).Size));
  FRecord[static_cast<size_t>(g.BitmapOffset() + f / 8)] |= static_cast<uint8_t>(1u << (f % 8));
  // Dropping the pending bytes, the source and the set flag makes Post write no BLOB value for
  // this field.
  FBlobs[static_cast<size_t>(f)].clear();
  FBlobSources[static_cast<size_t>(f)].reset();
  FBlobSet[static_cast<size_t>(f)] = false;
}

void TTableBuilder::SetInteger(const std::string& name, int64_t value)
{
  const int f = FieldNo(name);
  if (f < 0) {
    // The ID takes the int32 range check. FIdSet keeps Post from replacing it with LastRecordId +
    // 1.
    PutLE<int32_t>(FRecord.data() + FEngine->Geometry().IdOffset(), Checked<int32_t>(value, TFieldHeader{name}));
    FIdSet = true;
    return;
  }
  const TFieldHeader& field = Field(f);
  uint8_t bytes[8] = {};
  size_t size = 0;
  switch (field.FieldType) {
    case ftSmallint: PutLE<int16_t>(bytes, Checked<int16_t>(value, field)); size = 2; break;
    case ftWord: PutLE<uint16_t>(bytes, Checked<uint16_t>(value, field)); size = 2; break;
    // A boolean is stored in two bytes as 1 or 0, whatever nonzero value came in.
    case ftBoolean: PutLE<uint16_t>(bytes, value != 0 ? 1 : 0); size = 2; break;
    case ftInteger: case ftAutoInc: case ftDate: case ftTime:
      PutLE<int32_t>(bytes, Checked<int32_t>(value, field)); size = 4; break;
    // A 64-bit value needs no range check for an 8-byte slot.
    case ftLargeint: PutLE<int64_t>(bytes, value); size = 8; break;
    default: FailType(field, "SetInteger");
  }
  SetBytesAt(f, bytes, size);
}

void TTableBuilder::SetLargeint(const std::string& name, int64_t value)
{
  SetInteger(name, value);
}

void TTableBuilder::SetFloat(const std::string& name, double value)
{
  const int f = DataFieldNo(name, false);
  const TFieldHeader& field = Field(f);
  if (field.FieldType != ftFloat && field.FieldType != ftCurrency && field.FieldType != ftDateTime)
    FailType(field, "SetFloat");
  uint8_t bytes[8];
  PutLE<double>(bytes, value);
  SetBytesAt(f, bytes, 8);
}

void TTableBuilder::SetBoolean(const std::string& name, bool value)
{
  const int f = DataFieldNo(name, false);
  if (Field(f).FieldType != ftBoolean)
    FailType(Field(f), "SetBoolean");
  // The type check above runs first, because SetInteger itself accepts any integer type.
  SetInteger(name, value ? 1 : 0);
}

void TTableBuilder::SetString(const std::string& name, const std::string& value)
{
  const int f = DataFieldNo(name, false);
  const TFieldHeader& field = Field(f);
  if (field.FieldType == ftString) {
    // The text is NUL-terminated inside its field: at most Size - 1 characters.
    const size_t n = std::min(value.size(), static_cast<size_t>(field.Size - 1));
    // find returns npos when there is no NUL, so the min below keeps n. Otherwise the text stops
    // at its first NUL. For example, a field of Size 10 given "abcdefghijkl" keeps 9 characters,
    // and the tenth byte stays zero from SetBytesAt.
    const size_t nul = value.find('\0');
    SetBytesAt(f, reinterpret_cast<const uint8_t*>(value.data()), std::min(n, nul));
  } else if (field.FieldType == ftBytes) {
    // Raw bytes keep embedded zeros and are cut at the field size by SetBytesAt.
    SetBytesAt(f, reinterpret_cast<const uint8_t*>(value.data()), value.size());
  } else {
    FailType(field, "SetString");
  }
}

void TTableBuilder::SetWideString(const std::string& name, const std::u16string& value)
{
  const int f = DataFieldNo(name, false);
  const TFieldHeader& field = Field(f);
  if (field.FieldType != ftWideString)
    FailType(field, "SetWideString");
  // Two bytes are kept for the terminator. For example, Size 12 allows (12 - 2) / 2 = 5
  // characters, written low byte first and stopping at the first zero unit.
  const size_t chars = std::min(value.size(), static_cast<size_t>(field.Size - 2) / 2);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < chars && value[i] != 0; ++i) {
    bytes.push_back(static_cast<uint8_t>(value[i] & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value[i] >> 8));
  }
  SetBytesAt(f, bytes.data(), bytes.size());
}

void TTableBuilder::SetBlob(const std::string& name, const std::string& bytes)
{
  SetBlob(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TTableBuilder::SetBlob(const std::string& name, std::vector<uint8_t> bytes)
{
  const int f = DataFieldNo(name, true);
  const TRecordGeometry& g = FEngine->Geometry();
  uint8_t& bits = FRecord[static_cast<size_t>(g.BitmapOffset() + f / 8)];
  // An empty value counts as NULL, and a non-empty one clears the NULL bit.
  if (bytes.empty())
    bits |= static_cast<uint8_t>(1u << (f % 8));
  else
    bits &= static_cast<uint8_t>(~(1u << (f % 8)));
  FBlobs[static_cast<size_t>(f)] = std::move(bytes);
  // Bytes given later replace an earlier stream source for the field.
  FBlobSources[static_cast<size_t>(f)].reset();
  FBlobSet[static_cast<size_t>(f)] = true;
}

void TTableBuilder::SetBlob(const std::string& name, std::unique_ptr<TStream> source)
{
  if (!source || source->Size() == 0) {
    SetBlob(name, std::vector<uint8_t>());
    return;
  }
  // The one-byte vector only clears the NULL bit through the overload above. Clearing it again
  // leaves the stream as the only source Post reads.
  SetBlob(name, std::vector<uint8_t>{0});  // not NULL; the bytes come from the source
  FBlobs[static_cast<size_t>(FieldNo(name))].clear();
  FBlobSources[static_cast<size_t>(FieldNo(name))] = std::move(source);
}

int32_t TTableBuilder::Post()
{
  if (!FEngine)
    throw Exception("TTableBuilder - table is closed");
  TDbDataManager& engine = *FEngine;
  TDataManagerLock lock(engine);
  uint8_t* idSlot = FRecord.data() + engine.Geometry().IdOffset();
  if (!FIdSet) {
    // At the int32 maximum, the next ID would overflow, so Post throws instead.
    if (engine.TableHeader().LastRecordId == std::numeric_limits<int32_t>::max())
      throw Exception("TTableBuilder.Post - record IDs exhausted");
    PutLE<int32_t>(idSlot, engine.TableHeader().LastRecordId + 1);
  }
  const int32_t id = GetLE<int32_t>(idSlot);
  // aaInsertRecord appends the record at number RecordCount, so the BLOB values are written for
  // that same record number before the record exists.
  const int32_t recNo = engine.TableHeader().RecordCount;
  // A dataset's insert: BLOB record and values first, then the record, flushed together.
  engine.SuspendAutoFlush();
  bool blobRecordAdded = false;
  try {
    if (engine.HasBlobFields()) {
      engine.aaAddBLOBRecord();
      blobRecordAdded = true;
      for (size_t f = 0; f < FBlobs.size(); ++f) {
        // A stream source is checked before the byte vector, since SetBlob with a stream leaves
        // the vector empty.
        if (FBlobSet[f] && FBlobSources[f]) {
          engine.WriteBLOBValue(*FBlobSources[f], static_cast<int>(f), recNo);
          continue;
        }
        if (!FBlobSet[f] || FBlobs[f].empty())
          continue;
        TMemoryStream stream;
        stream.WriteBuffer(FBlobs[f].data(), static_cast<int64_t>(FBlobs[f].size()));
        engine.WriteBLOBValue(stream, static_cast<int>(f), recNo);
      }
    }
    // Current index 0 is the index whose position aaInsertRecord places by search; the position it
    // returns is not used.
    engine.aaInsertRecord(FRecord.data(), 0);
  } catch (...) {
    // Keep the BLOB records in step with the records.
    if (blobRecordAdded && engine.BlobHeaders().BlobMap.Count() > engine.TableHeader().RecordCount) {
      try {
        engine.DeleteBLOBRecord(recNo);
      } catch (...) {
      }
    }
    // No flush is forced after a failure, and the pending values are kept, since ResetPending runs
    // only on success.
    engine.ResumeAutoFlush(false);
    throw;
  }
  // Passing true flushes at once if the log says a flush is due.
  engine.ResumeAutoFlush(true);
  ResetPending();
  return id;
}

int32_t TTableBuilder::RecordCount() const
{
  return FEngine ? FEngine->TableHeader().RecordCount : 0;
}

void TTableBuilder::Close()
{
  if (!FEngine)
    return;
  TDbDataManager* engine = FEngine;
  // FEngine is cleared before anything can fail, so a second Close or the destructor does nothing.
  FEngine = nullptr;
  try {
    // The engine's close would only report a failure in a message box; flush here so that it is
    // raised to the caller.
    engine->AcquireLock();
    try {
      engine->FlushBuffers();
      engine->SaveIndexFileIfStale();
    } catch (...) {
      engine->ReleaseLock();
      throw;
    }
    engine->ReleaseLock();
  } catch (...) {
    // The dataset is disconnected on both paths, so a failed flush still releases the table before
    // the error reaches the caller.
    engine->DisconnectDataset(FDataset.get());
    throw;
  }
  engine->DisconnectDataset(FDataset.get());
}
