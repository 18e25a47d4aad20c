#!/usr/bin/env bash
# The table of terminals in docs/terminal.md is the one the terminal matrix test of this
# build wrote: the same terminals, versions, colour modes and results, row by row.
set -euo pipefail
source_dir=$1
build_dir=$2
doc=$source_dir/docs/terminal.md
begin='<!-- terminal matrix: begin (scripts/terminal-table) -->'
end='<!-- terminal matrix: end -->'
documented=$(awk -v begin="$begin" -v end="$end" '$0 == end { on = 0 } on { print } $0 == begin { on = 1 }' "$doc")
if [ -z "$documented" ]; then
  echo "docs/terminal.md has no terminal table between its markers" >&2
  exit 1
fi
run=$("$source_dir/scripts/terminal-table" --print "$build_dir")
if [ "$documented" != "$run" ]; then
  echo "docs/terminal.md's terminal table is not this build's matrix run; run" >&2
  echo "scripts/terminal-table to write it. The difference (docs, then run):" >&2
  diff <(echo "$documented") <(echo "$run") >&2 || true
  exit 1
fi
