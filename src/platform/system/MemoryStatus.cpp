/*
 * Reports free physical memory from sysinfo, unless a replacement function stored in a
 * function-local static by SetAvailableMemorySource answers instead.
 */
#include "platform/system/MemoryStatus.h"

#include <sys/sysinfo.h>

static TMemorySource& Source()
{
  static TMemorySource source;
  return source;
}

uint64_t AvailablePhysicalMemory()
{
  if (Source())
    return Source()();
  struct sysinfo info {};
  if (sysinfo(&info) != 0)
    return 0;
  // A mem_unit of 0 is read as 1, so the page counts still come out as bytes.
  const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  return (static_cast<uint64_t>(info.freeram) + info.bufferram) * unit;
}

void SetAvailableMemorySource(TMemorySource source)
{
  Source() = std::move(source);
}
