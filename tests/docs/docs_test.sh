#!/usr/bin/env bash
# The README stays short and keeps its two commands, every link between the README and
# the files of docs/ leads to a file that is there, and the settings the program reads are
# the ones docs/settings.md and the disk's manual page name.
#
#   docs_test.sh SOURCE_DIR
set -euo pipefail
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
exit "$failed"
