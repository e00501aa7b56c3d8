#pragma once
// A recording file layer that stands in for the disk, to see what a power loss leaves: every fsync
// and fdatasync of the process passes through it (this header defines them over the system calls:
// include it in one source file of a test program only). It keeps, per file, the bytes it had at
// its last sync, and the folder's names as of the folder's last sync. At each write (the engine's
// write hook) and each sync of the operation watched, the states a power loss could leave are
// built as folders: each file holding its last synced bytes (writes since then dropped), its
// present bytes (all kept), or a mix of both (a write torn); and for names, those of the last
// folder sync, or, on a file system that does not keep name changes in order, every mix of them
// and the names as they stand now (each name as at the last sync or as now).
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "storage/container/WriteHook.h"

class TPowerLossRecorder {
public:
  enum class TNames {
    AtLastSync,  // a name change reaches the disk with the folder's next sync, not before
    InAnyOrder,  // each name change since the folder's last sync may have reached it or not
  };

  TPowerLossRecorder(std::filesystem::path folder, std::filesystem::path states, TNames names = TNames::AtLastSync)
      : FFolder(std::move(folder)), FStates(std::move(states)), FNamesKept(names)
  {
    ::sync();
    struct stat st {};
    ::stat(FFolder.c_str(), &st);
    FFolderIno = st.st_ino;
    FNames = NamesNow();
    for (const auto& [name, ino] : FNames)
      FSynced[ino] = ReadAll(FFolder / name);
    Current = this;
    SetFileWriteHook([](const char* what) { Current->Take(what); });
  }
  ~TPowerLossRecorder()
  {
    SetFileWriteHook(nullptr);
    Current = nullptr;
  }
  TPowerLossRecorder(const TPowerLossRecorder&) = delete;
  TPowerLossRecorder& operator=(const TPowerLossRecorder&) = delete;

  // Called by the process's fsync and fdatasync before the system call.
  void Synced(int fd)
  {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
      return;
    if (S_ISDIR(st.st_mode)) {
      if (st.st_ino == FFolderIno) {
        // Just before the sync, any mix of the changes since the last one may be on disk.
        if (FNamesKept == TNames::InAnyOrder)
          Take("before a folder sync");
        FNames = NamesNow();
      }
    } else if (S_ISREG(st.st_mode)) {
      FSynced[st.st_ino] = ReadAll("/proc/self/fd/" + std::to_string(fd));
    }
    Take("sync");
  }

  // The power-loss states taken, each a folder, with what had just been done.
  std::vector<std::pair<std::string, std::filesystem::path>> States;
  static inline TPowerLossRecorder* Current = nullptr;

private:
  using TNameMap = std::map<std::string, ino_t>;  // name to inode; 0: no file of that name

  static std::string ReadAll(const std::filesystem::path& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TNameMap NamesNow() const
  {
    TNameMap names;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder)) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names[entry.path().filename().string()] = st.st_ino;
    }
    return names;
  }

  // The folder's names a power loss may leave now.
  std::vector<TNameMap> PossibleNames() const
  {
    if (FNamesKept == TNames::AtLastSync)
      return {FNames};
    TNameMap now = NamesNow();
    std::vector<std::string> changed;
    for (const auto& [name, ino] : now)
      if (!FNames.count(name) || FNames.at(name) != ino)
        changed.push_back(name);
    for (const auto& [name, ino] : FNames)
      if (!now.count(name))
        changed.push_back(name);
    std::vector<TNameMap> possible;
    for (size_t mix = 0; mix < (size_t(1) << changed.size()); ++mix) {
      TNameMap names = FNames;
      for (size_t k = 0; k < changed.size(); ++k)
        if (mix & (size_t(1) << k))
          names[changed[k]] = now.count(changed[k]) ? now.at(changed[k]) : 0;
      possible.push_back(std::move(names));
    }
    return possible;
  }

  void Take(const char* what)
  {
    for (const TNameMap& names : PossibleNames()) {
      // Three states: every write since a file's last sync dropped, all kept, the first half of
      // each file's present bytes kept over its synced ones.
      for (int kind = 0; kind < 3; ++kind) {
        const std::filesystem::path into = FStates / std::to_string(States.size());
        std::filesystem::create_directories(into);
        for (const auto& [name, ino] : names) {
          if (ino == 0)
            continue;
          const auto synced = FSynced.find(ino);
          std::string bytes = synced == FSynced.end() ? std::string() : synced->second;
          struct stat st {};
          const std::filesystem::path at = FFolder / name;
          if (kind > 0 && ::lstat(at.c_str(), &st) == 0 && st.st_ino == ino) {
            const std::string present = ReadAll(at);
            std::string now = present;
            if (kind == 2) {
              const size_t half = present.size() / 2;
              std::string torn = bytes;
              torn.resize(std::max(torn.size(), half));
              torn.replace(0, half, present, 0, half);
              torn.resize(std::min(torn.size(), std::max(present.size(), bytes.size())));
              now = torn;
            }
            bytes = now;
          }
          std::ofstream(into / name, std::ios::binary) << bytes;
        }
        States.emplace_back(std::string(what) + (kind == 0 ? ", unsynced writes dropped" : kind == 1 ? ", all kept" : ", torn"),
                            into);
      }
    }
  }

  std::filesystem::path FFolder, FStates;
  TNames FNamesKept;
  ino_t FFolderIno = 0;
  TNameMap FNames;
  std::map<ino_t, std::string> FSynced;
};

extern "C" int fsync(int fd)
{
  if (TPowerLossRecorder::Current)
    TPowerLossRecorder::Current->Synced(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
  if (TPowerLossRecorder::Current)
    TPowerLossRecorder::Current->Synced(fd);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
