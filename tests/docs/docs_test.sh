#!/usr/bin/env bash
# The README stays short and keeps its two commands, and every link between the README
# and the files of docs/ leads to a file that is there.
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
exit "$failed"
