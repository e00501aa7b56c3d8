#include "storage/stores/AbstractFile.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include "platform/runtime/Exception.h"
#include "storage/base/FileError.h"
#include "platform/system/UserLocale.h"

// The most CopyFrom buffers at once, whatever the size copied.
static constexpr int64_t kCopyBufferSize = 61440;

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* owner, bool exclusive, bool readOnly, std::string name)
  : FName(std::move(name)), FExclusive(exclusive), FReadOnly(readOnly), FOwner(owner)
{
}

int64_t TAbstractFile::GetSize()
{
  const int64_t position = Seek(0, 1);
  const int64_t size = Seek(0, 2);
  Seek(position, 0);
  return size;
}

void TAbstractFile::ReadBuffer(void* buffer, int32_t count)
{
  if (count != 0 && Read(buffer, count) != count)
    throw EReadError("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int32_t count)
{
  if (count != 0 && Write(buffer, count) != count)
    RaiseWriteError("TAbstractFile.WriteBuffer - Stream write error");
}

void TAbstractFile::RaiseWriteError(const std::string& text) const
{
  if (FErrorCode != 0)
    throw EFileError(FErrorPath, FErrorCode);
  throw EWriteError(text);
}

int64_t TAbstractFile::CopyFrom(TAbstractFile& source, int64_t count)
{
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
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

void TAbstractFile::ChangeFlagAndReopen(bool& flag, bool value)
{
  if (flag == value)
    return;
  flag = value;
  if (IsOpen())
    Reopen();
}

// --- TAbstractPlainFileSystem ------------------------------------------------------------------

TAbstractPlainFileSystem::TAbstractPlainFileSystem(std::string name, TFileStoreMode storeMode)
  : FName(std::move(name)), FStoreMode(storeMode)
{
}

TAbstractPlainFileSystem::~TAbstractPlainFileSystem()
{
  try {
    TAbstractPlainFileSystem::Shutdown();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

std::string AsciiLowerCase(const std::string& s)
{
  std::string result = s;
  for (char& c : result)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// Byte by byte lower-casing in the user's code page, built once: a byte whose character has a
// lower-case form in the same code page becomes that form, every other byte stays.
static const std::array<uint8_t, 256>& LowerCaseTable()
{
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    const int cp = UserCodePage();
    for (int c = 0; c < 256; ++c) {
      t[c] = uint8_t(c);
      const char16_t u = CodePageCharToUnicode(uint8_t(c), cp);
      const UChar32 lower = u_tolower(u);
      uint8_t back = 0;
      if (lower != u && lower <= 0xFFFF && UnicodeToCodePageChar(char16_t(lower), cp, back))
        t[c] = back;
    }
    return t;
  }();
  return table;
}

std::string LocaleLowerCase(const std::string& s)
{
  const auto& table = LowerCaseTable();
  static const int cp = UserCodePage();
  std::string result = s;
  // A two-byte character stays as it is: its trail byte may have the value of a capital letter.
  for (size_t i = 0, n = 0; i < result.size(); i += n) {
    n = CharLengthAt(result, i, cp);
    if (n == 1) result[i] = static_cast<char>(table[static_cast<uint8_t>(result[i])]);
  }
  return result;
}

bool TAbstractPlainFileSystem::NamesMatch(const std::string& a, const std::string& b) const
{
  return a.size() == b.size() && LocaleLowerCase(a) == LocaleLowerCase(b);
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
  files.swap(FFiles);
  std::exception_ptr failure;
  for (const PAbstractFile& file : files) {
    file->Detach();
    try {
      file->Close();
    } catch (const EFileError&) {
      // Closed all the same; the first refused write is raised once every file is closed.
      if (!failure)
        failure = std::current_exception();
    } catch (const Exception&) {
      // A file that fails to flush for another reason while its store goes is closed all the same.
    }
  }
  if (failure)
    std::rethrow_exception(failure);
}

void TAbstractPlainFileSystem::CheckOpen(const char* where) const
{
  if (FShutDown)
    throw Exception(std::string(where) + " - File store \"" + FName + "\" is closed.");
}
