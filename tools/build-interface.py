#!/usr/bin/env python3
"""The interface's build, the same for run.sh, test.sh and the CMake build.

    build-interface.py check [--frontend DIR] [--node NODE] [--npm NPM]
    build-interface.py build [--frontend DIR] [--node NODE] [--npm NPM] [--stamp FILE]

check: whether Node.js and npm are there and as new as the front end's toolchain needs (the
"engines" of frontend/package.json). Prints one line saying what was found; exits 1 when they
will not do, the line then naming the version found and the version needed.

build: check, then install the locked packages (npm ci) when package.json or package-lock.json
changed since the last install, and build frontend/dist (npm run build) when any file it is built
from changed since the last build (what was installed and built is kept as digests under
frontend/node_modules). With --stamp, FILE is rewritten only when frontend/dist changed, so that
whatever embeds the interface reruns only then.

DIR is the interface's folder (frontend/ beside this script's folder when not given). NODE and
NPM default to the first on PATH; NODE's folder is put first on PATH for npm and the
scripts it runs.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

FRONTEND = Path(__file__).resolve().parent.parent / "frontend"  # --frontend changes it
# Not inputs of the build: the installed packages, the build output, the browser tests.
NOT_INPUTS = {"node_modules", "dist", "e2e"}


def parse_version(text):
    m = re.match(r"^\s*v?(\d+)(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?", text)
    if not m:
        return None
    return tuple(int(p) if p and p.isdigit() else None for p in m.groups())


def satisfies(version, range_text):
    """Whether VERSION (three numbers) is in a semver range of the forms package.json uses:
    alternatives joined by "||", each a list of comparators (^1.2.3, ~1.2.3, >=1.2.3, >1.2,
    <=1, <2, =1.2.3, 1.2.x)."""
    for alternative in range_text.split("||"):
        comparators = alternative.split()
        if comparators and all(_compare(version, c) for c in comparators):
            return True
    return False


def _compare(version, comparator):
    m = re.match(r"^(\^|~|>=|<=|>|<|=)?(.*)$", comparator)
    op, wanted = m.group(1) or "", parse_version(m.group(2))
    if wanted is None:
        return comparator in ("*", "x", "X")
    known = [p for p in wanted if p is not None]
    low = tuple(known + [0] * (3 - len(known)))
    if op in ("", "="):
        return version[: len(known)] == tuple(known)
    if op == ">=":
        return version >= low
    if op == ">":
        return version[: len(known)] > tuple(known)
    if op == "<=":
        return version[: len(known)] <= tuple(known)
    if op == "<":
        return version < low
    if op == "~":
        upper = (low[0] + 1, 0, 0) if len(known) == 1 else (low[0], low[1] + 1, 0)
        return low <= version < upper
    # ^: the leftmost non-zero number of the lower bound stays.
    if low[0] > 0 or len(known) == 1:
        upper = (low[0] + 1, 0, 0)
    elif low[1] > 0 or len(known) == 2:
        upper = (0, low[1] + 1, 0)
    else:
        upper = (0, 0, low[2] + 1)
    return low <= version < upper


def tool_env(node):
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(node) + os.pathsep + env.get("PATH", "")
    return env


def version_of(program, env):
    try:
        out = subprocess.run([program, "--version"], env=env, capture_output=True, text=True,
                             timeout=60)
    except OSError:
        return None
    return parse_version(out.stdout) if out.returncode == 0 else None


def show(version):
    return ".".join(str(p) for p in version)


def check(node, npm):
    """(node, npm, what was found) when both will do, else (None, None, the reason in one
    line)."""
    engines = json.loads((FRONTEND / "package.json").read_text()).get("engines", {})
    wanted_node = engines.get("node", "*")
    needs = f"the interface needs Node.js {wanted_node} with npm (frontend/package.json \"engines\")"
    node = shutil.which(node) if node else shutil.which("node")
    if not node:
        return None, None, f"{needs}: Node.js not found"
    node = os.path.abspath(node)
    env = tool_env(node)
    version = version_of(node, env)
    if version is None or None in version:
        return None, None, f"{needs}: {node} does not tell its version"
    if not satisfies(version, wanted_node):
        return None, None, f"{needs}: found Node.js {show(version)} ({node})"
    npm = shutil.which(npm, path=env["PATH"]) if npm else shutil.which("npm", path=env["PATH"])
    npm_version = version_of(npm, env) if npm else None
    if npm_version is None or None in npm_version:
        return None, None, f"{needs}: found Node.js {show(version)} ({node}) but no npm"
    if "npm" in engines and not satisfies(npm_version, engines["npm"]):
        return None, None, (f"{needs}: found npm {show(npm_version)} ({npm}), "
                            f"npm {engines['npm']} is needed")
    return node, os.path.abspath(npm), f"Node.js {show(version)} ({node}), npm {show(npm_version)}"


def digest(paths, root):
    h = hashlib.sha256()
    for p in sorted(paths):
        h.update(str(p.relative_to(root)).encode() + b"\0")
        h.update(p.read_bytes())
        h.update(b"\0")
    return h.hexdigest()


def files_under(folder, skip=()):
    found = []
    for root, dirs, names in os.walk(folder):
        if Path(root) == folder:
            dirs[:] = [d for d in dirs if d not in skip]
        found.extend(Path(root) / n for n in names)
    return found


def read(path):
    try:
        return path.read_text().strip()
    except OSError:
        return None


def write_if_changed(path, text):
    if read(path) != text:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text + "\n")


def build(node, npm, stamp):
    env = tool_env(node)
    installed = FRONTEND / "node_modules" / ".gridlune-installed"
    built = FRONTEND / "node_modules" / ".gridlune-built"
    lock_digest = digest([FRONTEND / "package.json", FRONTEND / "package-lock.json"], FRONTEND)
    if read(installed) != lock_digest:
        print("the interface's packages (npm ci)", flush=True)
        r = subprocess.run([npm, "ci", "--no-audit", "--no-fund", "--loglevel=error"],
                           cwd=FRONTEND, env=env)
        if r.returncode != 0:
            print("npm ci failed", file=sys.stderr)
            return 1
        write_if_changed(installed, lock_digest)
    inputs = digest(files_under(FRONTEND, NOT_INPUTS), FRONTEND)
    if read(built) != inputs or not (FRONTEND / "dist" / "index.html").exists():
        print("the interface (npm run build)", flush=True)
        r = subprocess.run([npm, "run", "build"], cwd=FRONTEND, env=env)
        if r.returncode != 0:
            print("npm run build failed", file=sys.stderr)
            return 1
        write_if_changed(built, inputs)
    if stamp:
        write_if_changed(Path(stamp), digest(files_under(FRONTEND / "dist"), FRONTEND))
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("action", choices=["check", "build"])
    ap.add_argument("--node")
    ap.add_argument("--npm")
    ap.add_argument("--stamp")
    ap.add_argument("--frontend")
    args = ap.parse_args()
    if args.frontend:
        global FRONTEND
        FRONTEND = Path(args.frontend).resolve()
    node, npm, found = check(args.node, args.npm)
    if not node:
        print(found, file=sys.stderr)
        return 1
    if args.action == "check":
        print(found)
        return 0
    lock = None
    try:
        import fcntl  # one build at a time when several build trees share the folder

        lock = open(FRONTEND / "package.json", "rb")
        fcntl.flock(lock, fcntl.LOCK_EX)
    except ImportError:
        pass
    try:
        return build(node, npm, args.stamp)
    finally:
        if lock:
            lock.close()


if __name__ == "__main__":
    sys.exit(main())
