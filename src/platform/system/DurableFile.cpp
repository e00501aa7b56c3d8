#include "platform/system/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/system/FileError.h"

namespace {

// Programs say every such failure the same way: "cannot write PATH: <the system's reason>".
[[noreturn]] void Fail(const std::string& path, int error)
{
  throw EFileError(path, error != 0 ? error : EIO);
}

std::string FolderOf(const std::string& path)
{
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

bool SyncParentFolder(const std::string& path)
{
  const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

namespace {

int OpenNew(const std::string& path, mode_t mode)
{
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0)
    Fail(path, errno);
  return fd;
}

}  // namespace

int OpenNewFile(const std::string& path)
{
  return OpenNew(path, 0600);
}

namespace {

// keepMode: the permission bits the file takes whatever the umask (-1: those open gives).
void WriteNew(const std::string& path, const void* data, size_t size, bool syncFile, bool syncFolder,
              mode_t createMode = 0600, int keepMode = -1)
{
  const int fd = OpenNew(path, createMode);
  auto failAndRemove = [&](int error) {
    ::close(fd);
    ::unlink(path.c_str());
    Fail(path, error);
  };
  if (keepMode >= 0 && ::fchmod(fd, static_cast<mode_t>(keepMode)) != 0)
    failAndRemove(errno);
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      failAndRemove(n < 0 ? errno : ENOSPC);
    done += size_t(n);
  }
  if (syncFile && ::fsync(fd) != 0)
    failAndRemove(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    Fail(path, error);
  }
  if (syncFolder && !SyncParentFolder(path)) {
    const int error = errno;
    ::unlink(path.c_str());
    Fail(path, error);
  }
}

}  // namespace

void WriteNewFileDurably(const std::string& path, const void* data, size_t size, bool sync)
{
  WriteNew(path, data, size, sync, sync);
}

std::string DurablePrivateName(const std::string& path)
{
  return path + ".new";
}

namespace {

// Writes the new file under `temporary` and renames it over `path`; see ReplaceFileDurably.
void ReplaceThrough(const std::string& path, const std::string& temporary, const void* data, size_t size, bool sync,
                    TReplaceAccess access)
{
  mode_t createMode = 0600;
  int keepMode = -1;
  if (access == TReplaceAccess::AsReplaced) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      keepMode = static_cast<int>(st.st_mode & 07777);
    else
      createMode = 0666;  // as any new file: the umask decides
  }
  // The folder is synced once, after the rename.
  WriteNew(temporary, data, size, sync, false, createMode, keepMode);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    Fail(path, error);
  }
  if (sync && !SyncParentFolder(path))
    Fail(path, errno);
}

// The file that `path` names once its links are followed, each relative to the folder that holds
// it; `path` itself when it is no link. A link whose target does not exist yet ends there.
std::string FollowLinks(const std::string& path)
{
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {  // as the kernel's own limit on a chain of links
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return at;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec)
      Fail(path, ec.value());
    at = target.is_absolute() ? target.string() : (std::filesystem::path(at).parent_path() / target).string();
  }
  Fail(path, ELOOP);
}

}  // namespace

void ReplaceFileDurably(const std::string& path, const void* data, size_t size, bool sync, TReplaceAccess access)
{
  const std::string temporary = DurablePrivateName(path);
  // A leftover of an earlier attempt never holds anything needed: the name is this helper's own.
  ::unlink(temporary.c_str());
  ReplaceThrough(path, temporary, data, size, sync, access);
}

void ReplaceDocumentDurably(const std::string& path, const void* data, size_t size, bool sync)
{
  // Resolved at each save: the link may have been pointed elsewhere since the last one.
  const std::string target = FollowLinks(path);
  // A name no other save uses, in this program (the counter) or another (the process ID); one
  // left by a program that died holds nothing needed, and is passed over.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  struct stat st {};
  do
    temporary = target + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  while (::lstat(temporary.c_str(), &st) == 0);
  ReplaceThrough(target, temporary, data, size, sync, TReplaceAccess::AsReplaced);
}

bool LinkFileDurably(const std::string& from, const std::string& to, bool sync)
{
  if (::link(from.c_str(), to.c_str()) != 0)
    return false;
  if (sync && !SyncParentFolder(to))
    Fail(to, errno);
  return true;
}

void RemoveFileDurably(const std::string& path, bool sync)
{
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT)
      return;
    Fail(path, errno);
  }
  if (sync && !SyncParentFolder(path))
    Fail(path, errno);
}
