#!/usr/bin/env bash
# The README stays short and keeps its two commands, every link between the README and
# the files of docs/ leads to a file that is there, and the settings the program reads are
# the ones docs/settings.md and the disk's manual page name. Figures the docs give of a
# run that is cheap to make are those of that run, made with the build's program.
#
#   docs_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
build=$(cd "$2" && pwd)
cd "$1"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

lines=$(wc -l <README.md)
[ "$lines" -lt 200 ] || fail "README.md has $lines lines, 200 or more"
for row in '| build the music disk and start it | `scripts/run` |' \
  '| build everything and run every test (plain and with ASan + UBSan) | `scripts/test` |'; do
  grep -qxF "$row" README.md || fail "README.md lacks its command: $row"
done

# Links of the form [text](target), not to the web; a target's #anchor is left off.
for file in README.md docs/*.md; do
  while read -r target; do
    path=${target%%#*}
    [ -n "$path" ] || continue
    [ -e "$(dirname "$file")/$path" ] || fail "$file links to $target, which is not there"
  done < <(grep -o '\]([^)]*)' "$file" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*://' || true)
done
# The settings: the names host/settings.cpp reads (as quoted strings), the names of
# docs/settings.md, and those of the manual page (leaving out the build's @NAMES@).
names() { grep -o 'INTRO_[A-Z_]*[A-Z]' | sort -u | tr '\n' ' '; }
read_by_program=$(grep -o '"INTRO_[A-Z_]*"' host/settings.cpp | tr -d '"' | names)
documented=$(names <docs/settings.md)
manual=$(sed 's/@[A-Z_]*@//g' packaging/man/intro.6disk.in | names)
[ "$documented" = "$read_by_program" ] ||
  fail "docs/settings.md names $documented; the program reads $read_by_program"
[ "$manual" = "$read_by_program" ] ||
  fail "the manual page intro(6disk) names $manual; the program reads $read_by_program"

# The video's session of docs/video.md, run as it is written there (its key script) with a
# frame record instead of the video (the video has a frame for every retrace from the
# record's first to its last): its frames and its length wherever the page gives them.
keys=$(grep -o 'INTRO_KEYS="[^"]*"' docs/video.md | head -1 | sed 's/^INTRO_KEYS="//; s/"$//')
[ -n "$keys" ] || fail "docs/video.md shows no key script"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && INTRO_CLOCK=virtual INTRO_DISPLAY=none INTRO_AUDIO=none INTRO_KEYS="$keys" \
  INTRO_RECORD="$work/run.rec" ./intro 2>"$work/err") || fail "the video's session ended with $?"
"$build/recdump" "$work/run.rec" --list >"$work/frames"
first=$(head -1 "$work/frames")
last=$(tail -1 "$work/frames")
frames=$((last - first + 1))
# 404100 / 28322000 s a retrace.
seconds=$(awk -v n="$frames" 'BEGIN { printf "%.1f", n * 404100 / 28322000 }')
while read -r said; do
  [ "$said" = "$frames" ] || fail "docs/video.md gives the session $said frames; it has $frames"
done < <(grep -o '[0-9]\{4,\} frames' docs/video.md | sed 's/ frames//')
grep -q "three pages and the end ($seconds s)" docs/video.md ||
  fail "docs/video.md does not give the session's length, $seconds s"
exit "$failed"
