# shellcheck shell=bash disable=SC2034,SC2154
# What the install and package tests share: a run of an installed disk from an empty
# folder in virtual time, and the same session of the build's own program beside the
# build's song, whose sound the installed one must give byte for byte.
#
# Sourced by the tests, which set `work` (their temporary folder) and `build`.

# The session: the title, the menu, the end with the music's fade.
keys="+3000 Space +1000 Esc"
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

# play PROGRAM FOLDER WAV: runs PROGRAM in FOLDER headless in virtual time, its sound
# into WAV and its standard error into WAV.err; returns its status.
play() {
  (cd "$2" && INTRO_DISPLAY=none INTRO_CLOCK=virtual INTRO_AUDIO="wav:$3" INTRO_KEYS="$keys" \
    "$1" 2>"$3.err")
}

# The build's own program beside a copy of the build's song: the sound the installed
# one must give. Fails the test when it is silence.
reference_sound() {
  mkdir -p "$work/beside"
  cp "$build/intro.xm" "$work/beside/intro.xm"
  play "$build/intro" "$work/beside" "$work/reference.wav" || fail "the build's run ended with $?"
  # The song's sound takes many levels; the card's silence takes one or two.
  local levels
  levels=$(tail -c +45 "$work/reference.wav" | od -An -v -tu1 | tr -s ' ' '\n' | sort -u | wc -l)
  [ "$levels" -gt 8 ] || fail "the build's run beside its song played silence ($levels levels)"
}

# check_installed_run PROGRAM DATA: PROGRAM run from an empty folder plays the song of
# the folder DATA, the same sound as the reference, and says so after the run.
check_installed_run() {
  local empty=$work/empty-$RANDOM
  mkdir -p "$empty"
  play "$1" "$empty" "$work/installed.wav" || fail "the installed run ended with $?"
  cmp -s "$work/reference.wav" "$work/installed.wav" ||
    fail "the installed run's sound differs from the build's run beside its song"
  local expected="intro: the song intro.xm in $2 played: $empty has none"
  [ "$(cat "$work/installed.wav.err")" = "$expected" ] ||
    fail "after the run: '$(cat "$work/installed.wav.err")', expected '$expected'"
}
