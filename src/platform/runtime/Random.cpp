/*
 * One global linear congruential generator; every call advances RandSeed, so all callers share one
 * sequence.
 */
#include "platform/runtime/Random.h"

#include <chrono>

uint32_t RandSeed = 0;

static uint32_t NextState()
{
  RandSeed = RandSeed * 134775813u + 1u;
  return RandSeed;
}

uint32_t Random(uint32_t range)
{
  const uint64_t product = static_cast<uint64_t>(range) * NextState();
  // The range is scaled by the high word: range 10 with state 0x80000000 gives 5.
  return static_cast<uint32_t>(product >> 32);
}

double RandomFloat()
{
  return static_cast<double>(NextState()) / 4294967296.0;
}

void Randomize()
{
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  RandSeed = static_cast<uint32_t>(ticks);
}
