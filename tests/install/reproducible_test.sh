#!/usr/bin/env bash
# Two builds of the DOS executable with its archive and of the web page, in two folders
# at two times, give the same bytes (scripts/reproducible dos web; the Debian package's
# two builds are the package test's). Skipped (status 77), naming what is missing, where
# the DOS or the web build's tools are not installed.
#
#   reproducible_test.sh SOURCE_DIR
set -euo pipefail
for tool in nasm zip emcc wasm-dis python3; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
JOBS=${JOBS:-2} exec "$1/scripts/reproducible" dos web
