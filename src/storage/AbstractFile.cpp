/*
 * Implements the shared parts of a file and its file system on top of the file's own Seek, Read,
 * Write, Open and Close. Sizes, exact reads and writes, copying and reopening are composed from
 * those calls. The file system keeps the list FFiles of its open files and finds them by name,
 * ignoring letter case. Shutdown runs only once: it detaches and closes every listed file, and
 * after it CheckOpen throws.
 */
#include "storage/AbstractFile.h"

#include <algorithm>

#include "platform/runtime/Exception.h"

// The most CopyFrom buffers at once, whatever the size copied.
static constexpr int64_t kCopyBufferSize = 61440;

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* owner, bool exclusive, bool readOnly, std::string name)
  : FName(std::move(name)), FExclusive(exclusive), FReadOnly(readOnly), FOwner(owner)
{
}

int64_t TAbstractFile::GetSize()
{
  // Seeks by zero from origin 1 to read the current position, then to origin 2 to read the size,
  // then seeks back so the caller's position is kept.
  const int64_t position = Seek(0, 1);
  const int64_t size = Seek(0, 2);
  Seek(position, 0);
  return size;
}

void TAbstractFile::ReadBuffer(void* buffer, int32_t count)
{
  // A count of zero never calls Read; a short read throws.
  if (count != 0 && Read(buffer, count) != count)
    throw EReadError("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int32_t count)
{
  if (count != 0 && Write(buffer, count) != count)
    throw EWriteError("TAbstractFile.WriteBuffer - Stream write error");
}

int64_t TAbstractFile::CopyFrom(TAbstractFile& source, int64_t count)
{
  // A count of zero copies the whole source from its start. For example, 100000 bytes are copied
  // in two rounds, 61440 and then 38560.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  // A negative count copies nothing and returns 0, as does an empty source.
  if (count <= 0)
    return count < 0 ? 0 : count;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kCopyBufferSize)));
  for (int64_t remaining = count; remaining > 0;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(remaining, int64_t(buffer.size())));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    remaining -= n;
  }
  return count;
}

void TAbstractFile::Reopen()
{
  const int64_t position = GetPosition();
  // The flag is set only while Close and Open run and is cleared on failure too. The old position
  // is restored only after Open succeeds.
  FReopening = true;
  try {
    Close();
    Open(false);
  } catch (...) {
    FReopening = false;
    throw;
  }
  FReopening = false;
  SetPosition(position);
}

// --- TAbstractPlainFileSystem ------------------------------------------------------------------

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string name, TFileStoreMode storeMode)
  : FName(std::move(name)), FStoreMode(storeMode)
{
}

TAbstractPlainFileSystem::~TAbstractPlainFileSystem()
{
  // The qualified call runs this class's Shutdown, not an override, because derived parts are
  // already destroyed here; FShutDown makes a later call do nothing.
  TAbstractPlainFileSystem::Shutdown();
}

std::string AsciiLowerCase(const std::string& s)
{
  std::string result = s;
  for (char& c : result)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// Lower-cases the letters of the Windows-1252 code page: A-Z, the accented capitals
// 0xC0-0xDE (but not the multiplication sign 0xD7), and S/OE/Z with caron and Y with diaeresis.
static std::string CodePageLowerCase(const std::string& s)
{
  // Each byte is lowered in place, so the length never changes. For example, 0xC9 becomes 0xE9,
  // 0x8A becomes 0x9A, and 0x9F becomes 0xFF.
  std::string result = s;
  for (char& ch : result) {
    const uint8_t c = static_cast<uint8_t>(ch);
    uint8_t lower = c;
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      lower = c + 0x20;
    else if (c == 0x8A || c == 0x8C || c == 0x8E)
      lower = c + 0x10;
    else if (c == 0x9F)
      lower = 0xFF;
    ch = static_cast<char>(lower);
  }
  return result;
}

bool TAbstractPlainFileSystem::NamesMatch(const std::string& a, const std::string& b) const
{
  // Lowering keeps lengths, so comparing sizes first only rejects unequal names early.
  return a.size() == b.size() && CodePageLowerCase(a) == CodePageLowerCase(b);
}

PAbstractFile TAbstractPlainFileSystem::FindOpenFile(const std::string& name) const
{
  for (const PAbstractFile& file : FFiles)
    if (NamesMatch(file->Name(), name))
      return file;
  return nullptr;
}

void TAbstractPlainFileSystem::ReleaseFile(const PAbstractFile& file)
{
  const auto it = std::find(FFiles.begin(), FFiles.end(), file);
  if (it == FFiles.end())
    return;
  const PAbstractFile held = *it;   // keeps the object alive while it closes
  // The entry is removed before Detach and Close, so the closing file is no longer found by
  // FindOpenFile.
  FFiles.erase(it);
  held->Detach();
  held->Close();
}

void TAbstractPlainFileSystem::Shutdown()
{
  if (FShutDown)
    return;
  FShutDown = true;
  std::vector<PAbstractFile> files;
  // Swapping empties FFiles before any file closes, so nothing found through the list during Close
  // can reach those files.
  files.swap(FFiles);
  for (const PAbstractFile& file : files) {
    file->Detach();
    try {
      file->Close();
    } catch (const Exception&) {
      // A file that fails to flush while its store goes is closed all the same.
    }
  }
}

void TAbstractPlainFileSystem::CheckOpen(const char* where) const
{
  // Throws once Shutdown has run, naming the caller and the store.
  if (FShutDown)
    throw Exception(std::string(where) + " - File store \"" + FName + "\" is closed.");
}
