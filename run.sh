#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
exec "${TALVEX_BUILD_DIR:-$root/build}/talvex" "$@"
