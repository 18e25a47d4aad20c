#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when missing.
# Asks for sudo when not run as root.
set -euo pipefail
need=(cmake g++ clang make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev zlib1g-dev libpng-dev console-data libncurses-dev tmux xmp openmpt123
  mikmod heroes-sound-tracks ceferino-data pulseaudio)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
