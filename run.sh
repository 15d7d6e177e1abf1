#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the program. Until the desktop program exists this
# runs the development inspector on a recorded telemetry file (or on the file given).
set -uo pipefail
cd "$(dirname "$0")"
source tools/ci/lib.sh

ensure_packages "${GL_BASE_PACKAGES[@]}" || { echo "package setup failed"; exit 1; }
configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit 1

file=${1:-../shared/testdata/ibt/amg_redbullring.ibt}
exec build/release/tools/gridlune-dev/gridlune-dev info "$file"
