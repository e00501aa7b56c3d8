#pragma once
// A millisecond tick count from a monotonic clock; wraps at 2^32 like the platform's.
// Tests replace the source to drive ageing, write-behind and transition pacing by hand.
#include <cstdint>
#include <functional>

uint32_t GetTickCount();
// The same count from the kernel's coarse clock (a few ms of resolution, as the platform's own
// tick count has): cheap enough for a stamp on every record access.
uint32_t GetCoarseTickCount();

using TTickSource = std::function<uint32_t()>;
// Installs a replacement clock; an empty function restores the real one.
void SetTickSource(TTickSource source);

// Restores the real clock when it leaves scope.
class TScopedTickSource {
public:
  explicit TScopedTickSource(TTickSource source) { SetTickSource(std::move(source)); }
  ~TScopedTickSource() { SetTickSource({}); }
  TScopedTickSource(const TScopedTickSource&) = delete;
  TScopedTickSource& operator=(const TScopedTickSource&) = delete;
};
