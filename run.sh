#!/usr/bin/env bash
# Installs what is missing, builds the slideshow, its demo show and makeshow (only those, so that
# a first run is quick; ./test.sh builds everything), and runs the demo.
set -euo pipefail
cd "$(dirname "$0")"
./setup
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target slideshow slideshow_demo makeshow
exec build/release/src/app/slideshow-demo "$@"
