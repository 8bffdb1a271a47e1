#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suite through CTest.
# Tests labelled "slow" (long fuzz runs, whole-project rebuilds) are skipped
# unless --slow is given. --sanitize builds a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/ and runs
# the suite there. Other arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
label=(-LE slow)
args=()
for a in "$@"; do
  case "$a" in
    --slow) label=() ;;
    --sanitize)
      export TALVEX_BUILD_DIR=${TALVEX_SANITIZE_BUILD_DIR:-$root/build-sanitize}
      export TALVEX_SANITIZE=1
      # Any finding ends the test with an error, leaks included (less those
      # of system libraries listed in tests/lsan.supp). The leak check finds
      # the dynamic TLS blocks through the heap anyway; the runtime's own
      # record of them (kept by intercepting __tls_get_addr) can name a block
      # that is not there after the launcher and then the game have loaded
      # the graphics libraries, and the leak check's tracer then faults at
      # exit. Options already in ASAN_OPTIONS or LSAN_OPTIONS come after
      # these and win.
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}
      export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}
      export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
      ;;
    *) args+=("$a") ;;
  esac
done
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "${TALVEX_BUILD_DIR:-$root/build}"
ctest --output-on-failure -j"$(nproc)" "${label[@]}" "${args[@]}"
