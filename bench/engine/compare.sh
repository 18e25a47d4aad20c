#!/usr/bin/env bash
# Renders the same songs with xmrender and, where they are installed, with the xmp and
# openmpt123 players, all to a mono WAV file at one rate without interpolation, and prints
# how many times faster than real time each one renders.
#
# usage: bench/engine/compare.sh [--build DIR] [--rate HZ] [--runs N] [SONG.xm ...]
# The build directory (default: build) must hold xmrender; the default song is the
# intro.xm the build makes there. Each render runs N times (default 3); the fastest counts.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
rate=22050
runs=3
songs=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) songs+=("$1"); shift ;;
  esac
done
[ ${#songs[@]} -gt 0 ] || songs=("$build/intro.xm")
xmrender=$build/xmrender
[ -x "$xmrender" ] || { echo "compare.sh: no $xmrender; build it first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Little-endian unsigned value of `count` bytes at `offset` of `file`.
le() {
  od -An -t u"$3" -j "$2" -N "$3" "$1" | tr -d ' '
}

# Seconds of sound in a PCM WAV file: the data chunk's size over the bytes per second.
wav_seconds() {
  local file=$1 size offset id length rate_bytes
  size=$(stat -c %s "$file")
  rate_bytes=$(le "$file" 28 4)
  offset=12
  while [ $((offset + 8)) -le "$size" ]; do
    id=$(dd if="$file" bs=1 skip="$offset" count=4 status=none)
    length=$(le "$file" $((offset + 4)) 4)
    if [ "$id" = data ]; then
      awk -v n="$length" -v r="$rate_bytes" 'BEGIN { printf "%.3f", n / r }'
      return
    fi
    offset=$((offset + 8 + length + (length & 1)))
  done
  echo 0
}

# Fastest wall time in seconds of `runs` runs of the command.
best_time() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || return 1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

# One cell of the table: "N.Nx (S s)" for a player that rendered `out`, or a dash.
measure() {
  local out=$1 t s
  shift
  if ! t=$(best_time "$@") || [ ! -s "$out" ]; then
    echo "failed"
    return
  fi
  s=$(wav_seconds "$out")
  awk -v s="$s" -v t="$t" 'BEGIN { printf "%.0fx (%.1f s)", (t > 0 ? s / t : 0), s }'
}

have() { command -v "$1" >/dev/null 2>&1; }

printf '%-40s %-20s %-20s %-20s\n' "song (rate $rate Hz, mono)" xmrender xmp openmpt123
for song in "${songs[@]}"; do
  [ -r "$song" ] || { echo "compare.sh: cannot read $song" >&2; exit 1; }
  ours=$(measure "$work/ours.wav" "$xmrender" --rate "$rate" "$song" "$work/ours.wav")
  peer1="not installed"
  if have xmp; then
    peer1=$(measure "$work/xmp.wav" xmp -q --norc -m -b 8 -f "$rate" -i nearest \
      -d wav -o "$work/xmp.wav" "$song")
  fi
  peer2="not installed"
  if have openmpt123; then
    peer2=$(measure "$work/mpt.wav" openmpt123 -q --batch --samplerate "$rate" --channels 1 \
      --filter 1 --no-float --force -o "$work/mpt.wav" "$song")
  fi
  printf '%-40s %-20s %-20s %-20s\n' "$(basename "$song")" "$ours" "$peer1" "$peer2"
done
