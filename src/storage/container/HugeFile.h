#pragma once
// The container's byte space: storage streams (disk or memory) and the multi-part file that joins
// one or more of them into one logical file of 64-bit size.
//
// Part header, 280 bytes, at physical offset 0 of every part (part 0: at BaseOffset):
//   offset  size  field
//        0     8  part signature "AAMVHFSS" (no terminator)
//        8     8  MaxPartSize, signed 64-bit little-endian
//       16   261  next part's bare file name, NUL-terminated; all zero on the last part
//      277     3  reserved, zero
//
// Mapping of a logical position p (D = MaxPartSize - 280, B = BaseOffset):
//   part k = (p + B) div D; offset o = (p + B) - k*D, less B in part 0;
//   physical position in part k = o + 280, plus B in part 0.
// Part 0 holds D - B logical bytes, every later part D. Bytes before BaseOffset (an executable
// that carries the container) are never written.
//
// Invariants checked on open: a next name is a bare name (no separator, not "." or ".."), no name
// occurs twice in a chain, every part but the last is exactly MaxPartSize long, none is longer,
// MaxPartSize >= 380 and part 0 holds at least one logical byte.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/FileLock.h"

constexpr int kPartHeaderSize = 280;
constexpr int kPartNameSize = 261;
constexpr int64_t kMinPartSize = 380;
constexpr char kPartSignature[] = "AAMVHFSS";       // 8 characters
constexpr char kContainerSignature[] = "AASFSSGN";  // the container header's, 280 bytes later
// The embedded-container scan reads the host file in pieces of this size.
constexpr int kContainerScanBlockSize = 1 << 20;

// A storage stream. Positions and sizes are signed 64-bit byte counts.
class TESFSAbstractFile {
public:
  TESFSAbstractFile(std::string fileName, bool readOnly, bool exclusive);
  virtual ~TESFSAbstractFile() = default;
  TESFSAbstractFile(const TESFSAbstractFile&) = delete;
  TESFSAbstractFile& operator=(const TESFSAbstractFile&) = delete;

  virtual void SetExclusive(bool value) { FExclusive = value; }
  virtual void SetPosition(int64_t position) { Seek(position, 0); }
  virtual int64_t GetPosition() { return Seek(0, 1); }
  virtual void SetReadOnly(bool value) { FReadOnly = value; }
  virtual void SetSize(int64_t newSize) = 0;
  virtual int64_t GetSize();
  virtual void Close() = 0;
  virtual bool Flush() = 0;
  virtual bool Open(bool create) = 0;
  virtual int Read(void* buffer, int count) = 0;
  // Origin 0 from the beginning, 1 from the current position, 2 from the end; -1 on failure.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int Write(const void* buffer, int count) = 0;

  void ReadBuffer(void* buffer, int count);
  void WriteBuffer(const void* buffer, int count);
  // Count 0 copies the whole source from its start.
  int64_t CopyFrom(TESFSAbstractFile& source, int64_t count);
  void Reopen();

  const std::string& FileName() const { return FFileName; }
  bool Exclusive() const { return FExclusive; }
  bool ReadOnly() const { return FReadOnly; }
  // Advisory lock taken by a disk file on open (None for probes).
  void SetLockKind(TFileLockKind kind) { FLockKind = kind; }
  // The errno of the last write, cut or sync the system refused (0: none yet).
  int LastErrorCode() const { return FErrorCode; }
  // The errno of the last open the system refused (0: none yet).
  int OpenErrorCode() const { return FOpenErrorCode; }
  // Whether Close syncs the stream first (on by default).
  void SetSyncOnClose(bool value) { FSyncOnClose = value; }
  // The device and inode of the open file; false when there is none (a memory stream).
  virtual bool Identity(uint64_t& /*device*/, uint64_t& /*inode*/) const { return false; }

protected:
  bool FSyncOnClose = true;
  std::string FFileName;
  int FErrorCode = 0;
  int FOpenErrorCode = 0;
  bool FExclusive;
  bool FReadOnly;
  TFileLockKind FLockKind = TFileLockKind::None;
};

class TESFSDiskFile : public TESFSAbstractFile {
public:
  using TESFSAbstractFile::TESFSAbstractFile;
  ~TESFSDiskFile() override;

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  void SetSize(int64_t newSize) override;
  void Close() override;
  bool Flush() override;
  // Raises EFOpenError when the file exists but another open file holds a conflicting lock.
  bool Open(bool create) override;
  int Read(void* buffer, int count) override;
  int64_t Seek(int64_t offset, int origin) override;
  // Count 0 cuts the file at the current position.
  int Write(const void* buffer, int count) override;
  bool IsOpen() const { return FHandle >= 0; }
  bool Identity(uint64_t& device, uint64_t& inode) const override;

private:
  int FHandle = -1;
  int64_t FPosition = 0;
  int64_t FReservedTo = 0;  // blocks are reserved up to here (beyond the size, while growing)
  static constexpr int64_t kReserveStep = 8 << 20;
};

class TESFSMemoryFile : public TESFSAbstractFile {
public:
  using TESFSAbstractFile::TESFSAbstractFile;

  void SetSize(int64_t newSize) override;
  void Close() override;
  bool Flush() override { return true; }
  // Only creation: Open(false) raises.
  bool Open(bool create) override;
  int Read(void* buffer, int count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int Write(const void* buffer, int count) override;

private:
  std::unique_ptr<std::vector<uint8_t>> FStream;
  int64_t FPosition = 0;
};

// Largest memory part: a memory stream stays below 2 GB.
constexpr int64_t kMaxMemoryPartSize = 0x7FFFFFFF;

class TESFSHugeFile {
public:
  // MaxPartSize -1 asks for the default of the file's volume. With lock, disk parts take an
  // exclusive lock when writable or exclusive, else a shared one; probes pass lock = false.
  TESFSHugeFile(std::string fileName, bool readOnly, bool exclusive, bool inMemory, int64_t maxPartSize,
                bool lock = true);
  ~TESFSHugeFile();
  TESFSHugeFile(const TESFSHugeFile&) = delete;
  TESFSHugeFile& operator=(const TESFSHugeFile&) = delete;

  bool Open(bool create, bool acceptPartialChain);
  // Creates the multi-part file after the bytes its first file holds already (a program that is
  // to carry it): they stay, and the container begins where they end. False when the file cannot
  // be opened, or when its bytes leave part 0 no room for the container.
  bool CreateAfterHost();
  void Close();
  bool Flush();
  // Takes the size from the parts again, for a reader of a file that another program writes.
  void RefreshSize();
  // Whether closing syncs the parts first (on by default); a writer that syncs what it must
  // itself turns it off.
  void SetSyncOnClose(bool value) { FSyncOnClose = value; }
  int64_t GetSize() const { return FSize; }
  int64_t GetPosition() { return Seek(0, 1); }
  void SetPosition(int64_t position) { Seek(position, 0); }
  // A resulting position below 0 is refused with an exception.
  int64_t Seek(int64_t offset, int origin);
  int Read(void* buffer, int count);
  int Write(const void* buffer, int count);
  void ReadBuffer(void* buffer, int count);
  void WriteBuffer(const void* buffer, int count);
  void SetSize(int64_t newSize);
  bool AddPartFile();
  void DeleteLastPartFile();
  // The first write, cut or sync a part's system refused since ClearError: its errno (0: none) and
  // the part's path. RaiseWriteError raises EFileError with them when there is one, else
  // EWriteError with the text given.
  void ClearError() { FErrorCode = 0; FErrorPath.clear(); }
  int LastErrorCode() const { return FErrorCode; }
  const std::string& LastErrorPath() const { return FErrorPath; }
  [[noreturn]] void RaiseWriteError(const std::string& text) const;
  // The errno with which the system refused to open or create the last part tried (0: none).
  int OpenErrorCode() const { return FOpenErrorCode; }

  bool IsOpen() const { return FIsOpen; }
  int64_t BaseOffset() const { return FBaseOffset; }
  int64_t MaxPartSize() const { return FMaxPartSize; }
  int PartCount() const { return static_cast<int>(FParts.size()); }
  const std::string& PartFileName(int k) const { return FParts.at(static_cast<size_t>(k))->FileName(); }
  // The device and inode of part k as opened; false when they cannot be had.
  bool PartIdentity(int k, uint64_t& device, uint64_t& inode) const
  {
    return k >= 0 && k < PartCount() && FParts[static_cast<size_t>(k)]->Identity(device, inode);
  }
  // After an open that failed: the path of the part that the chain names but that could not be
  // opened (a split file copied without all its parts); empty when no part was missing.
  const std::string& MissingPart() const { return FMissingPart; }

private:
  struct TMapped {
    size_t Part;
    int64_t Offset;     // within the part's data
    int64_t Available;  // logical bytes left in the part from here
    int64_t Physical;   // physical position inside the part
  };
  TMapped MapPosition(int64_t p) const;
  void ResizeParts(int64_t newSize);
  void NoteError(int code, const std::string& path);
  bool InternalOpen(bool create, bool acceptPartialChain);
  bool OpenPartFiles();
  bool DeletePartFiles();
  void FindContainerOffset(TESFSAbstractFile& part);
  bool IsContainerAt(TESFSAbstractFile& part, int64_t c);
  std::unique_ptr<TESFSAbstractFile> NewPart(const std::string& name, bool create);
  void WritePartHeader(size_t k, const std::string& nextName);
  int64_t HeaderPosition(size_t k) const { return k == 0 ? FBaseOffset : 0; }
  std::string Folder() const;

  std::string FFileName;
  bool FExclusive;
  bool FReadOnly;
  bool FInMemory;
  bool FLock;
  bool FSyncOnClose = true;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  int64_t FMaxPartSize;
  int64_t FPartCapacity;
  std::vector<std::unique_ptr<TESFSAbstractFile>> FParts;
  bool FIsOpen = false;
  int64_t FBaseOffset = 0;
  // The last part that failed a write or a sync, and its errno.
  int FOpenErrorCode = 0;
  int FErrorCode = 0;
  std::string FErrorPath;
  std::string FMissingPart;
};

// Makes the disk part objects of every multi-part file. Tests replace it to wrap parts in streams
// that fail on demand; empty means plain TESFSDiskFile objects.
using TESFSDiskFileFactory =
    std::function<std::unique_ptr<TESFSAbstractFile>(const std::string& name, bool readOnly, bool exclusive)>;
extern TESFSDiskFileFactory ESFSDiskFileFactory;

// The largest part of a multi-part file created from now on, when smaller than what its volume
// takes: a file to be copied to a smaller volume later (a FAT stick) is split for that one. 0: the
// volume's own limit. Opening reads the size from the file itself.
extern int64_t ESFSNewPartSizeLimit;

// True for a next-part name that may be used: a bare file name of at most 260 characters.
bool IsValidPartName(const std::string& name);
