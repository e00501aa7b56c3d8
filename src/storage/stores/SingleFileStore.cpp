/*
 * Maps the plain-file-system interface onto one single-file container. TESFSPlainFileSystem owns
 * the TESingleFileSystem and hands out TESFSFile objects. Each file holds an integer handle into
 * that container and forwards reads, writes, seeks, size changes and closes to it. A file's writes
 * reach disk through the container's Commit: a close commits synced only when FSyncOnClose is set,
 * while Flush always commits synced. Before a write or resize the huge file's error is cleared and
 * read back afterwards, which tells a refusal by the system apart from a plain short result.
 * Shutdown closes the files through the base class first, then closes and destroys the container.
 */
#include "storage/stores/SingleFileStore.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/runtime/Exception.h"
#include "platform/system/SearchRec.h"
#include "storage/base/FileError.h"

// Mode words of an inner file's open (the container's own are in PageFile.h).
static constexpr uint16_t kFileOpenRead = 0x00;
// TryOpen ORs one access bit and one share bit into a single mode word; a create uses kModeCreate
// instead of both.
static constexpr uint16_t kFileOpenReadWrite = 0x02;
static constexpr uint16_t kFileShareExclusive = 0x10;
static constexpr uint16_t kFileShareDenyNone = 0x40;

static std::string Quoted(const std::string& name)
{
  return "\"" + name + "\"";
}

// --- TESFSFile ---------------------------------------------------------------------------------

TESFSFile::TESFSFile(TAbstractPlainFileSystem* owner, TESingleFileSystem* container, bool exclusive, bool readOnly,
                     std::string name)
  : TAbstractFile(owner, exclusive, readOnly, std::move(name)), FContainer(container)
{
}

// Close may raise, and a destructor must not: an EFileError is printed to stderr and any other
// Exception is dropped.
TESFSFile::~TESFSFile()
{
  try {
    Close();
  } catch (const EFileError& e) {
    // Nobody is left to raise it to: said, not swallowed.
    std::fprintf(stderr, "%s\n", e.what());
  } catch (const Exception&) {
  }
}

void TESFSFile::SetExclusive(bool value)
{
  ChangeFlagAndReopen(FExclusive, value);
}

void TESFSFile::SetReadOnly(bool value)
{
  ChangeFlagAndReopen(FReadOnly, value);
}

void TESFSFile::SetSize(int64_t newSize)
{
  // Only an open file can be resized; a closed one raises naming the file.
  if (!IsOpen())
    throw Exception("TESFSFile.SetSize - File " + Quoted(FName) + " is not open.");
  // Cleared first so that any code left after the call belongs to this resize. A short result with
  // a code raises EFileError with the container's path; a short result without a code raises a
  // plain Exception carrying the size that came back.
  FContainer->PageFile().HugeFile().ClearError();
  const int64_t result = FContainer->FileSetSize(FHandle, newSize);
  if (result != newSize && FContainer->PageFile().HugeFile().LastErrorCode() != 0)
    throw EFileError(FContainer->PageFile().HugeFile().LastErrorPath(), FContainer->PageFile().HugeFile().LastErrorCode());
  if (result != newSize)
    throw Exception("TESFSFile.SetSize - Cannot set the size of " + Quoted(FName) + ", error " +
                    std::to_string(result) + ".");
}

void TESFSFile::Close()
{
  // Only an EFileError from the commit is held back. The handle is still closed and set to -1, and
  // the error is rethrown at the end.
  std::exception_ptr failure;
  if (IsOpen()) {
    try {
      // Its writes go through the container's journal; synced only when asked for.
      FContainer->Commit(FSyncOnClose);
    } catch (const EFileError&) {
      failure = std::current_exception();
    }
    FContainer->FileClose(FHandle);
    FHandle = -1;
  }
  if (!Owner())
    FContainer = nullptr;   // the store and its container may go at any time now
  if (failure)
    std::rethrow_exception(failure);
}

void TESFSFile::Flush()
{
  // Its writes on disk: a commit of them, synced.
  if (IsOpen())
    FContainer->Commit(true);
}

int TESFSFile::TryOpen(bool create)
{
  // For a read-only shared open the word is 0x00 | 0x40 = 0x40; for a read-write exclusive open it
  // is 0x02 | 0x10 = 0x12. A negative return means the container refused the open.
  const uint16_t mode = create ? kModeCreate
                               : uint16_t((FReadOnly ? kFileOpenRead : kFileOpenReadWrite) |
                                          (FExclusive ? kFileShareExclusive : kFileShareDenyNone));
  return FContainer->FileOpen(FName, mode, "", "", "");
}

void TESFSFile::Open(bool create)
{
  if (IsOpen())
    return;
  // The container pointer is nil once the store has shut down, so there is nothing left to open
  // in.
  if (!FContainer)
    throw Exception("TESFSFile.Open - File store of " + Quoted(FName) + " is closed.");
  FHandle = TryOpen(create);
  if (FHandle >= 0)
    return;
  FHandle = -1;
  // A create or an explicitly read-only open raises at once. A read-write open falls back to
  // read-only instead, and on success FReadOnly stays set, so the caller sees the downgrade.
  if (create)
    throw EFOpenError("Cannot create file " + Quoted(FName));
  if (FReadOnly)
    throw EFOpenError("Cannot open file " + Quoted(FName));
  FReadOnly = true;
  FHandle = TryOpen(false);
  if (FHandle < 0) {
    FHandle = -1;
    // Restored so that a later open tries read-write again.
    FReadOnly = false;
    throw EFOpenError("Cannot open file " + Quoted(FName));
  }
}

int32_t TESFSFile::Read(void* buffer, int32_t count)
{
  if (!IsOpen() || count < 0)
    return -1;
  return FContainer->FileRead(FHandle, buffer, count);
}

int64_t TESFSFile::Seek(int64_t offset, uint16_t origin)
{
  // Origin 0 counts from the start, 1 from the base the container's FileSeek(…, 1, 0) returns, and
  // 2 from the file size. The sum is applied as an absolute seek. With a size of 100 and origin 2,
  // offset -30 gives 70, while offset -130 gives -30 and returns -1 without moving.
  if (!IsOpen() || origin > 2)
    return -1;
  const int64_t base = origin == 0   ? 0
                       : origin == 1 ? FContainer->FileSeek(FHandle, 1, 0)
                                     : FContainer->FileSize(FHandle);
  if (base < 0 || base + offset < 0)
    return -1;
  return FContainer->FileSeek(FHandle, 0, base + offset);
}

int32_t TESFSFile::Write(const void* buffer, int32_t count)
{
  if (!IsOpen() || count < 0)
    return -1;
  if (FReadOnly)
    return -1;   // a read-only open never changes the database
  // Cleared so that the code read after a short write is this write's. A full write sets
  // FErrorCode to 0 and empties FErrorPath.
  FContainer->PageFile().HugeFile().ClearError();
  const int32_t done = FContainer->FileWrite(FHandle, buffer, count);
  // A write the system refused names the container's part and the reason.
  FErrorCode = done < count ? FContainer->PageFile().HugeFile().LastErrorCode() : 0;
  FErrorPath = FErrorCode ? FContainer->PageFile().HugeFile().LastErrorPath() : std::string();
  return done;
}

// --- TESFSPlainFileSystem ----------------------------------------------------------------------

TESFSPlainFileSystem::TESFSPlainFileSystem(const std::string& name, const std::string& password,
                                           TFileStoreMode storeMode, TDatabaseFileMode fileMode, bool readOnly,
                                           bool inMemory, bool create, bool durable)
  : TAbstractPlainFileSystem(name, storeMode), FReadOnly(readOnly), FInMemory(inMemory), FPassword(password)
{
  // A create wins over the read-only flag; otherwise the container opens read-only or read-write.
  const uint16_t mode = create ? kModeCreate : readOnly ? kModeReadOnly : kModeReadWrite;
  int pageSize = 0;
  int extentPages = 0;
  // Fills the page size and pages per extent for the chosen database file mode; both go into the
  // container below.
  GetFileModeGeometry(fileMode, pageSize, extentPages);
  // The process-wide default of pages per extent follows the last store made, opened or created.
  DirUniformThreshold = extentPages;
  try {
    FContainer = std::make_unique<TESingleFileSystem>(name, mode, inMemory, password, "", "", pageSize, extentPages,
                                                      -1, durable);
  } catch (const EFileInUse& e) {
    // Another program writes the file: this one may read it beside that one, and never writes.
    if (!e.WriterOnly() || mode != kModeReadWrite)
      throw;
    // Reached only when the writer is elsewhere and a read-write open was asked for. Any other
    // in-use error, and any create or read-only request, raises as it came.
    FContainer = std::make_unique<TESingleFileSystem>(name, kModeReadOnly, inMemory, password, "", "", pageSize,
                                                      extentPages, -1);
    FWriterElsewhere = true;
  }
  // A container that opened read-only by itself makes the whole store read-only, and OpenFile
  // passes that on to every file.
  FReadOnly = FReadOnly || FContainer->ReadOnly();
}

TESFSPlainFileSystem::~TESFSPlainFileSystem()
{
  try {
    // Qualified, so this class's Shutdown runs. Any std::exception it raises is printed and not
    // rethrown.
    TESFSPlainFileSystem::Shutdown();
  } catch (const std::exception& e) {
    // Nobody is left to raise it to: said, not swallowed.
    std::fprintf(stderr, "%s\n", e.what());
  }
}

bool TESFSPlainFileSystem::PasswordMatches(const std::string& password) const
{
  // A shut-down store, or one whose container is not encrypted, accepts every password.
  if (!FContainer || !FContainer->IsEncrypted())
    return true;
  // Compared in full whatever the first difference, so that timing tells nothing.
  if (password.size() != FPassword.size())
    return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < password.size(); ++i)
    diff |= uint8_t(password[i] ^ FPassword[i]);
  return diff == 0;
}

PAbstractFile TESFSPlainFileSystem::OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive)
{
  CheckOpen("TESFSPlainFileSystem.OpenFile");
  // A name already open in this store raises. The file is registered with AddFile only after Open
  // succeeds, so a failed open leaves no entry behind.
  if (FindOpenFile(name))
    throw Exception("TESFSPlainFileSystem.OpenFile - File " + Quoted(name) + " is already open.");
  auto file = std::make_shared<TESFSFile>(this, FContainer.get(), exclusive, readOnly || FReadOnly, name);
  file->Open(create);
  AddFile(file);
  return file;
}

void TESFSPlainFileSystem::CloseFile(const PAbstractFile& file)
{
  ReleaseFile(file);
}

bool TESFSPlainFileSystem::DeleteFile(const std::string& name)
{
  // Delete and rename return false on a shut-down or read-only store rather than raising.
  return FContainer && !FReadOnly && FContainer->FileDelete(name);
}

bool TESFSPlainFileSystem::RenameFile(const std::string& oldName, const std::string& newName)
{
  return FContainer && !FReadOnly && FContainer->FileRename(oldName, newName);
}

bool TESFSPlainFileSystem::FileExists(const std::string& name)
{
  return FContainer && FContainer->FileExists(name);
}

void TESFSPlainFileSystem::GetFileNames(const std::string& ext, std::vector<std::string>& list)
{
  list.clear();
  if (!FContainer)
    return;
  TSearchRec rec;
  // The search runs from the container's root for names ending in ext. Directories are skipped,
  // and each name is listed once with ext cut off: a.dat and b.dat with ext ".dat" give "a" and
  // "b".
  for (int result = FContainer->FindFirst("\\*" + ext, faAnyFile, rec); result == 0;
       result = FContainer->FindNext(rec)) {
    if (rec.Attr & faDirectory)
      continue;
    std::string name = rec.Name;
    if (name.size() >= ext.size())
      name.resize(name.size() - ext.size());
    if (std::find(list.begin(), list.end(), name) == list.end())
      list.push_back(name);
  }
  // Called whether or not FindFirst found anything.
  FContainer->FindClose(rec);
}

bool TESFSPlainFileSystem::CommitsAtomically() const
{
  // True only for a writable store whose page file keeps a journal.
  return FContainer && !FReadOnly && FContainer->PageFile().Journaled();
}

void TESFSPlainFileSystem::HoldCommits(bool hold)
{
  if (!FContainer)
    return;
  if (hold)
    FContainer->HoldCommits();
  else
    FContainer->ReleaseCommits();
}

void TESFSPlainFileSystem::Commit(bool durable)
{
  if (FContainer)
    FContainer->Commit(durable);
}

bool TESFSPlainFileSystem::FileIdentity(const std::string& name, uint64_t& first, uint64_t& second)
{
  return FContainer && FContainer->FileIdentity(name, first, second);
}

uint64_t TESFSPlainFileSystem::BeginHeldRead()
{
  // A shut-down store reports 0, and its EndHeldRead does nothing.
  return FContainer ? FContainer->BeginHeldRead() : 0;
}

void TESFSPlainFileSystem::EndHeldRead()
{
  if (FContainer)
    FContainer->EndHeldRead();
}

void TESFSPlainFileSystem::Shutdown()
{
  // Runs once; a second call, such as the destructor's after an explicit Shutdown, returns here.
  if (IsShutDown())
    return;
  // The container's last commit is made (and raised when it fails) whatever its files said.
  std::exception_ptr failure;
  try {
    TAbstractPlainFileSystem::Shutdown();
  } catch (const EFileError&) {
    failure = std::current_exception();
  }
  // Moved out first, so FContainer already reads nil while the container closes and is destroyed.
  std::unique_ptr<TESingleFileSystem> container = std::move(FContainer);
  if (container)
    container->Close();
  container.reset();
  if (failure)
    std::rethrow_exception(failure);
}
