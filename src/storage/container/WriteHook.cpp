#include "storage/container/WriteHook.h"

namespace {
TFileWriteHook gWriteHook = nullptr;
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
