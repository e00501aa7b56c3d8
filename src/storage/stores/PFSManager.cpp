#include "storage/stores/PFSManager.h"

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "platform/runtime/Exception.h"
#include "storage/base/FileError.h"
#include "storage/container/PageFile.h"
#include "storage/stores/PlainFileStores.h"
#include "storage/stores/SingleFileStore.h"

bool IsFileReadOnly(const std::string& fileName)
{
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0)
    return true;
  // The running executable: the kernel refuses writes to it (ETXTBSY) where it enforces that.
  struct stat self {};
  if (::stat("/proc/self/exe", &self) == 0 && self.st_dev == st.st_dev && self.st_ino == st.st_ino)
    return true;
  // The read-only attribute: nobody may write it (root included, by our rule).
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return true;
  struct statvfs vfs {};
  if (::statvfs(fileName.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
    return true;
  const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return true;
  ::close(fd);
  return false;
}

static bool IsRegularFile(const std::string& fileName)
{
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Directory and database roots are paths on a case-sensitive file system: "Show.db" and
// "show.db" are two files. Memory roots are plain names and ignore the case of A to Z.
static bool RootsMatch(const std::string& a, const std::string& b, TFileStoreMode mode)
{
  if (mode != fsmMemory)
    return a == b;
  return a.size() == b.size() && AsciiLowerCase(a) == AsciiLowerCase(b);
}

TPFSManager::TPFSManager() : FSection(AllocCriticalSection())
{
  InitCriticalSection(FSection);
}

TPFSManager::~TPFSManager()
{
  for (const PPlainFileSystem& store : FStores) {
    try {
      store->Shutdown();
    } catch (const std::exception& e) {
      // Nobody is left to raise it to: said, not swallowed.
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  FStores.clear();
  DoneCriticalSection(FSection);
  FreeCriticalSection(FSection);
}

std::vector<PPlainFileSystem> TPFSManager::Stores()
{
  TSectionLock lock(FSection);
  return FStores;
}

PPlainFileSystem TPFSManager::FindPFS(const std::string& name, TFileStoreMode storeMode)
{
  TSectionLock lock(FSection);
  for (auto it = FStores.rbegin(); it != FStores.rend(); ++it)
    if ((*it)->StoreMode() == storeMode && RootsMatch((*it)->Name(), name, storeMode))
      return *it;
  return nullptr;
}

PPlainFileSystem TPFSManager::CreateStore(const std::string& name, const std::string& password,
                                          TDatabaseFileMode fileMode, bool inMemory, bool& readOnly,
                                          TFileStoreMode storeMode)
{
  switch (storeMode) {
  case fsmDisk: return std::make_shared<TDiskPlainFileSystem>(name);
  case fsmMemory: return std::make_shared<TMemoryPlainFileSystem>(name);
  case fsmTemporary: return std::make_shared<TTemporaryPlainFileSystem>(name);
  case fsmSingleFile: {
    if (!IsRegularFile(name))
      return nullptr;
    bool storeReadOnly = readOnly || IsFileReadOnly(name);
    auto store = std::make_shared<TESFSPlainFileSystem>(name, password, fsmSingleFile, fileMode, storeReadOnly,
                                                        inMemory, false);
    readOnly = store->ReadOnly();
    return store;
  }
  case fsmDefault: break;
  }
  throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
}

PPlainFileSystem TPFSManager::GetPFSHandle(const std::string& name, const std::string& password,
                                           TDatabaseFileMode fileMode, bool inMemory, bool& readOnly,
                                           TFileStoreMode storeMode)
{
  try {
    TSectionLock lock(FSection);
    if (PPlainFileSystem store = FindPFS(name, storeMode)) {
      if (storeMode == fsmSingleFile) {
        auto* single = static_cast<TESFSPlainFileSystem*>(store.get());
        // A registered database goes only to a caller who knows its password.
        if (!single->PasswordMatches(password))
          return nullptr;
        readOnly = single->ReadOnly();
      }
      return store;
    }
    bool decided = readOnly;
    PPlainFileSystem store = CreateStore(name, password, fileMode, inMemory, decided, storeMode);
    if (!store)
      return nullptr;
    if (storeMode == fsmSingleFile)
      readOnly = decided;
    FStores.push_back(store);
    return store;
  } catch (const EJournalRefused&) {
    // Not a failure to hide behind "no store": the user must learn which journal to move away.
    throw;
  } catch (const EFileInUse&) {
    // Nor is a file that another program holds: the user must learn why it cannot be opened.
    throw;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TPFSManager::ClosePFS(const std::string& name)
{
  TSectionLock lock(FSection);
  PPlainFileSystem store = FindPFS(name, fsmSingleFile);
  if (!store)
    return;
  FStores.erase(std::find(FStores.begin(), FStores.end(), store));
  store->Shutdown();
}

bool TPFSManager::CreateDatabaseFile(const std::string& name, const std::string& password,
                                     TDatabaseFileMode fileMode, bool inMemory, bool durable)
{
  try {
    TSectionLock lock(FSection);
    ClosePFS(name);
    FStores.push_back(
      std::make_shared<TESFSPlainFileSystem>(name, password, fsmSingleFile, fileMode, false, inMemory, true, durable));
    if (!inMemory)
      ClosePFS(name);
    return true;
  } catch (const EFileError&) {
    // A full disk says so, with the file, rather than a bare "cannot create".
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

TPFSManager& PFSManager()
{
  static TPFSManager manager;
  return manager;
}
