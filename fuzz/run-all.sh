#!/usr/bin/env bash
# Builds the fuzzing configuration (clang, libFuzzer with the address and undefined-behaviour
# checks, in build/fuzz) and runs every fuzz target for SECONDS, two at a time, then prints a
# table of executions and findings.
#
#   fuzz/run-all.sh SECONDS [TARGET...]     (default: every target)
#
# Each target grows its own working corpus in build/fuzz/runs/TARGET/corpus, starting from its
# seed corpus (which is only read); crashes, leaks, time-outs and memory blow-ups are written to
# build/fuzz/runs/TARGET/findings/, the fuzzer's output to build/fuzz/runs/TARGET/log.
# Exits with status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: fuzz/run-all.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
build=build/fuzz
parallel=${FUZZ_PARALLEL:-2}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ=ON -DBUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

declare -A corpus
names=()
while read -r name dir; do
  [ -n "$name" ] || continue
  corpus[$name]=$dir
  names+=("$name")
done <"$build/fuzz-targets.txt"
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [ -n "${corpus[$name]:-}" ] || { echo "unknown fuzz target: $name" >&2; exit 2; }
  done
  names=("$@")
fi

# State that libraries keep for the whole process is not a leak of ours (see the show tests).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/app/support/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_one() {
  local name=$1
  local exe
  exe=$(find "$build/fuzz" -type f -name "$name" -perm -u+x | head -n 1)
  local dir="$build/runs/$name"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  echo "fuzzing $name for $seconds s"
  # A single input that runs longer than 25 s counts as a hang.
  "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" "$dir/corpus" "${corpus[$name]}" >"$dir/log" 2>&1 || true
}

running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
wait

found=0
printf '\n%-30s %12s %9s %7s %8s %s\n' target executions exec/s cov corpus findings
for name in "${names[@]}"; do
  dir="$build/runs/$name"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 | cut -d' ' -f2)
  units=$(find "$dir/corpus" -type f | wc -l)
  findings=$(find "$dir/findings" -type f | wc -l)
  rate=$(( ${runs:-0} / (seconds > 0 ? seconds : 1) ))
  what=$findings
  if [ "$findings" -gt 0 ]; then
    found=1
    what="$findings: $(find "$dir/findings" -type f -printf '%f ' | cut -c1-60)"
  elif ! grep -q '^stat::number_of_executed_units' "$dir/log"; then
    found=1
    what="did not finish (see $dir/log)"
  fi
  printf '%-30s %12s %9s %7s %8s %s\n' "$name" "${runs:-?}" "$rate" "${cov:-?}" "$units" "$what"
done
exit "$found"
