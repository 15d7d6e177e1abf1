# Shared by run.sh and test.sh: package setup and the pass/fail tally.
# shellcheck shell=bash

GL_JOBS=${GL_JOBS:-$(nproc 2>/dev/null || echo 2)}
GL_PASSED=0
GL_FAILED=0
GL_SKIPPED=0
GL_FAILED_STEPS=()
GL_SKIPPED_TESTS=()
# Each recorded step is timed from the previous one (or from the start of its section).
GL_MARK=$SECONDS
GL_TIMINGS=()

# clock SECONDS: "1m05s".
clock() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# section TITLE: announces a group of steps with the time since the start.
section() {
  GL_MARK=$SECONDS
  echo "==> $1 [at $(clock "$SECONDS")]"
}

# run_with_progress LABEL LOG CMD...: runs CMD with its output in LOG, printing a line with the
# elapsed time (and LOG's last line) every GL_PROGRESS_SECONDS (30) while it runs; returns its
# status.
run_with_progress() {
  local label=$1 log=$2
  shift 2
  local start=$SECONDS every=${GL_PROGRESS_SECONDS:-30}
  "$@" >"$log" 2>&1 &
  local pid=$! waited=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
    if [ $((waited % every)) -eq 0 ] && kill -0 "$pid" 2>/dev/null; then
      echo "    ... $label: $(clock $((SECONDS - start))) $(tail -n 1 "$log" 2>/dev/null | cut -c1-100)"
    fi
  done
  wait "$pid"
}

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
  libbenchmark-dev libssl-dev clang clang-format libclang-rt-14-dev lld python3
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

# step_done NAME RESULT: prints and keeps the time the step took (since the previous mark).
step_done() {
  local took=$((SECONDS - GL_MARK))
  GL_MARK=$SECONDS
  GL_TIMINGS+=("$(printf '%7s  %s' "$(clock "$took")" "$1")")
  echo "<-- $1: $2 in $(clock "$took") [at $(clock "$SECONDS")]"
}

# record_step NAME STATUS: counts a non-ctest step (build, script) as one pass or failure.
record_step() {
  if [ "$2" -eq 0 ]; then
    GL_PASSED=$((GL_PASSED + 1))
    step_done "$1" passed
  else
    GL_FAILED=$((GL_FAILED + 1))
    GL_FAILED_STEPS+=("$1")
    step_done "$1" FAILED
  fi
}

# run_ctest NAME DIR [CTEST_ARGS...]: runs ctest and adds its counts to the tally. A skipped
# test counts as skipped, never as passed; a test that did not run for want of its program
# counts as failed (ctest reports it so).
run_ctest() {
  local name=$1 dir=$2
  shift 2
  GL_MARK=$SECONDS
  local log="$dir/ctest.log"
  find "$dir" -name '*.gtest.xml' -delete 2>/dev/null
  ctest --test-dir "$dir" -j "$GL_JOBS" --output-on-failure "$@" 2>&1 | tee "$log"
  if [ -n "$(find "$dir" -name '*.gtest.xml' -print -quit 2>/dev/null)" ]; then
    tally_gtest_programs "$name" "$dir" "$log"
    return
  fi
  local line total failed skipped t
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    record_step "$name: ctest did not run" 1
    return
  fi
  failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/')
  # ctest counts a skipped test among the passed ones of its total; a disabled one in neither.
  skipped=0
  while IFS= read -r t; do
    [ -n "$t" ] || continue
    GL_SKIPPED_TESTS+=("$name: $t")
    case $t in *"(Skipped)") skipped=$((skipped + 1)) ;; esac
    GL_SKIPPED=$((GL_SKIPPED + 1))
  done < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*\((Skipped|Disabled)\))$/\1/p' "$log")
  GL_PASSED=$((GL_PASSED + total - failed - skipped))
  GL_FAILED=$((GL_FAILED + failed))
  [ "$failed" -eq 0 ] || GL_FAILED_STEPS+=("$name: $failed test(s)")
  step_done "$name tests" "$((total - failed - skipped)) passed, $failed failed, $skipped skipped"
}

# tally_gtest_programs NAME DIR LOG: the tally of a tree whose GoogleTest programs ran as one
# ctest test each (the cross build under Wine): every case counts, from the programs' result files.
tally_gtest_programs() {
  local name=$1 dir=$2 log=$3 counts line passed failed skipped
  if ! grep -qE 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log"; then
    record_step "$name: ctest did not run" 1
    return
  fi
  counts=$(python3 tools/ci/gtest-tally.py "$dir" "$log") || {
    record_step "$name: counting the cases failed" 1
    return
  }
  read -r passed failed skipped <<<"$(echo "$counts" | head -n 1)"
  while IFS= read -r line; do
    case $line in
      "SKIPPED: "*) GL_SKIPPED_TESTS+=("$name: ${line#SKIPPED: }") ;;
      "FAILED: "*) echo "failed: ${line#FAILED: }" ;;
    esac
  done < <(echo "$counts" | tail -n +2)
  GL_PASSED=$((GL_PASSED + passed))
  GL_FAILED=$((GL_FAILED + failed))
  GL_SKIPPED=$((GL_SKIPPED + skipped))
  [ "$failed" -eq 0 ] || GL_FAILED_STEPS+=("$name: $failed test(s)")
  step_done "$name tests" "$passed passed, $failed failed, $skipped skipped"
}

print_summary() {
  echo
  echo "==================== summary ===================="
  echo "time per step:"
  for s in "${GL_TIMINGS[@]}"; do echo "  $s"; done
  echo "total: $(clock "$SECONDS")"
  for s in "${GL_SKIPPED_TESTS[@]}"; do echo "SKIPPED: $s"; done
  for s in "${GL_FAILED_STEPS[@]}"; do echo "FAILED: $s"; done
  echo "$GL_PASSED passed, $GL_FAILED failed, $GL_SKIPPED skipped"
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
