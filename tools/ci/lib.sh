# Shared by run.sh and test.sh: package setup and the pass/fail tally.
# shellcheck shell=bash

GL_JOBS=${GL_JOBS:-$(nproc 2>/dev/null || echo 2)}
GL_PASSED=0
GL_FAILED=0
GL_FAILED_STEPS=()

# ensure_packages PKG...: installs the Debian packages that are not installed yet.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "==> installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || return 1
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || return 1
}

# The packages every build needs.
GL_BASE_PACKAGES=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev googletest
  libbenchmark-dev libssl-dev clang libclang-rt-14-dev python3
  libspdlog-dev libfmt-dev libcurl4-openssl-dev libcpp-httplib-dev libbrotli-dev brotli
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev xvfb xauth
  libsodium-dev zlib1g-dev)

# configure_tree DIR CMAKE_ARGS...: configures DIR with Ninja (its log beside it, shown on
# failure).
configure_tree() {
  local dir=$1
  shift
  mkdir -p "$(dirname "$dir")"
  cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
    cat "$dir.configure.log"
    return 1
  }
}

# build_targets DIR [TARGET...]: builds the targets of a configured tree (every target when none
# is named).
build_targets() {
  local dir=$1
  shift
  local targets=() t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$dir" -j "$GL_JOBS" "${targets[@]}"
}

# configure_and_build DIR CMAKE_ARGS...: configures with Ninja and builds everything.
configure_and_build() {
  configure_tree "$@" && build_targets "$1"
}

# record_step NAME STATUS: counts a non-ctest step (build, script) as one pass or failure.
record_step() {
  if [ "$2" -eq 0 ]; then
    GL_PASSED=$((GL_PASSED + 1))
  else
    GL_FAILED=$((GL_FAILED + 1))
    GL_FAILED_STEPS+=("$1")
  fi
}

# run_ctest NAME DIR [CTEST_ARGS...]: runs ctest and adds its counts to the tally.
run_ctest() {
  local name=$1 dir=$2
  shift 2
  local log="$dir/ctest.log"
  ctest --test-dir "$dir" -j "$GL_JOBS" --output-on-failure "$@" 2>&1 | tee "$log"
  local line total failed
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    record_step "$name: ctest did not run" 1
    return
  fi
  failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/')
  GL_PASSED=$((GL_PASSED + total - failed))
  GL_FAILED=$((GL_FAILED + failed))
  [ "$failed" -eq 0 ] || GL_FAILED_STEPS+=("$name: $failed test(s)")
}

print_summary() {
  echo
  echo "==================== summary ===================="
  for s in "${GL_FAILED_STEPS[@]}"; do echo "FAILED: $s"; done
  echo "$GL_PASSED passed, $GL_FAILED failed"
  [ "$GL_FAILED" -eq 0 ]
}

# The interface's build and its browser tests: Node.js with npm, and Debian's chromium.
GL_FRONTEND_PACKAGES=(nodejs chromium)

# build_frontend: installs the interface's locked packages and builds it into frontend/dist,
# which the program's build embeds.
build_frontend() {
  command -v npm >/dev/null 2>&1 || { echo "npm not found"; return 1; }
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build)
}
