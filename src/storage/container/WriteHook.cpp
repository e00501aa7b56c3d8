/*
 * Keeps one process-wide hook each for writes, reads and syncs; every call goes to its hook when
 * one is set, else does nothing or, for a sync, goes to the system's own call.
 */
#include "storage/container/WriteHook.h"

#include <unistd.h>

namespace {
TFileWriteHook gWriteHook = nullptr;
TFileSyncHook gSyncHook = nullptr;
TFileReadHook gReadHook = nullptr;
}

void SetFileWriteHook(TFileWriteHook hook)
{
  gWriteHook = hook;
}

void FileWriteHook(const char* what)
{
  if (gWriteHook)
    gWriteHook(what);
}

void SetFileReadHook(TFileReadHook hook)
{
  gReadHook = hook;
}

void FileReadHook(const char* what)
{
  if (gReadHook)
    gReadHook(what);
}

void SetFileSyncHook(TFileSyncHook hook)
{
  gSyncHook = hook;
}

int SyncFile(int fd, bool folder)
{
  if (gSyncHook)
    return gSyncHook(fd, folder);
  // Returns the hook's result or the system call's result (0, or -1 with errno), so callers check
  // failure the same way either way.
  return folder ? ::fsync(fd) : ::fdatasync(fd);
}
