#pragma once
// The single-file container as its users see it: open or create a container, then create, open,
// read, write, seek, resize, delete, rename and list inner files through integer handles. File
// operations report failures by negative codes and LastError, not by exceptions:
//   -1 open: no such file, a folder, or the password prompt cancelled; create: bad name or folder
//   -2 search: the folder does not resolve      -3 path walk: no such item in that folder
//   -4 FindNext on a closed search               -5 no (more) matching entries
//   -6 set-size on a handle that is not open     -7..-13 page transfer failures (PageFile.h)
//   -16 create: the existing file is open         -17 no space: the file or directory cannot grow
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/SearchRec.h"
#include "storage/container/Directory.h"
#include "storage/container/FreeSpace.h"
#include "storage/container/PageFile.h"
#include "storage/container/PageMap.h"

// Page geometry of a new container.
enum TDatabaseFileMode { dfmCompact, dfmNormal, dfmLarge };
void GetFileModeGeometry(TDatabaseFileMode mode, int& pageSize, int& extentPages);

class TESingleFileSystem {
public:
  // Mode 0xFFFF creates (with InMemory and an existing file: opens it read-write, in memory); a
  // container on disk is made whole under a private name beside it, then renamed into place;
  // other modes open, read-only when (mode & 3) = 0. A wrong container password raises before
  // anything is opened for writing. MaxPartSize -1 is the volume's default.
  // A creation that is not durable leaves out the syncs of the new file and of its name: a power
  // loss may then leave no file, or an empty or all-zero one, which a writable open makes anew.
  TESingleFileSystem(const std::string& fileName, uint16_t mode, bool inMemory, const std::string& password,
                     const std::string& question, const std::string& answer, int pageSize, int extentPages,
                     int64_t maxPartSize, bool durable = true);
  ~TESingleFileSystem();
  TESingleFileSystem(const TESingleFileSystem&) = delete;
  TESingleFileSystem& operator=(const TESingleFileSystem&) = delete;

  bool IsEncrypted() const { return FPageFile->Encrypted(); }
  bool ReadOnly() const { return FReadOnly; }
  bool Exclusive() const { return FExclusive; }
  int LastError() const { return FLastError; }
  const std::string& FileName() const { return FFileName; }

  int FileCreate(const std::string& fileName, const std::string& password = "", const std::string& question = "",
                 const std::string& answer = "");
  int FileOpen(const std::string& fileName, uint16_t mode, const std::string& password = "",
               const std::string& question = "", const std::string& answer = "");
  void FileClose(int handle);
  int FileRead(int handle, void* buffer, int count);
  int FileWrite(int handle, const void* buffer, int count);
  // Origin 0 from the start, 1 from the position, 2 from the end. A resulting negative position is
  // refused (the position stays). Returns the position, 0 for a handle that is not open.
  int64_t FileSeek(int handle, int origin, int64_t offset);
  int64_t FileSetSize(int handle, int64_t newSize);
  bool FileDelete(const std::string& fileName);
  bool FileRename(const std::string& oldName, const std::string& newName);
  bool FileExists(const std::string& fileName) const;
  // The file's first page map and its serial (see TDirItem::Serial; its creation time in an item
  // made without one): a file renamed onto the name, or made anew under it, has others.
  bool FileIdentity(const std::string& fileName, uint64_t& firstMapPage, uint64_t& serial) const;
  int FindFirst(const std::string& path, int attr, TSearchRec& rec);
  int FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);
  // A commit point; raises EFileError when the container cannot be written or synced.
  void Flush();
  // A commit point without syncs unless durable: it outlives a killed program, not a power loss.
  void Commit(bool durable);
  // Commits asked for between these two are left to the holder's own Commit (see PageFile.h).
  void HoldCommits() { FPageFile->HoldCommits(); }
  void ReleaseCommits() { FPageFile->ReleaseCommits(); }
  // A reader's hold on one commit across several operations (a table's call into the engine
  // reads headers, indexes and records, which must all be of one commit): the view is brought up
  // to the last commit, and no commit comes until the matching EndHeldRead. The commit's stamp, 0
  // for a container this program writes. Holds nest.
  uint64_t BeginHeldRead();
  void EndHeldRead();
  // The last commit before the container is let go; raises as Flush. Without it, the destructor
  // commits and can only print a failure.
  void Close();

  // Size of the inner file behind a handle (-1 for a handle that is not open).
  int64_t FileSize(int handle) const;

  std::function<void(TESingleFileSystem*)> OnNoSpace;
  std::function<void(TESingleFileSystem*, const std::string& fileName, std::string& password, bool& cancel)>
      OnPassword;

  // The layers underneath, for checks and tools.
  TPageFileManager& PageFile() { return *FPageFile; }
  TFreeSpaceManager& FreeSpace();
  TDIRManager& Directory() { return *FDirectory; }
  TUserFilePageMapManager& PageMaps() { return *FPageMaps; }

private:
  struct TUserFileHandle {
    int ItemNo;  // -1 once a reload finds the file gone
    int64_t Position;
    uint16_t Mode;
    std::string Key;
    std::string Name;
  };
  // A reader's operation: under the commit lock, on a view of the last commit (loaded again when
  // another program committed since).
  // When the view cannot be loaded (another program is writing the file over, not as a writer of
  // ours does), the operation fails as on a missing file and the next one tries again.
  class TReadScope {
  public:
    explicit TReadScope(TESingleFileSystem& fs);
    ~TReadScope();
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;
    bool Ok() const { return FOk; }

  private:
    TESingleFileSystem& FFs;
    TContainerLocks* FLocks;
    bool FOk = true;
  };
  void ReloadView();
  bool FViewLost = false;
  int FReadDepth = 0;  // reads inside a read (FileExists in FileOpen) keep the outer one's view
  std::unique_ptr<TReadScope> FHeldRead;
  int FHeldReads = 0;
  // overUnmade: the file at the name is one IsUnmadeContainer took for never made; it is replaced
  // only while no other open of it exists (else EFOpenError says it is empty and unfinished).
  void CreateUnderPrivateName(const std::string& fileName, const std::string& password, const std::string& question,
                              const std::string& answer, int pageSize, int extentPages, int64_t maxPartSize,
                              bool durable, bool overUnmade = false);
  TUserFileHandle* Handle(int handle);
  const TUserFileHandle* Handle(int handle) const;
  void AskPassword(const std::string& fileName, std::string& password, bool& cancel);
  void NoSpace();
  void ClearPageTail(TDirItem& item, int64_t size, const std::string& fileKey);

  std::unique_ptr<TPageFileManager> FPageFile;
  std::unique_ptr<TFreeSpaceManager> FFreeSpace;
  std::unique_ptr<TDIRManager> FDirectory;
  std::unique_ptr<TUserFilePageMapManager> FPageMaps;
  std::map<int, TUserFileHandle> FHandles;
  int FLastID = -1;
  bool FReadOnly = false;
  bool FExclusive = false;
  std::string FPassword;
  std::string FFileName;
  uint16_t FMode;
  bool FInMemory;
  int FLastError = 0;
  std::vector<uint8_t> FScratch;  // page images of one transfer
  static constexpr int kPagesPerTransfer = 256;
};

// A container file whose making stopped before anything in it was committed: empty, or zeros only
// (up to kUnmadeScanLimit bytes), with no journal beside it. A writable open makes such a file
// anew when no other program has it open (one may be filling it: a copy that made it first and
// writes it now); otherwise, as a read-only open, it refuses it with a message saying so.
constexpr int64_t kUnmadeScanLimit = 16 << 20;
bool IsUnmadeContainer(const std::string& fileName);

// Probes: each opens its own view of the file, takes no lock, and closes it again.
bool IsESFSContainerFile(const std::string& fileName);
bool IsESFSPasswordValid(const std::string& fileName, const std::string& password);
bool IsESFSContainerEncrypted(const std::string& fileName);
