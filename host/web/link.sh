#!/bin/sh
# Runs an Emscripten link (the command line follows) with Debian's acorn on node's path,
# and fails it when Asyncify was given a function name the module does not have: that
# function's code is elsewhere (renamed, inlined) and its new place would not be built to
# unwind.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$@" 2>"$log"
status=$?
cat "$log" >&2
if grep -q "Asyncify onlylist contained a non-" "$log"; then
  echo "link.sh: the Asyncify list names functions the module lacks (see above)" >&2
  exit 1
fi
exit $status
