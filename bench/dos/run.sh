#!/usr/bin/env bash
# The lowest DOSBox speed at which the DOS executable's music plays with no gap, and how
# the sound interrupt's work splits between mixing and the rest.
#
#   bench/dos/run.sh [START_CYCLES [SECONDS]]
#
# Speed: DOSBox (machine=vgaonly, Sound Blaster 16 at A220 I7 D1 H5, the normal core) runs
# build-dos/INTRO.EXE on the title screen at a fixed `cycles=` setting, from START_CYCLES
# (default 20000) down by steps of 30 %, then halving the step between the last setting
# that played clean and the first that did not, to within 5 %. At each one a wave capture
# of SECONDS (default 8) of music is judged: a gap is a 20 ms window whose level is below
# a tenth of the median level, or a run of 3 ms or more of exact silence (DOSBox's card
# plays nothing between a block's end and the handler's start of the next one). DOSBox's
# cycles are instructions per millisecond, so N cycles is N / 1000 million instructions
# a second.
#
# Split: the native build (build/intro, virtual time, 20 s of music on the title, then
# the menu and Esc) under
# valgrind's callgrind; the instructions inside the interrupt handler (NewInt, inclusive)
# against those inside the mixer (MixBlock, inclusive) and the rest of the engine
# (NextPos less MixBlock). The handler's port accesses are calls into the emulated PC
# here (one instruction each on DOS), so they are counted apart.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=${1:-20000}
seconds=${2:-8}
exe=build-dos/INTRO.EXE
song=build-dos/INTRO.XM
for p in dosbox Xvfb xdotool python3; do
  command -v "$p" >/dev/null || { echo "bench/dos: $p is not installed (scripts/deps.sh)" >&2; exit 1; }
done
[ -f "$exe" ] && [ -f "$song" ] || { echo "bench/dos: no $exe (run scripts/dos)" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb=
box=
cleanup() {
  [ -n "$box" ] && kill "$box" 2>/dev/null && wait "$box" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/c" "$tmp/home"
cp "$exe" "$tmp/c/INTRO.EXE"
cp "$song" "$tmp/c/INTRO.XM"

Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$tmp/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$tmp/display")"

# Plays the title at `cycles` and prints "clean" or "gaps" with the figures.
judge() {
  local cycles=$1 captures="$tmp/captures-$1"
  mkdir -p "$captures"
  cat >"$tmp/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
machine=vgaonly
captures=$captures
memsize=16
[cpu]
core=normal
cycles=fixed $cycles
[mixer]
rate=44100
[sblaster]
sbtype=sb16
sbbase=220
irq=7
dma=1
hdma=5
oplmode=none
[speaker]
pcspeaker=false
EOF
  HOME="$tmp/home" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    dosbox -conf "$tmp/dosbox.conf" -c "mount c \"$tmp/c\"" -c c: -c INTRO.EXE \
    >"$tmp/dosbox.log" 2>&1 &
  box=$!
  local window=
  for _ in $(seq 200); do
    window=$(xdotool search --name '^DOSBox' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.05
  done
  # A key typed before DOSBox reads its keyboard is lost: start the capture again until
  # its file is there.
  local wav=
  for _ in $(seq 20); do
    xdotool windowfocus "$window" key ctrl+F6
    for _ in $(seq 10); do
      wav=$(ls "$captures"/*.wav 2>/dev/null | head -1)
      [ -n "$wav" ] && break 2
      sleep 0.1
    done
  done
  # The music starts once the start-up fade is done, later the slower DOSBox runs: the
  # capture goes on until it holds SECONDS of music (at most a minute).
  for _ in $(seq 120); do
    sleep 0.5
    python3 - "$wav" "$seconds" <<'EOF' && break
import sys
d = open(sys.argv[1], 'rb').read()[44:]
samples = memoryview(d[:len(d) // 4 * 4]).cast('h')
first = next((i for i, v in enumerate(samples) if abs(v) > 300), None)
sys.exit(0 if first is not None and (len(samples) - first) / 2 / 44100 >= float(sys.argv[2]) else 1)
EOF
  done
  xdotool windowfocus "$window" key ctrl+F6
  for _ in $(seq 100); do
    python3 - "$wav" <<'EOF' && break
import struct, sys
d = open(sys.argv[1], 'rb').read()
sys.exit(0 if len(d) > 44 and struct.unpack('<I', d[4:8])[0] + 8 == len(d) else 1)
EOF
    sleep 0.1
  done
  kill "$box" 2>/dev/null; wait "$box" 2>/dev/null || true
  box=
  python3 - "$wav" "$cycles" <<'EOF'
import statistics, sys, wave
w = wave.open(sys.argv[1])
rate, channels = w.getframerate(), w.getnchannels()
raw = w.readframes(w.getnframes())
# 16-bit samples, channels averaged
samples = memoryview(raw).cast('h')
mono = [sum(samples[i:i + channels]) / channels for i in range(0, len(samples), channels)]
start = next((i for i, v in enumerate(mono) if abs(v) > 300), None)
if start is None:
    print(f"cycles {sys.argv[2]}: gaps (no music at all)")
    sys.exit()
mono = mono[start + rate // 5:]
win = rate // 50
levels = [(sum(v * v for v in mono[i:i + win]) / win) ** 0.5 for i in range(0, len(mono) - win, win)]
median = statistics.median(levels)
quiet = sum(1 for l in levels if l < median / 10)
run = longest = 0
for v in mono:
    run = run + 1 if v == 0 else 0
    longest = max(longest, run)
longest_ms = longest * 1000 / rate
verdict = "clean" if quiet == 0 and longest_ms < 3 else "gaps"
print(f"cycles {sys.argv[2]}: {verdict} ({len(levels)} windows of 20 ms, {quiet} quiet, "
      f"longest silence {longest_ms:.1f} ms)")
EOF
}

echo "== the lowest cycles= with no gap (normal core, ${seconds} s of the title's music each)"
good= bad=
cycles=$start
while :; do
  line=$(judge "$cycles")
  echo "$line"
  if [[ $line == *": clean"* ]]; then
    good=$cycles
    [ -n "$bad" ] && break
    cycles=$((cycles * 7 / 10))
  else
    bad=$cycles
    [ -z "$good" ] && { echo "no clean setting at or below $start: start higher"; break; }
    break
  fi
  [ "$cycles" -lt 200 ] && break
done
while [ -n "$good" ] && [ -n "$bad" ] && [ $((good - bad)) -gt $((good / 20)) ]; do
  cycles=$(((good + bad) / 2))
  line=$(judge "$cycles")
  echo "$line"
  if [[ $line == *": clean"* ]]; then good=$cycles; else bad=$cycles; fi
done
if [ -n "$good" ]; then
  echo "lowest clean setting: cycles=fixed $good, about $(python3 -c "print($good / 1000)") million instructions a second"
fi

echo "== the interrupt's work, natively (callgrind)"
if ! command -v valgrind >/dev/null || [ ! -x build/intro ]; then
  echo "skipped: needs valgrind and build/intro (scripts/run builds it)"
  exit 0
fi
(cd build && env -u BLASTER INTRO_DISPLAY=none INTRO_CLOCK=virtual INTRO_AUDIO=none \
  INTRO_KEYS="+20000 Space +2000 Esc" valgrind --tool=callgrind \
  --callgrind-out-file="$tmp/callgrind.out" ./intro >/dev/null 2>"$tmp/valgrind.log") ||
  { echo "the native run under callgrind failed: $(tail -3 "$tmp/valgrind.log")"; exit 1; }
callgrind_annotate --inclusive=yes "$tmp/callgrind.out" >"$tmp/annotate.txt" 2>/dev/null
python3 - "$tmp/annotate.txt" <<'EOF'
import re, sys
ir = {}
for line in open(sys.argv[1]):
    m = re.match(r'\s*([\d,]+)\s+\([^)]*\)\s+\S*:(.*)$', line) or re.match(r'\s*([\d,]+)\s+\S*:(.*)$', line)
    if not m:
        continue
    name = m.group(2).strip()
    for key in ('NewInt()', 'NextPos()', 'MixBlock(int, int)', 'PortIn(', 'PortOut('):
        if name.startswith(key) and key not in ir:
            ir[key] = int(m.group(1).replace(',', ''))
new_int, next_pos, mix = ir.get('NewInt()', 0), ir.get('NextPos()', 0), ir.get('MixBlock(int, int)', 0)
if not new_int:
    print("NewInt not found in the profile"); sys.exit()
rest = next_pos - mix
driver = new_int - next_pos
print(f"instructions in the handler: {new_int:,}")
print(f"  mixing (MixBlock):            {mix:,} ({100 * mix / new_int:.1f} %)")
print(f"  rows, notes, effects (NextPos less MixBlock): {rest:,} ({100 * rest / new_int:.1f} %)")
print(f"  driver and port calls into the emulated PC:   {driver:,} ({100 * driver / new_int:.1f} %)")
print(f"  of the engine alone (NextPos): mixing {100 * mix / next_pos:.1f} %")
EOF
