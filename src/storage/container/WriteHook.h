#pragma once
// Called after each write that a group of changes makes to the disk (tests stop a writer there to
// see what a crash at that moment leaves); the text says what was written. Nil: none.
using TFileWriteHook = void (*)(const char* what);
void SetFileWriteHook(TFileWriteHook hook);
void FileWriteHook(const char* what);

// Called where a reader of a container has opened its file and not yet taken the commit lock to
// load its view (tests let another open commit there); the text says which step. Nil: none.
using TFileReadHook = void (*)(const char* what);
void SetFileReadHook(TFileReadHook hook);
void FileReadHook(const char* what);

// Every sync of the stores' files and folders goes through here: fdatasync for a file, fsync for a
// folder (0, or -1 with errno). Tests put in a sync that fails as a dying disk does. Nil: the
// system's.
using TFileSyncHook = int (*)(int fd, bool folder);
void SetFileSyncHook(TFileSyncHook hook);
int SyncFile(int fd, bool folder = false);
