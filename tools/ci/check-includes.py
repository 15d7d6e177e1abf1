#!/usr/bin/env python3
"""Checks the #include lines of libs/, src/, tools/, tests/, bench/ and fuzz/ against the layers.

    check-includes.py [ROOT]

The layers are the rows of the README's layout table ("## Layout"), in order: a folder's code
includes only its own folder and the folders above it in that table (a header belongs to the
folder of the deepest row that holds it; a file under no row is an error). The table names every
folder: each folder of libs/, src/, src/core/ and tools/, and each other top-level folder, has a
row (or lies under one), and every row names a folder that exists.

Besides the order, some includes must never exist, whatever the table says:
- libs/ includes only libs/: the libraries know nothing of the application, the tools or the
  tests (gridlune/app, gridlune/core, gridlune/commands, gridlune/testkit...);
- src/ never includes tools/, tests/, bench/ or fuzz/: the program builds in no test code;
- portable code includes no operating-system header (windows.h, unistd.h, sys/..., GTK...) and
  no library only the Linux build has: those live in the platform backends and the desktop
  shells (OS_HEADERS_ALLOWED below).

Prints each broken rule as "FILE:LINE: #include X: why", then a summary line. Exits 1 when a
rule is broken or the table cannot be read.
"""
import os
import re
import subprocess
import sys
from pathlib import Path

SOURCE_ROOTS = ("libs", "src", "tools", "tests", "bench", "fuzz")
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".c", ".ipp", ".inl")
# Folders whose every subfolder has a row of its own.
EACH_SUBFOLDER = ("libs", "src", "src/core", "tools")
SKIPPED_DIRS = {"node_modules", "dist", "build", "__pycache__"}

# Where operating-system headers may be included: the platform backends, the two portable
# platform files that use what both systems share (the Windows console mode under _WIN32;
# POSIX threads, which MinGW-w64 ships as winpthreads), the desktop shells, and the test code
# that sets up what it tests through the system (tests, benchmarks, the fake services).
OS_HEADERS_ALLOWED = (
    "libs/platform/linux/",
    "libs/platform/windows/",
    "libs/platform/console.cpp",
    "libs/platform/sized_thread.cpp",
    "src/app/src/desktop_shell_gtk.cpp",
    "src/app/src/desktop_shell_windows.cpp",
    "tests/",
    "bench/",
    "tools/fake-services/",
)
# Operating-system headers (POSIX, Linux, Windows, the desktop toolkits) and the libraries that
# only the Linux build links (its backends' HTTP, crypto and compression).
OS_HEADER = re.compile(
    r"""^(
      (unistd|fcntl|pthread|poll|dirent|dlfcn|spawn|sched|execinfo|termios|pwd|grp|syslog|netdb
       |ifaddrs|semaphore|io|direct|process|shellapi|shobjidl|shlobj|shlwapi|knownfolders|sddl
       |bcrypt|objbase|combaseapi|tlhelp32|psapi|dbghelp|userenv|ntstatus|sodium|zlib|httplib)\.h
      |win[a-z0-9_]*\.h|ws2[a-z0-9_]*\.h
      |(sys|arpa|netinet|net|linux|asm|gtk|gdk|gio|glib|webkit2|libayatana-appindicator|X11
        |wayland|curl|openssl|sodium)/.*
      |glib[a-z-]*\.h
    )$""",
    re.X | re.I,
)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class TableError(Exception):
    pass


def layout_rows(readme):
    """The folders of the layout table, in order."""
    lines = readme.read_text(encoding="utf-8").splitlines()
    try:
        start = next(i for i, l in enumerate(lines) if l.strip() == "## Layout")
    except StopIteration:
        raise TableError(f"{readme.name} has no '## Layout' section")
    rows, in_table = [], False
    for line in lines[start + 1 :]:
        if line.startswith("## "):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if not in_table:
            in_table = bool(cells) and cells[0] == "folder"
            continue
        if not cells:
            break
        if set(cells[0]) <= set("-: "):
            continue
        names = re.findall(r"`([^`]+)`", cells[0])
        if len(names) != 1:
            raise TableError(f"layout table row names {len(names)} folders, not one: {line}")
        rows.append(names[0].strip("/"))
    if not rows:
        raise TableError(f"{readme.name} has no layout table (| folder | ... |) under '## Layout'")
    return rows


def tree_files(root):
    """The repository's files (tracked or new, as git sees them; or every file outside git)."""
    r = subprocess.run(["git", "-C", str(root), "ls-files", "--cached", "--others",
                        "--exclude-standard", "--full-name"], capture_output=True, text=True)
    inside = subprocess.run(["git", "-C", str(root), "rev-parse", "--show-toplevel"],
                            capture_output=True, text=True)
    if r.returncode == 0 and inside.returncode == 0 and Path(inside.stdout.strip()) == root:
        return sorted(f for f in r.stdout.splitlines() if (root / f).is_file())
    found = []
    for d, subdirs, names in os.walk(root):
        subdirs[:] = sorted(s for s in subdirs if not s.startswith(".") and s not in SKIPPED_DIRS)
        rel = Path(d).relative_to(root)
        found += [(rel / n).as_posix() for n in names]
    return sorted(found)


def owner(path, rows):
    """The deepest row that holds path, or None."""
    best = None
    for row in rows:
        if (path == row or path.startswith(row + "/")) and (best is None or len(row) > len(best)):
            best = row
    return best


def check_table(rows, files):
    """The table names every folder, and only folders that exist."""
    problems = []
    folders = set()
    for f in files:
        parts = f.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    for row in rows:
        if row not in folders:
            problems.append(f"README.md: the layout table names {row}, which is not a folder")
    if len(set(rows)) != len(rows):
        problems.append("README.md: the layout table names a folder twice")
    needed = {f for f in folders if "/" not in f and not f.startswith(".")}
    needed |= {f for f in folders if f.rsplit("/", 1)[0] in EACH_SUBFOLDER and "/" in f}
    for folder in sorted(needed):
        if folder in rows or any(folder.startswith(r + "/") for r in rows):
            continue
        if folder in EACH_SUBFOLDER and any(r.startswith(folder + "/") for r in rows):
            continue
        problems.append(f"README.md: {folder} is not in the layout table")
    return problems


def includes(root, path):
    with open(root / path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1), m.group(2).strip()


class Resolver:
    """Finds the file an include names: beside the including file, in an include/ folder, or
    (for a component's private headers) the one file of the tree whose path ends with it."""

    def __init__(self, files):
        self.files = set(files)
        self.public = {}  # "gridlune/core/ibt/x.hpp" -> its file
        self.public_dirs = {}  # "gridlune/core/ibt" -> the folder of a row's include/
        self.by_suffix = {}
        for f in files:
            if "/include/" in f:
                key = f.rsplit("/include/", 1)[1]
                self.public[key] = f
                self.public_dirs.setdefault(key.rsplit("/", 1)[0] if "/" in key else "", f)
            parts = f.split("/")
            for i in range(len(parts)):
                self.by_suffix.setdefault("/".join(parts[i:]), []).append(f)

    def resolve(self, path, quote, name):
        if quote == '"':
            beside = os.path.normpath(os.path.join(os.path.dirname(path), name))
            if beside in self.files:
                return beside
        if name in self.public:
            return self.public[name]
        if quote == '"':
            found = self.by_suffix.get(os.path.normpath(name), [])
            if len(found) == 1:
                return found[0]
        folder = name.rsplit("/", 1)[0] if "/" in name else None
        if folder and folder in self.public_dirs:
            return self.public_dirs[folder]  # a header of that folder that does not exist (yet)
        return None


def check(root):
    root = root.resolve()
    try:
        rows = layout_rows(root / "README.md")
    except (OSError, TableError) as e:
        return [str(e)], 0, 0, []
    files = tree_files(root)
    problems = check_table(rows, files)
    rank = {row: i for i, row in enumerate(rows)}
    sources = [f for f in files if f.split("/")[0] in SOURCE_ROOTS and f.endswith(SOURCE_SUFFIXES)]
    resolver = Resolver(sources)
    count = 0
    for path in sources:
        layer = owner(path, rows)
        if layer is None:
            problems.append(f"{path}: under no folder of the README's layout table")
            continue
        for line, quote, name in includes(root, path):
            count += 1
            where = f"{path}:{line}: #include {quote}{name}{'>' if quote == '<' else quote}"
            if quote == "<" and OS_HEADER.match(name) and not path.startswith(OS_HEADERS_ALLOWED):
                problems.append(f"{where}: an operating-system header outside the platform "
                                f"backends and the desktop shells")
                continue
            target = resolver.resolve(path, quote, name)
            if target is None:
                continue  # the system's, a library's or a generated header
            target_layer = owner(target, rows)
            if target_layer is None or target_layer == layer:
                continue
            if path.startswith("libs/") and not target.startswith("libs/"):
                problems.append(f"{where}: libs/ includes only libs/ ({target} is {target_layer})")
            elif path.startswith("src/") and target.split("/")[0] in ("tools", "tests", "bench", "fuzz"):
                problems.append(f"{where}: the program includes no test or tool code ({target})")
            elif rank[target_layer] > rank[layer]:
                problems.append(f"{where}: {target_layer} is below {layer} in the README's "
                                f"layout table")
    return problems, len(sources), count, rows


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    problems, files, count, rows = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"includes: {len(problems)} broken rules in {files} files")
        return 1
    print(f"includes: {count} includes of {files} files follow the {len(rows)} layers of the "
          f"README's layout table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
