#pragma once
// Random bytes for keys, from the kernel's generator (getrandom).
#include <cstddef>

// Fills buf with size random bytes; raises Exception when the kernel refuses.
void GetRandomBytes(void* buf, size_t size);
