#!/usr/bin/env bash
# Sets up what is missing, builds the interface and the program (nothing else), and runs it. On a
# desktop the program opens its window; with --headless or without a display it prints the
# address of its interface (open it in a browser); arguments are passed on, e.g. --port 47400,
# from the folder the command was started in.
set -uo pipefail
here=$PWD
cd "$(dirname "$0")" || exit 1
root=$PWD
source tools/ci/lib.sh

ensure_packages "${GL_BASE_PACKAGES[@]}" "${GL_FRONTEND_PACKAGES[@]}" || {
  echo "package setup failed"
  exit 1
}
build_frontend || echo "the interface could not be built: the program shows a stand-in page"
configure_tree build/release -DCMAKE_BUILD_TYPE=Release || exit 1
build_targets build/release gridlune-pc || exit 1

cd "$here" || exit 1
exec "$root/build/release/src/app/gridlune-pc" "$@"
