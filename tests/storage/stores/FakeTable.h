#pragma once
// A stand-in for the table engine as the record cache and the log see it: fixed-size records
// in a memory file after a header, an optional XOR "cipher", and a file that can be made to
// fail its Nth write.
#include <cstring>
#include <memory>
#include <vector>

#include "platform/runtime/ByteCodec.h"
#include "storage/stores/BufferLog.h"
#include "storage/stores/PlainFileStores.h"
#include "storage/stores/RecordCache.h"

// Forwards to a memory file; the write numbered FailAt (from 1) and every later one writes only
// ShortBy bytes less than asked (or nothing when ShortBy is 0 and FailWrites is set).
class TFlakyFile : public TMemoryFile {
public:
  TFlakyFile() : TMemoryFile(nullptr, false, false, "flaky.dat") { Open(true); }
  int FailAt = 0;   // 0: never
  int Writes = 0;
  int Reads = 0;
  int32_t Read(void* buffer, int32_t count) override
  {
    ++Reads;
    return TMemoryFile::Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override
  {
    ++Writes;
    if (FailAt > 0 && Writes >= FailAt)
      return count > 3 ? 3 : -1;
    return TMemoryFile::Write(buffer, count);
  }
};

class TFakeTable : public TRecordCacheHost {
public:
  static constexpr int32_t kRecordSize = 8;
  static constexpr int64_t kOffset = 16;

  TFakeTable()
  {
    Dat = std::make_unique<TFlakyFile>();
    Log = std::make_unique<TaaBufferLogArray>(Dat.get(), 0, kOffset, 512, nullptr);
  }

  // The stored image of record r: r and r xor 0x5A5A, enciphered when the table is.
  static std::vector<uint8_t> PlainImage(int32_t r, int32_t salt = 0)
  {
    std::vector<uint8_t> image(kRecordSize);
    PutLE<int32_t>(image.data(), r);
    PutLE<int32_t>(image.data() + 4, r ^ 0x5A5A ^ salt);
    return image;
  }
  std::vector<uint8_t> StoredImage(int32_t r, int32_t salt = 0)
  {
    std::vector<uint8_t> image = PlainImage(r, salt);
    if (Encrypted)
      CacheChangeBufferEncryption(image.data(), true);
    return image;
  }
  // Writes records 0..n-1 straight to the data file.
  void Fill(int32_t n)
  {
    Dat->SetSize(kOffset + int64_t(n) * kRecordSize);
    for (int32_t r = 0; r < n; ++r) {
      Dat->SetPosition(kOffset + int64_t(r) * kRecordSize);
      const auto image = StoredImage(r);
      Dat->WriteBuffer(image.data(), kRecordSize);
    }
    Count = n;
  }
  // Appends as the engine does: the log gets the stored image, the cache the plain one.
  void Append(TaaRecordsArray& cache, int32_t salt = 0)
  {
    const auto stored = StoredImage(Count, salt);
    Log->AddEntry(lekRecord, stored.data(), 0, nullptr, Count, kRecordSize);
    cache.AppendRecord(PlainImage(Count, salt).data());
    ++Count;
  }

  int32_t CacheRecordSize() const override { return kRecordSize; }
  int32_t CacheRecordCount() const override { return Count; }
  int64_t CacheDataOffset() const override { return kOffset; }
  bool CacheEncrypted() const override { return Encrypted; }
  void CacheChangeBufferEncryption(uint8_t* image, bool) override
  {
    for (int32_t i = 0; i < kRecordSize; ++i)
      image[i] ^= 0xA5;
  }
  TAbstractFile* CacheDataFile() override { return DataOpen ? Dat.get() : nullptr; }
  void CacheDesignTimeOpenFiles() override
  {
    ++DesignOpens;
    DataOpen = true;
  }
  void CacheDesignTimeCloseFiles() override
  {
    ++DesignCloses;
    DataOpen = false;
  }
  int32_t CacheSizeSetting() const override { return Setting; }
  TaaBufferLogArray* CacheLog() override { return Log.get(); }

  std::unique_ptr<TFlakyFile> Dat;
  std::unique_ptr<TaaBufferLogArray> Log;
  int32_t Count = 0;
  int32_t Setting = 1000;
  bool Encrypted = false;
  bool DataOpen = true;
  int DesignOpens = 0;
  int DesignCloses = 0;
};
