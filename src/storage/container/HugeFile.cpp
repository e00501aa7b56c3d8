/*
 * Splits one logical byte stream across a chain of part files. Each part begins with a header that
 * holds a signature, the chain's part size and the bare name of the next part, and part 0 may sit
 * after the bytes of a host file. TESFSAbstractFile builds whole-buffer reads, writes and copies
 * on the Read, Write and Seek of its subclasses: TESFSDiskFile uses positioned reads and writes,
 * file locks and block reservation, and TESFSMemoryFile keeps a part in a byte vector.
 * TESFSHugeFile maps each logical position to a part and a physical offset, opens, creates and
 * deletes the chain, and adds or drops parts as the stream grows or shrinks. Open or
 * CreateAfterHost fills FParts, which the stream calls then use, and the first error met is kept
 * for reporting.
 */
#include "storage/container/HugeFile.h"

#include "platform/runtime/ByteCodec.h"
#include "platform/runtime/Exception.h"
#include "platform/system/VolumeType.h"
#include "storage/container/WriteHook.h"
#include "storage/base/ByteLock.h"
#include "storage/base/FileError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// ---- TESFSAbstractFile ------------------------------------------------------------------------

TESFSAbstractFile::TESFSAbstractFile(std::string fileName, bool readOnly, bool exclusive)
    : FFileName(std::move(fileName)), FExclusive(exclusive), FReadOnly(readOnly)
{
}

// Uses Seek's origins 0 (start), 1 (current) and 2 (end), then goes back to where it was, so the
// caller's position is unchanged.
int64_t TESFSAbstractFile::GetSize()
{
  int64_t pos = Seek(0, 1);
  int64_t size = Seek(0, 2);
  Seek(pos, 0);
  return size;
}

void TESFSAbstractFile::ReadBuffer(void* buffer, int count)
{
  if (count != 0 && Read(buffer, count) != count)
    throw EReadError("TESFSAbstractFile.ReadBuffer - Stream read error");
}

void TESFSAbstractFile::WriteBuffer(const void* buffer, int count)
{
  if (count != 0 && Write(buffer, count) != count)
    throw EWriteError("TESFSAbstractFile.WriteBuffer - Stream write error");
}

// A count of 0 means the whole source from its start: the source is rewound and its size taken. A
// short read from the source throws through ReadBuffer, so the returned count is always the full
// count.
int64_t TESFSAbstractFile::CopyFrom(TESFSAbstractFile& source, int64_t count)
{
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 61440)));
  for (int64_t left = count; left > 0;) {
    int n = static_cast<int>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

// Closes and opens without creating, so a changed lock or access mode takes effect, and the
// position is carried over.
void TESFSAbstractFile::Reopen()
{
  int64_t pos = GetPosition();
  Close();
  Open(false);
  SetPosition(pos);
}

// ---- TESFSDiskFile ----------------------------------------------------------------------------

TESFSDiskFile::~TESFSDiskFile()
{
  Close();
}

void TESFSDiskFile::SetExclusive(bool value)
{
  // An unchanged value skips the reopen; a changed one applies at once.
  if (value == FExclusive) return;
  FExclusive = value;
  Reopen();
}

void TESFSDiskFile::SetReadOnly(bool value)
{
  if (value == FReadOnly) return;
  FReadOnly = value;
  Reopen();
}

bool TESFSDiskFile::Open(bool create)
{
  if (FHandle >= 0) Close();
  int flags = (FReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (create) flags |= O_CREAT;
  // O_CREAT without O_TRUNC, so an existing file is emptied only below, after the lock.
  int fd = ::open(FFileName.c_str(), flags, 0666);
  if (fd < 0) {
    FOpenErrorCode = errno;
    return false;
  }
  struct stat st {};
  // Anything but a regular file is refused, and no open error code is set.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // A lock held elsewhere throws instead of returning false, so callers can tell it apart from a
  // missing file.
  if (!LockFile(fd, FLockKind)) {
    ::close(fd);
    throw EFOpenError("File '" + FFileName + "' is in use by another process");
  }
  // Truncate only once the lock is held, so that a file in use is never emptied.
  if (create && ftruncate(fd, 0) != 0) {
    FOpenErrorCode = errno;
    ::close(fd);
    return false;
  }
  FHandle = fd;
  FPosition = 0;
  return true;
}

bool TESFSDiskFile::Identity(uint64_t& device, uint64_t& inode) const
{
  return FileIdentity(FHandle, device, inode);
}

void TESFSDiskFile::Close()
{
  if (FHandle < 0) return;
  // Give back the blocks reserved beyond the end while the file grew.
  struct stat st {};
  if (FReservedTo > 0 && !FReadOnly && fstat(FHandle, &st) == 0 && FReservedTo > st.st_size)
    (void)!ftruncate(FHandle, st.st_size);
  FReservedTo = 0;
  // Syncs while the handle is still valid, before it is closed.
  if (FSyncOnClose) Flush();
  ::close(FHandle);
  FHandle = -1;
}

bool TESFSDiskFile::Flush()
{
  if (FHandle < 0) return false;
  FErrorCode = 0;
  // A read-only handle has nothing to sync and counts as flushed.
  if (FReadOnly || SyncFile(FHandle) == 0) return true;
  FErrorCode = errno;
  return false;
}

namespace {
// Moves count bytes at position with pread or pwrite, resuming after short transfers and signals.
template <typename Byte, typename Transfer>
int TransferAt(int fd, Byte* p, int count, int64_t& position, Transfer transfer)
{
  int done = 0;
  while (done < count) {
    ssize_t n = transfer(fd, p + done, static_cast<size_t>(count - done), position);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes moved reports those bytes, so callers see a short transfer; only
      // a failure before any byte gives -1.
      return done ? done : -1;
    }
    // A 0 return means end of file for pread, and the loop stops with a short count.
    if (n == 0) break;
    done += static_cast<int>(n);
    position += n;
  }
  return done;
}
}  // namespace

int TESFSDiskFile::Read(void* buffer, int count)
{
  if (FHandle < 0 || count < 0) return -1;
  // FPosition advances by the bytes read; pread leaves the descriptor's own offset alone.
  return TransferAt(FHandle, static_cast<uint8_t*>(buffer), count, FPosition, ::pread);
}

int TESFSDiskFile::Write(const void* buffer, int count)
{
  if (FHandle < 0 || count < 0) return -1;
  // A zero-length write cuts the file at the current position: at position 4096 a 10000-byte file
  // keeps 4096 bytes.
  if (count == 0) {
    if (ftruncate(FHandle, FPosition) == 0) return 0;
    FErrorCode = errno;
    return -1;
  }
  FErrorCode = 0;
  // errno is cleared so that a write stopped by pwrite returning 0, which sets no errno, falls
  // back to ENOSPC below.
  errno = 0;
  int done = TransferAt(FHandle, static_cast<const uint8_t*>(buffer), count, FPosition, ::pwrite);
  // A write cut short stops at the call that failed, whose errno gives the reason.
  if (done < count) FErrorCode = errno ? errno : ENOSPC;
  return done;
}

int64_t TESFSDiskFile::Seek(int64_t offset, int origin)
{
  if (FHandle < 0) return -1;
  int64_t base = 0;
  if (origin == 1) {
    base = FPosition;
  } else if (origin == 2) {
    struct stat st {};
    if (fstat(FHandle, &st) != 0) return -1;
    base = st.st_size;
  }
  // Refuses a position that would overflow or fall before 0; a position past the end is allowed.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
  FPosition = base + offset;
  return FPosition;
}

void TESFSDiskFile::SetSize(int64_t newSize)
{
  if (newSize < 0 || FHandle < 0)
    throw Exception("TESFSDiskFile.SetSize - " + std::string(std::strerror(FHandle < 0 ? EBADF : EINVAL)));
  struct stat st {};
  if (fstat(FHandle, &st) != 0) throw Exception("TESFSDiskFile.SetSize - " + std::string(std::strerror(errno)));
  // Reserves only when growing past both the current size and what earlier calls reserved.
  // Example: size 1000, newSize 5000, FReservedTo 0: ahead is min(4000, kReserveStep), and
  // fallocate reserves from 1000 up to 5000 + ahead; a later SetSize up to that point skips
  // fallocate.
  if (newSize > st.st_size && newSize > FReservedTo) {
    // Reserve the blocks now, so that a later page write into the grown range cannot meet a full
    // disk halfway through a page. Reserving ahead in steps keeps the calls few while a file grows.
    const int64_t ahead = std::min<int64_t>(newSize - st.st_size, kReserveStep);
    int rc = fallocate(FHandle, FALLOC_FL_KEEP_SIZE, st.st_size, newSize - st.st_size + ahead);
    // EOPNOTSUPP, ENOSYS and EINVAL mean the file system cannot reserve: the size is then set
    // without a reservation and FReservedTo stays as it was.
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      // Not even the size asked for: a full disk (without the step ahead, to be exact).
      rc = fallocate(FHandle, FALLOC_FL_KEEP_SIZE, st.st_size, newSize - st.st_size);
      if (rc != 0) {
        FErrorCode = errno;
        throw EFileError(FFileName, FErrorCode);
      }
      FReservedTo = newSize;
    } else if (rc == 0) {
      FReservedTo = newSize + ahead;
    }
  }
  if (ftruncate(FHandle, newSize) != 0) {
    FErrorCode = errno;
    throw EFileError(FFileName, FErrorCode);
  }
  // Like a stream's size setter, the position moves to the new end.
  FPosition = newSize;
}

// ---- TESFSMemoryFile --------------------------------------------------------------------------

bool TESFSMemoryFile::Open(bool create)
{
  // A memory part always starts empty; content from disk is copied in by TESFSHugeFile::NewPart.
  if (!create) throw Exception("TESFSMemoryFile.Open - File cannot be open, only creation is available.");
  FStream = std::make_unique<std::vector<uint8_t>>();
  FPosition = 0;
  return true;
}

void TESFSMemoryFile::Close()
{
  FStream.reset();
}

int TESFSMemoryFile::Read(void* buffer, int count)
{
  if (!FStream || count < 0) return -1;
  int64_t size = static_cast<int64_t>(FStream->size());
  // Reading at or past the end gives 0 bytes, not an error.
  int n = FPosition >= size ? 0 : static_cast<int>(std::min<int64_t>(count, size - FPosition));
  if (n > 0) std::memcpy(buffer, FStream->data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int TESFSMemoryFile::Write(const void* buffer, int count)
{
  if (!FStream || count < 0) return -1;
  if (count == 0) return 0;
  // A write that would cross kMaxMemoryPartSize writes nothing and returns -1.
  if (FPosition + count > kMaxMemoryPartSize) return -1;
  size_t end = static_cast<size_t>(FPosition + count);
  // resize zero-fills any gap between the old end and FPosition.
  if (end > FStream->size()) FStream->resize(end);
  std::memcpy(FStream->data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TESFSMemoryFile::Seek(int64_t offset, int origin)
{
  if (!FStream) return -1;
  int64_t base = origin == 1 ? FPosition : origin == 2 ? static_cast<int64_t>(FStream->size()) : 0;
  int64_t pos = base + offset;
  // Unlike the disk file, a seek beyond kMaxMemoryPartSize fails.
  if (pos < 0 || pos > kMaxMemoryPartSize) return -1;
  FPosition = pos;
  return FPosition;
}

void TESFSMemoryFile::SetSize(int64_t newSize)
{
  if (!FStream || newSize < 0 || newSize > kMaxMemoryPartSize)
    throw Exception("TESFSMemoryFile.SetSize - invalid size " + std::to_string(newSize));
  FStream->resize(static_cast<size_t>(newSize));
  FPosition = newSize;
}

// ---- TESFSHugeFile ----------------------------------------------------------------------------

TESFSDiskFileFactory ESFSDiskFileFactory;
// 0 means no limit; a positive value caps only the default part size picked in the constructor,
// not an explicit maxPartSize.
int64_t ESFSNewPartSizeLimit = 0;

// Accepts only a bare file name, so a next-part name from a header cannot point outside the first
// part's folder.
bool IsValidPartName(const std::string& name)
{
  return !name.empty() && name.size() <= 260 && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

TESFSHugeFile::TESFSHugeFile(std::string fileName, bool readOnly, bool exclusive, bool inMemory,
                             int64_t maxPartSize, bool lock)
    : FFileName(std::move(fileName)), FExclusive(exclusive), FReadOnly(readOnly), FInMemory(inMemory),
      FLock(lock), FMaxPartSize(maxPartSize)
{
  // -1 asks for the volume's default part size; 2147483647 is used when none is known.
  if (FMaxPartSize == -1) {
    FMaxPartSize = GetDefaultPartSize(FFileName);
    if (FMaxPartSize <= 0) FMaxPartSize = 2147483647;
    if (ESFSNewPartSizeLimit > 0) FMaxPartSize = std::min(FMaxPartSize, ESFSNewPartSizeLimit);
  }
  if (FMaxPartSize <= 0) FMaxPartSize = 2147483647;
  // Memory parts stay below 2 GB.
  if (FInMemory) FMaxPartSize = std::min(FMaxPartSize, kMaxMemoryPartSize);
  // Capacity is the logical bytes a part holds after its header; below 100 the constructor throws.
  FPartCapacity = FMaxPartSize - kPartHeaderSize;
  if (FPartCapacity < 100)
    throw Exception("File part size is too small. Minimal part size is " + std::to_string(kMinPartSize));
}

TESFSHugeFile::~TESFSHugeFile()
{
  // Close keeps memory parts, so the flag is cleared first to make it drop them too; errors are
  // swallowed because a destructor must not throw.
  FInMemory = false;
  try {
    Close();
  } catch (...) {
  }
}

std::string TESFSHugeFile::Folder() const
{
  return std::filesystem::path(FFileName).parent_path().string();
}

std::unique_ptr<TESFSAbstractFile> TESFSHugeFile::NewPart(const std::string& name, bool create)
{
  std::unique_ptr<TESFSAbstractFile> part;
  // Writable or exclusive handles lock exclusively, read-only shared ones share, and FLock false
  // turns locking off.
  TFileLockKind kind = !FLock ? TFileLockKind::None
                      : (!FReadOnly || FExclusive) ? TFileLockKind::Exclusive
                                                   : TFileLockKind::Shared;
  if (FInMemory) {
    part = std::make_unique<TESFSMemoryFile>(name, FReadOnly, FExclusive);
    if (!create) {
      // Loaded from disk once; the disk file is released right after the copy.
      TESFSDiskFile disk(name, true, false);
      // The disk copy is read-only with a shared lock and is closed when disk leaves scope; a part
      // over kMaxMemoryPartSize cannot be held and gives nullptr.
      disk.SetLockKind(FLock ? TFileLockKind::Shared : TFileLockKind::None);
      if (!disk.Open(false)) return nullptr;
      if (disk.GetSize() > kMaxMemoryPartSize) return nullptr;
      if (!part->Open(true)) return nullptr;
      part->CopyFrom(disk, 0);
      part->SetPosition(0);
      return part;
    }
  } else {
    part = ESFSDiskFileFactory ? ESFSDiskFileFactory(name, FReadOnly, FExclusive)
                               : std::make_unique<TESFSDiskFile>(name, FReadOnly, FExclusive);
    part->SetLockKind(kind);
  }
  // Only this path records FOpenErrorCode; the memory load failures above leave it unchanged.
  if (!part->Open(create)) {
    FOpenErrorCode = part->OpenErrorCode();
    return nullptr;
  }
  return part;
}

// Part 0 loses FBaseOffset logical bytes to its host. Example: capacity 1000, FBaseOffset 300, p
// 650: q 950, part 0, Offset 650, Available 50, Physical 650 + header + 300; p 750: q 1050, part
// 1, Offset 50, Available 950, Physical 50 + header.
TESFSHugeFile::TMapped TESFSHugeFile::MapPosition(int64_t p) const
{
  TMapped m{};
  int64_t q = p + FBaseOffset;
  int64_t k = q / FPartCapacity;
  m.Part = static_cast<size_t>(k);
  m.Offset = q - k * FPartCapacity;
  if (k == 0) m.Offset -= FBaseOffset;
  m.Available = FPartCapacity - m.Offset - (k == 0 ? FBaseOffset : 0);
  m.Physical = m.Offset + kPartHeaderSize + (k == 0 ? FBaseOffset : 0);
  return m;
}

bool TESFSHugeFile::Open(bool create, bool acceptPartialChain)
{
  return InternalOpen(create, acceptPartialChain);
}

bool TESFSHugeFile::InternalOpen(bool create, bool acceptPartialChain)
{
  if (FIsOpen) throw Exception("TESFSHugeFile.InternalOpen - File is already open.");
  // A memory file keeps its parts across Close, so opening it again without create only rewinds.
  if (FInMemory && !FParts.empty() && !create) {
    FPosition = 0;
    FIsOpen = true;
    return true;
  }
  if (!FParts.empty()) throw Exception("TESFSHugeFile.InternalOpen - File was not closed.");
  bool result;
  if (create) {
    FBaseOffset = 0;
    // The old chain is removed before a new part 0 starts, so stale successors cannot be picked
    // up.
    DeletePartFiles();
    result = AddPartFile();
    FSize = 0;
  } else {
    bool chain = OpenPartFiles();
    // With acceptPartialChain a broken chain opens with the parts read before the break.
    result = (chain || acceptPartialChain) && !FParts.empty();
    if (result) {
      int64_t size = 0;
      // Each part adds its physical size less its header, then part 0's host bytes are taken off:
      // parts of header + 1000 and header + 250 with FBaseOffset 300 give 950.
      for (auto& part : FParts) size += part->GetSize() - kPartHeaderSize;
      FSize = size - FBaseOffset;
    }
  }
  FPosition = 0;
  FIsOpen = result;
  return result;
}

void TESFSHugeFile::RefreshSize()
{
  if (!FIsOpen || FInMemory) return;
  int64_t size = 0;
  for (auto& part : FParts) size += part->GetSize() - kPartHeaderSize;
  // Clamped so a part shorter than expected cannot make the size negative.
  FSize = std::max<int64_t>(size - FBaseOffset, 0);
}

// Makes an existing file the host: its bytes stay and part 0's header is appended after them.
bool TESFSHugeFile::CreateAfterHost()
{
  if (FIsOpen || !FParts.empty()) throw Exception("TESFSHugeFile.CreateAfterHost - File is already open.");
  if (FInMemory) return false;
  auto part = NewPart(FFileName, false);
  if (!part) return false;
  const int64_t host = part->GetSize();
  // Part 0 must hold at least one logical byte after the host bytes.
  if (host < 0 || FPartCapacity - host < 1) return false;
  FBaseOffset = host;
  FParts.push_back(std::move(part));
  try {
    WritePartHeader(0, "");
  } catch (const Exception&) {
    FParts.clear();
    return false;
  }
  FSize = 0;
  FPosition = 0;
  FIsOpen = true;
  return true;
}

// Follows the chain from FFileName, each link a bare name in the same folder, and returns true
// only when a part with an empty next name ends it; parts read before a failure stay in FParts.
bool TESFSHugeFile::OpenPartFiles()
{
  std::string folder = Folder();
  std::string name = std::filesystem::path(FFileName).filename().string();
  std::set<std::string> seen;
  FMissingPart.clear();
  for (size_t k = 0;; ++k) {
    std::string full = k == 0 ? FFileName : (std::filesystem::path(folder) / name).string();
    auto part = NewPart(full, false);
    if (!part) {
      // Names the successor that could not be opened; a failed part 0 leaves it empty.
      if (k > 0) FMissingPart = full;
      return false;
    }
    if (k == 0) {
      // Finds where part 0's header sits inside a possible host and moves there to read it.
      FindContainerOffset(*part);
      part->SetPosition(FBaseOffset);
    }
    int64_t physical = part->GetSize();
    uint8_t header[kPartHeaderSize] = {};
    int got = part->Read(header, kPartHeaderSize);
    if (got != kPartHeaderSize || std::memcmp(header, kPartSignature, 8) != 0 || physical < kPartHeaderSize) return false;
    if (k == 0) {
      // Part 0's header sets the part size for the whole chain, replacing the constructor's value.
      int64_t maxPart = GetLE<int64_t>(header + 8);
      if (FInMemory) maxPart = std::min(maxPart, kMaxMemoryPartSize);
      // Part 0 must hold at least one logical byte after the host bytes before it.
      if (maxPart < kMinPartSize || maxPart - kPartHeaderSize <= FBaseOffset) return false;
      FMaxPartSize = maxPart;
      FPartCapacity = maxPart - kPartHeaderSize;
    }
    const char* field = reinterpret_cast<const char*>(header + 16);
    size_t len = strnlen(field, kPartNameSize);
    if (len == kPartNameSize) return false;  // no terminator: not a name
    std::string next(field, len);
    // A part larger than the chain's part size cannot belong to it.
    if (physical > FMaxPartSize) return false;
    FParts.push_back(std::move(part));
    if (next.empty()) return true;
    // A short part that claims a successor, a name with a folder in it, or a loop.
    if (physical < FMaxPartSize || !IsValidPartName(next) || !seen.insert(name).second || next == name ||
        seen.count(next))
      return false;
    name = next;
  }
}

// Unlinks the chain from FFileName on, reading each header before the unlink to find the next
// name. A file whose header is short or lacks the signature is still unlinked and ends the walk;
// false comes only when a file cannot be opened or unlinked. With FLock, a file locked elsewhere
// makes Open throw.
bool TESFSHugeFile::DeletePartFiles()
{
  if (FInMemory) {
    FParts.clear();
    FSize = 0;
    return true;
  }
  std::string folder = Folder();
  std::string name = std::filesystem::path(FFileName).filename().string();
  std::set<std::string> seen;
  FMissingPart.clear();
  for (size_t k = 0;; ++k) {
    std::string full = k == 0 ? FFileName : (std::filesystem::path(folder) / name).string();
    TESFSDiskFile disk(full, false, false);
    disk.SetLockKind(FLock ? TFileLockKind::Exclusive : TFileLockKind::None);
    if (!disk.Open(false)) return false;
    uint8_t header[kPartHeaderSize] = {};
    // Part 0's header lies after any host bytes; later parts start with theirs.
    disk.SetPosition(k == 0 ? FBaseOffset : 0);
    int got = disk.Read(header, kPartHeaderSize);
    disk.Close();
    if (::unlink(full.c_str()) != 0) return false;
    seen.insert(name);
    if (got != kPartHeaderSize || std::memcmp(header, kPartSignature, 8) != 0) return true;
    const char* field = reinterpret_cast<const char*>(header + 16);
    size_t len = strnlen(field, kPartNameSize);
    std::string next(field, len == kPartNameSize ? 0 : len);
    // Only bare names not yet visited: a crafted chain must not delete files elsewhere.
    if (next.empty() || !IsValidPartName(next) || seen.count(next)) return true;
    name = next;
  }
}

namespace {
// Where the scan found the container of a file with a host before it, by the file's identity
// (device, inode, size and times as they were then), so that a program that opens such a file
// many times reads its host once. The place found is checked again at every use.
struct TFoundContainer {
  // Size and both times, in nanoseconds, must all match for a stored offset to be tried, so a file
  // rewritten in place misses the entry.
  int64_t Size;
  int64_t Modified, Changed;
  int64_t Offset;
};
// Guards gFound, which all instances and threads share.
std::mutex gFoundMutex;
std::map<std::pair<uint64_t, uint64_t>, TFoundContainer> gFound;

bool FileIdentity(const std::string& name, std::pair<uint64_t, uint64_t>& key, TFoundContainer& found)
{
  struct stat st {};
  // Uses stat on the name, not the open handle, and fails for anything but a regular file.
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  key = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  found.Size = st.st_size;
  found.Modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  found.Changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}
}  // namespace

void TESFSHugeFile::FindContainerOffset(TESFSAbstractFile& part)
{
  // When nothing is found FBaseOffset stays 0, so OpenPartFiles then fails on the signature at 0.
  FBaseOffset = 0;
  // A plain container file: its first byte is the first candidate, and one read decides.
  if (IsContainerAt(part, 0)) {
    part.SetPosition(0);
    return;
  }
  std::pair<uint64_t, uint64_t> key;
  TFoundContainer identity{};
  // Only disk parts use the cache; a memory part holds a copy with no file identity of its own.
  const bool identified = !FInMemory && FileIdentity(part.FileName(), key, identity);
  if (identified) {
    int64_t offset = -1;
    {
      std::lock_guard<std::mutex> lock(gFoundMutex);
      auto it = gFound.find(key);
      if (it != gFound.end() && it->second.Size == identity.Size && it->second.Modified == identity.Modified &&
          it->second.Changed == identity.Changed)
        offset = it->second.Offset;
    }
    // A cached offset is used only after IsContainerAt confirms it, so a stale entry costs one
    // read.
    if (offset > 0 && IsContainerAt(part, offset)) {
      FBaseOffset = offset;
      part.SetPosition(0);
      return;
    }
  }
  // A self-contained show is a large executable with the container at its end: the host is read
  // in large pieces and searched with memmem for the part signature; only a hit gets the full
  // check. The last bytes of a piece are carried into the next one so that a signature across
  // the seam is found too.
  constexpr size_t kSignature = sizeof(kPartSignature) - 1;
  const int64_t size = part.GetSize();
  // Room for up to kSignature - 1 carried bytes followed by one block.
  std::vector<uint8_t> buffer(kSignature - 1 + kContainerScanBlockSize);
  size_t carry = 0;
  int64_t readStart = 0;
  while (readStart < size) {
    part.SetPosition(readStart);
    const int want = static_cast<int>(std::min<int64_t>(kContainerScanBlockSize, size - readStart));
    const int n = part.Read(buffer.data() + carry, want);
    if (n <= 0) break;
    const size_t length = carry + static_cast<size_t>(n);
    // File offset of buffer[0]: readStart minus the carried bytes, which makes c below a file
    // offset.
    const int64_t bufferStart = readStart - static_cast<int64_t>(carry);
    const uint8_t* from = buffer.data();
    const uint8_t* const end = buffer.data() + length;
    while (static_cast<size_t>(end - from) >= kSignature) {
      const void* hit = memmem(from, static_cast<size_t>(end - from), kPartSignature, kSignature);
      if (hit == nullptr) break;
      const uint8_t* at = static_cast<const uint8_t*>(hit);
      const int64_t c = bufferStart + (at - buffer.data());
      if (IsContainerAt(part, c)) {
        FBaseOffset = c;
        part.SetPosition(0);
        if (identified) {
          identity.Offset = c;
          std::lock_guard<std::mutex> lock(gFoundMutex);
          gFound[key] = identity;
        }
        return;
      }
      // A rejected hit resumes one byte later, so overlapping candidates are checked too.
      from = at + 1;
    }
    // kSignature - 1 bytes are too few to repeat a whole match but enough to complete one with the
    // next block.
    carry = std::min(length, kSignature - 1);
    std::memmove(buffer.data(), buffer.data() + length - carry, carry);
    readStart += n;
  }
  part.SetPosition(0);
}

// A container is the part signature at c plus the container signature right after the part header;
// the position is restored either way.
bool TESFSHugeFile::IsContainerAt(TESFSAbstractFile& part, int64_t c)
{
  int64_t pos = part.GetPosition();
  bool ok = false;
  // The size check comes first so ReadBuffer cannot run short and throw.
  if (part.GetSize() - c >= kPartHeaderSize + 8) {
    part.SetPosition(c);
    uint8_t header[kPartHeaderSize + 8];
    part.ReadBuffer(header, kPartHeaderSize + 8);
    ok = std::memcmp(header, kPartSignature, 8) == 0 && std::memcmp(header + kPartHeaderSize, kContainerSignature, 8) == 0;
  }
  part.SetPosition(pos);
  return ok;
}

// Header layout: signature at 0, the part size as a little-endian int64 at 8, and the next part's
// bare name from 16, cut to kPartNameSize - 1 bytes so a zero byte always ends it.
void TESFSHugeFile::WritePartHeader(size_t k, const std::string& nextName)
{
  uint8_t header[kPartHeaderSize] = {};
  std::memcpy(header, kPartSignature, 8);
  PutLE<int64_t>(header + 8, FMaxPartSize);
  std::memcpy(header + 16, nextName.data(), std::min<size_t>(nextName.size(), kPartNameSize - 1));
  auto& part = *FParts[k];
  int64_t pos = part.GetPosition();
  part.SetPosition(HeaderPosition(k));
  part.WriteBuffer(header, kPartHeaderSize);
  part.SetPosition(pos);
}

bool TESFSHugeFile::AddPartFile()
{
  std::string name = FFileName;
  if (!FParts.empty()) {
    // New names are FFileName plus a number, starting at the part count and skipping names on
    // disk: with two parts it tries FFileName2, then FFileName3.
    for (size_t i = FParts.size();; ++i) {
      name = FFileName + std::to_string(i);
      std::error_code ec;
      if (!std::filesystem::exists(name, ec)) break;
    }
    // A long FFileName can push a numbered name past 260 characters, and no part is added then.
    if (!IsValidPartName(std::filesystem::path(name).filename().string())) return false;
  }
  auto part = NewPart(name, true);
  // A part that cannot be created is not kept: later writes stop short at the last real part.
  if (!part) return false;
  FParts.push_back(std::move(part));
  size_t k = FParts.size() - 1;
  try {
    // The new part gets its header before the previous part links to it, so the chain on disk
    // never leads to a part without one.
    WritePartHeader(k, "");
    // Leaves the new part at its first data byte.
    FParts[k]->SetPosition(HeaderPosition(k) + kPartHeaderSize);
    if (k > 0) WritePartHeader(k - 1, std::filesystem::path(name).filename().string());
  } catch (const Exception&) {
    // Records the first error of the previous or new part, then removes the new part and its file.
    for (size_t j = k > 0 ? k - 1 : k; j <= k; ++j) NoteError(FParts[j]->LastErrorCode(), FParts[j]->FileName());
    FParts.pop_back();
    if (!FInMemory) ::unlink(name.c_str());
    return false;
  }
  return true;
}

void TESFSHugeFile::DeleteLastPartFile()
{
  // Part 0 is never removed here.
  if (FParts.size() <= 1) throw Exception("TESFSHugeFile.DeleteLastPartFile - No parts to delete.");
  std::string name = FParts.back()->FileName();
  FParts.pop_back();
  if (!FInMemory) ::unlink(name.c_str());
  // The new last part's header drops its link so the chain ends there.
  WritePartHeader(FParts.size() - 1, "");
}

void TESFSHugeFile::Close()
{
  if (!FInMemory) {
    // Each part syncs in its own Close if asked, before the parts are freed.
    for (auto& part : FParts) part->SetSyncOnClose(FSyncOnClose);
    FParts.clear();
    FSize = 0;
  }
  FPosition = 0;
  FIsOpen = false;
}

bool TESFSHugeFile::Flush()
{
  // Every part, and false when any of them fails: a part left unsynced is as bad as the last.
  bool result = true;
  for (auto& part : FParts)
    if (!part->Flush()) {
      result = false;
      NoteError(part->LastErrorCode(), part->FileName());
    }
  return result;
}

void TESFSHugeFile::NoteError(int code, const std::string& path)
{
  // Only the first nonzero code is kept, so the error that started a failure is the one reported.
  if (FErrorCode != 0 || code == 0) return;
  FErrorCode = code;
  FErrorPath = path;
}

void TESFSHugeFile::RaiseWriteError(const std::string& text) const
{
  // A recorded file error wins over the generic message, giving the code and path.
  if (FErrorCode != 0) throw EFileError(FErrorPath, FErrorCode);
  throw EWriteError(text);
}

int64_t TESFSHugeFile::Seek(int64_t offset, int origin)
{
  int64_t base = origin == 1 ? FPosition : origin == 2 ? FSize : 0;
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
    throw Exception("TESFSHugeFile.Seek - Offset < 0 from file beginning.");
  FPosition = base + offset;
  // A position past the end is allowed; a part's position is set only when the position maps to an
  // existing part, and Read and Write set it again anyway.
  if (FPosition <= FSize) {
    TMapped m = MapPosition(FPosition);
    if (m.Part < FParts.size()) FParts[m.Part]->SetPosition(m.Physical);
  }
  return FPosition;
}

int TESFSHugeFile::Read(void* buffer, int count)
{
  // Reading from past the end throws rather than returning 0.
  if (FPosition > FSize) throw EReadError("TESFSHugeFile.Read - Stream read error.");
  if (count <= 0) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  int done = 0;
  // Never past the logical end, whatever the last part's physical size says.
  count = static_cast<int>(std::min<int64_t>(count, FSize - FPosition));
  while (done < count) {
    TMapped m = MapPosition(FPosition);
    if (m.Part >= FParts.size()) break;
    // Each step stays inside one part: Available is what remains in the part of FPosition.
    int n = static_cast<int>(std::min<int64_t>(count - done, m.Available));
    auto& part = *FParts[m.Part];
    part.SetPosition(m.Physical);
    int got = part.Read(p + done, n);
    if (got <= 0) break;
    FPosition += got;
    done += got;
    // A short read from a part ends the call with a shorter count.
    if (got < n) break;
  }
  return done;
}

int TESFSHugeFile::Write(const void* buffer, int count)
{
  if (count <= 0) return 0;
  if (FReadOnly) return 0;
  // Writing past the end first extends the stream to FPosition, so the gap reads back as zero
  // bytes.
  if (FPosition > FSize) {
    int64_t pos = FPosition;
    Seek(0, 0);
    SetSize(pos);
    if (Seek(pos, 0) != pos) return 0;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  int done = 0;
  while (done < count) {
    TMapped m = MapPosition(FPosition);
    if (m.Part >= FParts.size()) {
      // A part is added when the position reaches the end of the last one; if that fails the write
      // stops short.
      if (m.Part != FParts.size() || !AddPartFile()) break;
    }
    int n = static_cast<int>(std::min<int64_t>(count - done, m.Available));
    auto& part = *FParts[m.Part];
    part.SetPosition(m.Physical);
    errno = 0;
    int put = part.Write(p + done, n);
    // Takes the part's error code, or errno when the part has none.
    if (put < n) NoteError(part.LastErrorCode() ? part.LastErrorCode() : errno, part.FileName());
    if (put <= 0) break;
    FPosition += put;
    done += put;
    FSize = std::max(FSize, FPosition);
    if (put < n) break;
  }
  return done;
}

void TESFSHugeFile::ReadBuffer(void* buffer, int count)
{
  if (count != 0 && Read(buffer, count) != count) throw EReadError("TESFSHugeFile.ReadBuffer - Stream read error");
}

void TESFSHugeFile::WriteBuffer(const void* buffer, int count)
{
  // Cleared first so a failure here reports this call's error, not an older one.
  ClearError();
  if (count != 0 && Write(buffer, count) != count) RaiseWriteError("TESFSHugeFile.WriteBuffer - Stream write error");
}

void TESFSHugeFile::SetSize(int64_t newSize)
{
  if (newSize < 0) throw Exception("TESFSHugeFile.SetSize - Size < 0.");
  if (FParts.empty()) throw Exception("TESFSHugeFile.SetSize - File is not open.");
  try {
    ResizeParts(newSize);
  } catch (const EFileError& e) {
    // Recorded before the rethrow so RaiseWriteError and later callers still see it.
    NoteError(e.Code(), e.Path());
    throw;
  }
}

void TESFSHugeFile::ResizeParts(int64_t newSize)
{
  // Example: capacity 1000, no host, FSize 500, newSize 2500: part 2, Physical 500 + header; parts
  // 0 and 1 are filled to FMaxPartSize and parts 1 and 2 added. Shrinking 2500 to 1000 gives part
  // 1, drops part 2 and leaves part 1 at its header.
  TMapped m = MapPosition(newSize);
  if (newSize > FSize) {
    while (m.Part >= FParts.size()) {
      // Every part before the target is filled to the full part size, which OpenPartFiles needs of
      // any part that has a successor.
      FParts.back()->SetSize(FMaxPartSize);
      if (!AddPartFile()) throw Exception("TESFSHugeFile.SetSize - Cannot add a part file.");
    }
  } else if (newSize < FSize) {
    while (m.Part + 1 < FParts.size()) DeleteLastPartFile();
  }
  FParts[m.Part]->SetSize(m.Physical);
  FSize = newSize;
  // As with the part files, the position moves to the new end.
  FPosition = newSize;
}
