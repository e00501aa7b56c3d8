#pragma once
// Builds a table through the table engine without a dataset: create it from field and index
// definitions, insert records with their BLOB values, close. Used by the show packer, tests and
// benchmarks.
//
// Each Post runs the engine's operations in the order a dataset's insert uses them:
//   SuspendAutoFlush -> aaAddBLOBRecord -> WriteBLOBValue (each BLOB field) -> aaInsertRecord
//   -> ResumeAutoFlush(true)
// so that a record and its BLOB values reach the table files together.
//
//   TDbDatabaseManager manager(dir, fsmDisk);          // or a single-file root, fsmSingleFile
//   TFieldDefs fields;  fields.Add("ID", ftAutoInc);  fields.Add("Image", ftBlob);
//   TIndexDefs indexes;
//   TTableBuilder table(manager, "Data", fields, indexes);
//   table.SetBlob("Image", bytes);
//   table.Post();
//   table.Close();                                      // flushes; errors are raised here
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Stream.h"
#include "storage/stores/AbstractFile.h"
#include "storage/compression/Compression.h"
#include "tables/engine/DataManager.h"

class TDbDatabaseManager;
class TFieldDefs;
class TIndexDefs;

struct TTableBuilderOptions {
  TCompressionLevel Compression = clNone;  // of the BLOB values
  bool Encrypted = false;
  std::string Password;                     // required when Encrypted
  int32_t BlockSize = BlobFile::kDefaultBlockSize;
  int32_t CacheSize = 1000;
  bool AutoIndexes = false;                 // the per-field "@"/"@@" indexes
  bool ReplaceExisting = true;              // delete a table of the same name first
};

class TTableBuilder {
public:
  // Creates the table (raising the engine's messages on a bad definition) and opens it.
  TTableBuilder(TDbDatabaseManager& manager, const std::string& tableName, const TFieldDefs& fieldDefs,
                const TIndexDefs& indexDefs, const TTableBuilderOptions& options = {});
  // Closes the table when Close was not called; errors there are swallowed, so call Close.
  ~TTableBuilder();
  TTableBuilder(const TTableBuilder&) = delete;
  TTableBuilder& operator=(const TTableBuilder&) = delete;

  // The engine field number of a field (-1 for the ID field); raises for an unknown name.
  int FieldNo(const std::string& name) const;

  // Values of the pending record. Every field starts NULL. Setters check the field's type:
  //   SetInteger   smallint, word, integer, date (day number), time (milliseconds), boolean
  //   SetLargeint  largeint
  //   SetFloat     float, currency, date-time (milliseconds, as stored)
  //   SetString    string (code-page bytes, cut to the field's size), bytes (padded with zeros)
  //   SetWideString wide string
  //   SetBlob      BLOB, memo, graphic, formatted memo (the bytes as they are to be read back)
  // Setting the ID field (an auto-increment field) with SetInteger chooses the record ID;
  // otherwise Post gives the next one.
  void SetNull(const std::string& field);
  void SetInteger(const std::string& field, int64_t value);
  void SetLargeint(const std::string& field, int64_t value);
  void SetFloat(const std::string& field, double value);
  void SetBoolean(const std::string& field, bool value);
  void SetString(const std::string& field, const std::string& value);
  void SetWideString(const std::string& field, const std::u16string& value);
  void SetBlob(const std::string& field, const std::string& bytes);
  void SetBlob(const std::string& field, std::vector<uint8_t> bytes);
  // The value is read from the stream, from its start, when the record is posted; at a table
  // level without compression or cipher it is read in slices, so it never needs to fit in memory.
  void SetBlob(const std::string& field, std::unique_ptr<TStream> source);

  // Inserts the pending record with its BLOB values; returns its record ID. The pending record
  // starts again with every field NULL.
  int32_t Post();
  int32_t RecordCount() const;

  // Flushes and closes the table.
  void Close();
  bool IsOpen() const { return FEngine != nullptr; }
  // The open engine, for tests that look inside. REQUIRES: IsOpen().
  TDbDataManager& Engine() { return *FEngine; }

private:
  class TBuilderDataset;
  const TFieldHeader& Field(int fieldNo) const;
  int DataFieldNo(const std::string& name, bool blob) const;
  void SetBytesAt(int fieldNo, const uint8_t* bytes, size_t size);
  void ResetPending();

  TDbDataManager* FEngine = nullptr;
  std::unique_ptr<TBuilderDataset> FDataset;
  std::vector<uint8_t> FRecord;
  // Per engine field: the pending BLOB value, set or not.
  std::vector<std::vector<uint8_t>> FBlobs;
  std::vector<bool> FBlobSet;
  std::vector<std::unique_ptr<TStream>> FBlobSources;
  bool FIdSet = false;
};
