#pragma once
// BLOB compression at the table's level.
//
// clFastest: one zlib stream (level 1, default window) of the whole value.
// clDefault, clMax: the value cut into slices, each coded by the PPM coder (variant "G")
// with a model started afresh, one chunk per slice and nothing around them:
//
//   offset  size   field (little-endian)
//   0       4      L, int32: bytes that follow in this chunk (4 + coded bytes)
//   4       4      parameter word: (order - 1) | (memory MB - 1) << 4 | ('G' - 'A') << 12
//   8       L - 4  range-coded slice, its end marker and the coder's four flush bytes
//
//   level      slice bytes  order  model memory  parameter word
//   clDefault    819,200      5       20 MB       0x6134
//   clMax      1,638,400     16       50 MB       0x631F
//
// A decoder takes order and memory from each chunk's own parameter word, so a chunk made at
// either strong level decodes at both.
#include <cstdint>

enum TCompressionLevel : std::uint8_t { clNone = 0, clFastest = 1, clDefault = 2, clMax = 3 };

// Compresses InSize bytes. On true OutBuf is a block from std::malloc that the caller frees
// (aaFreeBuffer), and OutSize the number of valid bytes in it. On false OutBuf may still
// hold a block to free. A null InBuf raises Exception("aaCompressBuffer - inBuf = nil").
bool aaCompressBuffer(const void* InBuf, int InSize, void*& OutBuf, TCompressionLevel Level, int& OutSize);

// Expands InSize bytes made at Level. OutSize holds the expected size on entry and the size
// produced on return; nothing is ever written past the expected size, and a value that would
// expand beyond it fails. OutBuf as for aaCompressBuffer.
bool aaDecompressBuffer(const void* InBuf, int InSize, void*& OutBuf, TCompressionLevel Level, int& OutSize);

void aaFreeBuffer(void* Buf);

// Parameters of the PPM levels.
struct TPpmdLevelParams {
  unsigned ChunkSize;
  unsigned Order;
  unsigned MemoryMB;
};
// REQUIRES: Level is clDefault or clMax.
TPpmdLevelParams PpmdLevelParams(TCompressionLevel Level);
