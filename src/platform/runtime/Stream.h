#pragma once
// Streams with the run-time's semantics: Read/Write move what they can and return the count;
// ReadBuffer/WriteBuffer are exact and raise "Stream read error" / "Stream write error".
#include <cstdint>
#include <string>
#include <vector>

#include "platform/runtime/Exception.h"

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  virtual ~TStream() = default;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t newSize) = 0;

  virtual int64_t Size();
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position; count 0 copies all of source from its start.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// The in-memory streams share their position rules: a seek may go past the end (a later write
// fills the gap with zeros), never before 0; a read past the end moves nothing.
template <typename Buffer>
class TBufferStream : public TStream {
public:
  TBufferStream() = default;
  explicit TBufferStream(Buffer data) : FData(std::move(data)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }

protected:
  Buffer FData;
  int64_t FPosition = 0;
};

extern template class TBufferStream<std::vector<uint8_t>>;
extern template class TBufferStream<std::string>;

// A growable block of memory.
class TMemoryStream : public TBufferStream<std::vector<uint8_t>> {
public:
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  const std::vector<uint8_t>& Bytes() const { return FData; }
  void Clear();
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
};

// An 8-bit string as a stream.
class TStringStream : public TBufferStream<std::string> {
public:
  explicit TStringStream(std::string data = {}) : TBufferStream(std::move(data)) {}
  const std::string& DataString() const { return FData; }
};

// Open modes of a file stream.
enum : uint32_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmCreate = 0xFF00,
};

// A file on disk. Raises EFOpenError with the system's wording when it cannot be opened.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& fileName, uint32_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

private:
  std::string FFileName;
  int FHandle = -1;
};
