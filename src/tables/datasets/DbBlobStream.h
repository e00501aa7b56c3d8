#pragma once
// The stream a BLOB field hands out: it works on the dataset's cached memory stream of the
// field's value in the current record. The cache and every stream opened on it share that
// memory stream, so a stream stays valid for its holder after the cursor moves on (it then
// keeps the value it was opened on), and even after its dataset closes or goes away: it never
// reaches its field or dataset again once they are gone.
#include <memory>
#include <string>

#include "platform/db/Field.h"
#include "platform/runtime/Stream.h"

class TDbDataset;

class TDbBlobStream : public TStream {
public:
  TDbBlobStream(TField* field, TBlobStreamMode mode);
  ~TDbBlobStream() override;
  TDbBlobStream(const TDbBlobStream&) = delete;
  TDbBlobStream& operator=(const TDbBlobStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return FOpened ? FStream->Size() : 0; }
  void Truncate();
  bool Modified() const { return FModified; }

private:
  std::string FFieldName;
  TDbDataset* FDataSet;
  std::weak_ptr<const int> FDataSetAlive;
  TBlobStreamMode FMode;
  std::shared_ptr<TMemoryStream> FStream;
  bool FModified = false;
  bool FOpened = false;
};
