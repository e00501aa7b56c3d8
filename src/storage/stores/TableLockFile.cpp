#include "storage/stores/TableLockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "storage/base/ByteLock.h"
#include "storage/base/DurableFile.h"

namespace {

constexpr int64_t kWriterByte = 0;
constexpr int64_t kContentByte = 1;
constexpr int64_t kUsersByte = 2;

int OpenExisting(const std::string& path, int access)
{
  int fd;
  do
    fd = ::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

TTableLockFile::TTableLockFile(const std::string& path) : FPath(path)
{
  // A file that its last user removed between our open and our lock is opened again; the
  // bound only keeps a file system that never agrees from holding us forever.
  for (int attempt = 0; attempt < 100; ++attempt) {
    errno = 0;
    if (OpenOnce() || errno != ESTALE)
      return;
  }
}

bool TTableLockFile::OpenOnce()
{
  FHandle = OpenExisting(FPath, O_RDWR);
  FWritable = FHandle >= 0;
  if (FHandle < 0 && errno == ENOENT) {
    // Made new under its name, never through a link; another process making it at the same
    // moment wins, and its file is opened. (Empty: its count of groups reads 0.)
    try {
      FHandle = OpenNewFile(FPath);
      FWritable = FMayRemove = true;
    } catch (const Exception&) {
      FHandle = OpenExisting(FPath, O_RDWR);
      FWritable = FHandle >= 0;
    }
  }
  if (FHandle < 0 && errno == EACCES) {
    FHandle = OpenExisting(FPath, O_RDONLY);
    FUnusable = FHandle < 0 && errno == EACCES;
  }
  if (FHandle < 0)
    return false;
  struct stat held {}, named {};
  if (!SetLock(F_RDLCK, kUsersByte, true) || ::fstat(FHandle, &held) != 0 ||
      ::lstat(FPath.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    ::close(FHandle);
    FHandle = -1;
    errno = ESTALE;
    return false;
  }
  return true;
}

TTableLockFile::~TTableLockFile()
{
  if (FHandle < 0)
    return;
  // Alone with it: nobody can lock it until it is closed, and whoever opened it meanwhile finds
  // it gone once it has the lock, and makes a new one.
  if (FMayRemove && FWritable && SetLock(F_WRLCK, kUsersByte, false))
    ::unlink(FPath.c_str());
  ::close(FHandle);
}

void TTableLockFile::RemoveIfUnused(const std::string& path)
{
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return;
  TTableLockFile file(path);
  file.FMayRemove = true;
}

bool TTableLockFile::SetLock(short type, int64_t start, bool wait)
{
  if (FHandle < 0)
    return false;
  return SetByteLock(FHandle, static_cast<off_t>(start), type, wait);
}

bool TTableLockFile::TryLockWriter()
{
  if (!FWritable || !SetLock(F_WRLCK, kWriterByte, false))
    return false;
  FMayRemove = true;
  return true;
}

void TTableLockFile::LockContent(bool exclusive)
{
  if (FHandle < 0)
    return;
  if (!SetLock(exclusive ? F_WRLCK : F_RDLCK, kContentByte, true))
    throw EFOpenError("Cannot lock file \"" + FPath + "\": " + std::strerror(errno));
}

void TTableLockFile::UnlockContent()
{
  SetLock(F_UNLCK, kContentByte, false);
}

uint64_t TTableLockFile::Generation() const
{
  uint8_t bytes[8] = {};
  if (FHandle < 0 || ::pread(FHandle, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return 0;
  return GetLE<uint64_t>(bytes);
}

void TTableLockFile::RaiseGeneration()
{
  if (FHandle < 0 || !FWritable)
    return;
  uint8_t bytes[8];
  PutLE<uint64_t>(bytes, Generation() + 1);
  // Only processes that run now read it: no sync needed.
  if (::pwrite(FHandle, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    throw EWriteError("Cannot write file \"" + FPath + "\": " + std::strerror(errno));
}
