#!/usr/bin/env bash
# Clones the repository's committed state into an empty folder and runs the README's test command
# there, so that nothing beside the clone (a build tree, a fixture left outside the repository,
# an uncommitted file) can make the tests pass. CI runs on such a clone; this is the same check by
# hand. Usage: tools/clone-check/run.sh [REVISION]   (default HEAD)
set -euo pipefail
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
revision=${1:-HEAD}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone --quiet --no-local "$repo" "$work/clone"
git -C "$work/clone" checkout --quiet "$(git -C "$repo" rev-parse "$revision")"
cd "$work/clone"
if ./test.sh; then
  echo "clone-check: $revision builds and passes every test in a fresh clone"
else
  status=$?
  echo "clone-check: $revision fails in a fresh clone (status $status)" >&2
  exit "$status"
fi
