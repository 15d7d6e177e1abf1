#!/usr/bin/env bash
# Sets up what is missing and runs every test: the interface's, the native unit tests under the
# sanitizers, the browser tests against the Release program, the short fuzz runs (built in the
# sanitizer build), and the Windows build's tests under Wine. Prints each step's time;
# ends with "N passed, M failed, K skipped", where every test case counts once (a build or a
# check counts as one, a step that could not run as one skipped). Warnings are errors in the
# test builds (sanitizer, Windows); the Release tree is the one run.sh builds, configured the
# same way, with warnings as errors when GL_WERROR=ON (CI).
set -uo pipefail
cd "$(dirname "$0")"
source tools/ci/lib.sh

ensure_packages "${GL_BASE_PACKAGES[@]}" "${GL_TEST_PACKAGES[@]}" || {
  echo "package setup failed"
  exit 1
}

section "C++ format (clang-format, .clang-format)"
tools/ci/check-format.sh
record_step "C++ format" $?

section "include layers (tools/ci/check-includes.py, the README's layout table)"
python3 tools/ci/check-includes.py
record_step "include layers" $?

section "scripts (run.sh, test.sh, the interface's build in CMake)"
run_cases "scripts" build/scripts.junit.xml python3 tests/ci/scripts_test.py --junit build/scripts.junit.xml

section "interface (npm ci, build, unit tests, lint)"
# Without the interface the native builds embed the stand-in page (asked for here, so that the
# native tests still run), and the steps that need the interface count as skipped.
GL_INTERFACE=ON
if ensure_node && build_frontend; then
  record_step "interface build" 0
  run_cases "interface unit tests" build/vitest.junit.xml \
    bash -c 'cd frontend && npm test -- --reporter=default --reporter=junit --outputFile.junit=../build/vitest.junit.xml'
  (cd frontend && npm run lint)
  record_step "interface lint" $?
else
  record_step "interface build" 1
  GL_INTERFACE=OFF
  record_skip "interface unit tests" "the interface could not be built"
  record_skip "interface lint" "the interface could not be built"
fi

section "native build (Release: the programs, tools and benchmarks)"
# The unit tests run once natively, in the sanitizer build below; the Release tree builds what a
# user runs (and the browser tests drive): the tree run.sh builds, configured as it does.
configure_release "-DGRIDLUNE_INTERFACE=$GL_INTERFACE" && build_targets build/release
st=$?; record_step "native build" $st
if [ $st -eq 0 ]; then
  section "interface record types (frontend/src/records.ts from the records' descriptions)"
  tools/ci/check-records-ts.sh build/release/tools/gridlune-dev/gridlune-dev
  record_step "interface record types" $?
else
  record_skip "interface record types" "no Release build"
fi
if [ $st -ne 0 ]; then
  record_skip "browser tests" "no Release build"
  record_skip "desktop window" "no Release build"
elif [ "$GL_INTERFACE" = OFF ]; then
  record_skip "browser tests" "the interface could not be built"
  record_skip "desktop window" "the interface could not be built"
else
  section "browser tests (the program headless, chromium)"
  run_cases "browser tests" build/e2e.junit.xml \
    bash -c 'cd frontend && GRIDLUNE_PC="$PWD/../build/release/src/app/gridlune-pc-test" \
      GL_E2E_ARTIFACTS="$PWD/../build/e2e-artifacts" GL_E2E_JUNIT="$PWD/../build/e2e.junit.xml" npm run e2e'

  section "desktop window (GTK and WebKitGTK on a virtual display)"
  # The native window, tray, close question and exits of the Release program; its screenshots
  # land in build/desktop-artifacts.
  xvfb-run -a -s "-screen 0 1600x1000x24" python3 tests/app/desktop_smoke_test.py \
    build/release/src/app/gridlune-pc-test build/desktop-artifacts
  record_step "desktop window" $?
fi

section "sanitizer build (ASan + UBSan, with the fuzz targets)"
# One instrumented build serves the sanitizer tests and the short fuzz runs; -O1 keeps both quick,
# and line tables (-g1) are all the sanitizers' reports need. Each test program runs as one
# process (its cases counted from its result file): an instrumented process is slow to start.
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" \
  -DGRIDLUNE_SANITIZE=ON -DGRIDLUNE_FUZZ=ON -DGRIDLUNE_BENCH=OFF -DGRIDLUNE_WERROR=ON \
  -DGRIDLUNE_TEST_PER_PROGRAM=ON "-DGRIDLUNE_INTERFACE=$GL_INTERFACE"
st=$?; record_step "sanitizer build" $st
if [ $st -eq 0 ]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest "native (ASan + UBSan)" build/asan
else
  record_skip "native (ASan + UBSan)" "no sanitizer build"
  record_skip "fuzz" "no sanitizer build"
fi

section "clang-tidy (the C++ files the change touches)"
# The change: what differs between the merge-base of HEAD with GL_TIDY_BASE (default the previous
# commit; a branch's CI names the branch it merges into) and the working tree. The sanitizer
# tree's compile database gives each file its flags.
if [ $st -eq 0 ]; then
  tools/ci/check-tidy.sh -p build/asan -j "${GL_TIDY_JOBS:-4}" --changed "${GL_TIDY_BASE:-HEAD~1}"
  case $? in
  0) record_step "clang-tidy" 0 ;;
  3) record_skip "clang-tidy" "the change cannot be told (no ${GL_TIDY_BASE:-HEAD~1} in this clone)" ;;
  *) record_step "clang-tidy" 1 ;;
  esac
else
  record_skip "clang-tidy" "no sanitizer build"
fi

if [ $st -eq 0 ]; then
  section "fuzz (short runs)"
  for cmake_file in fuzz/*/CMakeLists.txt; do
    # Each target names its seed folder: gridlune_add_fuzzer(... SEEDS <kind>).
    seeds=$(sed -n 's/.*gridlune_add_fuzzer(.* SEEDS \([A-Za-z0-9_-]*\)).*/\1/p' "$cmake_file")
    [ -n "$seeds" ] || continue
    corpus="fuzz/seeds/$seeds"
    target=$(basename "$(dirname "$cmake_file")")
    bin="build/asan/fuzz/$target/fuzz_${target//-/_}"
    [ -x "$bin" ] || { record_step "fuzz $target: binary missing" 1; continue; }
    echo "--> fuzz_$target (${GL_FUZZ_RUNS:-20000} runs, at most ${GL_FUZZ_SECONDS:-45} s)"
    work=$(mktemp -d)
    cp -r "$corpus/." "$work/"
    run_with_progress "fuzz_$target" "build/asan/fuzz/$target.log" \
      "$bin" -runs="${GL_FUZZ_RUNS:-20000}" -max_total_time="${GL_FUZZ_SECONDS:-45}" -use_value_profile=1 -max_len=65536 -rss_limit_mb=2048 \
      -timeout=10 -artifact_prefix=build/asan/fuzz/ "$work"
    st=$?
    [ $st -eq 0 ] || tail -n 40 "build/asan/fuzz/$target.log"
    record_step "fuzz $target" $st
    rm -rf "$work"
  done
fi

if [ -f tools/ci/windows-leg.sh ]; then
  source tools/ci/windows-leg.sh
fi

print_summary
