#pragma once
// The write-behind log of one open table: record images and BLOB blocks queued for T.dat and
// T.bdf, written out in queue order.
//
//   empty --AddEntry--> pending --AddEntry--> pending
//   pending --FlushBuffers (all written)--> empty
//   pending --FlushBuffers (entry k fails)--> pending with entries k.. only; raises
//   pending --AutoFlush, when Count >= MaxEntries, Total >= MaxBytes or the oldest entry is
//             older than MaxAge ms--> FlushBuffers
// Record reads consult the log first: FindRecordBuffer gives the newest pending image of a record
// through an index by record number, without scanning the queue.
// Freeing the log does not flush it.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "storage/stores/AbstractFile.h"
#include "storage/stores/EngineContainers.h"

// Owned memory blocks with their total size.
class TaaBuffersArray {
public:
  explicit TaaBuffersArray(int32_t initialCount = 0);

  int32_t Count() const { return static_cast<int32_t>(FBlocks.size()); }
  int64_t Total() const { return FTotal; }
  uint8_t* Block(int32_t index) { return FBlocks.at(index).data(); }
  int32_t Size(int32_t index) const { return static_cast<int32_t>(FBlocks.at(index).size()); }
  // Drops every block (0) or trims to the first n.
  void SetCount(int32_t n);
  // Appends a copy of size bytes of block (zero-filled when block is nil); returns its index.
  int32_t AddBuffer(const uint8_t* block, int32_t size);
  // Appends a block whose ownership passes to the array.
  int32_t AddBuffer(std::vector<uint8_t>&& block);
  // Drops the first n blocks.
  void EraseFront(int32_t n);

private:
  std::vector<std::vector<uint8_t>> FBlocks;
  int64_t FTotal = 0;
};

enum : uint8_t {
  lekRecord = 0,   // a record image for T.dat
  lekBlob = 1,     // BLOB blocks for T.bdf
};

struct TLogEntry {
  uint32_t Tick = 0;
  int32_t RecNo = 0;
  uint8_t Kind = lekRecord;
  int32_t BufferIndex = 0;
  std::unique_ptr<TaaBLOBPartsArray> Parts;   // kind 1 only
};

class TaaBufferLogArray {
public:
  TaaBufferLogArray(TAbstractFile* dataFile, int32_t initialCount, int64_t dataOffset,
                    int32_t blockSize, TAbstractFile* blobFile);

  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  const TLogEntry& Entry(int32_t index) const { return FEntries.at(index); }
  int64_t Total() const { return FBuffers.Total(); }
  int32_t MaxEntries = 10000;
  int64_t MaxBytes;
  uint32_t MaxAge = 1000;

  void SetDataFile(TAbstractFile* file) { FDataFile = file; }
  void SetBlobFile(TAbstractFile* file) { FBlobFile = file; }
  // 0 drops every entry with its block.
  void SetCount(int32_t n);
  // Kind 1 takes over buffer (size bytes, the blocks of parts one after the other); other kinds
  // queue a copy of size bytes of buffer for record recNo.
  void AddEntry(uint8_t kind, const uint8_t* buffer, int32_t partCount, const TBLOBPart* parts,
                int32_t recNo, int32_t size);
  void AddBlobEntry(std::vector<uint8_t>&& blocks, int32_t partCount, const TBLOBPart* parts,
                    int32_t recNo);
  bool AutoFlush();
  // Whether AutoFlush would flush now: the log is not empty and a limit is reached.
  bool FlushDue() const;
  // The newest pending image of recNo, or nil; size gets its length.
  bool FindRecordBuffer(int32_t recNo, uint8_t*& image);
  bool FindRecordBuffer(int32_t recNo, uint8_t*& image, int32_t& size);
  // Writes every entry in queue order and empties the log. A failure raises and leaves exactly
  // the entries that were not written.
  void FlushBuffers();

private:
  // dataPosition: where T.dat stands (-1: unknown), kept across the entries of one flush.
  void WriteEntry(TLogEntry& entry, int64_t& dataPosition);
  // Writes the record images of entries first.. that go to consecutive records in one write;
  // returns the entry after the last one written.
  int32_t WriteRecordRun(int32_t first, int64_t& dataPosition);
  void Reindex();
  std::vector<TLogEntry> FEntries;
  TaaBuffersArray FBuffers;
  // Record number -> index in FEntries of its newest kind-0 entry.
  std::unordered_map<int32_t, int32_t> FNewest;
  TAbstractFile* FDataFile;
  TAbstractFile* FBlobFile;
  int32_t FBlockSize;
  int64_t FDataOffset;
  // The images of one run, for its single write; freed after each flush.
  std::vector<uint8_t> FRunBuffer;
};
