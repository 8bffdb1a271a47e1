#!/usr/bin/env bash
# Configures and builds into build/ (or TALVEX_BUILD_DIR) with Ninja;
# TALVEX_SANITIZE=1 configures a Debug build with ASan and UBSan, without the
# clang fuzz sub-build: its targets are sanitized already and run in build/.
# Arguments name the targets to build (default: everything, tests included).
# Jobs: CMAKE_BUILD_PARALLEL_LEVEL when set, else one per processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVEX_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  echo "Configuring $build"
  if [ "${TALVEX_SANITIZE:-0}" = 1 ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=ON \
      -DTALVEX_FUZZ=OFF >/dev/null
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
