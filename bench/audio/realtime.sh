#!/usr/bin/env bash
# Plays the music disk in real time with sound for a while and prints the audio figures:
# underruns, queue fill, latency to the device, the clock factor that follows the
# device, and the CPU time of the whole program.
#
#   bench/audio/realtime.sh [SECONDS [BUILD_DIR]]     (default 120 s, build)
#
# The device: a PulseAudio server of our own with a null sink, when pulseaudio is
# installed (it plays at the host clock's pace, like a sound card); otherwise SDL's
# disk driver, whose pace comes from sleeps and runs some percent slow on a busy host
# (beyond what the clock steering follows: expect dropped sound there).
# BENCH_AUDIO_DEVICE=disk picks the disk driver even when pulseaudio is there.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-120}
build=${2:-build}
[ -x "$build/intro" ] || { echo "no $build/intro: build first" >&2; exit 1; }
work=$(mktemp -d)
pulse_pid=""
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "${BENCH_AUDIO_DEVICE:-}" != disk ] && command -v pulseaudio >/dev/null; then
  export XDG_RUNTIME_DIR=$work HOME=$work
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --load="module-null-sink sink_name=bench rate=48000" --load="module-native-protocol-unix" \
    --log-target=file:"$work/pulse.log" &
  pulse_pid=$!
  for _ in $(seq 50); do [ -S "$work/pulse/native" ] && break; sleep 0.1; done
  export SDL_AUDIODRIVER=pulseaudio
  device="PulseAudio null sink"
else
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
  device="SDL disk driver"
fi

# Title for 2 s, then the menu with the music until Esc, then the shutdown.
keys="+2000 Space +$((seconds * 1000)) Esc"
echo "== $device, $seconds s of music in real time"
start=$(date +%s.%N)
(cd "$build" && INTRO_DISPLAY=none INTRO_CLOCK=real INTRO_AUDIO=device INTRO_KEYS="$keys" \
  INTRO_AUDIO_STATS="$work/stats" ./intro >/dev/null)
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "wall time %.1f s\n", e - s }'
tr ' ' '\n' <"$work/stats"
