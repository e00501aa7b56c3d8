#pragma once
// Called after each write that a group of changes makes to the disk (tests stop a writer there to
// see what a crash at that moment leaves); the text says what was written. Nil: none.
using TFileWriteHook = void (*)(const char* what);
void SetFileWriteHook(TFileWriteHook hook);
void FileWriteHook(const char* what);
