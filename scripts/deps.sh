#!/usr/bin/env bash
# Installs what the build, the program and the tests need, when missing: Debian packages
# (through sudo when not run as root) and the npm packages of the web page's tests and of
# the DOSBox-X test.
#
#   scripts/deps.sh        everything (scripts/test)
#   scripts/deps.sh run    only what the disk needs to build and run (scripts/run)
#   scripts/deps.sh web    only what the web page's build needs (scripts/web)
#   scripts/deps.sh dos    only what the DOS executable's build needs (scripts/dos), and
#                          DOSBox to run it
set -euo pipefail
cd "$(dirname "$0")/.."
# The disk alone: the compiler and CMake, the libraries it links (the terminfo library,
# zlib and libpng, the FFmpeg libraries of the video file, SDL2 for the window and the
# sound device) and console-data (the font of the VGA picture).
run=(cmake g++ make pkg-config zlib1g-dev libpng-dev console-data libncurses-dev
     libavcodec-dev libavformat-dev libswresample-dev libavutil-dev libsdl2-dev)
# The web page's build: Emscripten (with binaryen and node), Python for its scripts, and
# what the native build that makes its song, pictures and font needs to be configured.
web=(cmake g++ make pkg-config zlib1g-dev libpng-dev console-data libncurses-dev
     libavcodec-dev libavformat-dev libswresample-dev libavutil-dev
     emscripten binaryen python3)
need=("${web[@]}" clang libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev tmux screen
      xterm xvfb xdotool openbox libx11-dev imagemagick fonts-dejavu-core ffmpeg
      xmp openmpt123 mikmod heroes-sound-tracks ceferino-data pulseaudio chromium
      firefox-esr ncurses-term dosbox nasm lintian desktop-file-utils appstream groff dpkg-dev
      debhelper devscripts autopkgtest diffoscope-minimal zip unzip
      # the terminal matrix test's terminals; Mesa's software GL for kitty and alacritty,
      # dbus-run-session's private bus for Konsole
      rxvt-unicode stterm mlterm kitty alacritty konsole xfce4-terminal
      libgl1-mesa-dri dbus-daemon)
# The DOS executable: the native build of the song and pictures, nasm for the loader, the
# 32-bit compilers, zip for the release archive, and DOSBox.
dos=(cmake g++ make pkg-config zlib1g-dev libpng-dev console-data libncurses-dev
     libavcodec-dev libavformat-dev libswresample-dev libavutil-dev
     nasm binutils gcc-multilib g++-multilib zip dosbox)
[ "${1:-}" = run ] && need=("${run[@]}")
[ "${1:-}" = web ] && need=("${web[@]}")
[ "${1:-}" = dos ] && need=("${dos[@]}")

missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The web page's tests drive chromium with puppeteer-core, and the DOS executable's second
# emulator is the emulators package's DOSBox-X, both through npm (Debian's npm when the
# machine's Node.js brings none of its own).
if [ -z "${1:-}" ] && ! command -v npm >/dev/null; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[ -n "${1:-}" ] && exit 0

# The versions in each package-lock.json, installed again only when the lock file changed.
for npm_tests in tests/host/web tests/dos/dosx; do
  if ! cmp -s "$npm_tests/package-lock.json" "$npm_tests/node_modules/.installed-lock.json"; then
    echo "Installing the npm packages of $npm_tests" >&2
    npm ci --prefix "$npm_tests" --no-audit --no-fund --loglevel=error >&2
    cp "$npm_tests/package-lock.json" "$npm_tests/node_modules/.installed-lock.json"
  fi
done
