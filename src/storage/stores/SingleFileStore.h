#pragma once
// The store of a single-file database: its files are the inner files of one container.
#include <memory>

#include "storage/stores/AbstractFile.h"
#include "storage/container/SingleFileSystem.h"

// One inner file of the container, reached through a container handle.
class TESFSFile : public TAbstractFile {
public:
  TESFSFile(TAbstractPlainFileSystem* owner, TESingleFileSystem* container, bool exclusive, bool readOnly,
            std::string name);
  ~TESFSFile() override;

  int Handle() const { return FHandle; }
  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  // A container that cannot grow or shrink the file raises.
  void SetSize(int64_t newSize) override;
  bool IsOpen() const override { return FHandle >= 0; }
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  // A seek that would end before the start fails (-1) and leaves the position.
  int64_t Seek(int64_t offset, uint16_t origin) override;
  int32_t Write(const void* buffer, int32_t count) override;

private:
  int TryOpen(bool create);
  TESingleFileSystem* FContainer;   // nil once the store has gone
  int FHandle = -1;
};

class TESFSPlainFileSystem : public TAbstractPlainFileSystem {
public:
  // Creates (create) or opens the database file; raises when the container cannot be had. A
  // creation that is not durable is not synced (see TESingleFileSystem).
  TESFSPlainFileSystem(const std::string& name, const std::string& password, TFileStoreMode storeMode,
                       TDatabaseFileMode fileMode, bool readOnly, bool inMemory, bool create, bool durable = true);
  ~TESFSPlainFileSystem() override;

  bool ReadOnly() const { return FReadOnly; }
  // Opened read-only because another program had the file open for writing.
  bool WriterElsewhere() const { return FWriterElsewhere; }
  bool InMemory() const { return FInMemory; }
  TESingleFileSystem* Container() const { return FContainer.get(); }
  // Whether a caller with this password may have the store: any password on a database
  // without one, else only the database's own.
  bool PasswordMatches(const std::string& password) const;

  PAbstractFile OpenFile(const std::string& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(const PAbstractFile& file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& name) override;
  bool FileIdentity(const std::string& name, uint64_t& first, uint64_t& second) override;
  void GetFileNames(const std::string& ext, std::vector<std::string>& list) override;
  // Closes the files, then the container.
  void Shutdown() override;
  bool CommitsAtomically() const override;
  void HoldCommits(bool hold) override;
  void Commit(bool durable) override;
  uint64_t BeginHeldRead() override;
  void EndHeldRead() override;

private:
  bool FReadOnly;
  bool FWriterElsewhere = false;
  bool FInMemory;
  std::string FPassword;
  std::unique_ptr<TESingleFileSystem> FContainer;
};
