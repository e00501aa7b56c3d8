#!/usr/bin/env bash
# Builds the tests of threads and datasets sharing the database engine with ThreadSanitizer
# (clang) and runs them. Any race or lock-order inversion it reports fails the run. Not part of CI: the build is
# a third configuration of its own and the runs are slow under the sanitizer.
#
#   tools/tsan/run.sh            # build dir build/tsan, then run
#   TSAN_BUILD=/tmp/tsan tools/tsan/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TSAN_BUILD:-build/tsan}
# Each test program with the tests of it that share a database (all of them: *).
targets=(tables_threads_tests tables_editing_tests)
declare -A filters=([tables_threads_tests]='*' [tables_editing_tests]='TwoDatasetsTest.*:Changes/*:Deletes/*')

flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
nice cmake --build "$build" -j "${JOBS:-4}" --target "${targets[@]}"

# halt_on_error: the first report fails the run; second_deadlock_stack: both stacks of an
# inversion.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66 ${TSAN_OPTIONS:-}"
status=0
for target in "${targets[@]}"; do
  exe=$(find "$build/tests" -type f -name "$target" -perm -u+x | head -n 1)
  echo "== $target"
  "$exe" --gtest_filter="${filters[$target]}" || status=$?
done
if [ "$status" -eq 0 ]; then
  echo "ThreadSanitizer: no race reported"
else
  echo "ThreadSanitizer: failed (status $status)" >&2
fi
exit "$status"
