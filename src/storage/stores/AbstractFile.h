#pragma once
// The table engine's file abstraction. A file object (TAbstractFile) is one open file; a store
// (TAbstractPlainFileSystem) is one root, a directory or a database file, with its open files.
//
// Ownership: stores and files are handed out as shared pointers. A store keeps every file it
// opened in its list until CloseFile/DeleteFile or until the store is shut down; shutting a store
// down closes its files but never frees one that an engine still holds: such a file stays a
// valid, closed object whose Read/Write/Seek report failure (-1).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where a store keeps its files (one byte in settings).
enum TFileStoreMode : uint8_t {
  fsmDefault = 0,   // the caller's own mode; no store has it
  fsmDisk = 1,
  fsmSingleFile = 2,
  fsmMemory = 3,
  fsmTemporary = 4,
};

class TAbstractPlainFileSystem;

class TAbstractFile {
public:
  TAbstractFile(TAbstractPlainFileSystem* owner, bool exclusive, bool readOnly, std::string name);
  virtual ~TAbstractFile() = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  bool Exclusive() const { return FExclusive; }
  bool ReadOnly() const { return FReadOnly; }
  bool Temporary() const { return FTemporary; }
  // Nil once the store has let go of the file.
  TAbstractPlainFileSystem* Owner() const { return FOwner; }
  void Detach() { FOwner = nullptr; }

  virtual void SetExclusive(bool value) { FExclusive = value; }
  virtual void SetReadOnly(bool value) { FReadOnly = value; }
  virtual void SetTemporary(bool value) { FTemporary = value; }
  // Whether Close puts the file's writes on disk first (where closing does so at all); on by
  // default.
  void SetSyncOnClose(bool value) { FSyncOnClose = value; }
  void SetPosition(int64_t p) { Seek(p, 0); }
  int64_t GetPosition() { return Seek(0, 1); }
  virtual void SetSize(int64_t newSize) = 0;
  virtual int64_t GetSize();
  virtual bool IsOpen() const = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual void Open(bool create) = 0;
  // Bytes read, or -1 on failure.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Origin 0 from the start, 1 from the current position, 2 from the end; the new position or -1.
  virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;
  // Bytes written, or -1 on failure.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;

  // Exact transfers: anything short raises "TAbstractFile.ReadBuffer - Stream read error" /
  // "TAbstractFile.WriteBuffer - Stream write error", or for a write the system refused,
  // EFileError with its reason. A count of 0 does nothing.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  // Count 0 copies the whole source from its start; otherwise Count bytes from its position.
  int64_t CopyFrom(TAbstractFile& source, int64_t count);
  // Close and open again (without creating), keeping the position.
  void Reopen();
  // After a short Write: raises EFileError (the system's reason and the file's path) when the
  // system refused the write, else EWriteError with the text given.
  [[noreturn]] void RaiseWriteError(const std::string& text) const;
  // Takes the refused write of a file this one writes through.
  void TakeWriteError(const TAbstractFile& from)
  {
    FErrorCode = from.FErrorCode;
    FErrorPath = from.FErrorPath;
  }

protected:
  // Sets a flag that the open file depends on, reopening it when the value changes.
  void ChangeFlagAndReopen(bool& flag, bool value);

  std::string FName;
  bool FExclusive;
  bool FReadOnly;
  bool FTemporary = false;
  bool FSyncOnClose = true;
  // Set while Reopen closes and opens the file again (a temporary file must survive it).
  bool FReopening = false;
  TAbstractPlainFileSystem* FOwner;
  // The errno of the last refused write and the path it names (0: the last write was whole).
  int FErrorCode = 0;
  std::string FErrorPath;
};

using PAbstractFile = std::shared_ptr<TAbstractFile>;

class TAbstractPlainFileSystem {
public:
  TAbstractPlainFileSystem(std::string name, TFileStoreMode storeMode);
  virtual ~TAbstractPlainFileSystem();
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  const std::string& Name() const { return FName; }
  TFileStoreMode StoreMode() const { return FStoreMode; }
  // The open files, in the order they were opened.
  const std::vector<PAbstractFile>& Files() const { return FFiles; }

  virtual PAbstractFile OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) = 0;
  virtual void CloseFile(const PAbstractFile& file) = 0;
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual bool FileExists(const std::string& name) = 0;
  // Clears list first; ext includes the dot (".dat").
  virtual void GetFileNames(const std::string& ext, std::vector<std::string>& list) = 0;

  // Which file `name` gives now, as two numbers that change when another file takes the name (one
  // renamed onto it, or removed and made anew): false when the store cannot tell.
  virtual bool FileIdentity(const std::string& name, uint64_t& first, uint64_t& second)
  {
    (void)name;
    (void)first;
    (void)second;
    return false;
  }
  // Puts the store's list of files (created, removed) on disk; nothing where there is no such list.
  virtual void SyncDirectory() {}
  // Whether each commit of the store reaches the disk whole (a single-file database written
  // through its journal): a group of changes of several of its files may then ride on one commit.
  virtual bool CommitsAtomically() const { return false; }
  // While held, the commits that the store's files ask for (a sync, a close) are left out; the
  // holder makes one with Commit once its group is whole, synced when durable.
  virtual void HoldCommits(bool hold) { (void)hold; }
  virtual void Commit(bool durable) { (void)durable; }
  // Of a store that another program writes and commits whole (a single-file database opened
  // beside its writer): holds one commit for several calls, and says which (a stamp that moves
  // with every commit). 0 for any other store, which needs no hold.
  virtual uint64_t BeginHeldRead() { return 0; }
  virtual void EndHeldRead() {}

  // The first open file whose name matches (see NamesMatch); nil when none.
  PAbstractFile FindOpenFile(const std::string& name) const;
  // Closes every open file and lets go of it (files still held elsewhere stay valid, closed).
  // The first write or sync that fails is raised once all are closed; a destructor that shuts
  // down prints it instead.
  virtual void Shutdown();
  bool IsShutDown() const { return FShutDown; }

protected:
  // How this store compares file names: exact on a directory (Linux file names are
  // case-sensitive), case-insensitive elsewhere.
  virtual bool NamesMatch(const std::string& a, const std::string& b) const;
  void AddFile(PAbstractFile file) { FFiles.push_back(std::move(file)); }
  // Removes the file from the list, closes it and detaches it from this store.
  void ReleaseFile(const PAbstractFile& file);
  void CheckOpen(const char* where) const;

  std::vector<PAbstractFile> FFiles;
  std::string FName;
  TFileStoreMode FStoreMode;
  bool FShutDown = false;
};

using PPlainFileSystem = std::shared_ptr<TAbstractPlainFileSystem>;

// Holds a store's commits for one group of changes (nil: none held). A group left by an error is
// never committed here: what it left in the store must be whole enough for any later commit.
class TStoreCommitsHeld {
public:
  explicit TStoreCommitsHeld(PPlainFileSystem store) : FStore(std::move(store))
  {
    if (FStore)
      FStore->HoldCommits(true);
  }
  ~TStoreCommitsHeld()
  {
    if (FStore)
      FStore->HoldCommits(false);
  }
  TStoreCommitsHeld(const TStoreCommitsHeld&) = delete;
  TStoreCommitsHeld& operator=(const TStoreCommitsHeld&) = delete;
  bool Held() const { return FStore != nullptr; }
  // The one commit of the group; the hold ends.
  void Commit(bool durable)
  {
    PPlainFileSystem store = std::move(FStore);
    store->HoldCommits(false);
    store->Commit(durable);
  }

private:
  PPlainFileSystem FStore;
};

// Lower-cases the letters A to Z only.
std::string AsciiLowerCase(const std::string& s);
// Lower-cases every letter of the user's code page that has a lower-case form in it.
std::string LocaleLowerCase(const std::string& s);
