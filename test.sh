#!/usr/bin/env bash
# Installs what is missing, builds in release, with the address and undefined-behaviour
# sanitizers, and for fuzzing, and runs every test of the three builds through CTest. The release
# build uses the default compiler (g++, or CC/CXX when set), the other two clang, so that the tree
# keeps building with both. JOBS=N limits the builds and the test runs to N parallel jobs
# (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")"
./setup
jobs=${JOBS:-$(nproc)}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
(cd build/release && ctest --output-on-failure -j "$jobs" --timeout 600)

cmake -S . -B build/sanitize -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DBUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
(cd build/sanitize && ctest --output-on-failure -j "$jobs" --timeout 900)

# The fuzzing configuration (clang, libFuzzer): only the fuzz targets build there, each replaying
# its seed corpus, so that a change that breaks the fuzzing build cannot land unnoticed.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DBUILD_BENCH=OFF
cmake --build build/fuzz -j "$jobs"
(cd build/fuzz && ctest --output-on-failure -j "$jobs" --timeout 600)
