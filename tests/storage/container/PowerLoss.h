#pragma once
// What a power loss leaves, taken after each write and before each sync of a group of changes:
// the folder as the disk would show it then, each file with the bytes it had at its last sync (a
// file never synced is empty: its name reached the disk, its data not). Files there at the start
// count as on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "storage/container/WriteHook.h"
#include "TestSupport.h"

struct TPowerLoss {
  static inline TPowerLoss* Current = nullptr;
  std::filesystem::path Folder, Points;
  std::map<ino_t, std::vector<uint8_t>> Synced;  // by inode: the bytes at the file's last sync
  std::vector<std::filesystem::path> Taken;

  TPowerLoss(std::filesystem::path folder, std::filesystem::path points) : Folder(std::move(folder)), Points(std::move(points))
  {
    Current = this;
    // What is there already is on disk.
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) == 0) Synced[st.st_ino] = ReadAll(entry.path().string());
    }
    SetFileWriteHook([](const char*) { Current->Take(); });
    SetFileSyncHook([](int fd, bool folder) {
      Current->Take();
      const int result = folder ? ::fsync(fd) : ::fdatasync(fd);
      struct stat st {};
      if (!folder && ::fstat(fd, &st) == 0) {
        std::vector<uint8_t> bytes(size_t(st.st_size));
        if (!bytes.empty() && ::pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) bytes.clear();
        Current->Synced[st.st_ino] = std::move(bytes);
      }
      return result;
    });
  }
  ~TPowerLoss()
  {
    SetFileWriteHook(nullptr);
    SetFileSyncHook(nullptr);
    Current = nullptr;
  }
  void Take()
  {
    const std::filesystem::path into = Points / std::to_string(Taken.size());
    std::filesystem::create_directories(into);
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) != 0) continue;
      auto it = Synced.find(st.st_ino);
      WriteAll((into / entry.path().filename()).string(), it == Synced.end() ? std::vector<uint8_t>() : it->second);
    }
    Taken.push_back(into);
  }
};
