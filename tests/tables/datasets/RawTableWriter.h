#pragma once
// Tables with records for tests and benchmarks, made before the engine can write records: the
// engine creates the table, and the record images are appended to T.dat through the database's
// own store (any store mode works). The header's record count, last ID and change counter are
// moved as a record write would move them, so the first open rebuilds the stale indexes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/FieldDefs.h"
#include "platform/db/IndexDefs.h"
#include "platform/runtime/ByteCodec.h"
#include "tables/engine/DataManager.h"
#include "tables/engine/DatabaseManager.h"
#include "tables/engine/TableFormat.h"

// One record image under construction, laid out by the table's own field headers.
class TRecordImage {
public:
  TRecordImage(const std::vector<TFieldHeader>& fields, const TRecordGeometry& g, int32_t id)
      : FFields(fields), FGeometry(g), FBytes(static_cast<size_t>(g.RecordSize), 0)
  {
    PutLE<int32_t>(FBytes.data() + g.IdOffset(), id);
    std::memset(FBytes.data() + g.BitmapOffset(), 0xFF, static_cast<size_t>(g.BitmapSize));
  }
  uint8_t* At(int field)
  {
    FBytes[static_cast<size_t>(FGeometry.BitmapOffset() + field / 8)] &= static_cast<uint8_t>(~(1 << (field % 8)));
    return FBytes.data() + FFields[static_cast<size_t>(field)].Offset;
  }
  template <typename T>
  TRecordImage& Set(int field, T value)
  {
    PutLE<T>(At(field), value);
    return *this;
  }
  TRecordImage& Text(int field, const std::string& text)
  {
    uint8_t* p = At(field);
    std::memcpy(p, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(FFields[static_cast<size_t>(field)].Size)));
    return *this;
  }
  TRecordImage& Wide(int field, const std::u16string& text)
  {
    uint8_t* p = At(field);
    for (size_t i = 0; i < text.size() && 2 * i + 1 < static_cast<size_t>(FFields[static_cast<size_t>(field)].Size); ++i)
      PutLE<uint16_t>(p + 2 * i, text[i]);
    return *this;
  }
  // Gives the record another ID than the next one (a damaged table's repeated or misplaced ID).
  TRecordImage& Id(int32_t id)
  {
    PutLE<int32_t>(FBytes.data() + FGeometry.IdOffset(), id);
    return *this;
  }
  TRecordImage& NotNull(int field)
  {
    At(field);
    return *this;
  }
  std::vector<uint8_t>& Bytes() { return FBytes; }

private:
  const std::vector<TFieldHeader>& FFields;
  const TRecordGeometry& FGeometry;
  std::vector<uint8_t> FBytes;
};

// Creates the table, then appends one record per call of fill (given the record's 1-based
// number). Raises Exception when the store refuses a read or write.
inline void MakeRawTable(TDbDatabaseManager* manager, const std::string& table, const TFieldDefs& fields,
                         const TIndexDefs& indexes, int records, const std::function<void(TRecordImage&, int)>& fill)
{
  TDbDataManager* engine = aaGetDataManager(table, manager);
  try {
    engine->CreateTable(fields, indexes, 1000, false);
  } catch (...) {
    delete engine;
    throw;
  }
  delete engine;

  PAbstractFile dat = manager->OpenFile(table + ".dat", fsmDefault, false, false, false);
  auto exact = [](int32_t done, int32_t wanted) {
    if (done != wanted)
      throw Exception("MakeRawTable - short read or write");
  };
  std::vector<uint8_t> header(TableFormat::kHeaderSize);
  dat->Seek(0, 0);
  exact(dat->Read(header.data(), TableFormat::kHeaderSize), TableFormat::kHeaderSize);
  // The field headers as the table stores them give the record layout.
  const int32_t fieldCount = GetLE<int32_t>(&header[TableFormat::kOffFieldCount]);
  std::vector<uint8_t> fieldBytes(static_cast<size_t>(fieldCount) * TableFormat::kFieldHeaderSize);
  exact(dat->Read(fieldBytes.data(), static_cast<int32_t>(fieldBytes.size())), static_cast<int32_t>(fieldBytes.size()));
  std::vector<TFieldHeader> layout;
  for (int32_t f = 0; f < fieldCount; ++f)
    layout.push_back(DecodeFieldHeader(&fieldBytes[static_cast<size_t>(f) * TableFormat::kFieldHeaderSize],
                                       TableFormat::kCurrentVersion));
  const TRecordGeometry g = ComputeGeometry(TableFormat::kCurrentVersion, layout);
  int32_t count = GetLE<int32_t>(&header[TableFormat::kOffRecordCount]);
  dat->Seek(g.RecordsOffset + static_cast<int64_t>(count) * g.RecordSize, 0);
  std::vector<uint8_t> chunk;
  for (int i = 1; i <= records; ++i) {
    TRecordImage r(layout, g, count + 1);
    fill(r, i);
    CountBufferCrc(r.Bytes().data(), static_cast<size_t>(g.DataSize), r.Bytes().data() + g.CrcOffset());
    chunk.insert(chunk.end(), r.Bytes().begin(), r.Bytes().end());
    ++count;
    if (chunk.size() >= (1u << 20) || i == records) {
      exact(dat->Write(chunk.data(), static_cast<int32_t>(chunk.size())), static_cast<int32_t>(chunk.size()));
      chunk.clear();
    }
  }
  PutLE<int32_t>(&header[TableFormat::kOffRecordCount], count);
  PutLE<int32_t>(&header[TableFormat::kOffLastRecordId], count);
  const int32_t counter = GetLE<int32_t>(&header[TableFormat::kOffChangeCounter]) + 1;
  PutLE<int32_t>(&header[TableFormat::kOffChangeCounter], counter);
  header[TableFormat::kOffCounterLowByte] = static_cast<uint8_t>(counter);
  dat->Seek(0, 0);
  exact(dat->Write(header.data(), TableFormat::kHeaderSize), TableFormat::kHeaderSize);
  manager->CloseFile(dat);
}

// A connected user for the engine while values are written.
class TRawWriterDataset : public TDbEngineDataset {
public:
  bool EngineTemporary() const override { return false; }
  bool EngineInMemory() const override { return false; }
  bool EngineReadOnly() const override { return false; }
  void EngineSetReadOnly(bool) override {}
  bool EngineEncrypted() const override { return false; }
  std::string EnginePassword() const override { return {}; }
};

struct TRawBlobValue {
  int32_t RecNo;  // physical, 0-based
  int FieldNo;    // engine field number of a BLOB field
  std::string Bytes;
};

// Stores BLOB values uncompressed and unencrypted, one part each, after the data file's last
// block. The records' NULL bits are the caller's (TRecordImage::NotNull).
inline void WriteRawBlobs(TDbDatabaseManager* manager, const std::string& table,
                          const std::vector<TRawBlobValue>& values)
{
  TRawWriterDataset user;
  TDbDataManager* engine = aaGetDataManager(table, manager);
  if (engine->ConnectDataset(&user) != otOk) {
    delete engine;
    throw Exception("WriteRawBlobs - the table does not open");
  }
  try {
    TBlobHeaders& blobs = engine->BlobHeaders();
    const int32_t blockSize = blobs.FileHeader.BlockSize;
    const auto& fields = engine->FieldHeaders();
    for (const TRawBlobValue& v : values) {
      int k = 0;
      for (int f = 0; f < v.FieldNo; ++f)
        k += IsBlobTypeCode(fields[static_cast<size_t>(f)].FieldType) ? 1 : 0;
      const int32_t index = blobs.BlobMap[v.RecNo] + k;
      TBLOBHeader& h = blobs.Headers.Header(index);
      const int32_t size = static_cast<int32_t>(v.Bytes.size());
      h.StoredSize = h.PlainSize = size;
      CountBufferCrc(v.Bytes.data(), v.Bytes.size(), h.Crc.data());
      if (size == 0) {
        h.PartCount = 0;
        continue;
      }
      const int32_t blocks = (size + blockSize - 1) / blockSize;
      const TBLOBPart part{engine->BlobBlockCount(), blocks};
      std::vector<uint8_t> padded(static_cast<size_t>(blocks) * static_cast<size_t>(blockSize), 0);
      std::memcpy(padded.data(), v.Bytes.data(), v.Bytes.size());
      engine->BlobDataFile()->SetPosition(int64_t{part.FirstBlock} * blockSize);
      engine->BlobDataFile()->WriteBuffer(padded.data(), static_cast<int32_t>(padded.size()));
      engine->SetBlobBlockCount(part.FirstBlock + blocks);
      h.PartCount = 1;
      blobs.Headers.PartList(index) = {part};
    }
    engine->SaveBLOBHeaders(true);
  } catch (...) {
    engine->DisconnectDataset(&user);
    throw;
  }
  engine->DisconnectDataset(&user);
}
