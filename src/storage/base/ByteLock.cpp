/*
 * Locks one byte through open file description locks, and compares a descriptor's device and inode
 * with what a name reaches now.
 */
#include "storage/base/ByteLock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

bool SetByteLock(int fd, off_t byte, short type, bool wait)
{
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int rc;
  // A signal cutting the wait short is retried; any other failure, such as a lock held elsewhere
  // without wait, returns false.
  do
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool FileIdentity(int fd, uint64_t& device, uint64_t& inode)
{
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0)
    return false;
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return true;
}

bool NameGivesFile(const std::string& name, uint64_t device, uint64_t inode)
{
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}
