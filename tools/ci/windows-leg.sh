# shellcheck shell=bash
# The Windows x86-64 leg of test.sh (sourced after the native legs; uses tools/ci/lib.sh):
# cross build with MinGW-w64, unit tests under Wine, the check that executables import only
# Windows system DLLs, and the comparison of the inspector's output with the Linux build.

section "Windows build (MinGW-w64, tests under Wine)"
gl_windows_start=$SECONDS
if ensure_packages g++-mingw-w64-x86-64-posix wine wine64 libgcrypt-mingw-w64-dev; then
  record_step "windows packages" 0
  # -O1 without debug information: the tests check the Windows layers, not the optimiser, and
  # the build takes about half the time of -O2 -g.
  configure_and_build build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" \
    -DGRIDLUNE_TESTS=ON -DGRIDLUNE_BENCH=OFF -DGRIDLUNE_FUZZ=OFF \
    -DGRIDLUNE_WERROR=ON "-DGRIDLUNE_INTERFACE=${GL_INTERFACE:-ON}"
  st=$?
  record_step "windows build" $st
  gl_windows_built=$SECONDS
  if [ $st -eq 0 ]; then
    # Booting the private Wine prefix once here keeps the parallel test runs from racing for it.
    echo "--> Wine prefix (about a minute the first time)"
    run_with_progress "Wine prefix" build/windows.wine-init.log tools/ci/wine-run --init build/windows
    st=$?
    [ $st -eq 0 ] || cat build/windows.wine-init.log
    record_step "windows: wine prefix" $st
    [ $st -eq 0 ] && run_ctest windows build/windows --timeout 600
    gl_windows_tested=$SECONDS

    echo "--> Windows DLL imports"
    tools/ci/check-windows-imports.sh build/windows
    record_step "windows: DLL imports" $?

    echo "--> inspector output, Linux against Windows"
    if [ -x build/release/tools/gridlune-dev/gridlune-dev ]; then
      tools/ci/compare-inspector.sh build/release/tools/gridlune-dev/gridlune-dev \
        build/windows/tools/gridlune-dev/gridlune-dev.exe
      record_step "windows: inspector agrees with Linux" $?
    else
      record_step "windows: inspector comparison (no native inspector)" 1
    fi
    # Nothing of Wine stays behind once the leg is done.
    tools/ci/wine-run --stop build/windows
  fi
else
  record_step "windows packages" 1
fi
if [ -n "${gl_windows_tested:-}" ]; then
  echo "Windows leg: $((SECONDS - gl_windows_start)) s (packages and build $((gl_windows_built - gl_windows_start)) s, Wine prefix and tests $((gl_windows_tested - gl_windows_built)) s, checks $((SECONDS - gl_windows_tested)) s)"
else
  echo "Windows leg: $((SECONDS - gl_windows_start)) s"
fi
