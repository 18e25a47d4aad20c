#!/usr/bin/env bash
# What running the machine in a page costs: the page as built (Asyncify on the wait path
# alone) against the same page with Asyncify's own choice of functions (everything its
# analysis cannot rule out), in Debian's chromium:
#
#   bench/web/run.sh [SECONDS]      (default 30 s of real time on the menu)
#
# For each: the module's size (raw and gzipped), the first picture after navigation on a
# desktop's viewport and on a phone's, the time a whole virtual-time session
# takes (median of 9), and in real time on the menu with sound: the machine's sleeps a
# second, the CPU share of the page's main thread and of all of chromium's processes,
# and the worklet's fill and underruns; and, for scale, the main thread of an empty page
# that only wakes as often. Builds both pages first (scripts/web, and
# build-web-asyncify-all for the other).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
scripts/web --build-only >/dev/null
emcmake cmake -S host/web -B build-web-asyncify-all -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
  -DINTRO_NATIVE_DIR="$PWD/build-web/native" -DINTRO_WEB_ASYNCIFY_ALL=ON > /dev/null 2> >(grep -v '^configure: ' >&2)
cmake --build build-web-asyncify-all -j"$(( $(nproc) > 6 ? 6 : $(nproc) ))" >/dev/null
[ -d tests/host/web/node_modules/puppeteer-core ] || scripts/deps.sh
for site in build-web/site build-web-asyncify-all/site; do
  node bench/web/measure.mjs "$site" "$seconds"
done
