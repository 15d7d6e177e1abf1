#!/usr/bin/env bash
# Checks that the Windows build of the inspector prints the same JSON as the Linux build.
#
#   compare-inspector.sh LINUX_TOOL WINDOWS_EXE [DATA_DIR]
#
# Runs `info`, `laps` and `view` of both builds on every *.ibt file of DATA_DIR (default: the
# recorded files in tests/data/ibt) and compares exit codes and standard output byte for byte;
# only the value of "splitAt" (the local time of the run) is ignored. A command the Linux tool
# does not know is skipped. Both tools get the same relative file names, so paths in the output agree.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: $0 LINUX_TOOL WINDOWS_EXE [DATA_DIR]" >&2; exit 2; }
lin=$(realpath "$1") || exit 2
win=$(realpath "$2") || exit 2
data=$(realpath "${3:-$here/../../tests/data/ibt}") || exit 2
[ -x "$lin" ] || { echo "not executable: $lin" >&2; exit 2; }
[ -f "$win" ] || { echo "missing: $win" >&2; exit 2; }

# "  info FILE" lines of the tool's command list (printed on stderr without arguments).
known=$("$lin" 2>&1 >/dev/null | sed -n 's/^  \([A-Za-z0-9_-]*\).*/\1/p')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The output with the "splitAt" values blanked.
mask() { sed -E 's/"splitAt":"[^"]*"/"splitAt":""/g' "$1"; }

compared=0
failed=0
cd "$data" || exit 2
for cmd in info laps view; do
  if ! grep -qx -- "$cmd" <<<"$known"; then
    echo "skip: $cmd (not a command of this build)"
    continue
  fi
  for f in *.ibt; do
    [ -f "$f" ] || continue
    "$lin" "$cmd" "$f" >"$work/lin.out" 2>"$work/lin.err"
    lrc=$?
    GRIDLUNE_WINE_KEEP_CR=1 "$here/wine-run" "$win" "$cmd" "$f" >"$work/win.out" 2>"$work/win.err"
    wrc=$?
    compared=$((compared + 1))
    if [ "$lrc" -ne "$wrc" ]; then
      echo "DIFFER: $cmd $f: exit code $lrc (Linux) vs $wrc (Windows)"
      sed 's/^/  linux stderr: /' "$work/lin.err" | head -n 5
      sed 's/^/  windows stderr: /' "$work/win.err" | head -n 5
      failed=$((failed + 1))
    elif ! cmp -s <(mask "$work/lin.out") <(mask "$work/win.out"); then
      echo "DIFFER: $cmd $f: output ($(wc -c <"$work/lin.out") vs $(wc -c <"$work/win.out") bytes)"
      cmp <(mask "$work/lin.out") <(mask "$work/win.out") | head -n 1 | sed 's/^/  /'
      failed=$((failed + 1))
    else
      echo "same: $cmd $f (exit $lrc, $(wc -c <"$work/lin.out") bytes)"
      if [ "$lrc" -ne 0 ] && ! cmp -s "$work/lin.err" "$work/win.err"; then
        # Error texts may name system errors in each system's words; shown, not compared.
        echo "  note: error texts differ: $(head -c 200 "$work/lin.err") | $(head -c 200 "$work/win.err")"
      fi
    fi
  done
done
echo "inspector comparison: $compared compared, $failed differ"
[ "$failed" -eq 0 ]
