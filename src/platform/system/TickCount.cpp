#include "platform/system/TickCount.h"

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

void SetTickSource(TTickSource source)
{
  Source() = std::move(source);
}
