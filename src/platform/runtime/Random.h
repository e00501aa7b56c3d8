#pragma once
// The run-time's pseudo-random generator. Its sequence is part of the system's behaviour
// (random transitions, random tracks, random parts of some effects), so it is reproduced
// exactly: next state = state * 134775813 + 1 (mod 2^32); Random(n) = high 32 bits of n * state.
#include <cstdint>

extern uint32_t RandSeed;

// Advances the generator and returns a value in [0, range); 0 when range is 0.
uint32_t Random(uint32_t range);
// A value in [0, 1).
double RandomFloat();
// Seeds the generator once from the monotonic clock.
void Randomize();
