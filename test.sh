#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suite through CTest.
# Tests labelled "slow" (long fuzz runs, whole-project rebuilds) are skipped
# unless --slow is given; other arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "${TALVEX_BUILD_DIR:-$root/build}"
label=(-LE slow)
args=()
for a in "$@"; do
  if [ "$a" = --slow ]; then label=(); else args+=("$a"); fi
done
ctest --output-on-failure -j"$(nproc)" "${label[@]}" "${args[@]}"
