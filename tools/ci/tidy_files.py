#!/usr/bin/env python3
"""The C++ files a change touches, for clang-tidy: those that differ between the merge-base of
HEAD with BASE and the working tree (committed or not; new files too), under the folders the
checks cover. Prints one path a line (relative to the repository): the sources the compile
database of BUILD_DIR compiles and the headers (clang-tidy reads a header with the flags of a
source beside it). Says on standard error what the change is and what is left out: sources this
build does not compile (the Windows backend in a native build, benchmarks in a tree without them).

    tidy_files.py BUILD_DIR BASE

Exit 0 (the list may be empty); 3 when the change cannot be told: not a git checkout, or BASE is
not in the clone (a shallow clone holds only its last commits).
"""
import json
import os
import subprocess
import sys

ROOTS = ("libs/", "src/", "tools/", "tests/", "bench/", "fuzz/")
SOURCES = (".cpp", ".cc")
HEADERS = (".hpp", ".h")


def git(*args):
    r = subprocess.run(["git", *args], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else None


def main():
    build, base = sys.argv[1], sys.argv[2]
    db = os.path.join(os.path.abspath(build), "compile_commands.json")
    # The repository this script belongs to, wherever it is started from.
    top = git("-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--show-toplevel")
    if top is None:
        print("tidy: not a git checkout: the change cannot be told", file=sys.stderr)
        return 3
    os.chdir(top.strip())
    mb = None
    if git("rev-parse", "--verify", "--quiet", base + "^{commit}") is not None:
        mb = git("merge-base", "HEAD", base)
    if not mb:
        print(f"tidy: {base} is not in this clone (a shallow one?): the change cannot be told; "
              f"fetch more history or set GL_TIDY_BASE", file=sys.stderr)
        return 3
    mb = mb.strip()
    changed = set((git("diff", "--name-only", "--diff-filter=d", "-z", mb, "--") or "").split("\0"))
    changed |= set((git("ls-files", "--others", "--exclude-standard", "-z") or "").split("\0"))
    changed = sorted(f for f in changed
                     if f.startswith(ROOTS) and f.endswith(SOURCES + HEADERS) and os.path.isfile(f))

    compiled = set()
    for entry in json.load(open(db)):
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        compiled.add(os.path.relpath(path))
    checked = [f for f in changed if f.endswith(HEADERS) or os.path.relpath(os.path.realpath(f)) in compiled]
    left = [f for f in changed if f not in checked]

    head = (git("rev-parse", "--short", "HEAD") or "?").strip()
    print(f"tidy: the change is {mb[:10]}..{head} (merge-base of HEAD and {base}) and the "
          f"working tree: {len(changed)} C++ files, {len(checked)} to check", file=sys.stderr)
    for f in left:
        print(f"tidy: not checked (not compiled in {build}): {f}", file=sys.stderr)
    for f in checked:
        print(f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
