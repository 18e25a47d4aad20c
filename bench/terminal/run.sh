#!/usr/bin/env bash
# What the terminal front-end costs.
#  1. Bytes written for each fade: a frame record of a whole session in virtual time,
#     replayed through the renderer (terminal_fade_bytes).
#  2. CPU while the program sits on the title and on the menu in real time, in a private
#     tmux server at 80x25: utime + stime of the program from /proc over SECONDS seconds,
#     with the terminal display and, for comparison, with none.
# Usage: bench/terminal/run.sh [BUILD_DIR] [SECONDS]   (defaults: build, 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
seconds=${2:-20}
[ -x "$build/intro" ] && [ -x "$build/terminal_fade_bytes" ] || {
  echo "build $build first (with benchmarks on)" >&2
  exit 1
}
work=$(mktemp -d)
server="intro-terminal-bench-$$"
tm() { tmux -L "$server" -f /dev/null "$@"; }
trap 'tm kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

echo "== bytes written per fade"
(cd "$build" && INTRO_DISPLAY=none INTRO_CLOCK=virtual INTRO_AUDIO=none \
  INTRO_KEYS="Space Down Enter Space Esc" INTRO_RECORD="$work/session.rec" ./intro >/dev/null 2>&1) || true
"$build/terminal_fade_bytes" "$work/session.rec"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# measure DISPLAY KEY_TO_MENU: prints the CPU share on the title, then on the menu.
measure() {
  local display=$1
  tm kill-server 2>/dev/null || true
  tm start-server \; set -g default-terminal tmux-256color \; set -as terminal-overrides ',*:RGB' \; \
    new-session -d -x 80 -y 25 -e COLORTERM=truecolor \
    "cd '$build' && exec env INTRO_DISPLAY=$display INTRO_AUDIO=${INTRO_AUDIO:-none} ./intro"
  local pid
  pid=$(tm display -p '#{pane_pid}')
  sleep 6 # start-up fades and the title's fade-in
  local a b
  a=$(ticks "$pid"); sleep "$seconds"; b=$(ticks "$pid")
  awk -v t=$((b - a)) -v hz="$hz" -v s="$seconds" -v d="$display" \
    'BEGIN { printf "  %-8s title: %.2f%% of one core\n", d, 100 * t / hz / s }'
  tm send-keys Space
  sleep 3
  a=$(ticks "$pid"); sleep "$seconds"; b=$(ticks "$pid")
  awk -v t=$((b - a)) -v hz="$hz" -v s="$seconds" -v d="$display" \
    'BEGIN { printf "  %-8s menu:  %.2f%% of one core\n", d, 100 * t / hz / s }'
  tm kill-server
}

echo "== CPU in real time over ${seconds}s (INTRO_AUDIO=${INTRO_AUDIO:-none})"
measure terminal
measure none
