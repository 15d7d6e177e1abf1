#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy, with the compile database of a native build:
# over the C++ sources of libs/ and src/ (or the files or folders given), or with --changed over
# the C++ files a change touches. Lists each finding as file:line:col; exits 1 when there is one.
#
#   tools/ci/check-tidy.sh [-p BUILD_DIR] [-j JOBS] [PATH...]
#   tools/ci/check-tidy.sh [-p BUILD_DIR] [-j JOBS] --changed BASE
#
# --changed: the sources and headers that differ between the merge-base of HEAD with BASE (a
# commit or branch, e.g. HEAD~1 or origin/main) and the working tree (tools/ci/tidy_files.py);
# only findings in those files count. Exits 3 when the change cannot be told (a shallow clone
# without BASE, no git checkout). test.sh runs it on the sanitizer tree; a whole run takes long.
#
# BUILD_DIR defaults to build/dev (configure it first: CMake writes compile_commands.json there).
# Needs clang-tidy 16 (Debian 12: apt-get install clang-tidy-16): clang-tidy 14 cannot read the
# tree's C++23 with GCC 12's library (std::expected, std::variant of a recursive type).
set -uo pipefail
cd "$(dirname "$0")/../.."

build=build/dev
jobs=3
base=""
while [ $# -gt 0 ]; do
  case $1 in
  -p) build=$2; shift 2 ;;
  -j) jobs=$2; shift 2 ;;
  --changed) base=$2; shift 2 ;;
  *) break ;;
  esac
done
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(libs src)

tidy=""
for t in clang-tidy-16 clang-tidy-17 clang-tidy-18 clang-tidy-19; do
  if command -v "$t" >/dev/null; then tidy=$t; break; fi
done
[ -n "$tidy" ] || { echo "clang-tidy 16 or later is not installed (apt-get install clang-tidy-16)"; exit 2; }
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "no $db: configure $build first (cmake -S . -B $build -G Ninja ...)"; exit 2; }

if [ -n "$base" ]; then
  list=$(python3 tools/ci/tidy_files.py "$build" "$base")
  st=$?
  [ $st -eq 0 ] || exit $st
  mapfile -t files < <(printf '%s' "$list" | sed '/^$/d')
  what="the change"
  if [ ${#files[@]} -eq 0 ]; then
    echo "tidy: no C++ file to check"
    exit 0
  fi
else
  # The database's sources under the given paths, native build files only (never the Windows
  # backend, which this build does not compile).
  mapfile -t files < <(python3 - "$db" "${paths[@]}" <<'PY'
import json, os, sys
db, roots = sys.argv[1], [os.path.abspath(p) for p in sys.argv[2:]]
seen = set()
for entry in json.load(open(db)):
    f = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
    if f in seen or "/build/" in f or not f.endswith(".cpp"):
        continue
    if any(f == r or f.startswith(r + os.sep) for r in roots):
        seen.add(f)
        print(os.path.relpath(f))
PY
  )
  what="${paths[*]}"
  [ ${#files[@]} -gt 0 ] || { echo "no sources of $build under: ${paths[*]}"; exit 2; }
fi

# GCC's flags that clang does not know are dropped; C++23 is spelled c++2b; GCC 12's library
# hides std::expected unless the compiler reports C++20 concepts, which clang 16 implements
# without saying so.
args=(--quiet -p "$build" --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts
  --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-builtin-macro-redefined
  --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error)

echo "--> $tidy over ${#files[@]} files of $what ($jobs at a time)"
start=$SECONDS
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Each file as it is done: "[n/N] file (s)".
printf '%s\n' "${files[@]}" | nl -ba -w1 -s' ' |
  xargs -P "$jobs" -n 2 sh -c 't0=$(date +%s); "$0" '"$(printf '%q ' "${args[@]}")"' "$2" >"'"$out"'/$1.log" 2>&1;
    echo "[$1/'"${#files[@]}"'] $2 ($(( $(date +%s) - t0 )) s)"' "$tidy"
# Findings: "file:line:col: warning|error: text [check]", each once (headers are met many
# times), named relative to the repository. With --changed, those in the changed files only.
cat "$out"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
  sed "s|^$PWD/||" | sort -u >"$out/all"
if [ -n "$base" ]; then
  printf '%s\n' "${files[@]}" >"$out/files"
  awk -F: 'NR == FNR { keep[$0] = 1; next } keep[$1]' "$out/files" "$out/all" >"$out/findings"
else
  cp "$out/all" "$out/findings"
fi
count=$(wc -l <"$out/findings")
cat "$out/findings"
echo "tidy: ${#files[@]} files in $((SECONDS - start)) s, $count findings"
[ "$count" -eq 0 ]
