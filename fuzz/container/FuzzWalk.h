#pragma once
// Shared by the container fuzz targets: write the input to a private file, open it as a container
// and walk everything (checks, directory listing, every inner file read to its end).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../common/FuzzInputFile.h"
#include "storage/container/ContainerCheck.h"
#include "storage/container/SingleFileSystem.h"

inline std::string FuzzInputFile(const uint8_t* data, size_t size)
{
  return FuzzInputFile("fuzz_container", data, size);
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
