// Opens and walks an arbitrary byte string as a container with a password: the first byte gives
// the password's length (0..32), the next bytes the password, the rest is the file.
#include "FuzzWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0) return 0;
  size_t len = std::min<size_t>(data[0] % 33, size - 1);
  std::string password(reinterpret_cast<const char*>(data + 1), len);
  FuzzWalkContainer(FuzzInputFile(data + 1 + len, size - 1 - len), password);
  return 0;
}
