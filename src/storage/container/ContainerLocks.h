#pragma once
// How several programs share one container file. Each open holds a handle of its own on the host
// file and takes byte-range locks of that handle (open-file-description locks, so two opens in one
// process are told apart as two programs are) on bytes far past any the file holds:
//
//   lock      reader                      writer                        exclusive open
//   presence  shared, for its life        shared, for its life          exclusive, for its life
//   writer    -                           exclusive, for its life       exclusive, for its life
//   commit    shared, around each read    exclusive, while a commit     -
//             of the container (and a     puts its pages in place
//             little after: a lease)
//
// So any number of readers share the file with one writer; a second writer is refused with
// EFileInUse (its store opens the file read-only instead); an exclusive open (a creation over the
// file) is refused while anyone has it open, and refuses everyone while it has. A reader never reads
// a page while a commit writes it: the commit waits for the reads in hand, and reads wait for the
// commit. Locks vanish with their program, so a crash leaves none behind.
//
// A reader keeps the commit lock after a read for a short while, as a lease: the reads of a burst
// (an open, a key search) take it once and check once whether a commit came, since none can come
// while it is held. A lease ends kLeaseIdle after the last read ended, or at the end of the first
// read that ends kLeaseLength after it began; a thread of the program ends idle leases, so a
// commit waits for a reader at most about that long. A child made by fork starts no such thread:
// its reads take and give back the lock each.
#include <chrono>
#include <string>

#include "platform/runtime/Exception.h"

// The file is open elsewhere in a way that this open cannot share.
class EFileInUse : public EFOpenError {
public:
  // writerOnly: only the writer lock was refused; the file may still be opened for reading.
  EFileInUse(const std::string& fileName, bool writerOnly);
  bool WriterOnly() const { return FWriterOnly; }

private:
  bool FWriterOnly;
};

enum class TContainerAccess {
  Probe,      // takes only the commit lock around its reads (a quick look that holds nothing)
  Reader,
  Writer,
  Exclusive,
};

class TContainerLocks {
public:
  // Opens the handle and takes what the access holds for its life; raises EFileInUse when another
  // open holds what this one needs, EFOpenError when the file cannot be opened.
  TContainerLocks(const std::string& fileName, TContainerAccess access);
  ~TContainerLocks();
  TContainerLocks(const TContainerLocks&) = delete;
  TContainerLocks& operator=(const TContainerLocks&) = delete;

  TContainerAccess Access() const { return FAccess; }
  // The device and inode of the file locked; false when they cannot be had.
  bool Identity(uint64_t& device, uint64_t& inode) const;
  // Another open holds the writer lock (a program that may commit while we read).
  bool WriterElsewhere() const;
  // The commit lock: exclusive for a writer, shared otherwise; waits for the other side. Nested
  // uses hold the one lock. A writer's or an exclusive open's constructor leaves it held once, for
  // the open to give back when its view is loaded.
  void LockCommit();
  void UnlockCommit();
  // A read of the container: holds the commit lock, a reader's through a lease. True when the
  // lock was taken afresh, so that the caller checks whether a commit came since its view was
  // loaded; false while a lease (or an outer read) held it since. Reads nest.
  bool BeginRead();
  void EndRead();

  static constexpr std::chrono::microseconds kLeaseIdle{500};
  static constexpr std::chrono::microseconds kLeaseLength{2000};

private:
  friend class TLeaseKeeper;
  // Opens the file and takes the locks; false (holding nothing) when the name gives another file
  // by then. Raises as the constructor.
  bool LockOnce(const std::string& fileName);
  enum class TLease : uint8_t { None, InUse, Idle };
  int FHandle = -1;
  TContainerAccess FAccess;
  int FCommitDepth = 0;
  int FReadDepth = 0;
  // Under the keeper's mutex: the lease, when it began, when its last read ended, and the
  // program it was taken in (a child made by fork holds none of its parent's).
  TLease FLease = TLease::None;
  std::chrono::steady_clock::time_point FLeaseStart, FLeaseIdleSince;
  unsigned FLeaseGeneration = 0;
};

// Whether another program holds the file so that not even a reader may open it beside it.
bool IsHeldExclusively(const std::string& fileName);

// Holds the commit lock for a scope (nothing without locks).
class TCommitLock {
public:
  explicit TCommitLock(TContainerLocks* locks) : FLocks(locks)
  {
    if (FLocks) FLocks->LockCommit();
  }
  ~TCommitLock()
  {
    if (FLocks) FLocks->UnlockCommit();
  }
  TCommitLock(const TCommitLock&) = delete;
  TCommitLock& operator=(const TCommitLock&) = delete;

private:
  TContainerLocks* FLocks;
};

// Holds a read of the container for a scope (nothing without locks); see BeginRead.
class TContainerRead {
public:
  explicit TContainerRead(TContainerLocks* locks) : FLocks(locks), FFresh(locks && locks->BeginRead()) {}
  ~TContainerRead()
  {
    if (FLocks) FLocks->EndRead();
  }
  TContainerRead(const TContainerRead&) = delete;
  TContainerRead& operator=(const TContainerRead&) = delete;
  // Whether the lock was taken afresh (a commit may have come since the view was loaded).
  bool Fresh() const { return FFresh; }

private:
  TContainerLocks* FLocks;
  bool FFresh;
};
