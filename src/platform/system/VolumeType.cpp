#include "platform/system/VolumeType.h"

#include <sys/statfs.h>

#include <filesystem>

namespace {
constexpr long kMsdosMagic = 0x4d44;   // vfat and msdos
constexpr long kIsoFsMagic = 0x9660;   // ISO 9660
}  // namespace

int64_t GetDefaultPartSize(const std::string& fileName)
{
  std::filesystem::path path(fileName);
  std::error_code ec;
  // The file may not exist yet (a container being created): ask about its folder.
  std::filesystem::path probe = std::filesystem::exists(path, ec) ? path : path.parent_path();
  if (probe.empty()) probe = ".";
  struct statfs info {};
  if (statfs(probe.c_str(), &info) != 0) return 0;
  switch (static_cast<long>(info.f_type)) {
  case kMsdosMagic: return 4294967295LL;
  case kIsoFsMagic: return 2147483647LL;
  default: return INT64_MAX - 1;
  }
}
