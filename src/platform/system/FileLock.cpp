/*
 * Takes and releases flock locks without blocking, retrying the call only when a signal interrupts
 * it.
 */
#include "platform/system/FileLock.h"

#include <cerrno>
#include <sys/file.h>

bool LockFile(int fd, TFileLockKind kind)
{
  if (kind == TFileLockKind::None) return true;
  int op = (kind == TFileLockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do rc = flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void UnlockFile(int fd)
{
  flock(fd, LOCK_UN);
}
