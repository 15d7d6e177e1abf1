#!/usr/bin/env bash
# Checks that every C++ file of the repository is laid out as .clang-format says; lists the files
# that are not. Fix them with: clang-format -i FILE...
set -uo pipefail
cd "$(dirname "$0")/../.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
else
  mapfile -t files < <(find libs src tools tests bench fuzz \( -name '*.cpp' -o -name '*.hpp' \) \
    -not -path '*/node_modules/*' | sort)
fi
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }
# One clang-format run over all files; each file that differs is named in its messages.
out=$(clang-format --dry-run --Werror "${files[@]}" 2>&1)
st=$?
mapfile -t bad < <(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' \
  <<<"$out" | sort -u)
if [ $st -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
  echo "$out" | head -n 20
  exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}"
  echo "${#bad[@]} of ${#files[@]} C++ files differ from .clang-format (clang-format -i FILE...)"
  exit 1
fi
echo "format: ${#files[@]} C++ files as .clang-format says"
