#!/bin/sh
# Builds and runs the first-picture bench: the slideshow beside feh under Xvfb. Installs feh
# (its peer) when it is missing. Extra arguments go to the bench.
set -e
cd "$(dirname "$0")/../.."
command -v feh >/dev/null || { apt-get update -qq && apt-get install -y -qq feh; }
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target bench_first_picture
exec build/release/bench/app/bench_first_picture "$@"
