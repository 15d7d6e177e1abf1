#!/usr/bin/env bash
# Sets up what is missing, builds the interface and the program, and runs it. The program
# prints the address of its interface (open it in a browser); arguments are passed on, e.g.
# --port 47400.
set -uo pipefail
cd "$(dirname "$0")"
source tools/ci/lib.sh

ensure_packages "${GL_BASE_PACKAGES[@]}" "${GL_FRONTEND_PACKAGES[@]}" || {
  echo "package setup failed"
  exit 1
}
build_frontend || echo "the interface could not be built: the program shows a stand-in page"
configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1

exec build/release/src/app/gridlune-pc "$@"
