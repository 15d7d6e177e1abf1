#!/usr/bin/env bash
# Checks that frontend/src/records.ts is what the inspector makes of the records' descriptions
# (`gridlune-dev records-ts`): the interface's record types never drift from the JSON the program
# writes. With --write, rewrites the file instead.
#
#   tools/ci/check-records-ts.sh [--write] [GRIDLUNE_DEV]
#
# GRIDLUNE_DEV defaults to the Release tree's build/release/tools/gridlune-dev/gridlune-dev.
set -uo pipefail
cd "$(dirname "$0")/../.."
write=0
if [ "${1:-}" = --write ]; then
  write=1
  shift
fi
dev=${1:-build/release/tools/gridlune-dev/gridlune-dev}
target=frontend/src/records.ts
if [ ! -x "$dev" ]; then
  echo "no inspector at $dev: build it first (cmake --build build/release --target gridlune-dev)"
  exit 1
fi
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
"$dev" records-ts >"$tmp" || {
  echo "gridlune-dev records-ts failed"
  exit 1
}
if [ $write -eq 1 ]; then
  cp "$tmp" "$target"
  echo "wrote $target"
  exit 0
fi
if ! diff -u "$target" "$tmp"; then
  echo "$target is stale: the records changed; run tools/ci/check-records-ts.sh --write" \
    "and commit the file"
  exit 1
fi
echo "records.ts: as the records' descriptions make it"
