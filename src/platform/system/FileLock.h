#pragma once
// Advisory whole-file locks (flock) that stand in for the share modes of an open file:
// an exclusive lock for a writer, a shared one for readers. Non-blocking: a lock that another
// open file holds is refused at once instead of waiting.
enum class TFileLockKind { None, Shared, Exclusive };

// True when the lock was taken (always for None).
bool LockFile(int fd, TFileLockKind kind);
void UnlockFile(int fd);
