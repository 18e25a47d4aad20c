#!/usr/bin/env bash
# Renders the same songs with xmrender and, where they are installed, with the xmp,
# openmpt123 and mikmod players, all to a mono 8-bit WAV file at one rate without
# interpolation, and prints how many times faster than real time each one renders (the
# seconds of sound written over the CPU seconds used, the fastest of N runs), xmrender's
# speed over xmp's for each song, and the geometric means, as a Markdown table.
#
# usage: bench/engine/compare.sh [--build DIR] [--rate HZ] [--runs N] [--seconds S] [SONG.xm ...]
# The build directory (default: build) must hold xmrender. Without songs: the intro.xm
# the build makes there and the XM songs of the Debian packages heroes-sound-tracks and
# ceferino-data, where installed. A song that xmrender does not load is left out, and
# said so. Each player renders S seconds (default 120) or the song once, if shorter;
# mikmod has no time limit and plays for at most S / 40 seconds of wall time.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
rate=22050
runs=3
seconds=120
songs=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) songs+=("$1"); shift ;;
  esac
done
if [ ${#songs[@]} -eq 0 ]; then
  songs=("$build/intro.xm")
  for s in /usr/share/games/heroes/mod/*.xm /usr/share/games/ceferino/music/*.xm; do
    [ -r "$s" ] && songs+=("$s")
  done
fi
xmrender=$build/xmrender
[ -x "$xmrender" ] || { echo "compare.sh: no $xmrender; build it first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Little-endian unsigned value of `count` bytes at `offset` of `file`.
le() {
  od -An -t u"$3" -j "$2" -N "$3" "$1" | tr -d ' '
}

# Seconds of sound in an 8-bit mono WAV file, from its size (a player stopped by a time
# limit may leave its header unfinished).
wav_seconds() {
  local size
  size=$(stat -c %s "$1")
  awk -v n="$size" -v r="$rate" 'BEGIN { printf "%.3f", (n > 44 ? n - 44 : 0) / r }'
}

# Fewest CPU seconds (user + system, its children included) of `runs` runs of the command.
best_cpu() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1 </dev/null || true; } 2>&1 |
      awk '{ printf "%.3f", $1 + $2 }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

# Speed as a multiple of real time of a player that writes `out`, or "-" when it failed.
speed() {
  local out=$1 t s
  shift
  rm -f "$out"
  t=$(best_cpu "$@")
  [ -s "$out" ] || { echo "-"; return; }
  s=$(wav_seconds "$out")
  awk -v s="$s" -v t="$t" 'BEGIN { if (s <= 0) print "-"; else printf "%.0f", s / (t > 0.001 ? t : 0.001) }'
}

have() { command -v "$1" >/dev/null 2>&1; }

echo "Speed as a multiple of real time ($seconds s renders, $rate Hz mono 8-bit, fastest of $runs runs, CPU time)"
echo
echo "| song | xmrender | xmp | openmpt123 | mikmod | xmrender / xmp |"
echo "|---|---:|---:|---:|---:|---:|"
log_sum=0
count=0
declare -A logs=([ours]=0 [xmp]=0 [mpt]=0 [mik]=0) counts=([ours]=0 [xmp]=0 [mpt]=0 [mik]=0)
add() {  # player speed
  [ "$2" = "-" ] && return
  logs[$1]=$(awk -v a="${logs[$1]}" -v x="$2" 'BEGIN { printf "%.9f", a + log(x) }')
  counts[$1]=$((counts[$1] + 1))
}
for song in "${songs[@]}"; do
  [ -r "$song" ] || { echo "compare.sh: cannot read $song" >&2; exit 1; }
  name=$(basename "$(dirname "$song")")/$(basename "$song")
  if ! "$xmrender" --seconds 0 "$song" "$work/check.wav" >/dev/null 2>&1; then
    echo "compare.sh: xmrender does not load $song; left out" >&2
    continue
  fi
  ours=$(speed "$work/ours.wav" "$xmrender" --rate "$rate" --seconds "$seconds" "$song" "$work/ours.wav")
  peer1="-"
  if have xmp; then
    peer1=$(speed "$work/xmp.wav" xmp -q --norc -m -b 8 -f "$rate" -i nearest -t "$seconds" \
      -d wav -o "$work/xmp.wav" "$song")
  fi
  peer2="-"
  if have openmpt123; then
    peer2=$(speed "$work/mpt.wav" openmpt123 -q --batch --samplerate "$rate" --channels 1 \
      --filter 1 --no-float --end-time "$seconds" --force -o "$work/mpt.wav" "$song")
  fi
  peer3="-"
  if have mikmod && have timeout; then
    peer3=$(speed "$work/mik.wav" timeout "$(awk -v s="$seconds" 'BEGIN { print s / 40 }')" \
      mikmod -q -norc -d "7,file=$work/mik.wav" -o 8m -f "$rate" -nointerpolate -nohq \
      -nosurround "$song")
  fi
  ratio="-"
  if [ "$peer1" != "-" ] && [ "$ours" != "-" ]; then
    ratio=$(awk -v a="$ours" -v b="$peer1" 'BEGIN { printf "%.2f", a / b }')
    log_sum=$(awk -v s="$log_sum" -v r="$ratio" 'BEGIN { printf "%.9f", s + log(r) }')
    count=$((count + 1))
  fi
  add ours "$ours"
  add xmp "$peer1"
  add mpt "$peer2"
  add mik "$peer3"
  echo "| $name | ${ours}x | ${peer1}x | ${peer2}x | ${peer3}x | $ratio |"
done
mean() {  # player
  [ "${counts[$1]}" -gt 0 ] || { echo "-"; return; }
  awk -v s="${logs[$1]}" -v n="${counts[$1]}" 'BEGIN { printf "%.0fx", exp(s / n) }'
}
gm="-"
[ "$count" -gt 0 ] && gm=$(awk -v s="$log_sum" -v n="$count" 'BEGIN { printf "%.2f", exp(s / n) }')
echo "| geometric mean | $(mean ours) | $(mean xmp) | $(mean mpt) | $(mean mik) | $gm |"
