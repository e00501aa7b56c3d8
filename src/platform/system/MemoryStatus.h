#pragma once
// Available physical memory, as the record cache and the write-behind log size themselves by it.
// Tests replace the source to pick a cache mode without depending on the machine.
#include <cstdint>
#include <functional>

// Bytes of physical memory that are free now (sysinfo: free RAM plus buffer memory).
uint64_t AvailablePhysicalMemory();

using TMemorySource = std::function<uint64_t()>;
// Installs a replacement; an empty function restores the real reading.
void SetAvailableMemorySource(TMemorySource source);

// Restores the real reading when it leaves scope.
class TScopedMemorySource {
public:
  explicit TScopedMemorySource(TMemorySource source) { SetAvailableMemorySource(std::move(source)); }
  ~TScopedMemorySource() { SetAvailableMemorySource({}); }
  TScopedMemorySource(const TScopedMemorySource&) = delete;
  TScopedMemorySource& operator=(const TScopedMemorySource&) = delete;
};
