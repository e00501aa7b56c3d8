#include "storage/container/ContainerLocks.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Lock bytes: far past the end of any file, so that no read or write of the file meets them.
constexpr off_t kLockBase = off_t(1) << 62;
constexpr off_t kPresenceByte = kLockBase, kWriterByte = kLockBase + 1, kCommitByte = kLockBase + 2;

bool SetLock(int fd, off_t byte, short type, bool wait)
{
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int rc;
  do rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}
}  // namespace

EFileInUse::EFileInUse(const std::string& fileName, bool writerOnly)
    : EFOpenError("File '" + fileName + "' is in use by another program"), FWriterOnly(writerOnly)
{
}

TContainerLocks::TContainerLocks(const std::string& fileName, TContainerAccess access) : FAccess(access)
{
  const bool writes = access == TContainerAccess::Writer || access == TContainerAccess::Exclusive;
  FHandle = ::open(fileName.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (FHandle < 0) throw EFOpenError("Cannot open file '" + fileName + "'");
  if (writes) {
    // Held from here until the open has loaded its view (ViewLoaded): a reader that finds the
    // writer lock taken finds a crash's journal put in place already.
    (void)SetLock(FHandle, kCommitByte, F_WRLCK, true);
    FCommitDepth = 1;
  }
  bool taken = true, writerOnly = false;
  switch (access) {
  case TContainerAccess::Probe: break;
  case TContainerAccess::Reader: taken = SetLock(FHandle, kPresenceByte, F_RDLCK, false); break;
  case TContainerAccess::Writer:
    taken = SetLock(FHandle, kPresenceByte, F_RDLCK, false);
    writerOnly = taken;
    taken = taken && SetLock(FHandle, kWriterByte, F_WRLCK, false);
    break;
  case TContainerAccess::Exclusive:
    taken = SetLock(FHandle, kPresenceByte, F_WRLCK, false) && SetLock(FHandle, kWriterByte, F_WRLCK, false);
    break;
  }
  if (!taken) {
    ::close(FHandle);  // closing the handle drops whatever it took
    FHandle = -1;
    throw EFileInUse(fileName, writerOnly);
  }
}

TContainerLocks::~TContainerLocks()
{
  if (FHandle >= 0) ::close(FHandle);
}

bool TContainerLocks::WriterElsewhere() const
{
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kWriterByte;
  probe.l_len = 1;
  if (::fcntl(FHandle, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

void TContainerLocks::LockCommit()
{
  // Nested uses (a read inside a reload) hold the one lock.
  if (FCommitDepth++ > 0) return;
  const bool writes = FAccess == TContainerAccess::Writer || FAccess == TContainerAccess::Exclusive;
  // Waits only for the other side's commit or read in hand, both short. A failure (no lock
  // support on the file system) leaves the reads unguarded rather than refusing the file.
  (void)SetLock(FHandle, kCommitByte, writes ? F_WRLCK : F_RDLCK, true);
}

void TContainerLocks::UnlockCommit()
{
  if (FCommitDepth == 0 || --FCommitDepth > 0) return;
  (void)SetLock(FHandle, kCommitByte, F_UNLCK, false);
}

bool IsHeldExclusively(const std::string& fileName)
{
  try {
    TContainerLocks reader(fileName, TContainerAccess::Reader);
  } catch (const EFileInUse&) {
    return true;
  } catch (const EFOpenError&) {
  }
  return false;
}
