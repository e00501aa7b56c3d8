#pragma once
// The search record that directory listings fill, one entry at a time.
#include <cstdint>
#include <string>

// File times are FILETIME values: 100-ns intervals since 1 January 1601, UTC.
struct TFindData {
  uint32_t FileAttributes = 0;
  uint64_t CreationTime = 0;
  uint64_t LastAccessTime = 0;
  uint64_t LastWriteTime = 0;
  uint32_t FileSizeHigh = 0;
  uint32_t FileSizeLow = 0;
  std::string FileName;
};

struct TSearchRec {
  int32_t Time = 0;  // last write time, local, as a DOS date-time
  int64_t Size = 0;
  int32_t Attr = 0;
  std::string Name;
  int32_t ExcludeAttr = 0;
  int32_t FindHandle = -1;
  TFindData FindData;
};

// File attribute bits.
constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faVolumeID = 0x08;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faArchive = 0x20;
constexpr int32_t faAnyFile = 0x3F;
