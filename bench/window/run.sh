#!/usr/bin/env bash
# What the window costs: the CPU share of the program sitting on the title and on the
# menu in real time, in a window on a private X server (Xvfb, started and stopped here):
# utime + stime of the program from /proc over SECONDS seconds, with the window and, for
# comparison, with no display. Under Xvfb every dot is drawn by the CPU in the program
# (SDL's renderer on Mesa's software rasteriser), so this is the dearest case.
# Usage: bench/window/run.sh [BUILD_DIR] [SECONDS]   (defaults: build, 30)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
seconds=${2:-30}
[ -x "$build/intro" ] || {
  echo "build $build first" >&2
  exit 1
}
work=$(mktemp -d)
xvfb_pid=
intro_pid=
cleanup() {
  [ -n "$intro_pid" ] && kill "$intro_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number Xvfb picks itself (-displayfd), so that no other server is in the way.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
share() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.2f%%", 100 * t / hz / s }'; }

# measure DISPLAY: the CPU share on the title, then on the menu (Space typed by the key
# script after the title's share is taken).
measure() {
  local shown=$1
  (cd "$build" && exec env DISPLAY="$display" INTRO_DISPLAY="$shown" \
    INTRO_AUDIO="${INTRO_AUDIO:-none}" INTRO_KEYS="+$(((6 + seconds) * 1000)) Space" \
    INTRO_WINDOW_TRACE="$work/trace-$shown" ./intro >/dev/null 2>"$work/err-$shown") &
  intro_pid=$!
  sleep 6 # the start-up fades and the title's fade-in
  local a b
  a=$(ticks "$intro_pid"); sleep "$seconds"; b=$(ticks "$intro_pid")
  printf "  %-7s title: %s of one core\n" "$shown" "$(share $((b - a)))"
  sleep 3 # Space, the fades to the menu
  a=$(ticks "$intro_pid"); sleep "$seconds"; b=$(ticks "$intro_pid")
  printf "  %-7s menu:  %s of one core\n" "$shown" "$(share $((b - a)))"
  kill -INT "$intro_pid"
  wait "$intro_pid" 2>/dev/null || true
  intro_pid=
}

echo "== CPU in real time over ${seconds}s under Xvfb (INTRO_AUDIO=${INTRO_AUDIO:-none})"
measure window
[ -s "$work/trace-window" ] && echo "  window: $(head -1 "$work/trace-window"), $(tail -1 "$work/trace-window" | sed 's/^frame [0-9]* //')"
measure none
