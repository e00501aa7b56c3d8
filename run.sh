#!/usr/bin/env bash
# Installs what is missing, builds every program (the slideshow, its demo show, makeshow, the
# other tools and the empty window that stands for a screensaver host; not the tests, which
# ./test.sh builds and runs), and runs the demo.
# JOBS=N limits the build to N parallel jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")"
./setup
jobs=${JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs" --target slideshow slideshow_demo makeshow sfs dbdump blobcodec ppmdfollow \
  transition-sheet demo-media plain-window
exec build/release/src/app/slideshow-demo "$@"
