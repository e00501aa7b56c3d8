#include "transitions/extra/EffectHelpers.h"

#include <gtest/gtest.h>

namespace {
TEST(ProgressedExtents, LongerSideLeadsAndShorterFollows) {}
}  // namespace
