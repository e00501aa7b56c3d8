#pragma once
// Container file images for fuzzing: where the container header lies, and the header's and every
// page's checksum recomputed after a mutation, so that mutations get past the checks and reach
// the tables. The checksums are the container's own (PageChecksum).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/runtime/ByteCodec.h"
#include "storage/container/HugeFile.h"
#include "storage/container/PageFile.h"

// Offset of the container header in a file image whose first part starts at offset 0, or -1.
inline int64_t ContainerHeaderOffset(const uint8_t* data, size_t size)
{
  if (size < size_t(kPartHeaderSize + kHeaderSize) || std::memcmp(data, kPartSignature, 8) != 0 ||
      std::memcmp(data + kPartHeaderSize, kContainerSignature, 8) != 0)
    return -1;
  return kPartHeaderSize;
}

// Rewrites the header checksum and the checksum of every whole page whose checksum kind is one
// that is checked (0 or 1), over the page's whole data area.
inline void FixContainerChecksums(uint8_t* data, size_t size)
{
  const int64_t base = ContainerHeaderOffset(data, size);
  if (base < 0)
    return;
  uint8_t* header = data + base;
  // XOR of the 61 words after the checksum field: the page checksum of kind 0 over them.
  PutLE<uint32_t>(header + HeaderField::Checksum,
                  PageChecksum(header + HeaderField::Version, kHeaderSize - HeaderField::Version, 0));
  const int64_t pageSize = GetLE<int32_t>(header + HeaderField::PageSize);
  if (pageSize < kMinPageSize || pageSize > kMaxPageSize)
    return;
  for (int64_t at = base + pageSize; at + pageSize <= int64_t(size); at += pageSize) {
    uint8_t* page = data + at;
    const uint8_t kind = page[10];
    if (kind <= 1)
      PutLE<uint32_t>(page + 4, PageChecksum(page + kPageHeaderSize, int(pageSize - kPageHeaderSize), kind));
  }
}
