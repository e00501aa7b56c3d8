/*
 * Fills a buffer from getrandom, calling it again until every byte is written, since one call may
 * return fewer bytes than asked.
 */
#include "platform/system/RandomBytes.h"

#include "platform/runtime/Exception.h"

#include <cerrno>
#include <sys/random.h>

void GetRandomBytes(void* buf, size_t size)
{
  auto* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      // An interrupted call is retried; any other failure throws.
      if (errno == EINTR) continue;
      throw Exception("Random bytes are not available");
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}
