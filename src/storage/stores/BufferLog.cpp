/*
 * Queues record images and BLOB blocks in memory and writes them, in queue order, to a data file
 * and a blob file. TaaBuffersArray owns the byte blocks and keeps their running total. Each
 * TLogEntry names its block by BufferIndex, and because entries and blocks are appended and
 * trimmed together, entry i always uses block i. FNewest maps a record number to its latest record
 * entry, so reads find a pending image without scanning the queue. FlushBuffers groups consecutive
 * record images into single writes through WriteRecordRun. On failure it trims the written prefix
 * from entries, blocks and index alike, so all three stay aligned.
 */
#include "storage/stores/BufferLog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/runtime/Exception.h"
#include "platform/system/MemoryStatus.h"
#include "platform/system/TickCount.h"

// --- TaaBuffersArray ---------------------------------------------------------------------------

TaaBuffersArray::TaaBuffersArray(int32_t initialCount)
{
  FBlocks.reserve(size_t(std::max(initialCount, 0)));
}

void TaaBuffersArray::SetCount(int32_t n)
{
  if (n <= 0) {
    // Swapping with an empty vector releases the capacity too, not just the elements.
    std::vector<std::vector<uint8_t>>().swap(FBlocks);
    FTotal = 0;
    return;
  }
  // This only trims: an n at or above Count leaves the blocks unchanged.
  while (Count() > n) {
    FTotal -= int64_t(FBlocks.back().size());
    FBlocks.pop_back();
  }
}

int32_t TaaBuffersArray::AddBuffer(const uint8_t* block, int32_t size)
{
  // When block is null but size is positive, the copy stays all zeros.
  std::vector<uint8_t> copy(size_t(std::max(size, 0)), 0);
  if (block && size > 0)
    std::memcpy(copy.data(), block, size_t(size));
  return AddBuffer(std::move(copy));
}

int32_t TaaBuffersArray::AddBuffer(std::vector<uint8_t>&& block)
{
  // The size is read before the move, while block still holds its bytes.
  FTotal += int64_t(block.size());
  FBlocks.push_back(std::move(block));
  return Count() - 1;
}

void TaaBuffersArray::EraseFront(int32_t n)
{
  // Clamped so that asking for more than Count drops every block.
  n = std::min(n, Count());
  for (int32_t i = 0; i < n; ++i)
    FTotal -= int64_t(FBlocks[i].size());
  FBlocks.erase(FBlocks.begin(), FBlocks.begin() + n);
}

// --- TaaBufferLogArray -------------------------------------------------------------------------

TaaBufferLogArray::TaaBufferLogArray(TAbstractFile* dataFile, int32_t initialCount, int64_t dataOffset,
                                     int32_t blockSize, TAbstractFile* blobFile)
  : MaxBytes(int64_t(AvailablePhysicalMemory() / 20) + 1), FBuffers(initialCount), FDataFile(dataFile),
    FBlobFile(blobFile), FBlockSize(blockSize), FDataOffset(dataOffset)
{
  // MaxBytes is set above to one twentieth of available physical memory plus one, so it is never
  // zero.
  FEntries.reserve(size_t(std::max(initialCount, 0)));
}

void TaaBufferLogArray::SetCount(int32_t n)
{
  if (n <= 0) {
    std::vector<TLogEntry>().swap(FEntries);
    FBuffers.SetCount(0);
    FNewest.clear();
    return;
  }
  // Entries and blocks are cut to the same n, keeping entry i on block i. FNewest may point past
  // the new end, so it is rebuilt. A larger n is ignored.
  if (n < Count()) {
    FEntries.resize(size_t(n));
    FBuffers.SetCount(n);
    Reindex();
  }
}

void TaaBufferLogArray::Reindex()
{
  // Later entries overwrite earlier ones for the same record, so each key ends on its newest
  // record entry.
  FNewest.clear();
  for (int32_t i = 0; i < Count(); ++i)
    if (FEntries[i].Kind == lekRecord)
      FNewest[FEntries[i].RecNo] = i;
}

void TaaBufferLogArray::AddEntry(uint8_t kind, const uint8_t* buffer, int32_t partCount, const TBLOBPart* parts,
                                 int32_t recNo, int32_t size)
{
  if (size < 0 || (size > 0 && !buffer))
    throw Exception("TaaBufferLogArray.AddEntry - invalid buffer, size = " + std::to_string(size) + ".");
  if (kind == lekBlob) {
    // The blob path copies the size bytes into a vector, which AddBlobEntry then owns.
    std::vector<uint8_t> blocks(buffer, buffer + size);
    AddBlobEntry(std::move(blocks), partCount, parts, recNo);
    return;
  }
  TLogEntry entry;
  entry.Tick = GetCoarseTickCount();
  entry.RecNo = recNo;
  entry.Kind = lekRecord;
  entry.BufferIndex = FBuffers.AddBuffer(buffer, size);
  FEntries.push_back(std::move(entry));
  // An older entry for recNo stays queued and is still flushed. Because flushing goes in queue
  // order, the newer image is written last.
  FNewest[recNo] = Count() - 1;
}

void TaaBufferLogArray::AddBlobEntry(std::vector<uint8_t>&& blocks, int32_t partCount, const TBLOBPart* parts,
                                     int32_t recNo)
{
  // The parts must fit the blocks handed over: the flush writes block count * block size bytes
  // per part from the buffer, and must never read past it.
  if (partCount < 0 || (partCount > 0 && !parts) || FBlockSize <= 0)
    throw Exception("TaaBufferLogArray.AddEntry - invalid BLOB parts.");
  // Example: parts of 3 and 1 blocks with a block size of 512 need 2048 bytes, so a 2000-byte
  // buffer throws. Extra bytes beyond that are allowed.
  int64_t needed = 0;
  for (int32_t i = 0; i < partCount; ++i) {
    if (parts[i].FirstBlock < 0 || parts[i].BlockCount < 0)
      throw Exception("TaaBufferLogArray.AddEntry - invalid BLOB parts.");
    needed += int64_t(parts[i].BlockCount) * FBlockSize;
  }
  if (needed > int64_t(blocks.size()))
    throw Exception("TaaBufferLogArray.AddEntry - BLOB parts need " + std::to_string(needed) +
                    " bytes, buffer holds " + std::to_string(blocks.size()) + ".");
  TLogEntry entry;
  entry.Tick = GetCoarseTickCount();
  entry.RecNo = recNo;
  entry.Kind = lekBlob;
  entry.Parts = std::make_unique<TaaBLOBPartsArray>(0);
  entry.Parts->AppendParts(parts, partCount);
  entry.BufferIndex = FBuffers.AddBuffer(std::move(blocks));
  // Blob entries are not added to FNewest, so FindRecordBuffer never returns them.
  FEntries.push_back(std::move(entry));
}

bool TaaBufferLogArray::FlushDue() const
{
  if (FEntries.empty())
    return false;
  // Unsigned subtraction keeps the age right across counter wraparound. Example: a front tick of
  // 0xFFFFFF00 and a current tick of 0x100 give 0x200.
  const uint32_t age = GetCoarseTickCount() - FEntries.front().Tick;   // modulo 2^32
  return Total() >= MaxBytes || Count() >= MaxEntries || age > MaxAge;
}

bool TaaBufferLogArray::AutoFlush()
{
  if (!FlushDue())
    return false;
  FlushBuffers();
  return true;
}

bool TaaBufferLogArray::FindRecordBuffer(int32_t recNo, uint8_t*& image)
{
  int32_t size = 0;
  return FindRecordBuffer(recNo, image, size);
}

bool TaaBufferLogArray::FindRecordBuffer(int32_t recNo, uint8_t*& image, int32_t& size)
{
  const auto it = FNewest.find(recNo);
  if (it == FNewest.end()) {
    image = nullptr;
    size = 0;
    return false;
  }
  // The pointer refers to the block owned by FBuffers. It is invalid once a flush or SetCount
  // drops that entry.
  const int32_t block = FEntries[it->second].BufferIndex;
  image = FBuffers.Block(block);
  size = FBuffers.Size(block);
  return true;
}

static std::string WriteErrorText(const char* what, int64_t written, int64_t asked)
{
  return std::string("TaaBufferLogArray.FlushBuffers - error writing data to ") + what +
         ", xx = " + std::to_string(written) + ", bc = " + std::to_string(asked);
}

void TaaBufferLogArray::WriteEntry(TLogEntry& entry, int64_t& dataPosition)
{
  uint8_t* block = FBuffers.Block(entry.BufferIndex);
  const int32_t size = FBuffers.Size(entry.BufferIndex);
  // Parts consume the buffer in order, each written at FirstBlock * block size. Example: parts
  // {5,2} and {9,1} with 512-byte blocks write 1024 bytes at 2560 from offset 0, then 512 bytes at
  // 4608 from offset 1024.
  if (entry.Kind == lekBlob) {
    if (!FBlobFile)
      throw Exception("TaaBufferLogArray.FlushBuffers - blob file is not open.");
    int64_t offset = 0;
    for (int32_t i = 0; i < entry.Parts->Count(); ++i) {
      const TBLOBPart& part = (*entry.Parts)[i];
      const int64_t position = int64_t(part.FirstBlock) * FBlockSize;
      const int32_t asked = static_cast<int32_t>(int64_t(part.BlockCount) * FBlockSize);
      // -1 in the message marks a failed seek, as distinct from a short write.
      int32_t written = -1;
      if (FBlobFile->Seek(position, 0) == position)
        written = FBlobFile->Write(block + offset, asked);
      if (written != asked)
        FBlobFile->RaiseWriteError(WriteErrorText("blob file", written, asked));
      offset += asked;
    }
    // Blob writes leave dataPosition alone, since it tracks the data file only.
    return;
  }
  // A record image goes to RecNo * its size past the records' start; seek only when needed.
  if (!FDataFile)
    throw Exception("TaaBufferLogArray.FlushBuffers - data file is not open.");
  // Example: RecNo 7, a 100-byte image and a data offset of 512 give position 1212.
  const int64_t position = int64_t(entry.RecNo) * size + FDataOffset;
  if (dataPosition != position)
    dataPosition = FDataFile->Seek(position, 0);
  if (dataPosition != position)
    throw EWriteError(WriteErrorText("data file", -1, size));
  const int32_t written = FDataFile->Write(block, size);
  // Set to unknown before the check, so a write error leaves no stale position behind.
  dataPosition = -1;
  if (written != size)
    FDataFile->RaiseWriteError(WriteErrorText("data file", written, size));
  // The next consecutive record then needs no seek.
  dataPosition = position + size;
}

int32_t TaaBufferLogArray::WriteRecordRun(int32_t first, int64_t& dataPosition)
{
  // The most one write carries.
  constexpr size_t kRunBytes = size_t(1) << 20;
  // The first image's size sets the run. Every later member must match it so that positions stay
  // RecNo * size.
  const int32_t size = FBuffers.Size(FEntries[first].BufferIndex);
  int32_t end = first + 1;
  // A run extends over record entries with consecutive numbers and equal size, while the total
  // stays within kRunBytes. Example: 100-byte images allow up to 10485 per run.
  while (end < Count() && FEntries[end].Kind != lekBlob && FEntries[end].RecNo == FEntries[end - 1].RecNo + 1 &&
         FBuffers.Size(FEntries[end].BufferIndex) == size && size_t(end - first + 1) * size_t(size) <= kRunBytes)
    ++end;
  // A lone image takes the plain path with no copy into FRunBuffer.
  if (end == first + 1) {
    WriteEntry(FEntries[first], dataPosition);
    return end;
  }
  if (!FDataFile)
    throw Exception("TaaBufferLogArray.FlushBuffers - data file is not open.");
  // The buffer is reused by every run of one flush and keeps its largest size until the flush
  // ends.
  FRunBuffer.resize(size_t(end - first) * size_t(size));
  for (int32_t i = first; i < end; ++i)
    std::memcpy(FRunBuffer.data() + size_t(i - first) * size_t(size), FBuffers.Block(FEntries[i].BufferIndex),
                size_t(size));
  const int64_t position = int64_t(FEntries[first].RecNo) * size + FDataOffset;
  const auto bytes = static_cast<int32_t>(FRunBuffer.size());
  if (dataPosition != position)
    dataPosition = FDataFile->Seek(position, 0);
  if (dataPosition != position)
    throw EWriteError(WriteErrorText("data file", -1, bytes));
  const int32_t written = FDataFile->Write(FRunBuffer.data(), bytes);
  dataPosition = -1;
  if (written != bytes)
    FDataFile->RaiseWriteError(WriteErrorText("data file", written, bytes));
  dataPosition = position + bytes;
  return end;
}

void TaaBufferLogArray::FlushBuffers()
{
  // Images of consecutive records (a run of appends) go in one write; the others are written
  // without a seek between neighbours.
  int64_t dataPosition = -1;
  // i moves past a whole run at once, or past one blob entry.
  for (int32_t i = 0; i < Count();) {
    try {
      if (FEntries[i].Kind == lekBlob) {
        WriteEntry(FEntries[i], dataPosition);
        ++i;
      } else {
        i = WriteRecordRun(i, dataPosition);
      }
    } catch (...) {
      // Entries before i have reached the files: drop them, keep the rest whole.
      FEntries.erase(FEntries.begin(), FEntries.begin() + i);
      FBuffers.EraseFront(i);
      for (TLogEntry& entry : FEntries)
        entry.BufferIndex -= i;
      // The FNewest positions moved with the erase.
      Reindex();
      throw;
    }
  }
  // Releases the run memory, which can reach kRunBytes.
  FRunBuffer = std::vector<uint8_t>();
  SetCount(0);
}
