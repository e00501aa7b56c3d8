/*
 * Gives millisecond counts from the steady clock or the coarse monotonic clock, truncated to 32
 * bits so they wrap, unless a test source installed by SetTickSource answers both.
 */
#include "platform/system/TickCount.h"

#include <time.h>

#include <chrono>

static TTickSource& Source()
{
  static TTickSource source;
  return source;
}

uint32_t GetTickCount()
{
  if (Source())
    return Source()();
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t GetCoarseTickCount()
{
  if (Source())
    return Source()();
  timespec now{};
  // When the coarse clock cannot be read, the fine count stands in.
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
    return GetTickCount();
  // Multiplying in 64 bits keeps seconds times 1000 from overflowing before the cast drops the
  // high bits.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void SetTickSource(TTickSource source)
{
  Source() = std::move(source);
}
