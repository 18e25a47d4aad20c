#!/usr/bin/env bash
# The lowest DOSBox speed at which the DOS executable plays the whole song with no gap,
# and how the sound interrupt's work splits between mixing and the rest.
#
#   bench/dos/run.sh [LOW HIGH [SECONDS]]
#
# Speed: DOSBox (machine=vgaonly, Sound Blaster 16 at A220 I7 D1 H5, the normal core) runs
# build-dos/INTRO.EXE on the title screen at fixed `cycles=` settings and a wave capture of
# SECONDS of music is judged at each: a gap is a 20 ms window whose level is below a tenth
# of the median level, or a run of 3 ms or more of exact silence (DOSBox's card plays
# nothing between a block's end and the handler's start of the next one). SECONDS is by
# default the whole song once, every pattern (its length from build/xmrender, at the
# card's 22,222 Hz); the song's densest rows come late in it. The settings are bisected
# between LOW (default 800) and HIGH (default 4000), RUNS (default 4) DOSBoxes side by
# side in each round, each with an X server of its own, until the lowest clean setting and
# the highest one with gaps are within 3 % of each other. DOSBox's cycles are instructions
# per millisecond, so N cycles is N / 1000 million instructions a second.
#
# Split: the native build (build/intro, virtual time, 20 s of music on the title, then
# the menu and Esc) under
# valgrind's callgrind; the instructions inside the interrupt handler (NewInt, inclusive)
# against those inside the mixer (MixBlock, inclusive) and the rest of the engine
# (NextPos less MixBlock). The handler's port accesses are calls into the emulated PC
# here (one instruction each on DOS), so they are counted apart.
set -euo pipefail
cd "$(dirname "$0")/../.."
low=${1:-800}
high=${2:-4000}
runs=${RUNS:-4}
exe=build-dos/INTRO.EXE
song=build-dos/INTRO.XM
for p in dosbox Xvfb xdotool python3; do
  command -v "$p" >/dev/null || { echo "bench/dos: $p is not installed (scripts/deps.sh)" >&2; exit 1; }
done
[ -f "$exe" ] && [ -f "$song" ] || { echo "bench/dos: no $exe (run scripts/dos)" >&2; exit 1; }
if [ -n "${3:-}" ]; then
  seconds=$3
elif [ -x build/xmrender ]; then
  # The song once round at the program's 22,050 Hz rows, played at the card's 22,222 Hz.
  render=$(mktemp)
  build/xmrender "$song" "$render" >/dev/null
  seconds=$(python3 -c "import os, sys; print(round((os.path.getsize(sys.argv[1]) - 44) / 22222, 1))" "$render")
  rm -f "$render"
else
  echo "bench/dos: no build/xmrender for the song's length: 111 s assumed" >&2
  seconds=111
fi
tmp=$(mktemp -d)
judges=()
cleanup() {
  local pid
  for pid in "${judges[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/c"
cp "$exe" "$tmp/c/INTRO.EXE"
cp "$song" "$tmp/c/INTRO.XM"

# Plays the song at `cycles` in a DOSBox on an X server of its own and writes
# "cycles N: clean" or "cycles N: gaps" with the figures into $tmp/result-N.
judge() {
  local cycles=$1 dir="$tmp/run-$1" xvfb= box=
  # A run in the background: a failing command (a search that finds nothing yet) is part
  # of its waiting, not the end of it.
  set +e
  # Each run ends what it started, by pid, however it ends.
  trap '[ -n "$box" ] && kill "$box" 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null' EXIT
  trap 'exit 1' TERM INT
  mkdir -p "$dir/captures" "$dir/home"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$dir/display")"
  cat >"$dir/dosbox.conf" <<EOF
[sdl]
output=surface
[dosbox]
machine=vgaonly
captures=$dir/captures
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
  HOME="$dir/home" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    dosbox -conf "$dir/dosbox.conf" -c "mount c \"$tmp/c\"" -c c: -c INTRO.EXE \
    >"$dir/dosbox.log" 2>&1 </dev/null &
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
      wav=$(ls "$dir"/captures/*.wav 2>/dev/null | head -1)
      [ -n "$wav" ] && break 2
      sleep 0.1
    done
  done
  # The music starts once the start-up fade is done, later the slower DOSBox runs: the
  # capture goes on until it holds SECONDS of music (DOSBox runs in real time: at most
  # twice that and two minutes more).
  python3 "$tmp/wait.py" "$wav" "$seconds" || true
  xdotool windowfocus "$window" key ctrl+F6
  for _ in $(seq 100); do
    python3 "$tmp/complete.py" "$wav" && break
    sleep 0.1
  done
  kill "$box" 2>/dev/null; wait "$box" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true
  box= xvfb=
  python3 "$tmp/verdict.py" "$wav" "$cycles" "$seconds" >"$tmp/result-$cycles"
}

cat >"$tmp/wait.py" <<'EOF'
import os, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
deadline = time.time() + 2 * seconds + 120
first = None
while time.time() < deadline:
    time.sleep(0.5)
    size = os.path.getsize(path)
    if first is None:
        d = open(path, 'rb').read()[44:]
        samples = memoryview(d[:len(d) // 4 * 4]).cast('h')
        first = next((i for i, v in enumerate(samples) if abs(v) > 300), None)
    if first is not None and ((size - 44) // 2 - first) / 2 / 44100 >= seconds:
        break
EOF
cat >"$tmp/complete.py" <<'EOF'
import os, struct, sys
d = open(sys.argv[1], 'rb').read(8)
sys.exit(0 if len(d) == 8 and struct.unpack('<I', d[4:8])[0] + 8 == os.path.getsize(sys.argv[1]) else 1)
EOF
cat >"$tmp/verdict.py" <<'EOF'
import array, statistics, sys, wave
w = wave.open(sys.argv[1])
rate, channels = w.getframerate(), w.getnchannels()
seconds = float(sys.argv[3])
samples = array.array('h', w.readframes(w.getnframes()))
# 16-bit samples, channels averaged
mono = [sum(samples[i:i + channels]) / channels for i in range(0, len(samples), channels)] \
    if channels > 1 else list(samples)
start = next((i for i, v in enumerate(mono) if abs(v) > 300), None)
if start is None:
    print(f"cycles {sys.argv[2]}: gaps (no music at all)")
    sys.exit()
music = (len(mono) - start) / rate
mono = mono[start + rate // 5:start + int(seconds * rate)]
win = rate // 50
levels = [(sum(v * v for v in mono[i:i + win]) / win) ** 0.5 for i in range(0, len(mono) - win, win)]
median = statistics.median(levels)
quiet = [i for i, l in enumerate(levels) if l < median / 10]
run = longest = 0
first_silence = None
for i, v in enumerate(mono):
    run = run + 1 if v == 0 else 0
    if run > longest:
        longest = run
        if first_silence is None and run * 1000 / rate >= 3:
            first_silence = i
longest_ms = longest * 1000 / rate
verdict = "clean" if not quiet and longest_ms < 3 and music >= seconds else "gaps"
# Times from the music's start.
firsts = [0.2 + i * 0.02 for i in quiet[:1]] + ([0.2 + first_silence / rate] if first_silence else [])
where = f", the first at {min(firsts):.1f} s" if firsts else ""
short = "" if music >= seconds else f", only {music:.1f} s of music captured"
print(f"cycles {sys.argv[2]}: {verdict} ({len(levels)} windows of 20 ms, {len(quiet)} quiet, "
      f"longest silence {longest_ms:.1f} ms{where}{short})")
EOF

# Judges the settings given side by side; their lines go to standard output in order.
round_of() {
  judges=()
  local c
  for c in "$@"; do
    judge "$c" >/dev/null &
    judges+=($!)
  done
  for c in "${judges[@]}"; do wait "$c" || true; done
  judges=()
  for c in "$@"; do cat "$tmp/result-$c" 2>/dev/null || echo "cycles $c: gaps (the run failed)"; done
}

if [ "${DOSBOX:-1}" = 0 ]; then
  echo "== DOSBox skipped (DOSBOX=0)"
else
echo "== the lowest cycles= with no gap (normal core, $seconds s of music)"
# good: the lowest setting that played clean; bad: the highest one below it with gaps.
good= bad=
lo=$low hi=$high
first=1
while :; do
  settings=()
  for k in $(seq 0 $((runs - 1))); do
    if [ -n "$first" ]; then
      settings+=($((lo + (hi - lo) * k / (runs - 1))))
    else
      settings+=($((lo + (hi - lo) * (k + 1) / (runs + 1))))
    fi
  done
  first=
  while read -r line; do
    echo "$line"
    c=${line#cycles }
    c=${c%%:*}
    if [[ $line == *": clean"* ]]; then
      if [ -z "$good" ] || [ "$c" -lt "$good" ]; then good=$c; fi
    elif [ -z "$bad" ] || [ "$c" -gt "$bad" ]; then
      bad=$c
    fi
  done < <(round_of "${settings[@]}")
  if [ -z "$good" ]; then
    echo "no clean setting at or below $hi: give a higher HIGH"
    break
  fi
  # A gap above the lowest clean setting (the margin is thin there) is not the bound.
  if [ -n "$bad" ] && [ "$bad" -gt "$good" ]; then
    echo "(gaps at $bad above the clean $good: the margin is thin there)"
    bad=
  fi
  if [ -z "$bad" ]; then
    [ "$good" -le "$low" ] && { echo "clean at LOW ($low): give a lower LOW"; break; }
    bad=$lo
  fi
  [ $((good - bad)) -le $((good * 3 / 100)) ] && break
  lo=$bad hi=$good
done
if [ -n "$good" ]; then
  echo "lowest clean setting: cycles=fixed $good, about $(python3 -c "print($good / 1000)") million instructions a second"
fi
fi

echo "== each row's instructions on a 386 build (callgrind)"
# bench/dos/rows386.cpp with the engine, compiled as the DOS build compiles it, plays the
# song once round under callgrind, which counts the instructions of each row's NextPos.
# A row has as long as the block before it plays (the interrupt starts that block, then
# mixes the row), so the row needs its instructions / that block's time of an emulated
# 386: in DOSBox's cycles, instructions per millisecond. The bytes must be the native
# build's (xmrender).
if ! command -v valgrind >/dev/null || [ ! -x build/xmrender ]; then
  echo "skipped: needs valgrind and build/xmrender"
else
  cxx=${CXX:-g++}
  "$cxx" -std=c++20 -m32 -march=i386 -mno-sse -mno-mmx -O2 -fno-tree-loop-distribute-patterns \
    -I. bench/dos/rows386.cpp sb/engine.cpp sb/mixer.cpp xm/data.cpp xm/loader.cpp \
    data/fred.cpp dos/divide.cpp -o "$tmp/rows386"
  build/xmrender "$song" "$tmp/native.wav" >/dev/null
  (cd "$tmp" && valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=rows.out \
    ./rows386 c/INTRO.XM blocks.raw >/dev/null 2>"$tmp/valgrind.log") ||
    { echo "rows386 under callgrind failed: $(tail -3 "$tmp/valgrind.log")"; exit 1; }
  if cmp -s <(tail -c +45 "$tmp/native.wav") "$tmp/blocks.raw"; then
    echo "the 386 build's blocks are the native build's, byte for byte"
  else
    echo "the 386 build's blocks differ from the native build's"
  fi
  python3 - "$tmp"/rows.out.* <<'PY'
import re, sys
rows = []
for path in sys.argv[1:]:
    text = open(path).read()
    total = re.search(r'^summary: (\d+)', text, re.M)
    row = re.search(r'row (\d+) position (\d+) samples (\d+)', text)
    if total and row:
        rows.append(tuple(int(g) for g in row.groups()) + (int(total.group(1)),))
rows.sort()
need = []
for i, (row, position, samples, ir) in enumerate(rows):
    budget = (rows[i - 1][2] if i else samples) / 22222
    need.append((ir / budget / 1000, row, position, samples, ir))
print(f"{len(rows)} rows, {sum(r[3] for r in rows) / len(rows):,.0f} instructions a row on average")
for cycles, row, position, samples, ir in sorted(need, reverse=True)[:4]:
    print(f"  row {row} (position {position}, {samples} samples, {row * 2646 / 22222:.1f} s in): "
          f"{ir:,} instructions, {cycles:.0f} cycles")
PY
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
