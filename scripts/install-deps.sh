#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Quiet and quick
# when everything is already present: one dpkg-query call checks them all,
# and apt runs only for what is missing. zenity shows the file dialogs and
# the error box when the program cannot go on. openbox is the window manager
# that the window tests run under Xvfb, and xprop tells when it is up.
set -euo pipefail
packages=(cmake ninja-build pkg-config g++ libgl-dev libgtest-dev libgmock-dev
          libbenchmark-dev libsdl2-dev libimgui-dev libstb-dev cc65 xvfb xauth xdotool ccache
          clang-14 libclang-rt-14-dev
          libfreetype-dev libharfbuzz-dev fonts-lato fonts-noto-color-emoji fonts-noto-core
          fonts-ipafont-gothic zlib1g-dev python3-fonttools librsvg2-bin
          libssl-dev curl unzip libicu-dev
          libdw-dev elfutils gdb zenity openbox x11-utils)
# Names dpkg does not know are left out of the answer (and complained about
# on standard error), so they count as missing like the uninstalled ones.
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
