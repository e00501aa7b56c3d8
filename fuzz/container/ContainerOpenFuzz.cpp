// Opens and walks an arbitrary byte string as a container without a password.
#include "FuzzWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzWalkContainer(FuzzInputFile(data, size), "");
  return 0;
}
