#include "storage/container/ContainerLocks.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "storage/base/ByteLock.h"
#include "storage/base/FileError.h"
#include "storage/container/PageFile.h"

namespace {
// Lock bytes: far past the end of any file, so that no read or write of the file meets them.
constexpr off_t kLockBase = off_t(1) << 62;
constexpr off_t kPresenceByte = kLockBase, kWriterByte = kLockBase + 1, kCommitByte = kLockBase + 2;
}  // namespace

// Ends the idle leases of the program's readers: one thread, started at the first lease and
// asleep from kLinger after the last. Made once and never destroyed, so that containers closed
// during the program's exit still find it.
class TLeaseKeeper {
public:
  using TClock = std::chrono::steady_clock;
  static TLeaseKeeper& Get()
  {
    static TLeaseKeeper* keeper = new TLeaseKeeper;
    return *keeper;
  }

  // An idle lease of this program taken up again by a read: true when it still holds the lock.
  bool Resume(TContainerLocks& locks)
  {
    std::lock_guard<std::mutex> guard(FMutex);
    if (locks.FLease != TContainerLocks::TLease::Idle) return false;
    Unlist(locks);
    if (locks.FLeaseGeneration != FGeneration) {
      // Taken by the parent of this forked program: the lock is the parent's to give back.
      locks.FLease = TContainerLocks::TLease::None;
      locks.FCommitDepth = 0;
      return false;
    }
    locks.FLease = TContainerLocks::TLease::InUse;
    return true;
  }

  void Began(TContainerLocks& locks)
  {
    std::lock_guard<std::mutex> guard(FMutex);
    locks.FLease = TContainerLocks::TLease::InUse;
    locks.FLeaseStart = TClock::now();
    locks.FLeaseGeneration = FGeneration;
  }

  // The read ended: false when the lease ends with it (long enough held, or no thread to end it
  // later), and the caller gives the lock back.
  bool Keep(TContainerLocks& locks)
  {
    const TClock::time_point now = TClock::now();
    std::lock_guard<std::mutex> guard(FMutex);
    locks.FLease = TContainerLocks::TLease::None;
    if (now - locks.FLeaseStart >= TContainerLocks::kLeaseLength || !StartThread()) return false;
    locks.FLease = TContainerLocks::TLease::Idle;
    locks.FLeaseIdleSince = FLastKept = now;
    FIdle.push_back(&locks);
    if (FAsleep) FWake->notify_one();
    return true;
  }

  void Forget(TContainerLocks& locks)
  {
    std::lock_guard<std::mutex> guard(FMutex);
    if (locks.FLease == TContainerLocks::TLease::Idle) Unlist(locks);
    locks.FLease = TContainerLocks::TLease::None;
  }

private:
  TLeaseKeeper() { ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }

  // The mutex is held across fork, so that the child finds it and the lists whole.
  static void BeforeFork() { Get().FMutex.lock(); }
  static void AfterForkInParent() { Get().FMutex.unlock(); }
  static void AfterForkInChild()
  {
    TLeaseKeeper& keeper = Get();
    // The thread is not in the child, nor may a waiter it left in the condition be waited for.
    // Nor is a new one started there (a program that forks while it has threads may only count on
    // little in the child): its reads take and give back the lock each, as without a lease.
    keeper.FRunning = keeper.FAsleep = false;
    keeper.FForked = true;
    keeper.FIdle.clear();
    ++keeper.FGeneration;
    (void)keeper.FWake.release();
    keeper.FWake = std::make_unique<std::condition_variable>();
    keeper.FMutex.unlock();
  }

  void Unlist(TContainerLocks& locks) { FIdle.erase(std::remove(FIdle.begin(), FIdle.end(), &locks), FIdle.end()); }

  bool StartThread()
  {
    if (FRunning) return true;
    if (FForked) return false;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    FRunning = true;
    return true;
  }

  void Run()
  {
    std::unique_lock<std::mutex> guard(FMutex);
    for (;;) {
      const TClock::time_point now = TClock::now();
      if (FIdle.empty() && now - FLastKept > kLinger) {
        FAsleep = true;
        FWake->wait(guard);
        FAsleep = false;
        continue;
      }
      // Awake a while after the last lease, looking every kLeaseIdle, so that a lease kept
      // meanwhile needs no wake-up call.
      TClock::time_point next = now + TContainerLocks::kLeaseIdle;
      for (auto it = FIdle.begin(); it != FIdle.end();) {
        TContainerLocks& locks = **it;
        const TClock::time_point ends = locks.FLeaseIdleSince + TContainerLocks::kLeaseIdle;
        if (ends > now) {
          next = std::min(next, ends);
          ++it;
          continue;
        }
        locks.FLease = TContainerLocks::TLease::None;
        locks.UnlockCommit();
        it = FIdle.erase(it);
      }
      FWake->wait_until(guard, next);
    }
  }

  std::mutex FMutex;
  std::unique_ptr<std::condition_variable> FWake = std::make_unique<std::condition_variable>();
  static constexpr std::chrono::milliseconds kLinger{50};
  std::vector<TContainerLocks*> FIdle;
  TClock::time_point FLastKept;
  bool FRunning = false, FAsleep = false, FForked = false;
  unsigned FGeneration = 0;
};

EFileInUse::EFileInUse(const std::string& fileName, bool writerOnly)
    : EFOpenError("File '" + fileName + "' is in use by another program"), FWriterOnly(writerOnly)
{
}

TContainerLocks::TContainerLocks(const std::string& fileName, TContainerAccess access) : FAccess(access)
{
  // A file put in place of this one by a rename after our open and before our locks (a creation
  // over it) is not the one at the name: its users lock the new file, and locks on the old one
  // would keep none of them out. The open starts again on the file the name gives; the bound
  // only keeps a name that never holds still from holding us forever.
  for (int attempt = 0; !LockOnce(fileName); ++attempt)
    if (attempt == 100) throw ReplacedWhileOpening(fileName);
}

bool TContainerLocks::LockOnce(const std::string& fileName)
{
  const bool writes = FAccess == TContainerAccess::Writer || FAccess == TContainerAccess::Exclusive;
  FHandle = ::open(fileName.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (FHandle < 0)
    throw EFileOpenError(fileName, errno,
                         writes ? EFileOpenError::TPurpose::Writing : EFileOpenError::TPurpose::Reading);
  FCommitDepth = 0;
  if (writes) {
    // Held from here until the open has loaded its view (ViewLoaded): a reader that finds the
    // writer lock taken finds a crash's journal put in place already.
    (void)SetByteLock(FHandle, kCommitByte, F_WRLCK, true);
    FCommitDepth = 1;
  }
  bool taken = true, writerOnly = false;
  switch (FAccess) {
  case TContainerAccess::Probe: break;
  case TContainerAccess::Reader: taken = SetByteLock(FHandle, kPresenceByte, F_RDLCK, false); break;
  case TContainerAccess::Writer:
    taken = SetByteLock(FHandle, kPresenceByte, F_RDLCK, false);
    writerOnly = taken;
    taken = taken && SetByteLock(FHandle, kWriterByte, F_WRLCK, false);
    break;
  case TContainerAccess::Exclusive:
    taken = SetByteLock(FHandle, kPresenceByte, F_WRLCK, false) && SetByteLock(FHandle, kWriterByte, F_WRLCK, false);
    break;
  }
  // Whether the name still gives the file locked (once locked, no creation of ours replaces it:
  // that takes the exclusive locks of the file at the name first).
  uint64_t device = 0, inode = 0;
  const bool same = FileIdentity(FHandle, device, inode) && NameGivesFile(fileName, device, inode);
  if (taken && same) return true;
  ::close(FHandle);  // closing the handle drops whatever it took
  FHandle = -1;
  if (same) throw EFileInUse(fileName, writerOnly);
  return false;
}

TContainerLocks::~TContainerLocks()
{
  if (FAccess == TContainerAccess::Reader) TLeaseKeeper::Get().Forget(*this);
  if (FHandle >= 0) ::close(FHandle);
}

bool TContainerLocks::Identity(uint64_t& device, uint64_t& inode) const
{
  return FileIdentity(FHandle, device, inode);
}

bool TContainerLocks::WriterElsewhere() const
{
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kWriterByte;
  probe.l_len = 1;
  if (::fcntl(FHandle, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

void TContainerLocks::LockCommit()
{
  // Nested uses (a read inside a reload) hold the one lock.
  if (FCommitDepth++ > 0) return;
  const bool writes = FAccess == TContainerAccess::Writer || FAccess == TContainerAccess::Exclusive;
  // Waits only for the other side's commit or read in hand, both short. A failure (no lock
  // support on the file system) leaves the reads unguarded rather than refusing the file.
  (void)SetByteLock(FHandle, kCommitByte, writes ? F_WRLCK : F_RDLCK, true);
}

void TContainerLocks::UnlockCommit()
{
  if (FCommitDepth == 0 || --FCommitDepth > 0) return;
  (void)SetByteLock(FHandle, kCommitByte, F_UNLCK, false);
}

bool TContainerLocks::BeginRead()
{
  if (FAccess != TContainerAccess::Reader) {
    LockCommit();
    return true;
  }
  if (FReadDepth++ > 0) return false;
  TLeaseKeeper& keeper = TLeaseKeeper::Get();
  if (keeper.Resume(*this)) return false;
  LockCommit();
  keeper.Began(*this);
  return true;
}

void TContainerLocks::EndRead()
{
  if (FAccess != TContainerAccess::Reader) {
    UnlockCommit();
    return;
  }
  if (FReadDepth == 0 || --FReadDepth > 0) return;
  if (!TLeaseKeeper::Get().Keep(*this)) UnlockCommit();
}

bool IsHeldExclusively(const std::string& fileName)
{
  try {
    TContainerLocks reader(fileName, TContainerAccess::Reader);
  } catch (const EFileInUse&) {
    return true;
  } catch (const EFOpenError&) {
  }
  return false;
}
