#!/usr/bin/env bash
# What making a video costs: the wall time to render the example run of docs/video.md (title,
# menu, the three pages, quit) in virtual time to .mkv, .avi and .mp4, as a share of the
# run's emulated length, and the file's size, on the processors given (two by default,
# through taskset); then the peak resident memory of the .mkv and the .mp4 at 720x400,
# 1080 and 2160 lines, on those processors and on all of them.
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
[ -x /usr/bin/time ] || {
  echo "GNU time (/usr/bin/time) is needed to read the peak memory" >&2
  exit 1
}
pin=()
all=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "$cpus")
  all=(taskset -c "0-$(($(nproc --all) - 1))")
  echo "on processors $cpus"
else
  echo "no taskset: on every processor"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One run: "wall user+system peak-KB" on standard output.
run() {
  local video=$1 size=$2
  shift 2
  /usr/bin/time -f '%e %U %S %M' -o "$work/one" env -C "$build" INTRO_CLOCK=virtual \
    INTRO_DISPLAY=none INTRO_AUDIO=none INTRO_KEYS="$keys" INTRO_VIDEO="$video" \
    INTRO_VIDEO_SIZE="$size" "$@" ./intro >/dev/null 2>&1
  awk '{print $1, $2 + $3, $4}' "$work/one"
}

for ext in mkv avi mp4; do
  video="$work/disk.$ext"
  : >"$work/times"
  for _ in $(seq "$runs"); do run "$video" 720x400 "${pin[@]}" >>"$work/times"; done
  wall=$(awk '{print $1}' "$work/times" | median)
  cpu=$(awk '{print $2}' "$work/times" | median)
  length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
  size=$(stat -c %s "$video")
  awk -v ext="$ext" -v wall="$wall" -v cpu="$cpu" -v len="$length" -v size="$size" -v runs="$runs" 'BEGIN {
    printf "%s: %.2f s of run rendered in %.2f s (median of %d; %.2f s of processor time): %.1f%% of its length, %.1fx real time; %.2f MB\n",
      ext, len, wall, runs, cpu, 100 * wall / len, len / wall, size / 1e6 }'
done

echo "peak resident memory (one run each):"
for ext in mkv mp4; do
  for size in 720x400 1080 2160; do
    line="  $ext $size:"
    for where in pinned all; do
      if [ "$where" = pinned ]; then set -- "${pin[@]}"; else set -- "${all[@]}"; fi
      kb=$(run "$work/mem.$ext" "$size" "$@" | awk '{print $3}')
      line+=$(awk -v kb="$kb" -v w="$where" -v c="$cpus" 'BEGIN {
        printf " %.0f MB on %s", kb / 1024, (w == "pinned" ? "processors " c : "all processors") }')
    done
    echo "$line"
  done
done
