#!/usr/bin/env bash
# Installs what is missing, builds the program with its launcher assets (not
# the tests, benchmarks or fuzz targets; ./test.sh builds those), and starts
# it with the arguments. The build's progress goes to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" talvex
exec "${TALVEX_BUILD_DIR:-$root/build}/talvex" "$@"
