#!/usr/bin/env bash
# Sets up what is missing, builds the interface and the program (nothing else), and runs it. On a
# desktop the program opens its window; with --headless or without a display it prints the
# address of its interface (open it in a browser); arguments are passed on, e.g. --port 47400,
# from the folder the command was started in. When the interface cannot be built the program is
# not started: the reason is printed instead (a build without the interface, showing a stand-in
# page, is a developer's choice: cmake -DGRIDLUNE_INTERFACE=OFF).
set -uo pipefail
here=$PWD
cd "$(dirname "$0")" || exit 1
root=$PWD
source tools/ci/lib.sh

ensure_packages "${GL_BASE_PACKAGES[@]}" || {
  echo "package setup failed"
  exit 1
}
stop() {
  echo "the interface could not be built: $1; gridlune-pc is not started"
  exit 1
}
ensure_node || stop "no suitable Node.js with npm"
build_frontend || stop "its build failed (above)"
configure_release -DGRIDLUNE_INTERFACE=ON || exit 1
build_targets build/release gridlune-pc || exit 1

cd "$here" || exit 1
exec "$root/build/release/src/app/gridlune-pc" "$@"
