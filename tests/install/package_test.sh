#!/usr/bin/env bash
# The Debian package: cpack makes it, lintian finds no error in it (its warnings are
# printed), dpkg installs it, the disk run from an empty folder plays the installed song
# (the sound of the build's run beside its song), and dpkg removes it with nothing left.
#
# It installs into the system, so it runs only where that is allowed: as root, with dpkg
# and lintian, and with INTRO_TEST_INSTALLS_PACKAGES=1 (CI sets it, on a machine made for
# the run); elsewhere it is skipped (status 77), as it is where a package named intro is
# installed already.
#
#   package_test.sh BUILD_DIR
set -euo pipefail
skip() {
  echo "skipped: $*"
  exit 77
}
[ "${INTRO_TEST_INSTALLS_PACKAGES:-}" = 1 ] || skip "INTRO_TEST_INSTALLS_PACKAGES is not 1"
[ "$(id -u)" = 0 ] || skip "not root"
if ! command -v dpkg >/dev/null || ! command -v lintian >/dev/null; then
  skip "no dpkg or lintian"
fi
if dpkg-query -W -f='${Status}' intro 2>/dev/null | grep -q 'ok installed'; then
  skip "a package named intro is installed already"
fi

build=$(cd "$1" && pwd)
work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" = 0 ] || dpkg -r intro >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

cpack -G DEB -B "$work/cpack" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/cpack/intro_*.deb)
lintian --fail-on error "$deb" || fail "lintian finds errors"

reference_sound
installed=1
dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
check_installed_run /usr/games/intro /usr/share/intro

dpkg -r intro >/dev/null || fail "dpkg -r failed"
installed=0
status=$(dpkg-query -W -f='${Status}' intro 2>/dev/null || true)
case "$status" in "" | "unknown ok not-installed" | "deinstall ok not-installed") ;;
  *) fail "after dpkg -r the package is '$status'" ;;
esac
while read -r file; do
  [ ! -e "$file" ] || fail "$file is left after dpkg -r"
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')

exit "$failed"
