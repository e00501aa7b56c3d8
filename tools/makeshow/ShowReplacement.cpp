#include "ShowReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "ShowContent.h"
#include "storage/container/HugeFile.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPrivatePrefix[] = ".makeshow-";
// Marks in a private folder while its show is moved into place: the show it replaces, and the
// earlier show's later parts (second links) that are removed once the new show is in place.
constexpr char kReplacesPrefix[] = ".replaces-";
constexpr char kEarlierPrefix[] = ".earlier-";
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a signal handler needs to remove the private folder, made ready before it is armed: the
// handler itself calls only system calls.
struct TCleanupOnSignal {
  volatile sig_atomic_t Armed = 0;
  // Set once the new show is in place: the run is complete, and an ending signal from then on
  // is only noted (the signal number), not obeyed.
  volatile sig_atomic_t Placed = 0;
  volatile sig_atomic_t Interrupted = 0;
  int Folder = -1;
  char Path[PATH_MAX] = {};
  pid_t Writer = 0;  // the thread that writes into the folder
  // The line an ending signal prints before it ends the run (SayWhenInterrupted).
  char Farewell[PATH_MAX + 128] = {};
  size_t FarewellLength = 0;
  struct sigaction Previous[std::size(kEndingSignals)] = {};
};
TCleanupOnSignal Cleanup;

bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Unlinks every file of the open folder; async-signal-safe. The folder is read again from its
// start after each pass that removed something, as removing while reading may skip entries.
void EmptyFolder(int folder) {
  alignas(struct dirent64) static char buffer[8192];
  for (bool removed = true; removed;) {
    removed = false;
    if (lseek(folder, 0, SEEK_SET) != 0) return;
    for (ssize_t n; (n = getdents64(folder, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (!IsDotName(entry->d_name) && unlinkat(folder, entry->d_name, 0) == 0) removed = true;
      }
    }
  }
}

void RemovePrivateFolderAndEnd(int signal) {
  if (Cleanup.Placed) {
    Cleanup.Interrupted = signal;
    return;
  }
  if (Cleanup.Armed) {
    if (gettid() != Cleanup.Writer) {
      // The writer empties the folder itself, so that nothing is written into it meanwhile.
      tgkill(getpid(), Cleanup.Writer, signal);
      return;
    }
    Cleanup.Armed = 0;
    EmptyFolder(Cleanup.Folder);
    rmdir(Cleanup.Path);
  }
  if (Cleanup.FarewellLength > 0) {
    const ssize_t written = write(STDERR_FILENO, Cleanup.Farewell, Cleanup.FarewellLength);
    (void)written;  // nothing more can be done about a closed stderr here
  }
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // delivered when the handler returns: the program ends as the signal asked
}

// Holds the ending signals back on this thread for its lifetime; one that came meanwhile is
// delivered at the end.
class TSignalsHeld {
public:
  TSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kEndingSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &FPrevious);
  }
  ~TSignalsHeld() { pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr); }
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;

private:
  sigset_t FPrevious;
};

// The process a private folder's name gives, or 0 when the name is not one of ours.
pid_t PrivateFolderProcess(const std::string& name) {
  const size_t prefix = std::strlen(kPrivatePrefix);
  if (name.compare(0, prefix, kPrivatePrefix) != 0 || name.size() == prefix) return 0;
  pid_t pid = 0;
  const char* end = name.data() + name.size();
  auto [at, error] = std::from_chars(name.data() + prefix, end, pid);
  return error == std::errc() && at == end && pid > 0 ? pid : 0;
}

bool ProcessIsGone(pid_t pid) { return pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH); }

std::string Reason(int error) { return std::strerror(error); }

// Syncs a file's or a folder's contents to the disk; errno is kept on failure.
bool Sync(const fs::path& path, int flags) {
  const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (handle < 0) return false;
  bool synced = ::fsync(handle) == 0 || ((flags & O_DIRECTORY) != 0 && errno == EINVAL);
  const int error = errno;
  ::close(handle);
  errno = error;
  return synced;
}

// Puts a file under a name that nothing uses, never replacing one; false with errno set when it
// did not happen. A second link keeps the file in the private folder too, so that a later run can
// tell it for the one placed here; a file system without links has it moved.
bool PlaceUnderFreeName(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EPERM && errno != ENOTSUP && errno != EXDEV && errno != EMLINK) return false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // Nor a rename that refuses to replace: the name was free a moment ago, checked again.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// A later part of the new show never goes over a file.
void RefuseIfTaken(const fs::path& place) {
  std::error_code ec;
  if (fs::symlink_status(place, ec).type() != fs::file_type::not_found)
    throw EMakeShowError("cannot write " + place.string() + ": a file of that name is in the way");
}

void Mark(const fs::path& mark) {
  const int file = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (file >= 0) ::close(file);
}

bool SameFile(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Finishes what a run killed while moving its show into place left beside the output: the new
// show's later parts it placed when the earlier show is still in place, or else the earlier
// show's later parts it had still to remove. Only files that are the very ones it linked.
void SettleAbandonedReplacement(const fs::path& folder, const fs::path& privateFolder) {
  std::string target;
  std::vector<std::string> earlier;
  std::error_code ec;
  for (fs::directory_iterator it(privateFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kReplacesPrefix, 0) == 0) target = name.substr(std::strlen(kReplacesPrefix));
    if (name.rfind(kEarlierPrefix, 0) == 0) earlier.push_back(name.substr(std::strlen(kEarlierPrefix)));
  }
  if (target.empty()) return;
  const std::vector<std::string> staged = ShowPartNames(privateFolder / target);
  if (!staged.empty()) {
    for (size_t k = 1; k < staged.size(); ++k)
      if (SameFile(folder / staged[k], privateFolder / staged[k])) ::unlink((folder / staged[k]).c_str());
  } else {
    for (const std::string& name : earlier)
      if (SameFile(folder / name, privateFolder / (kEarlierPrefix + name))) ::unlink((folder / name).c_str());
  }
}

}  // namespace

std::vector<std::string> ShowPartNames(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  std::vector<std::string> names;
  try {
    TESFSHugeFile show(file.string(), true, false, false, -1, false);
    if (!show.Open(false, true)) return {};
    for (int k = 0; k < show.PartCount(); ++k) names.push_back(fs::path(show.PartFileName(k)).filename().string());
    show.Close();
  } catch (const std::exception&) {
    return {};
  }
  return names;
}

void RemoveAbandonedPrivateFolders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t pid = PrivateFolderProcess(it->path().filename().string());
    if (pid > 0 && ProcessIsGone(pid)) found.push_back(it->path());
  }
  for (const fs::path& path : found) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) continue;
    // A run holds its folder locked: one under a process of another PID namespace is still alive.
    struct stat st;
    if (fstat(handle, &st) == 0 && st.st_uid == getuid() && flock(handle, LOCK_EX | LOCK_NB) == 0) {
      SettleAbandonedReplacement(folder, path);
      fs::remove_all(path, ec);
    }
    ::close(handle);
  }
}

void SayWhenInterrupted(const fs::path& target) {
  std::error_code ec;
  const bool earlier = fs::symlink_status(target, ec).type() != fs::file_type::not_found;
  // On a terminal it takes the place of the progress line.
  const std::string line = std::string(isatty(STDERR_FILENO) ? "\r\x1b[K" : "") + "makeshow: interrupted: " +
                           target.string() + " was not written" +
                           (earlier ? "; the earlier show of that name is kept" : "") + "\n";
  TSignalsHeld held;
  const size_t length = std::min(line.size(), sizeof Cleanup.Farewell);
  std::memcpy(Cleanup.Farewell, line.data(), length);
  Cleanup.FarewellLength = length;
  struct sigaction action = {};
  action.sa_handler = RemovePrivateFolderAndEnd;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) sigaction(signal, &action, nullptr);
}

TShowReplacement::TShowReplacement(const fs::path& target) : FTarget(target), FFolder(target.parent_path()) {
  RemoveAbandonedPrivateFolders(FFolder.empty() ? fs::path(".") : FFolder);
  FPrivate = FFolder / (kPrivatePrefix + std::to_string(getpid()));
  if (FPrivate.string().size() >= sizeof Cleanup.Path)
    throw EMakeShowError("cannot create " + FTarget.string() + ": " + Reason(ENAMETOOLONG));
  {
    // Made and armed with the ending signals held back, so that none comes between the two.
    TSignalsHeld held;
    if (::mkdir(FPrivate.c_str(), 0700) != 0) throw EMakeShowError("cannot create " + FTarget.string() + ": " + Reason(errno));
    const int handle = ::open(FPrivate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0 || flock(handle, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (handle >= 0) ::close(handle);
      ::rmdir(FPrivate.c_str());
      throw EMakeShowError("cannot create " + FTarget.string() + ": " + Reason(error));
    }
    Cleanup.Folder = handle;
    Cleanup.Placed = 0;
    Cleanup.Interrupted = 0;
    std::snprintf(Cleanup.Path, sizeof Cleanup.Path, "%s", FPrivate.c_str());
    Cleanup.Writer = gettid();
    Cleanup.Armed = 1;
    struct sigaction action = {};
    action.sa_handler = RemovePrivateFolderAndEnd;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t k = 0; k < std::size(kEndingSignals); ++k) sigaction(kEndingSignals[k], &action, &Cleanup.Previous[k]);
  }
  // The earlier show's later parts keep their names until the new show is in place: the new
  // show's parts are written past them, as its file layer skips the names that are taken.
  const std::vector<std::string> earlier = ShowPartNames(FTarget);
  for (size_t k = 1; k < earlier.size(); ++k) {
    const fs::path placeholder = FPrivate / earlier[k];
    const int file = ::open(placeholder.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) continue;
    ::close(file);
    FPlaceholders.push_back(placeholder);
  }
}

TShowReplacement::~TShowReplacement() {
  TSignalsHeld held;
  std::error_code ec;
  fs::remove_all(FPrivate, ec);
  Cleanup.Armed = 0;
  // Once the new show is in place the handler stays, noting the signals until the program ends.
  if (!Cleanup.Placed)
    for (size_t k = 0; k < std::size(kEndingSignals); ++k) sigaction(kEndingSignals[k], &Cleanup.Previous[k], nullptr);
  ::close(Cleanup.Folder);
  Cleanup.Folder = -1;
}

void TShowReplacement::CheckPartNames(uint64_t leastBytes) const {
  const uint64_t capacity = static_cast<uint64_t>(
      TESFSHugeFile(StagedShow().string(), false, false, false, -1, false).MaxPartSize() - kPartHeaderSize);
  const uint64_t parts = (leastBytes + capacity - 1) / capacity;
  // The names the file layer gives them: part k takes the first of base + k, base + (k + 1)...
  // that is not taken in the private folder.
  std::set<std::string> taken;
  for (const fs::path& placeholder : FPlaceholders) taken.insert(placeholder.filename().string());
  const std::string base = FTarget.filename().string();
  for (uint64_t k = 1; k < parts; ++k) {
    uint64_t i = k;
    while (taken.count(base + std::to_string(i)) != 0) ++i;
    const std::string name = base + std::to_string(i);
    taken.insert(name);
    RefuseIfTaken(FFolder / name);
  }
}

void TShowReplacement::Commit() {
  std::error_code ec;
  for (const fs::path& placeholder : FPlaceholders) fs::remove(placeholder, ec);
  FPlaceholders.clear();
  const fs::path staged = StagedShow();
  const std::vector<std::string> parts = ShowPartNames(staged);
  if (parts.empty()) throw EMakeShowError("cannot write " + FTarget.string() + ": the show cannot be read back");
  const std::vector<std::string> earlier = ShowPartNames(FTarget);
  for (size_t k = 1; k < parts.size(); ++k) RefuseIfTaken(FFolder / parts[k]);
  for (const std::string& part : parts)
    if (!Sync(FPrivate / part, 0)) throw EMakeShowError("cannot write " + FTarget.string() + ": " + Reason(errno));

  TSignalsHeld held;
  // What a later run needs to finish this one if it is killed from here on: which show it
  // replaces, and second links to the earlier show's later parts and journal, to be removed.
  const std::string journal = FTarget.filename().string() + "-journal";
  std::vector<std::string> removed{journal};
  for (size_t k = 1; k < earlier.size(); ++k)
    if (std::find(parts.begin(), parts.end(), earlier[k]) == parts.end()) removed.push_back(earlier[k]);
  Mark(FPrivate / (kReplacesPrefix + FTarget.filename().string()));
  for (const std::string& name : removed) ::link((FFolder / name).c_str(), (FPrivate / (kEarlierPrefix + name)).c_str());
  std::vector<fs::path> placed;
  auto fail = [&](const fs::path& place, int error) {
    for (const fs::path& part : placed) ::unlink(part.c_str());
    throw EMakeShowError("cannot write " + place.string() + ": " + Reason(error));
  };
  // The later parts first, to names nothing uses: the earlier show stays whole meanwhile.
  for (size_t k = parts.size(); k-- > 1;) {
    const fs::path place = FFolder / parts[k];
    if (!PlaceUnderFreeName(FPrivate / parts[k], place)) fail(place, errno);
    placed.push_back(place);
  }
  // Each step below is on disk before the next: a file system need not keep name changes in
  // order, and a power loss could otherwise keep the first part's rename without the later parts
  // it names, or the earlier show's parts removed without the rename, and leave neither show.
  const fs::path folder = FFolder.empty() ? fs::path(".") : FFolder;
  if (parts.size() > 1 && !Sync(folder, O_DIRECTORY)) fail(FTarget, errno);
  // The one step from the earlier show to the new one.
  if (::rename(staged.c_str(), FTarget.c_str()) != 0) fail(FTarget, errno);
  // The run is complete from here: an interruption only ends it sooner, as made.
  Cleanup.Placed = 1;
  if (!Sync(folder, O_DIRECTORY))
    throw EMakeShowError("cannot write " + FTarget.string() + ": " + Reason(errno));
  // The earlier show's journal first: it would be applied to the new show at its next open.
  for (const std::string& name : removed) ::unlink((FFolder / name).c_str());
  if (!Sync(folder, O_DIRECTORY)) throw EMakeShowError("cannot write " + FTarget.string() + ": " + Reason(errno));
}

int TShowReplacement::SignalAfterPlacing() { return Cleanup.Placed ? Cleanup.Interrupted : 0; }
