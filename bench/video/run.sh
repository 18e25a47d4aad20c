#!/usr/bin/env bash
# What making a video costs: the wall time to render the README's example run (title,
# menu, the three pages, quit) in virtual time to .mp4 and to .mkv, as a share of the
# run's emulated length, on the processors given (two by default, through taskset).
# Usage: bench/video/run.sh [BUILD_DIR] [RUNS] [CPUS]   (defaults: build, 5, 0,1)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
cpus=${3:-0,1}
keys="+2000 Space +1500 Enter +3000 Esc +1000 Down Enter +3000 Esc +1000 Down Enter +3000 Esc +1000 Esc"
[ -x "$build/intro" ] || {
  echo "build $build first" >&2
  exit 1
}
command -v ffprobe >/dev/null || {
  echo "ffprobe (Debian's ffmpeg) is needed to read the run's length" >&2
  exit 1
}
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "$cpus")
  echo "on processors $cpus"
else
  echo "no taskset: on every processor"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for ext in mp4 mkv; do
  video="$work/disk.$ext"
  : >"$work/times"
  for _ in $(seq "$runs"); do
    TIMEFORMAT='%R %U %S'
    { time (cd "$build" && INTRO_CLOCK=virtual INTRO_DISPLAY=none INTRO_AUDIO=none \
      INTRO_KEYS="$keys" INTRO_VIDEO="$video" "${pin[@]}" ./intro >/dev/null 2>&1); } 2>>"$work/times"
  done
  wall=$(awk '{print $1}' "$work/times" | median)
  cpu=$(awk '{print $2 + $3}' "$work/times" | median)
  length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
  size=$(stat -c %s "$video")
  awk -v ext="$ext" -v wall="$wall" -v cpu="$cpu" -v len="$length" -v size="$size" -v runs="$runs" 'BEGIN {
    printf "%s: %.2f s of run rendered in %.2f s (median of %d; %.2f s of processor time): %.1f%% of its length, %.1fx real time; %.1f MB\n",
      ext, len, wall, runs, cpu, 100 * wall / len, len / wall, size / 1e6 }'
done
