#!/usr/bin/env bash
# Fails when a Windows executable imports a DLL that is not part of Windows itself. Wine
# supplies many DLLs a real Windows lacks, so tests under Wine cannot catch such a dependency.
#
#   check-windows-imports.sh DIR    checks every *.exe and *.dll below DIR
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "$objdump not found" >&2; exit 2; }

# DLLs every supported Windows (10 and later) ships, lower case.
allowed='^(kernel32|kernelbase|ntdll|msvcrt|ucrtbase|advapi32|bcrypt|ncrypt|crypt32|shell32|ole32|oleaut32|shlwapi|user32|gdi32|comctl32|comdlg32|ws2_32|mswsock|iphlpapi|winhttp|wininet|secur32|sspicli|userenv|version|winmm|dbghelp|psapi|powrprof|rpcrt4|setupapi|uxtheme|dwmapi|imm32|shcore|propsys|dnsapi|netapi32|wtsapi32|crypt32|normaliz)\.dll$|^api-ms-win-[a-z0-9-]+\.dll$|^ext-ms-win-[a-z0-9-]+\.dll$'

# The update signature library, shipped beside the program (LGPL: linked dynamically).
shipped='^(libgcrypt-20|libgpg-error-0)\.dll$'

files=$(find "$1" -path "$1/wine-prefix" -prune -o -type f \( -name '*.exe' -o -name '*.dll' \) -print | sort)
[ -n "$files" ] || { echo "no Windows executables below $1" >&2; exit 1; }

bad=0
count=0
while IFS= read -r f; do
  count=$((count + 1))
  dlls=$("$objdump" -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r')
  while IFS= read -r dll; do
    [ -n "$dll" ] || continue
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    if ! echo "$lower" | grep -Eq "$allowed" && ! echo "$lower" | grep -Eq "$shipped"; then
      echo "NOT A SYSTEM DLL: $f imports $dll"
      bad=$((bad + 1))
    fi
  done <<<"$dlls"
done <<<"$files"
echo "import check: $count executables, $bad imports of non-system DLLs"
[ "$bad" -eq 0 ]
