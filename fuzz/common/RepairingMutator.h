#pragma once
// A custom mutator for targets whose inputs carry checksums: libFuzzer's own mutation, then the
// checksums made good again on seven mutations in eight, so that most mutations get past them and
// reach the checks behind; the eighth keeps what the mutation left. Setting the named environment
// variable to "keep" leaves every checksum as mutated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

template <class TRepair>
size_t MutateAndRepair(uint8_t* data, size_t size, size_t maxSize, unsigned int seed, const char* keepVariable,
                       TRepair repair)
{
  const char* mode = std::getenv(keepVariable);
  const bool keep = mode != nullptr && std::strcmp(mode, "keep") == 0;
  size = LLVMFuzzerMutate(data, size, maxSize);
  if (!keep && seed % 8 != 0) repair(data, size);
  return size;
}
