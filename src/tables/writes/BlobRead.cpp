// Reading one stored BLOB value back: its parts' blocks from T.bdf, deciphered, expanded and
// checked against the CRC text of its header (the reverse of BlobWrites.cpp).
//
// Nothing in a header is trusted before it is checked against the files: every part must lie
// inside T.bdf, the stored size must fit the parts' blocks, and an uncompressed value's plain
// size must fit its stored size. A damaged header gives an error, never a read past the buffer.
#include <memory>
#include <string>
#include <vector>

#include "platform/cipher/Cipher.h"
#include "platform/runtime/Exception.h"
#include "platform/runtime/Stream.h"
#include "storage/compression/Compression.h"
#include "tables/engine/DataManager.h"

namespace {

const char* const kReadPrefix = "Error in TDbDataManager.aaReadBLOBValue - ";

[[noreturn]] void Fail(const std::string& what)
{
  throw Exception(kReadPrefix + what);
}

}  // namespace

void TDbDataManager::ReadBLOBValue(TStream& stream, int fieldNo, int32_t recNo)
{
  TDataManagerLock lock(*this);
  ReadBLOBValueFrom(FBlobs, stream, fieldNo, recNo);
}

TDbDataManager::TViewValue TDbDataManager::ReadBLOBValueOfView(TStream& stream, int fieldNo, int32_t recNo,
                                                              uint64_t viewSerial)
{
  TDataManagerLock lock(*this);
  for (const auto& view : FRetiredBlobViews)
    if (view.first == viewSerial) {
      // The blocks are read as they are now: a value whose CRC still holds is the one that view
      // named; anything else (another value in its blocks, blocks cut off) means it is gone.
      try {
        ReadBLOBValueFrom(view.second, stream, fieldNo, recNo);
        return TViewValue::Read;
      } catch (const Exception&) {
        stream.SetSize(0);
        return TViewValue::Gone;
      }
    }
  return TViewValue::NotKept;
}

void TDbDataManager::ReadBLOBValueFrom(const TBlobHeaders& blobs, TStream& stream, int fieldNo, int32_t recNo)
{
  if (blobs.FileHeader.RecordCount <= 0 || blobs.BlobMap.Count() <= 0)
    return;  // no BLOB records: the stream is left as it is
  if (fieldNo < 0 || fieldNo >= static_cast<int>(FFields.size()) ||
      !IsBlobTypeCode(FFields[static_cast<size_t>(fieldNo)].FieldType))
    throw Exception("Error in TDbDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, fieldNum = ." +
                    std::to_string(fieldNo));
  int k = 0;
  for (int f = 0; f < fieldNo; ++f)
    k += IsBlobTypeCode(FFields[static_cast<size_t>(f)].FieldType) ? 1 : 0;
  // An uncompressed value is read straight into a memory stream: no second buffer, no copy.
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  const auto level = static_cast<TCompressionLevel>(FHeader.CompressionLevel);
  const bool direct = memory != nullptr && level == clNone;
  if (!direct)
    stream.SetSize(0);
  // Every failure before the value is whole leaves the stream empty; a CRC failure leaves the value.
  const TBLOBHeader* h = nullptr;
  std::vector<uint8_t> local;
  std::unique_ptr<void, void (*)(void*)> expanded(nullptr, aaFreeBuffer);
  const uint8_t* value = nullptr;
  try {
    if (recNo < 0 || recNo >= blobs.BlobMap.Count())
      Fail("invalid record number " + std::to_string(recNo) + ".");
    const int32_t index = blobs.BlobMap[recNo] + k;
    if (index < 0 || index >= blobs.Headers.Count())
      Fail("crc error");
    h = &blobs.Headers.Header(index);
    const std::vector<TBLOBPart>& parts = blobs.Headers.PartList(index);
    if (h->PartCount <= 0 || parts.empty()) {
      stream.SetSize(0);
      return;  // an empty value
    }

    // The data file must hold every block the headers name before we read it; the log goes out
    // through the flush's ordered write, so the headers reach the disk only after the data.
    if (FLog && FLog->Count() > 0)
      FlushBuffers();

    TAbstractFile* data = FBlobDataFile.get();
    if (data == nullptr)
      Fail("blob data file is not opened.");
    const int64_t blockSize = blobs.FileHeader.BlockSize;
    const int64_t fileSize = data->GetSize();
    int64_t total = 0;
    for (const TBLOBPart& part : parts) {
      if (part.FirstBlock < 0 || part.BlockCount <= 0 ||
          (int64_t{part.FirstBlock} + part.BlockCount) * blockSize > fileSize)
        throw EReadError();  // what reading past the end of T.bdf would have said
      total += part.BlockCount * blockSize;
    }
    // The file's size bounds the buffer: a damaged header cannot make us allocate more.
    if (total > fileSize || total > INT32_MAX)
      throw EReadError();
    // Sizes that do not fit the parts cannot belong to the value whose CRC the header holds.
    if (h->StoredSize < 0 || h->StoredSize > total || h->PlainSize < 0)
      Fail("crc error");
    uint8_t* buffer;
    if (direct) {
      memory->SetSize(total);
      buffer = memory->Memory();
    } else {
      local.resize(static_cast<size_t>(total));
      buffer = local.data();
    }
    int64_t at = 0;
    {
      for (const TBLOBPart& part : parts) {
        const int64_t n = part.BlockCount * blockSize;
        data->SetPosition(part.FirstBlock * blockSize);
        data->ReadBuffer(buffer + at, static_cast<int32_t>(n));
        at += n;
      }
      if (FHeader.Encrypted) {
        if (FPassword.empty())
          Fail("no password specified.");
        if (!PageDecrypt(buffer, static_cast<size_t>(h->StoredSize), FPassword))
          Fail("decoding error.");
      }
      if (level == clNone && h->PlainSize > h->StoredSize)
        Fail("crc error");  // the value must not be taken from beyond the bytes its parts hold
    }

    value = buffer;
    if (level != clNone) {
      const std::string failure = "decompressing error, mode=" + std::to_string(level) + ".";
      if (FHeader.Version < 2.199 && level == clFastest)
        Fail(failure);
      void* out = nullptr;
      int outSize = h->PlainSize;
      bool ok = false;
      try {
        ok = aaDecompressBuffer(buffer, h->StoredSize, out, level, outSize);
      } catch (const std::exception&) {
        ok = false;
      }
      expanded.reset(out);
      if (!ok || out == nullptr || outSize != h->PlainSize)
        Fail(failure);
      value = static_cast<const uint8_t*>(out);
    }
    if (direct) {
      memory->SetSize(h->PlainSize);
      value = memory->Memory();
    } else {
      stream.WriteBuffer(value, h->PlainSize);
    }
  } catch (...) {
    stream.SetSize(0);
    throw;
  }
  stream.SetPosition(0);
  bool crcMatches = false;
  try {
    crcMatches = CompareBufferCrc(value, static_cast<size_t>(h->PlainSize), h->Crc.data());
  } catch (const std::exception&) {
    crcMatches = false;
  }
  if (!crcMatches)
    Fail("crc error");
}
