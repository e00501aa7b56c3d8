#include "storage/stores/PlainFileStores.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/runtime/Exception.h"
#include "platform/system/UserLocale.h"
#include "storage/base/FileError.h"
#include "storage/container/WriteHook.h"

bool IsBareFileName(const std::string& name)
{
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
    return false;
  // Character by character: in a double-byte code page a trail byte may have the value of '\\'
  // (表 is 0x95 0x5C in code page 932) and belongs to its character.
  static const int cp = UserCodePage();
  for (size_t i = 0; i < name.size(); i += CharLengthAt(name, i, cp))
    if (name[i] == '/' || name[i] == '\\')
      return false;
  return true;
}

static void CheckBareName(const char* where, const std::string& name)
{
  if (!IsBareFileName(name))
    throw Exception(std::string(where) + " - Invalid file name \"" + name + "\".");
}

// The running executable cannot be opened for writing: the kernel refuses it (ETXTBSY) on most
// systems, and we refuse it ourselves where it does not.
static bool IsRunningExecutable(const struct stat& st)
{
  struct stat self {};
  return ::stat("/proc/self/exe", &self) == 0 && self.st_dev == st.st_dev && self.st_ino == st.st_ino;
}

static std::string QuotedName(const std::string& name)
{
  return "\"" + name + "\"";
}

// --- TDiskFile ---------------------------------------------------------------------------------

TDiskFile::TDiskFile(TAbstractPlainFileSystem* owner, std::string directory, bool exclusive, bool readOnly,
                     std::string name)
  : TAbstractFile(owner, exclusive, readOnly, std::move(name)), FDirectory(std::move(directory))
{
}

TDiskFile::~TDiskFile()
{
  try {
    Close();
  } catch (const EFileError& e) {
    // Nobody is left to raise it to: said, not swallowed.
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const Exception&) {
  }
}

void TDiskFile::SetExclusive(bool value)
{
  ChangeFlagAndReopen(FExclusive, value);
}

void TDiskFile::SetReadOnly(bool value)
{
  ChangeFlagAndReopen(FReadOnly, value);
}

int TDiskFile::TryOpen(bool create)
{
  const std::string full = FullName();
  int flags = O_CLOEXEC | (FReadOnly ? O_RDONLY : O_RDWR);
  if (FTemporary) {
    // Temporary files live in a private directory: created exclusively, links never followed.
    flags |= O_NOFOLLOW;
    if (create) {
      ::unlink(full.c_str());
      flags |= O_CREAT | O_EXCL;
    }
  } else if (create) {
    flags |= O_CREAT | O_TRUNC;
  }
  if (!FReadOnly && !create) {
    // Neither the running executable nor a file that nobody may write (the read-only attribute,
    // which binds root too) is opened for writing.
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 &&
        (IsRunningExecutable(st) || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)) {
      errno = EACCES;
      return -1;
    }
  }
  const int fd = ::open(full.c_str(), flags, FTemporary ? 0600 : 0666);
  if (fd < 0)
    return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  // Share modes: an exclusive open shuts everyone else out, a shared one only exclusive opens.
  if (::flock(fd, (FExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void TDiskFile::Open(bool create)
{
  if (IsOpen())
    return;
  FHandle = TryOpen(create);
  FPosition = 0;
  FUnsynced = create;
  if (FHandle >= 0)
    return;
  if (create)
    throw EFOpenError("Cannot create file " + QuotedName(FullName()));
  if (FReadOnly)
    throw EFOpenError("Cannot open file " + QuotedName(FullName()));
  // A file that cannot be written is opened read-only instead, and says so.
  FReadOnly = true;
  FHandle = TryOpen(false);
  if (FHandle < 0) {
    FReadOnly = false;
    throw EFOpenError("Cannot open file " + QuotedName(FullName()));
  }
}

void TDiskFile::Close()
{
  if (!IsOpen())
    return;
  std::exception_ptr failure;
  if (FSyncOnClose) {
    try {
      Flush();
    } catch (const EFileError&) {
      failure = std::current_exception();
    }
  }
  if (FTemporary && !FReopening)
    ::unlink(FullName().c_str());
  ::close(FHandle);
  FHandle = -1;
  if (failure)
    std::rethrow_exception(failure);
}

void TDiskFile::Flush()
{
  // Only what was written since the last sync: a file only read has nothing to put on disk.
  if (!IsOpen() || FReadOnly || !FUnsynced)
    return;
  if (SyncFile(FHandle) != 0)
    throw EFileError(FullName(), errno);
  FUnsynced = false;
}

int32_t TDiskFile::Read(void* buffer, int32_t count)
{
  if (!IsOpen() || count < 0)
    return -1;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(FHandle, out + done, size_t(count - done), off_t(FPosition + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      FPosition += done;
      return done > 0 ? done : -1;
    }
    if (n == 0)
      break;
    done += static_cast<int32_t>(n);
  }
  FPosition += done;
  return done;
}

int64_t TDiskFile::Seek(int64_t offset, uint16_t origin)
{
  if (!IsOpen() || origin > 2)
    return -1;
  int64_t base = 0;
  if (origin == 1) {
    base = FPosition;
  } else if (origin == 2) {
    const off_t end = ::lseek(FHandle, 0, SEEK_END);
    if (end < 0)
      return -1;
    base = end;
  }
  // A position before the start is refused and the file stays where it was, as with lseek.
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
    return -1;
  FPosition = base + offset;
  return FPosition;
}

int32_t TDiskFile::Write(const void* buffer, int32_t count)
{
  if (!IsOpen() || count < 0)
    return -1;
  if (count == 0) {
    FUnsynced = true;
    return ::ftruncate(FHandle, off_t(FPosition)) == 0 ? 0 : -1;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  FErrorCode = 0;
  FUnsynced = true;
  while (done < count) {
    const ssize_t n = ::pwrite(FHandle, in + done, size_t(count - done), off_t(FPosition + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // The call that failed gives the reason (a write cut short stops at the next call).
      FErrorCode = errno;
      FErrorPath = FullName();
      FPosition += done;
      return done > 0 ? done : -1;
    }
    done += static_cast<int32_t>(n);
  }
  FPosition += done;
  return done;
}

static void RaiseLastOSError(int code)
{
  throw Exception("System Error.  Code: " + std::to_string(code) + ".\n" + std::strerror(code));
}

void TDiskFile::SetSize(int64_t newSize)
{
  if (!IsOpen())
    RaiseLastOSError(EBADF);
  FUnsynced = true;
  if (Seek(newSize, 0) < 0)
    RaiseLastOSError(errno);
  // A size the system refuses (too large a file, a full disk) names the file and the reason.
  if (::ftruncate(FHandle, newSize) != 0)
    throw EFileError(FullName(), errno);
}

// --- TMemoryFile -------------------------------------------------------------------------------

void TMemoryFile::Open(bool create)
{
  if (!create)
    throw EFOpenError("TMemoryFile.Open - File cannot be open, only creation is available.");
  FStream = std::make_unique<TMemoryStream>();
}

void TMemoryFile::SetSize(int64_t newSize)
{
  if (!FStream)
    throw Exception("TMemoryFile.SetSize - File is closed.");
  FStream->SetSize(newSize);
}

int32_t TMemoryFile::Read(void* buffer, int32_t count)
{
  if (!FStream || count < 0)
    return -1;
  return static_cast<int32_t>(FStream->Read(buffer, count));
}

int64_t TMemoryFile::Seek(int64_t offset, uint16_t origin)
{
  if (!FStream || origin > 2)
    return -1;
  // Like the other files: a position before the start fails and leaves the position.
  const int64_t base = origin == 0 ? 0 : origin == 1 ? FStream->Position() : FStream->Size();
  if (base + offset < 0)
    return -1;
  return FStream->Seek(base + offset, TSeekOrigin::soBeginning);
}

int32_t TMemoryFile::Write(const void* buffer, int32_t count)
{
  if (!FStream || count < 0)
    return -1;
  return static_cast<int32_t>(FStream->Write(buffer, count));
}

// --- TDiskPlainFileSystem ----------------------------------------------------------------------

static std::string WithSeparator(const std::string& dir)
{
  return dir.empty() || dir.back() == '/' ? dir : dir + "/";
}

TDiskPlainFileSystem::TDiskPlainFileSystem(const std::string& name, TFileStoreMode storeMode)
  : TAbstractPlainFileSystem(name, storeMode), FRootDir(WithSeparator(name))
{
}

PAbstractFile TDiskPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive)
{
  CheckOpen("TDiskPlainFileSystem.OpenFile");
  CheckBareName("TDiskPlainFileSystem.OpenFile", name);
  if (FindOpenFile(name))
    throw Exception("TDiskPlainFileSystem.OpenFile - File " + QuotedName(FullName(name)) + " is already open.");
  auto file = std::make_shared<TDiskFile>(this, FRootDir, exclusive, readOnly, name);
  file->Open(create);
  AddFile(file);
  return file;
}

void TDiskPlainFileSystem::CloseFile(const PAbstractFile& file)
{
  ReleaseFile(file);
}

bool TDiskPlainFileSystem::DeleteFile(const std::string& name)
{
  // An open file cannot be deleted under its users.
  if (!IsBareFileName(name) || FindOpenFile(name))
    return false;
  return ::unlink(FullName(name).c_str()) == 0;
}

bool TDiskPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName)
{
  if (!IsBareFileName(oldName) || !IsBareFileName(newName) || FindOpenFile(oldName))
    return false;
  // Never replaces an existing file.
  struct stat st {};
  if (::lstat(FullName(newName).c_str(), &st) == 0)
    return false;
  return ::rename(FullName(oldName).c_str(), FullName(newName).c_str()) == 0;
}

void TDiskPlainFileSystem::SyncDirectory()
{
  const std::string folder = FRootDir.empty() ? "." : FRootDir;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  // A file system that cannot sync a folder (EINVAL) keeps its names some other way.
  const bool failed = SyncFile(fd, true) != 0 && errno != EINVAL;
  const int code = errno;
  ::close(fd);
  if (failed)
    throw EFileError(folder, code);
}

bool TDiskPlainFileSystem::FileExists(const std::string& name)
{
  struct stat st {};
  return IsBareFileName(name) && ::stat(FullName(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool TDiskPlainFileSystem::FileIdentity(const std::string& name, uint64_t& first, uint64_t& second)
{
  struct stat st {};
  if (!IsBareFileName(name) || ::stat(FullName(name).c_str(), &st) != 0)
    return false;
  first = uint64_t(st.st_dev);
  second = uint64_t(st.st_ino);
  return true;
}

void TDiskPlainFileSystem::GetFileNames(const std::string& ext, std::vector<std::string>& list)
{
  list.clear();
  DIR* dir = ::opendir(FRootDir.empty() ? "." : FRootDir.c_str());
  if (!dir)
    return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    struct stat st {};
    if (::stat(FullName(name).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      continue;
    list.push_back(name.substr(0, name.size() - ext.size()));
  }
  ::closedir(dir);
  std::sort(list.begin(), list.end());
}

// --- TTemporaryPlainFileSystem -----------------------------------------------------------------

static std::string MakePrivateDirectory(const std::string& parent)
{
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp && *tmp ? tmp : "/tmp";
  }
  std::string templ = WithSeparator(base) + "tblstore-XXXXXX";
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data()))   // mkdtemp makes the directory with mode 0700
    throw Exception("TTemporaryPlainFileSystem.Create - Cannot create directory in " + QuotedName(base));
  return WithSeparator(buffer.data());
}

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(const std::string& name)
  : TDiskPlainFileSystem(name, fsmTemporary)
{
  FRootDir = MakePrivateDirectory(name);
}

TTemporaryPlainFileSystem::~TTemporaryPlainFileSystem()
{
  TTemporaryPlainFileSystem::Shutdown();
}

PAbstractFile TTemporaryPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly,
                                                  bool exclusive)
{
  CheckOpen("TTemporaryPlainFileSystem.OpenFile");
  CheckBareName("TTemporaryPlainFileSystem.OpenFile", name);
  if (PAbstractFile file = FindOpenFile(name)) {
    if (create)
      file->SetSize(0);
    file->SetPosition(0);
    return file;
  }
  auto file = std::make_shared<TDiskFile>(this, FRootDir, exclusive, readOnly, name);
  file->SetTemporary(true);
  file->Open(create);
  AddFile(file);
  return file;
}

void TTemporaryPlainFileSystem::CloseFile(const PAbstractFile&)
{
  // A temporary file stays open until it is deleted: closing it would remove it.
}

bool TTemporaryPlainFileSystem::DeleteFile(const std::string& name)
{
  if (PAbstractFile file = FindOpenFile(name))
    ReleaseFile(file);
  return TDiskPlainFileSystem::DeleteFile(name);
}

bool TTemporaryPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName)
{
  if (PAbstractFile file = FindOpenFile(oldName))
    ReleaseFile(file);
  return TDiskPlainFileSystem::RenameFile(oldName, newName);
}

void TTemporaryPlainFileSystem::Shutdown()
{
  if (IsShutDown())
    return;
  TAbstractPlainFileSystem::Shutdown();
  // Whatever is left in the private directory is ours.
  if (DIR* dir = ::opendir(FRootDir.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..")
        ::unlink(FullName(name).c_str());
    }
    ::closedir(dir);
  }
  ::rmdir(FRootDir.c_str());
}

// --- TMemoryPlainFileSystem --------------------------------------------------------------------

TMemoryPlainFileSystem::TMemoryPlainFileSystem(const std::string& name) : TAbstractPlainFileSystem(name, fsmMemory)
{
}

PAbstractFile TMemoryPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive)
{
  CheckOpen("TMemoryPlainFileSystem.OpenFile");
  if (PAbstractFile file = FindOpenFile(name)) {
    if (create)
      file->SetSize(0);
    file->SetPosition(0);
    file->SetReadOnly(readOnly);
    return file;
  }
  auto file = std::make_shared<TMemoryFile>(this, exclusive, readOnly, name);
  file->Open(create);
  AddFile(file);
  return file;
}

void TMemoryPlainFileSystem::CloseFile(const PAbstractFile&)
{
  // The file stays in memory until it is deleted.
}

bool TMemoryPlainFileSystem::DeleteFile(const std::string& name)
{
  PAbstractFile file = FindOpenFile(name);
  if (!file)
    return false;
  ReleaseFile(file);
  return true;
}

bool TMemoryPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName)
{
  PAbstractFile file = FindOpenFile(oldName);
  if (!file)
    return false;
  // Never hides another file under the same name.
  PAbstractFile target = FindOpenFile(newName);
  if (target && target != file)
    return false;
  file->SetName(newName);
  return true;
}

bool TMemoryPlainFileSystem::FileExists(const std::string& name)
{
  return FindOpenFile(name) != nullptr;
}

static std::string ExtractFileExt(const std::string& name)
{
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

void TMemoryPlainFileSystem::GetFileNames(const std::string& ext, std::vector<std::string>& list)
{
  list.clear();
  const std::string wanted = LocaleLowerCase(ext);
  for (const PAbstractFile& file : FFiles)
    if (LocaleLowerCase(ExtractFileExt(file->Name())) == wanted)
      list.push_back(file->Name());
}
