#include "storage/container/SingleFileSystem.h"

#include "platform/cipher/Cipher.h"
#include "platform/runtime/Exception.h"
#include "storage/base/FileError.h"
#include "storage/container/WriteHook.h"

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

void GetFileModeGeometry(TDatabaseFileMode mode, int& pageSize, int& extentPages)
{
  switch (mode) {
  case dfmCompact: pageSize = 544; extentPages = 2; break;
  case dfmLarge: pageSize = 8192; extentPages = 16; break;
  case dfmNormal:
  default: pageSize = 4096; extentPages = 8; break;
  }
}

namespace {
// Set while a container is made under its private name (that creation is the plain one).
thread_local bool gBuildingPrivately = false;

std::string QuotedName(const std::string& name)
{
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}
}  // namespace

TESingleFileSystem::TESingleFileSystem(const std::string& fileName, uint16_t mode, bool inMemory,
                                       const std::string& password, const std::string& question,
                                       const std::string& answer, int pageSize, int extentPages, int64_t maxPartSize,
                                       bool durable)
    : FFileName(fileName), FMode(mode), FInMemory(inMemory)
{
  std::error_code ec;
  if (inMemory && mode == kModeCreate && std::filesystem::exists(fileName, ec)) FMode = 2;
  if (FMode == kModeCreate && !inMemory && !gBuildingPrivately) {
    CreateUnderPrivateName(fileName, password, question, answer, pageSize, extentPages, maxPartSize, durable);
    // Then opened as made, exclusive as a creation is.
    FMode = kModeReadWrite | 0x10;
  }
  if (FMode != kModeCreate && !inMemory && IsUnmadeContainer(fileName)) {
    // A creation stopped before the file held anything (by an earlier version, a copy cut short,
    // or ours without syncs before a power loss): nothing in it was ever committed, so a writable
    // open makes it anew, unless another program has it open.
    if ((FMode & 3) == 0)
      throw EFOpenError("File " + std::filesystem::path(fileName).filename().string() +
                        " is empty: it was never finished. Open it for writing to make it anew, or remove it.");
    CreateUnderPrivateName(fileName, password, question, answer, pageSize, extentPages, maxPartSize, true, true);
  }
  auto wrongPassword = [&] {
    return Exception("TESingleFileSystem.Create - invalid password specified, file name = " + QuotedName(fileName));
  };
  // A read-only open changes no file: its own header tells whether the password fits, where a
  // writable one asks a probe before it may put a crash's journal in place.
  const bool readOnlyOpen = FMode != kModeCreate && (FMode & 3) == 0;
  if (FMode != kModeCreate && !readOnlyOpen && !IsESFSPasswordValid(fileName, password)) throw wrongPassword();
  FPageFile = std::make_unique<TPageFileManager>(fileName, FMode, password, question, answer, inMemory, pageSize,
                                                 extentPages, maxPartSize);
  if (readOnlyOpen && !FPageFile->PasswordFits(password)) throw wrongPassword();
  FPassword = password;
  FReadOnly = FPageFile->ReadOnly();
  FExclusive = FPageFile->Exclusive();
  {
    // A reader loads the lists of the commit whose header it loaded: under the lease that loaded
    // it, or, when that ended meanwhile, under a fresh one that looks for a later commit.
    TContainerRead read(FReadOnly ? FPageFile->Locks() : nullptr);
    if (read.Fresh() && FPageFile->ViewChanged()) FPageFile->ReloadView();
    FFreeSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
    FDirectory = std::make_unique<TDIRManager>(*FPageFile, *FFreeSpace);
    FPageMaps = std::make_unique<TUserFilePageMapManager>(*FPageFile, *FFreeSpace);
  }
  if (!FPageFile->Encrypted()) WipeString(FPassword);
}

namespace {
// Removes what a creation of this name that died left beside it: ".NAME.new-PID" (and its journal)
// whose process is gone.
void RemoveStalePrivateNames(const std::filesystem::path& folder, const std::string& name)
{
  const std::string prefix = "." + name + ".new-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string leaf = entry.path().filename().string();
    if (leaf.size() > 8 && leaf.compare(leaf.size() - 8, 8, "-journal") == 0) leaf.resize(leaf.size() - 8);
    if (leaf.size() <= prefix.size() || leaf.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = leaf.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(entry.path().c_str());
  }
}
}  // namespace

namespace {
// Whether the open file is empty, or zeros only (a file whose blocks never reached the disk).
bool HoldsNothing(int fd)
{
  struct stat st {};
  bool unmade = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kUnmadeScanLimit;
  uint8_t buffer[65536];
  // A made container begins with its signature: a first small read tells it from zeros.
  size_t want = 512;
  off_t at = 0;
  for (ssize_t n; unmade && (n = ::pread(fd, buffer, want, at)) != 0; want = sizeof buffer, at += n) {
    if (n < 0) return false;
    for (ssize_t i = 0; i < n && unmade; ++i) unmade = buffer[i] == 0;
  }
  return unmade;
}

// Takes a write lease on the open file: the system grants one only while no other open of the
// file exists, in this program or any other, and any open of it meanwhile waits until the lease
// is given back (or breaks it). False when another open exists, or when it cannot be told (a file
// system without leases, a file of another user): then the file is someone else's to finish.
bool LeaseSoleOpen(int fd)
{
  // A broken lease signals its holder: SIGURG, which a program ignores unless it asks for it, in
  // place of SIGIO, which would end it.
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  return ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}
}  // namespace

bool IsUnmadeContainer(const std::string& fileName)
{
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool unmade = HoldsNothing(fd);
  ::close(fd);
  std::error_code ec;
  return unmade && !std::filesystem::exists(fileName + "-journal", ec);
}

void TESingleFileSystem::CreateUnderPrivateName(const std::string& fileName, const std::string& password,
                                                const std::string& question, const std::string& answer,
                                                int pageSize, int extentPages, int64_t maxPartSize,
                                                bool durable, bool overUnmade)
{
  // A crash while a container is made must never leave an empty or half-made file under its
  // name, which no open could take: it is made whole under a name of its own beside it, synced,
  // and only then given its name, the folder synced after.
  // Not durable, both syncs are left out: a killed program still leaves the file whole or absent
  // (the rename is one step), and a power loss leaves it absent, whole, or with its name but not
  // its bytes, empty or zeros, which IsUnmadeContainer recognises and a writable open makes anew.
  const std::filesystem::path target(fileName);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string privateName = target.filename().string();
  privateName.insert(privateName.begin(), '.');
  privateName += ".new-" + std::to_string(::getpid());
  const std::string building = (folder / privateName).string();
  RemoveStalePrivateNames(folder, target.filename().string());
  ::unlink(building.c_str());
  ::unlink((building + "-journal").c_str());
  try {
    gBuildingPrivately = true;
    TESingleFileSystem made(building, kModeCreate, false, password, question, answer, pageSize, extentPages,
                            maxPartSize);
    gBuildingPrivately = false;
    if (made.PageFile().HugeFile().PartCount() != 1)
      throw Exception("TESingleFileSystem.Create - a new container must fit in one part");
    if (!durable) made.Commit(false);
    made.Close();
  } catch (...) {
    gBuildingPrivately = false;
    ::unlink(building.c_str());
    ::unlink((building + "-journal").c_str());
    // The user knows the file by its own name, not the private one it was made under.
    try {
      throw;
    } catch (const EFileError& e) {
      if (e.Path() == building) throw EFileError(fileName, e.Code());
      throw;
    } catch (const EFileOpenError& e) {
      if (e.Path() == building) throw EFileOpenError(fileName, e.Code(), e.Purpose());
      throw;
    }
  }
  // An earlier container of this name: never replaced while another open holds it; its later
  // parts belong to nothing once the new one has its name.
  std::vector<std::string> oldParts;
  int held = ::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  std::unique_ptr<TContainerLocks> exclusive;
  // An empty file is replaced only while nobody else has it open, and still empty: a program that
  // made it and is filling it (a copy) would go on writing a file without a name, and its copy
  // would be lost while it reports success. The lease keeps any new open of it waiting until the
  // rename is done.
  auto stillWritten = [&] {
    if (held >= 0) ::close(held);
    ::unlink(building.c_str());
    return EFOpenError("File " + target.filename().string() +
                       " is empty: it was never finished, and another program may still be writing it. Remove "
                       "it, or open it again once that program is done, to make it anew.");
  };
  if (overUnmade) {
    if (held < 0 || !LeaseSoleOpen(held) || !HoldsNothing(held)) throw stillWritten();
  } else if (held >= 0) {
    try {
      exclusive = std::make_unique<TContainerLocks>(fileName, TContainerAccess::Exclusive);
    } catch (const EFileInUse&) {
      ::close(held);
      ::unlink(building.c_str());
      throw;
    } catch (const EFOpenError&) {
      // A file we may not write: nobody of ours holds it for writing either.
    }
    try {
      TESFSHugeFile old(fileName, true, false, false, -1, false);
      if (old.Open(false, true))
        for (int k = 1; k < old.PartCount(); ++k) oldParts.push_back(old.PartFileName(k));
    } catch (const std::exception&) {
      // Not a container: nothing more to remove.
    }
  }
  // A journal left by an earlier container of this name must never reach the new one.
  ::unlink((fileName + "-journal").c_str());
  // An open of the empty file since the lease was taken has broken it: that program has it now.
  if (overUnmade && ::fcntl(held, F_GETLEASE) != F_WRLCK) throw stillWritten();
  if (::rename(building.c_str(), fileName.c_str()) != 0) {
    const int code = errno;
    if (held >= 0) ::close(held);
    ::unlink(building.c_str());
    throw EFileError(fileName, code);
  }
  if (held >= 0) ::close(held);
  for (const std::string& part : oldParts) ::unlink(part.c_str());
  if (!durable) return;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const bool failed = SyncFile(dir, true) != 0 && errno != EINVAL;
    const int code = errno;
    ::close(dir);
    if (failed) throw EFileError(folder.string(), code);
  }
}

TESingleFileSystem::TReadScope::TReadScope(TESingleFileSystem& fs)
    : FFs(fs), FLocks(fs.FReadOnly ? fs.FPageFile->Locks() : nullptr)
{
  if (!FLocks) return;
  FOk = !fs.FViewLost;
  if (fs.FReadDepth > 0) {
    FLocks = nullptr;  // the outer read holds the lock and the view
    return;
  }
  ++fs.FReadDepth;
  // Under a lease kept since the last read no commit came: the view is still the last commit's.
  if (!FLocks->BeginRead() && !fs.FViewLost) return;
  try {
    if (fs.FViewLost || fs.FPageFile->ViewChanged()) fs.ReloadView();
    fs.FViewLost = false;
  } catch (const std::exception&) {
    fs.FViewLost = true;
  }
  FOk = !fs.FViewLost;
}

TESingleFileSystem::TReadScope::~TReadScope()
{
  if (!FLocks) return;
  --FFs.FReadDepth;
  FLocks->EndRead();
}

uint64_t TESingleFileSystem::BeginHeldRead()
{
  if (!FReadOnly) return 0;
  if (FHeldReads++ == 0) {
    try {
      FHeldRead = std::make_unique<TReadScope>(*this);
    } catch (...) {
      --FHeldReads;
      throw;
    }
  }
  // A view that could not be loaded has no stamp of its own: the operations fail as on a
  // missing file, and the next hold tries again.
  return FViewLost ? ~uint64_t(0) : FPageFile->ViewStamp();
}

void TESingleFileSystem::EndHeldRead()
{
  if (FHeldReads > 0 && --FHeldReads == 0) FHeldRead.reset();
}

void TESingleFileSystem::ReloadView()
{
  // The lists of the old view may name pages that the writer has given to other files since.
  FViewLost = true;
  FPageMaps.reset();
  FDirectory.reset();
  FFreeSpace.reset();
  FPageFile->ReloadView();
  FFreeSpace = std::make_unique<TFreeSpaceManager>(*FPageFile);
  FDirectory = std::make_unique<TDIRManager>(*FPageFile, *FFreeSpace);
  FPageMaps = std::make_unique<TUserFilePageMapManager>(*FPageFile, *FFreeSpace);
  // An open file is found again by its name; one that is gone reads nothing from now on.
  for (auto& [id, h] : FHandles) {
    const int itemNo = FDirectory->ResolvePath(h.Name);
    h.ItemNo = itemNo >= 0 && !FDirectory->Items().Item(itemNo).IsFolder ? itemNo : -1;
  }
}

TFreeSpaceManager& TESingleFileSystem::FreeSpace()
{
  // A reader's bitmaps are read now, of the view the other lists hold.
  TReadScope view(*this);
  FFreeSpace->Load();
  return *FFreeSpace;
}

TESingleFileSystem::~TESingleFileSystem()
{
  for (auto& [id, h] : FHandles) WipeString(h.Key);
  FHandles.clear();
  // A hold left by a user that never ended it gives back the lock while the locks still exist.
  FHeldRead.reset();
  // The page manager commits what is still held when Close was not called (and says so if that
  // fails).
  FPageMaps.reset();
  FDirectory.reset();
  FFreeSpace.reset();
  FPageFile.reset();
  WipeString(FPassword);
}

TESingleFileSystem::TUserFileHandle* TESingleFileSystem::Handle(int handle)
{
  auto it = FHandles.find(handle);
  return it == FHandles.end() ? nullptr : &it->second;
}

const TESingleFileSystem::TUserFileHandle* TESingleFileSystem::Handle(int handle) const
{
  auto it = FHandles.find(handle);
  return it == FHandles.end() ? nullptr : &it->second;
}

void TESingleFileSystem::NoSpace()
{
  if (OnNoSpace) OnNoSpace(this);
}

void TESingleFileSystem::AskPassword(const std::string& fileName, std::string& password, bool& cancel)
{
  // Without a handler there is nobody to ask: the same as a cancelled prompt.
  cancel = true;
  if (OnPassword) OnPassword(this, fileName, password, cancel);
}

int TESingleFileSystem::FileCreate(const std::string& fileName, const std::string& password,
                                   const std::string& question, const std::string& answer)
{
  if (FReadOnly) return -1;
  if (FileExists(fileName) && !FileDelete(fileName)) return -16;
  FDirectory->LastError = 0;
  int result = FDirectory->CreateFile(fileName, password, question, answer);
  if (result < 0) {
    FLastError = FDirectory->LastError;
    if (FLastError == -17) NoSpace();
  }
  return result;
}

int TESingleFileSystem::FileOpen(const std::string& fileName, uint16_t mode, const std::string& password,
                                 const std::string& question, const std::string& answer)
{
  TReadScope view(*this);
  if (!view.Ok()) return -1;
  std::string pw = password;
  if (mode == kModeCreate) {
    FileCreate(fileName, password, question, answer);
  } else if (FileExists(fileName)) {
    while (!FDirectory->IsFilePasswordValid(fileName, pw)) {
      bool cancel = false;
      AskPassword(fileName, pw, cancel);
      if (cancel) {
        WipeString(pw);
        return -1;
      }
    }
  }
  std::string key;
  int itemNo = FDirectory->OpenFile(fileName, pw, key);
  WipeString(pw);
  if (itemNo < 0) return itemNo;
  int id = ++FLastID;
  FHandles[id] = TUserFileHandle{itemNo, 0, mode, std::move(key), fileName};
  return id;
}

void TESingleFileSystem::FileClose(int handle)
{
  auto it = FHandles.find(handle);
  if (it == FHandles.end()) return;
  if (FDirectory) FDirectory->CloseFile(it->second.ItemNo);
  WipeString(it->second.Key);
  FHandles.erase(it);
}

int64_t TESingleFileSystem::FileSize(int handle) const
{
  TReadScope view(const_cast<TESingleFileSystem&>(*this));
  const TUserFileHandle* h = Handle(handle);
  return view.Ok() && h && h->ItemNo >= 0 ? FDirectory->Items().Item(h->ItemNo).Size : -1;
}

int TESingleFileSystem::FileRead(int handle, void* buffer, int count)
{
  FLastError = 0;
  TReadScope view(*this);
  TUserFileHandle* h = Handle(handle);
  if (!h || count <= 0) return 0;
  if (!view.Ok() || h->ItemNo < 0) {
    // Its file went when another program changed the container.
    FLastError = errDataRead;
    return 0;
  }
  TDirItem item = FDirectory->Items().Item(h->ItemNo);
  if (h->Position >= item.Size) return 0;
  int64_t n = std::min<int64_t>(count, item.Size - h->Position);
  if (n <= 0) return 0;
  TIntegerArray pages;
  FPageMaps->GetPageList(item, false, pages, n, h->Position);
  if (pages.Count() == 0) throw Exception("TESingleFileSystem.FileRead - no pages were found by UFM.");
  const std::string& key = item.HasPassword ? h->Key : FPageFile->PageKey();
  const int d = FPageFile->PageDataSize();
  const int p = FPageFile->PageSize();
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  TPage header;
  // Runs of consecutive pages move in one transfer, then each page is checked and deciphered.
  for (int k = 0; k < pages.Count() && done < n;) {
    {
      // Records read one after another from one page: the page checked at the last read serves.
      const int offset = k == 0 ? static_cast<int>(h->Position % d) : 0;
      const int chunk = static_cast<int>(std::min<int64_t>(d - offset, n - done));
      if (FPageFile->ReadCheckedCachedData(pages[k], offset, out + done, chunk)) {
        done += chunk;
        ++k;
        continue;
      }
    }
    int run = 1;
    while (k + run < pages.Count() && run < kPagesPerTransfer && pages[k + run] == pages[k] + run) ++run;
    if (FScratch.size() < size_t(run) * size_t(p)) FScratch.resize(size_t(run) * size_t(p));
    if (!FPageFile->ReadRawPages(pages[k], run, FScratch.data())) {
      FLastError = FPageFile->LastError();
      break;
    }
    const int first = pages[k];
    bool failed = false;
    for (int i = 0; i < run && done < n; ++i, ++k) {
      uint8_t* raw = FScratch.data() + size_t(i) * size_t(p);
      int offset = k == 0 ? static_cast<int>(h->Position % d) : 0;
      int chunk = static_cast<int>(std::min<int64_t>(d - offset, n - done));
      // A page the read takes whole is deciphered straight into the caller's buffer.
      const bool whole = offset == 0 && chunk == d;
      if (!FPageFile->DecodeRawPage(raw, header, key, whole ? out + done : nullptr)) {
        FLastError = FPageFile->LastError();
        failed = true;
        break;
      }
      if (!whole) std::memcpy(out + done, raw + kPageHeaderSize + offset, size_t(chunk));
      done += chunk;
    }
    if (failed) break;
    if (run == 1) FPageFile->CachedPageChecked(first);
  }
  h->Position += done;
  return static_cast<int>(done);
}

int TESingleFileSystem::FileWrite(int handle, const void* buffer, int count)
{
  FLastError = 0;
  TUserFileHandle* h = Handle(handle);
  if (!h || count <= 0) return 0;
  if (FReadOnly) {
    FLastError = errHeaderWrite;
    return 0;
  }
  TDirItem item = FDirectory->Items().Item(h->ItemNo);
  TIntegerArray pages;
  // A position so far out that its end does not fit a 64-bit count cannot be given pages.
  if (h->Position > INT64_MAX - count) {
    FLastError = -17;
    NoSpace();
    return 0;
  }
  FPageMaps->LastError = 0;
  if (!FPageMaps->GetPageList(item, true, pages, count, h->Position)) {
    if (FPageMaps->LastError == -17) NoSpace();
    FLastError = FPageMaps->LastError;
    return 0;
  }
  const std::string& key = item.HasPassword ? h->Key : FPageFile->PageKey();
  const uint8_t cipher = item.HasPassword ? 1 : (FPageFile->Encrypted() ? 1 : 0);
  const int d = FPageFile->PageDataSize();
  const int p = FPageFile->PageSize();
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  TPage page;
  // Pages are built in a run buffer and written in one transfer per run of consecutive pages; a
  // page that the write covers only in part is read first.
  for (int k = 0; k < pages.Count() && done < count;) {
    {
      // A page written in part that waits in memory (the last page, as records are appended) is
      // changed there.
      const int offset = k == 0 ? static_cast<int>(h->Position % d) : 0;
      const int chunk = static_cast<int>(std::min<int64_t>(d - offset, count - done));
      if ((offset > 0 || chunk < d) && cipher == 0 && FPageFile->PatchPageData(pages[k], offset, in + done, chunk)) {
        done += chunk;
        ++k;
        continue;
      }
    }
    int run = 1;
    while (k + run < pages.Count() && run < kPagesPerTransfer && pages[k + run] == pages[k] + run) ++run;
    if (FScratch.size() < size_t(run) * size_t(p)) FScratch.resize(size_t(run) * size_t(p));
    int built = 0;
    int64_t written = done;
    bool failed = false;
    for (; built < run && written < count; ++built) {
      uint8_t* raw = FScratch.data() + size_t(built) * size_t(p);
      int index = k + built;
      int offset = index == 0 ? static_cast<int>(h->Position % d) : 0;
      int chunk = static_cast<int>(std::min<int64_t>(d - offset, count - written));
      if (offset > 0 || chunk < d) {
        if (page.Data.empty()) FPageFile->InitPage(page);
        if (!FPageFile->ReadPage(page, pages[index], d, key)) {
          FLastError = FPageFile->LastError();
          failed = true;
          break;
        }
        std::memcpy(raw + kPageHeaderSize, page.Data.data(), size_t(d));
      }
      std::memcpy(raw + kPageHeaderSize + offset, in + written, size_t(chunk));
      TPage header;
      header.Kind = pkUserData;
      header.Cipher = cipher;
      header.ChecksumKind = 0;
      if (!FPageFile->EncodeRawPage(raw, header, key)) {
        FLastError = FPageFile->LastError();
        failed = true;
        break;
      }
      written += chunk;
    }
    if (built > 0 && !FPageFile->WriteRawPages(pages[k], built, FScratch.data())) {
      FLastError = FPageFile->LastError();
      break;
    }
    done = written;
    k += built;
    if (failed) break;
  }
  h->Position += done;
  // The item is written even after a failed page, so that its map and size stay in step.
  item.Size = std::max(item.Size, h->Position);
  item.LastWriteTime = CurrentFileTime();
  FDirectory->WriteItem(h->ItemNo, item);
  if (FPageFile->HeldBytes() > kHeldLimit) FPageFile->Commit(FPageFile->LastCommitDurable());
  return static_cast<int>(done);
}

int64_t TESingleFileSystem::FileSeek(int handle, int origin, int64_t offset)
{
  TUserFileHandle* h = Handle(handle);
  if (!h) return 0;
  int64_t base;
  switch (origin) {
  case 0: base = 0; break;
  case 1: base = h->Position; break;
  case 2: base = std::max<int64_t>(FileSize(handle), 0); break;
  default: return h->Position;
  }
  // A negative position would index before the file's first page: refused.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return h->Position;
  h->Position = base + offset;
  return h->Position;
}

int64_t TESingleFileSystem::FileSetSize(int handle, int64_t newSize)
{
  TUserFileHandle* h = Handle(handle);
  if (!h) return -6;
  if (newSize < 0) return -1;
  if (FReadOnly) {
    FLastError = errHeaderWrite;
    return errHeaderWrite;
  }
  TDirItem item = FDirectory->Items().Item(h->ItemNo);
  const int64_t oldSize = item.Size;
  FPageMaps->LastError = 0;
  if (!FPageMaps->SetSize(item, true, newSize)) {
    if (FPageMaps->LastError == -17) NoSpace();
    FLastError = FPageMaps->LastError;
    return FLastError;
  }
  // Cutting inside a page leaves the old bytes behind the new end in that page; clear them, or a
  // later extension would bring truncated data back instead of zeros.
  if (newSize < oldSize && newSize % FPageFile->PageDataSize() != 0) ClearPageTail(item, newSize, h->Key);
  item.Size = newSize;
  item.LastWriteTime = CurrentFileTime();
  FDirectory->WriteItem(h->ItemNo, item);
  h->Position = newSize;
  return newSize;
}

void TESingleFileSystem::ClearPageTail(TDirItem& item, int64_t size, const std::string& fileKey)
{
  TIntegerArray pages;
  if (!FPageMaps->GetPageList(item, false, pages, 0, size) || pages.Count() == 0) return;
  const int d = FPageFile->PageDataSize();
  const std::string& key = item.HasPassword ? fileKey : FPageFile->PageKey();
  TPage page;
  FPageFile->InitPage(page);
  if (!FPageFile->ReadPage(page, pages[0], d, key)) return;
  std::fill(page.Data.begin() + size % d, page.Data.end(), 0);
  page.Cipher = item.HasPassword ? 1 : (FPageFile->Encrypted() ? 1 : 0);
  if (!FPageFile->WritePage(page, pages[0], d, key)) FLastError = FPageFile->LastError();
}

bool TESingleFileSystem::FileDelete(const std::string& fileName)
{
  if (FReadOnly) return false;
  int itemNo = FDirectory->ResolvePath(fileName);
  if (itemNo < 0 || FDirectory->GetOpenCount(itemNo) > 0) return false;
  TDirItem item = FDirectory->Items().Item(itemNo);
  // A folder that still holds items stays: deleting it would orphan them.
  if (item.IsFolder) {
    TSearchRec rec;
    std::string inner = (fileName.back() == '\\' || fileName.back() == '/') ? fileName + "*" : fileName + "\\*";
    bool hasChildren = FDirectory->FindFirst(inner, faAnyFile, rec) == 0;
    FDirectory->FindClose(rec);
    if (hasChildren) return false;
  }
  item.LastWriteTime = item.LastAccessTime = CurrentFileTime();
  if (!FPageMaps->SetSize(item, true, 0)) return false;
  item.Size = 0;
  item.Deleted = true;
  FDirectory->WriteItem(itemNo, item);
  return true;
}

bool TESingleFileSystem::FileRename(const std::string& oldName, const std::string& newName)
{
  return !FReadOnly && FDirectory->RenameFile(oldName, newName);
}

bool TESingleFileSystem::FileExists(const std::string& fileName) const
{
  TReadScope view(const_cast<TESingleFileSystem&>(*this));
  return view.Ok() && FDirectory->ResolvePath(fileName) >= 0;
}

bool TESingleFileSystem::FileIdentity(const std::string& fileName, uint64_t& firstMapPage, uint64_t& serial) const
{
  TReadScope view(const_cast<TESingleFileSystem&>(*this));
  const int itemNo = view.Ok() ? FDirectory->ResolvePath(fileName) : -1;
  if (itemNo < 0)
    return false;
  TDirItem item;
  FDirectory->ReadItem(itemNo, item);
  firstMapPage = uint64_t(uint32_t(item.FirstMapPage));
  // An item made before items carried a serial is told by its creation time.
  serial = item.Serial != 0 ? item.Serial : item.CreationTime;
  return true;
}

int TESingleFileSystem::FindFirst(const std::string& path, int attr, TSearchRec& rec)
{
  TReadScope view(*this);
  if (!view.Ok()) return -2;
  return FDirectory->FindFirst(path, attr, rec);
}

int TESingleFileSystem::FindNext(TSearchRec& rec)
{
  return FDirectory ? FDirectory->FindNext(rec) : -4;
}

void TESingleFileSystem::FindClose(TSearchRec& rec)
{
  if (FDirectory) FDirectory->FindClose(rec);
}

void TESingleFileSystem::Flush()
{
  FPageFile->Flush();
}

void TESingleFileSystem::Commit(bool durable)
{
  FPageFile->Commit(durable);
}

void TESingleFileSystem::Close()
{
  FPageFile->Close();
}

bool IsESFSContainerFile(const std::string& fileName)
{
  TESFSHugeFile file(fileName, true, false, false, -1, false);
  bool result = file.Open(false, false);
  file.Close();
  return result;
}

bool IsESFSPasswordValid(const std::string& fileName, const std::string& password)
{
  TPageFileManager pages(fileName, 0, password, "", "", false, 4096, 8, -1, false);
  return pages.PasswordFits(password);
}

bool IsESFSContainerEncrypted(const std::string& fileName)
{
  TPageFileManager pages(fileName, 0, "", "", "", false, 4096, 8, -1, false);
  return pages.Encrypted();
}
