#pragma once
// Plain-file stores on disk and in memory: a directory, a private directory of temporary files,
// and files held in memory only.
#include <memory>

#include "platform/runtime/Stream.h"
#include "storage/stores/AbstractFile.h"

// One file of a directory store. Opening for writing falls back to read-only once (the running
// executable, a read-only file or file system); ReadOnly then reads True.
class TDiskFile : public TAbstractFile {
public:
  TDiskFile(TAbstractPlainFileSystem* owner, std::string directory, bool exclusive, bool readOnly,
            std::string name);
  ~TDiskFile() override;

  const std::string& Directory() const { return FDirectory; }
  int Handle() const { return FHandle; }
  std::string FullName() const { return FDirectory + FName; }

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  void SetSize(int64_t newSize) override;
  bool IsOpen() const override { return FHandle >= 0; }
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  // Count 0 cuts the file at the current position and returns 0.
  int32_t Write(const void* buffer, int32_t count) override;

private:
  // One attempt with the current flags; the descriptor or -1.
  int TryOpen(bool create);
  std::string FDirectory;
  int FHandle = -1;
  // The file position: reads and writes go to it with pread and pwrite, so that a seek costs
  // no call to the system.
  int64_t FPosition = 0;
  // Written (or resized) since the last sync; a new file counts, its name being new.
  bool FUnsynced = true;
};

// One file held in memory.
class TMemoryFile : public TAbstractFile {
public:
  using TAbstractFile::TAbstractFile;

  TMemoryStream* Stream() { return FStream.get(); }
  void SetSize(int64_t newSize) override;
  bool IsOpen() const override { return FStream != nullptr; }
  void Close() override { FStream.reset(); }
  void Flush() override {}
  // Only creation: without Create it raises "TMemoryFile.Open - File cannot be open, only creation is available."
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  int32_t Write(const void* buffer, int32_t count) override;

private:
  std::unique_ptr<TMemoryStream> FStream;
};

// A directory. File names are bare names inside it: a separator or ".." is refused.
class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
public:
  explicit TDiskPlainFileSystem(const std::string& name, TFileStoreMode storeMode = fsmDisk);

  // The root with a '/' appended when it is not empty and lacks one.
  const std::string& RootDir() const { return FRootDir; }
  std::string FullName(const std::string& name) const { return FRootDir + name; }

  PAbstractFile OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(const PAbstractFile& file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override;
  // The device and inode.
  bool FileIdentity(const std::string& name, uint64_t& first, uint64_t& second) override;
  void GetFileNames(const std::string& ext, std::vector<std::string>& list) override;
  void SyncDirectory() override;

protected:
  bool NamesMatch(const std::string& a, const std::string& b) const override { return a == b; }
  std::string FRootDir;
};

// Temporary files in a private directory (mode 0700) made under the root (or the system's
// temporary folder when the root is empty). Files are created exclusively, links are never
// followed, and a file is deleted when it is closed. Closing through CloseFile keeps the file
// open: it lives until it is deleted or the store is shut down; the directory goes with the store.
class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
public:
  explicit TTemporaryPlainFileSystem(const std::string& name);
  ~TTemporaryPlainFileSystem() override;

  PAbstractFile OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(const PAbstractFile& file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  void Shutdown() override;
};

// Files in memory; they live until deleted or until the store goes.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
public:
  explicit TMemoryPlainFileSystem(const std::string& name);

  PAbstractFile OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(const PAbstractFile& file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override;
  // Names keep their extension here.
  void GetFileNames(const std::string& ext, std::vector<std::string>& list) override;
};

// Refuses a store file name that is empty, holds a path separator or is "." or "..".
bool IsBareFileName(const std::string& name);
