#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the C++ sources of libs/ and src/ (or the
# files or folders given), with the compile database of a native build. Not part of test.sh: a
# whole run takes long on two cores. Lists each finding; exits 1 when there is one.
#
#   tools/ci/check-tidy.sh [-p BUILD_DIR] [-j JOBS] [PATH...]
#
# BUILD_DIR defaults to build/dev (configure it first: CMake writes compile_commands.json there).
# Needs clang-tidy 16 (Debian 12: apt-get install clang-tidy-16): clang-tidy 14 cannot read the
# tree's C++23 with GCC 12's library (std::expected, std::variant of a recursive type).
set -uo pipefail
cd "$(dirname "$0")/../.."

build=build/dev
jobs=3
while [ $# -gt 0 ]; do
  case $1 in
  -p) build=$2; shift 2 ;;
  -j) jobs=$2; shift 2 ;;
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
[ ${#files[@]} -gt 0 ] || { echo "no sources of $build under: ${paths[*]}"; exit 2; }

# GCC's flags that clang does not know are dropped; C++23 is spelled c++2b; GCC 12's library
# hides std::expected unless the compiler reports C++20 concepts, which clang 16 implements
# without saying so.
args=(--quiet -p "$build" --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts
  --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-builtin-macro-redefined
  --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-error)

echo "--> $tidy over ${#files[@]} files of ${paths[*]} ($jobs at a time)"
start=$SECONDS
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%s\n' "${files[@]}" | nl -ba -w1 -s' ' |
  xargs -P "$jobs" -n 2 sh -c '"$0" '"$(printf '%q ' "${args[@]}")"' "$2" >"'"$out"'/$1.log" 2>&1' "$tidy"
# Findings: "file:line:col: warning|error: text [check]", each once (headers are met many times).
cat "$out"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' | sort -u >"$out/findings"
count=$(wc -l <"$out/findings")
cat "$out/findings"
echo "tidy: ${#files[@]} files in $((SECONDS - start)) s, $count findings"
[ "$count" -eq 0 ]
