#pragma once
// The lock file beside a table of a folder database, through which processes share the table:
// one writer at a time, readers beside it that never see a group of changes half applied.
//
// Byte 0 is held exclusively by the one process that may write the table, for as long as it
// has the table open. Byte 1 is held exclusively by that writer while it puts a group of changes
// into the files, and shared by every other process around each read of the files. Byte 2 is
// held shared by every process that has the table open: the last one to close it, alone to get
// it exclusively, removes the file (when it made the file or wrote the table: a reader changes
// nothing it did not make), and an open that finds it locked a file no longer there opens again. The file's first eight bytes count the writers' applies of groups
// (little-endian; raised as an apply begins and again when it is done), so that a reader that kept
// the table open learns that its headers and cached records are out of date, also after an apply
// that never finished.
//
// The locks are open-file-description locks: each open of the lock file is one holder, in one
// process or in two, and closing it releases them.
#include <cstdint>
#include <string>

class TTableLockFile {
public:
  // Opens the lock file at `path`, made new (never through a link) when there is none. When it
  // can be neither opened nor made (a read-only folder), IsOpen is false and nothing is locked.
  explicit TTableLockFile(const std::string& path);
  // Closes it, and removes it when no other open holds it and this one made it or wrote.
  ~TTableLockFile();
  // Removes the lock file at `path` when nobody holds it (one that a stopped program left).
  static void RemoveIfUnused(const std::string& path);
  TTableLockFile(const TTableLockFile&) = delete;
  TTableLockFile& operator=(const TTableLockFile&) = delete;

  bool IsOpen() const { return FHandle >= 0; }
  const std::string& Path() const { return FPath; }
  // There, but this process may not open it (another user's): someone else may be writing.
  bool Unusable() const { return FUnusable; }
  // Takes the writer's byte without waiting: false when another holder has it.
  bool TryLockWriter();
  // Waits for the byte of the files' content: exclusive for a writer's group, shared for a read.
  void LockContent(bool exclusive);
  void UnlockContent();
  // The count of applies, and one more as an apply begins or ends.
  uint64_t Generation() const;
  void RaiseGeneration();

private:
  bool SetLock(short type, int64_t start, bool wait);
  // One open of the file at the path, with the byte of the users held: false when it is gone.
  bool OpenOnce();
  std::string FPath;
  int FHandle = -1;
  bool FWritable = false;
  // Made by this open, or this open held the writer's byte: it may remove the file.
  bool FMayRemove = false;
  bool FUnusable = false;
};
