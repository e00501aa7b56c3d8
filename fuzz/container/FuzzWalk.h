#pragma once
// Shared by the container fuzz targets: write the input to a private file, open it as a container
// and walk everything (checks, directory listing, every inner file read to its end).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "storage/container/ContainerCheck.h"
#include "storage/container/SingleFileSystem.h"

inline std::string FuzzInputFile(const uint8_t* data, size_t size)
{
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz_container_" + std::to_string(::getpid()))).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

inline void FuzzWalkContainer(const std::string& path, const std::string& password)
{
  try {
    if (!IsESFSContainerFile(path)) return;
    TESingleFileSystem fs(path, kModeReadOnly, false, password, "", "", 4096, 8, -1);
    CheckContainer(fs);
    std::vector<std::string> names;
    TSearchRec rec;
    for (int rc = fs.FindFirst("\\*", faAnyFile, rec); rc == 0 && names.size() < 64; rc = fs.FindNext(rec))
      names.push_back(rec.Name);
    fs.FindClose(rec);
    std::vector<uint8_t> buf(8192);
    for (const auto& name : names) {
      int h = fs.FileOpen(name, kModeReadOnly, password);
      if (h < 0) continue;
      for (int guard = 0; guard < 4096 && fs.FileRead(h, buf.data(), int(buf.size())) > 0; ++guard) {
      }
      fs.FileClose(h);
    }
  } catch (const std::exception&) {
    // A refused container is a fine outcome; only crashes and hangs are faults.
  }
}
