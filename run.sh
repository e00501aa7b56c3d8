#!/usr/bin/env bash
# Installs what is missing, builds the slideshow and runs it on its embedded demo show.
set -euo pipefail
cd "$(dirname "$0")"
./setup
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
demo=build/release/src/app/slideshow-demo
if [ ! -x "$demo" ]; then
  echo "The slideshow application is not built yet: nothing to show."
  exit 0
fi
exec "$demo" "$@"
