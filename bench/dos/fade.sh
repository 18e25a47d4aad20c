#!/usr/bin/env bash
# How many display frames the title's fade-in takes in DOSBox at fixed `cycles=` settings,
# all of them side by side, each DOSBox on an X server of its own.
#
#   bench/dos/fade.sh [CYCLES...]      (default: 1300 3000 10000 30000)
#
# EXE (default build-dos/INTRO.EXE) names the executable. DOSBox (machine=vgaonly, the
# normal core, a Sound Blaster 16 at A220 I7 D1 H5, so that the music plays during the
# fade) records its video from the start (DOSBox's ZMBV capture, one chunk per frame at
# the VGA's 70.09 Hz, bound to F7 by a mapper file, which also binds the space bar: X
# takes Ctrl+Alt+F5 for itself). A
# frame whose chunk is more than a few hundred bytes changed the picture (an unchanged
# frame is 24 bytes, a blink or the cursor under 250); key frames are left out. The
# title's fade-in is the run of changed frames (gaps of up to 8 frames) with 30 or more of
# them that follows the start-up fade, the last one before the title stays at rest: its
# length is from its first changed frame to its last, plus one for the
# first step, which changes no colour's 6-bit level (every level is below 1 before it
# and still below 1 after it). A fade that got all its 63 retraces is 63 frames long.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -gt 0 ] || set -- 1300 3000 10000 30000
exe=${EXE:-build-dos/INTRO.EXE}
song=build-dos/INTRO.XM
for p in dosbox Xvfb xdotool python3; do
  command -v "$p" >/dev/null || { echo "bench/dos: $p is not installed (scripts/deps.sh)" >&2; exit 1; }
done
[ -f "$exe" ] && [ -f "$song" ] || { echo "bench/dos: no $exe (run scripts/dos)" >&2; exit 1; }

tmp=$(mktemp -d)
runs=()
cleanup() {
  local pid
  for pid in "${runs[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/c"
cp "$exe" "$tmp/c/INTRO.EXE"
cp "$song" "$tmp/c/INTRO.XM"

cat >"$tmp/frames.py" <<'EOF'
import struct, sys

def frames(path):
    """The size and first byte of every video chunk of a ZMBV AVI. While DOSBox records,
    the first 500 bytes are a blank space for the headers, and the chunks follow them."""
    d = open(path, 'rb').read()
    at = d.find(b'movi')
    at = 500 if at < 0 else at + 4
    out = []
    while at + 8 <= len(d):
        tag, size = d[at:at + 4], struct.unpack('<I', d[at + 4:at + 8])[0]
        if tag == b'idx1' or at + 8 + size > len(d):
            break
        if tag[2:] == b'dc':
            out.append((size, d[at + 8] if size else 0))
        at += 8 + size + (size & 1)
    return out

def long_runs(chunks):
    """(first, last) changed frame of each run of 30 or more changed frames."""
    changed = [k for k, (size, flags) in enumerate(chunks) if size > 300 and not flags & 1]
    runs = []
    for k in changed:
        if runs and k - runs[-1][-1] <= 8:
            runs[-1].append(k)
        else:
            runs.append([k])
    return [(r[0], r[-1]) for r in runs if len(r) >= 30]

if __name__ == '__main__':
    chunks = frames(sys.argv[1])
    if sys.argv[2] == 'done':
        # Done: a fade-in after the start-up fade, and two seconds at rest after it.
        runs = long_runs(chunks)
        sys.exit(0 if len(runs) >= 2 and len(chunks) - runs[-1][1] > 140 else 1)
    runs = long_runs(chunks)[-1:]
    runs = runs[0] if runs else None
    if runs is None:
        print(f"cycles {sys.argv[3]}: no fade-in found in {len(chunks)} frames")
    else:
        print(f"cycles {sys.argv[3]}: the title's fade-in takes {runs[1] - runs[0] + 2} frames "
              f"(frames {runs[0]}-{runs[1]} of the capture changed the picture)")
EOF

# Records the start at `cycles` and writes the fade-in's length into $tmp/result-N.
measure() {
  local cycles=$1 dir="$tmp/run-$1" xvfb= box=
  set +e
  trap '[ -n "$box" ] && kill "$box" 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null' EXIT
  trap 'exit 1' TERM INT
  mkdir -p "$dir/captures" "$dir/home"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$dir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(cat "$dir/display")"
  printf 'hand_video "key 288"\nkey_space "key 32"\n' >"$dir/mapper.map"
  cat >"$dir/dosbox.conf" <<EOF
[sdl]
output=surface
mapperfile=$dir/mapper.map
[dosbox]
machine=vgaonly
captures=$dir/captures
memsize=16
[render]
frameskip=0
[cpu]
core=normal
cycles=fixed $cycles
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
  # The capture starts at DOS's prompt, before the program: `pause` waits for a key.
  HOME="$dir/home" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
    dosbox -conf "$dir/dosbox.conf" -c "mount c \"$tmp/c\"" -c c: -c pause -c INTRO.EXE \
    >"$dir/dosbox.log" 2>&1 </dev/null &
  box=$!
  local window= avi=
  for _ in $(seq 200); do
    window=$(xdotool search --name '^DOSBox' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.05
  done
  for _ in $(seq 150); do
    xdotool windowfocus "$window" key F7
    sleep 0.2
    avi=$(ls "$dir"/captures/*.avi 2>/dev/null | head -1)
    [ -n "$avi" ] && break
  done
  if [ -z "$avi" ]; then
    echo "cycles $cycles: DOSBox did not start its video recording" >"$tmp/result-$cycles"
    return
  fi
  xdotool windowfocus "$window" key space
  # DOSBox runs in real time: the start-up, the song's loading and the fade-in take a few
  # seconds at 30000 cycles and about a minute at 1300.
  for _ in $(seq 600); do
    sleep 0.5
    python3 "$tmp/frames.py" "$avi" done && break
  done
  xdotool windowfocus "$window" key F7
  sleep 2
  kill "$box" 2>/dev/null; wait "$box" 2>/dev/null
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  box= xvfb=
  python3 "$tmp/frames.py" "$avi" report "$cycles" >"$tmp/result-$cycles"
}

for c in "$@"; do
  measure "$c" >/dev/null &
  runs+=($!)
done
for pid in "${runs[@]}"; do wait "$pid" || true; done
runs=()
for c in "$@"; do cat "$tmp/result-$c" 2>/dev/null || echo "cycles $c: the run failed"; done
