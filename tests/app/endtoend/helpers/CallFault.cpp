// Preloaded into a program under test (LD_PRELOAD): one of its moves or positioned writes fails,
// or ends the program with a signal, as a failing disk or a kill at that moment would.
//   FAULT_CALL  move (a file put under a new name: rename, renameat, renameat2, link, linkat; the
//               ones into makeshow's private folder are not counted), unlink (unlink, unlinkat;
//               outside the private folder), pwrite (pwrite, pwrite64) or picture (open, open64
//               of a file whose name ends in .jpg: makeshow's check of each picture)
//   FAULT_AT    which call of that kind, counting from 1
//   FAULT_DO    an error the call fails with (EIO, ENOSPC), or a signal sent to the program just
//               before the call: SIGKILL, SIGINT, SIGTERM, SIGHUP
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<int> Calls[4];
enum TKind { kMove, kUnlink, kPwrite, kPicture };
const char* const KindNames[] = {"move", "unlink", "pwrite", "picture"};

bool IsPicture(const char* name) {
  const size_t n = std::strlen(name);
  return n >= 4 && std::strcmp(name + n - 4, ".jpg") == 0;
}

// The mode argument, which an open passes only when it may create the file.
mode_t ModeOf(int flags, va_list& rest) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(rest, unsigned)) : 0;
}

// True when this call is the one to fail (errno is then set); a signal is sent from here.
bool Strike(TKind kind, const char* to = nullptr) {
  // The moves and removals inside makeshow's private folder are not counted.
  if (to != nullptr && (std::strncmp(to, ".makeshow-", 10) == 0 || std::strstr(to, "/.makeshow-") != nullptr)) return false;
  const char* call = std::getenv("FAULT_CALL");
  const char* at = std::getenv("FAULT_AT");
  const char* what = std::getenv("FAULT_DO");
  if (call == nullptr || at == nullptr || what == nullptr) return false;
  if (std::strcmp(call, KindNames[kind]) != 0) return false;
  if (++Calls[kind] != std::atoi(at)) return false;
  const struct {
    const char* Name;
    int Signal, Error;
  } faults[] = {{"SIGKILL", SIGKILL, 0}, {"SIGINT", SIGINT, 0}, {"SIGTERM", SIGTERM, 0}, {"SIGHUP", SIGHUP, 0},
                {"EIO", 0, EIO},         {"ENOSPC", 0, ENOSPC}};
  for (const auto& fault : faults) {
    if (std::strcmp(what, fault.Name) != 0) continue;
    if (fault.Signal != 0) {
      raise(fault.Signal);
      return false;  // a handler that lets the program go on: the call is made
    }
    errno = fault.Error;
    return true;
  }
  return false;
}

template <typename T>
T Next(const char* name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// An open of the kind named by call, after the picture fault when name is a picture.
int OpenOrFault(const char* call, const char* name, int flags, va_list& rest) {
  const mode_t mode = ModeOf(flags, rest);
  if (IsPicture(name) && Strike(kPicture)) return -1;
  return Next<int (*)(const char*, int, ...)>(call)(name, flags, mode);
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  if (Strike(kMove, to)) return -1;
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  if (Strike(kMove, to)) return -1;
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  if (Strike(kMove, to)) return -1;
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromFolder, from, toFolder, to, flags);
}

int link(const char* from, const char* to) {
  if (Strike(kMove, to)) return -1;
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  if (Strike(kMove, to)) return -1;
  return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from, toFolder, to, flags);
}

int unlink(const char* name) {
  if (Strike(kUnlink, name)) return -1;
  return Next<int (*)(const char*)>("unlink")(name);
}

int unlinkat(int folder, const char* name, int flags) {
  if (Strike(kUnlink, name)) return -1;
  return Next<int (*)(int, const char*, int)>("unlinkat")(folder, name, flags);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (Strike(kPwrite)) return -1;
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  if (Strike(kPwrite)) return -1;
  return Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, buffer, count, offset);
}

int open(const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int result = OpenOrFault("open", name, flags, rest);
  va_end(rest);
  return result;
}

int open64(const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int result = OpenOrFault("open64", name, flags, rest);
  va_end(rest);
  return result;
}
}
