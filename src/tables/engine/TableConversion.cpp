// Conversion of tables written by older versions of the engine (1.0 to below 2.199) to the
// current format, the first time they are opened writable.
//
// The current layout has a longer table header and longer field headers than the old one, so the
// records start further into T.dat; tables older than 1.24 also keep an 8-byte NULL bitmap, which
// moves the CRC slot. Saving the new headers over the old file would overwrite the first records:
// the conversion therefore lays every record out again at its new place.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/runtime/Exception.h"
#include "tables/engine/DataManager.h"

namespace {

bool IsDateOrTime(uint8_t type)
{
  return type == ftDate || type == ftTime || type == ftDateTime;
}

}  // namespace

void TDbDataManager::ConvertToCurrentTable()
{
  TDataManagerLock lock(*this);
  const double version = FHeader.Version;
  if (FReadOnly || FFilesOpenedReadOnly)
    throw Exception("Error in TDbDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  if (version < 1.249 && HasBlobFields())
    throw Exception("Error in TDbDataManager.ConvertToCurrentTable - this table format is not supported, version = " +
                    FormatVersion(version) + "\r\nPlease, contact us - mailto:support@slideshow.invalid to solve this problem.");

  if (version < 2.099) {
    for (const TFieldHeader& field : std::vector<TFieldHeader>(FFields))
      if ((field.FieldType == ftString || field.FieldType == ftWideString) && !IndexExists("@@" + field.Name))
        AddIndexByFieldNames("@@" + field.Name, field.Name, ixoCaseInsensitive, "", "", true);
    for (int i = 0; i < IndexCount(); ++i) {
      const int32_t first = IndexHeader(i).KeyFields.front();
      if (first >= 0 && IsDateOrTime(FFields[static_cast<size_t>(first)].FieldType)) {
        SetIndexBuilt(i, false);
        BuildIndex(i, 1);
      }
    }
  }

  if (FRewriteBlobs && HasBlobFields())
    for (int32_t i = 0; i < FBlobs.Headers.Count(); ++i)
      if (FBlobs.Headers.Header(i).StoredSize > 0)
        // Values stored at the fastest level by these versions cannot be read back.
        throw Exception("Error in TDbDataManager.aaReadBLOBValue - decompressing error, mode=1.");

  // Lay the records out again for the current headers. Record images are taken as stored (an
  // enciphered data part and its CRC text stay valid: neither depends on the record's place).
  // The new layout replaces the old one in one group of changes: a crash leaves either.
  TTableChanges changes(*this);
  const TRecordGeometry old = FGeometry;
  std::vector<TFieldHeader> fields = FFields;
  const TRecordGeometry current = ComputeGeometry(TableFormat::kCurrentVersion, fields);
  const int32_t count = FHeader.RecordCount;
  if (int64_t(count) * current.RecordSize > INT32_MAX)
    throw Exception("Error in TDbDataManager.ConvertToCurrentTable - table too large to convert");
  std::vector<uint8_t> records(size_t(count) * size_t(current.RecordSize), 0);
  std::vector<uint8_t> image(static_cast<size_t>(old.RecordSize));
  if (FLog)
    FLog->FlushBuffers();
  for (int32_t r = 0; r < count; ++r) {
    FDataFile->SetPosition(old.RecordsOffset + int64_t(r) * old.RecordSize);
    FDataFile->ReadBuffer(image.data(), old.RecordSize);
    uint8_t* target = records.data() + size_t(r) * size_t(current.RecordSize);
    std::memcpy(target, image.data(), static_cast<size_t>(old.DataSize + 4));
    std::memcpy(target + current.BitmapOffset(), image.data() + old.BitmapOffset(),
                static_cast<size_t>(std::min(old.BitmapSize, current.BitmapSize)));
    std::memcpy(target + current.CrcOffset(), image.data() + old.CrcOffset(), TableFormat::kCrcSlotSize);
  }

  FHeader.Version = TableFormat::kCurrentVersion;
  FIndexFileHeader.Version = TableFormat::kCurrentVersion;
  FFields = std::move(fields);
  FGeometry = current;
  FHeader.CountChange();
  SaveTableHeaders();
  if (!records.empty()) {
    FDataFile->SetPosition(current.RecordsOffset);
    FDataFile->WriteBuffer(records.data(), static_cast<int32_t>(records.size()));
  }
  FDataFile->SetSize(current.RecordsOffset + int64_t(count) * current.RecordSize);
  // The cache and the log know records by their old size and place.
  FRecords = std::make_unique<TaaRecordsArray>(this, !FCacheEnabled);
  FLog = std::make_unique<TaaBufferLogArray>(FDataFile.get(), 0, FGeometry.RecordsOffset,
                                             HasBlobFields() ? FBlobs.FileHeader.BlockSize : 0,
                                             HasBlobFields() ? FBlobDataFile.get() : nullptr);
  FlushBuffers();
  SaveIndexFile();
  if (HasBlobFields())
    SaveBLOBHeaders(false);
  changes.Commit();
}
