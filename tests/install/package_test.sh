#!/usr/bin/env bash
# The Debian package, made as Debian makes it: dpkg-buildpackage -us -uc -b builds it
# from a copy of the source tree, twice, in two folders at two times, and both builds
# give the same bytes (scripts/reproducible deb); hardening-check passes on every program
# it installs; lintian --pedantic finds no error and no warning that the package does not
# override with its reason; dpkg installs it; its autopkgtest (debian/tests) passes under
# autopkgtest's null virt server, its sound checked against the package build's own
# program run beside the build's song; dpkg removes it with nothing left. The source
# package of the tree passes lintian --pedantic as well.
#
# It installs into the system, so it runs only where that is allowed: as root, with
# INTRO_TEST_INSTALLS_PACKAGES=1 (CI sets it, on a machine made for the run); elsewhere
# it is skipped (status 77), as it is where a package named intro is installed already,
# where a tool it needs or a build dependency of the package is missing (named).
#
#   package_test.sh SOURCE_DIR
set -euo pipefail
skip() {
  echo "skipped: $*"
  exit 77
}
[ "${INTRO_TEST_INSTALLS_PACKAGES:-}" = 1 ] || skip "INTRO_TEST_INSTALLS_PACKAGES is not 1"
[ "$(id -u)" = 0 ] || skip "not root"
for tool in dpkg dpkg-buildpackage lintian hardening-check autopkgtest; do
  command -v "$tool" >/dev/null || skip "no $tool"
done
if dpkg-query -W -f='${Status}' intro 2>/dev/null | grep -q 'ok installed'; then
  skip "a package named intro is installed already"
fi

source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" = 0 ] || dpkg -r intro >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

status=0
"$source_dir/scripts/reproducible" --keep "$work" deb >"$work/reproducible" 2>&1 || status=$?
case "$status" in
  0) ;;
  3) skip "$(cat "$work/reproducible")" ;;
  *)
    cat "$work/reproducible"
    fail "the two builds of the package differ, or a build failed"
    ;;
esac
tree=$work/1/intro
deb=$(ls "$work"/1/intro_*.deb)
changes=$(ls "$work"/1/intro_*.changes)

# Every program the package installs.
mkdir "$work/files"
dpkg-deb -x "$deb" "$work/files"
programs=0
while read -r file; do
  [ "$(od -An -tx1 -N4 "$file" | tr -d ' ')" = 7f454c46 ] || continue
  programs=$((programs + 1))
  # Control-flow protection is left out: Debian 12's C library start files (Scrt1.o,
  # crti.o) carry no IBT/SHSTK marking, so no program linked on it gets one.
  hardening-check --nocfprotection "$file" >"$work/hardening" ||
    fail "hardening-check: $(cat "$work/hardening")"
done < <(find "$work/files" -type f | sort)
[ "$programs" = 4 ] || fail "the package installs $programs programs, not 4"

lintian --pedantic --display-info --fail-on error,warning "$changes" >"$work/lintian" 2>&1 ||
  fail "lintian: $(cat "$work/lintian")"
grep -v '^running with root privileges' "$work/lintian" || true

# The sound the installed disk must give: the package build's own program beside the
# build's song.
# shellcheck disable=SC2034 # common.sh reads it
build=$(ls -d "$tree"/obj-*)
reference_sound

installed=1
dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
autopkgtest -B --env="INTRO_REFERENCE_WAV=$work/reference.wav" "$tree" -- null \
  >"$work/autopkgtest" 2>&1 || fail "autopkgtest ended with $?"
grep -q '^installed-run  *PASS' "$work/autopkgtest" ||
  fail "autopkgtest: $(cat "$work/autopkgtest")"

dpkg -r intro >/dev/null || fail "dpkg -r failed"
installed=0
status=$(dpkg-query -W -f='${Status}' intro 2>/dev/null || true)
case "$status" in "" | "unknown ok not-installed" | "deinstall ok not-installed") ;;
  *) fail "after dpkg -r the package is '$status'" ;;
esac
while read -r file; do
  [ ! -e "$file" ] || fail "$file is left after dpkg -r"
done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')

# The source package of the same tree, cleaned, as it would be uploaded.
(cd "$tree" && debian/rules clean && dpkg-source -b .) >"$work/source" 2>&1 ||
  fail "dpkg-source: $(cat "$work/source")"
lintian --pedantic --display-info --fail-on error,warning "$work"/1/intro_*.dsc >"$work/lintian" 2>&1 ||
  fail "lintian on the source: $(cat "$work/lintian")"
grep -v '^running with root privileges' "$work/lintian" || true

exit "$failed"
