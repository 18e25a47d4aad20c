#!/usr/bin/env bash
# `cmake --install` into a temporary prefix, and what it installed: the programs and no
# build helper, the disk run from an empty folder playing the installed song (the sound
# of the build's run beside its song, byte for byte), a manual page for each command that
# renders without a warning and names the options its tool's --help names, a desktop
# entry that names the installed disk and a metainfo file that pass their validators, and
# an icon of each size.
#
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

programs=$(cd "$prefix" && find bin games -type f | sort | tr '\n' ' ')
[ "$programs" = "bin/recdump bin/xminfo bin/xmrender games/intro " ] ||
  fail "installed programs: $programs"

reference_sound
check_installed_run "$prefix/games/intro" "$prefix/share/intro"
"$prefix/bin/xminfo" "$prefix/share/intro/intro.xm" >/dev/null ||
  fail "xminfo does not take the installed song"
# An output over the installed song, from a folder without one, is a bad setting.
cp "$prefix/share/intro/intro.xm" "$work/installed-song"
status=0
(cd "$work" && INTRO_DISPLAY=none INTRO_CLOCK=virtual INTRO_AUDIO=none INTRO_KEYS="$keys" \
  INTRO_RECORD="$prefix/share/intro/intro.xm" "$prefix/games/intro" 2>"$work/over.err") ||
  status=$?
[ "$status" = 2 ] || fail "a record over the installed song: status $status"
cmp -s "$work/installed-song" "$prefix/share/intro/intro.xm" || fail "the installed song changed"

# The desktop entry names the installed disk by its full path: a prefix's games folder is
# on no PATH. Started as a launcher starts it (no terminal, no display), the disk ends at
# once with a line.
exec_line=$(grep '^Exec=' "$prefix"/share/applications/*.desktop)
[ "$exec_line" = "Exec=env INTRO_DISPLAY=window \"$prefix/games/intro\"" ] ||
  fail "the desktop entry's $exec_line"
status=0
(cd "$work" && eval "setsid -w env -i PATH=/usr/bin:/bin INTRO_AUDIO=none timeout 20 ${exec_line#Exec=}" \
  </dev/null >/dev/null 2>"$work/launcher.err") || status=$?
[ "$status" = 2 ] && grep -q '^intro: no window (' "$work/launcher.err" ||
  fail "the desktop entry's command: status $status, $(cat "$work/launcher.err")"

pages=$(cd "$prefix/share/man" && find . -type f | sort | tr '\n' ' ')
[ "$pages" = "./man1/recdump.1.gz ./man1/xminfo.1.gz ./man1/xmrender.1.gz ./man6/intro.6disk.gz " ] ||
  fail "manual pages: $pages"
for page in "$prefix"/share/man/man*/*; do
  said=$(zcat "$page" | groff -ww -z -man 2>&1) || fail "groff failed on $page"
  [ -z "$said" ] || fail "$(basename "$page"): $said"
done

# Each tool's manual page names the long options its --help names, no more, no fewer.
long_options() { grep -o -- '--[a-z]\+' | sort -u | tr '\n' ' '; }
for tool in recdump xminfo xmrender; do
  helped=$("$prefix/bin/$tool" --help | long_options)
  manual=$(zcat "$prefix/share/man/man1/$tool.1.gz" | sed 's/\\-/-/g' | long_options)
  [ "$helped" = "$manual" ] || fail "$tool --help names $helped; its manual page $manual"
done

for entry in "$prefix"/share/applications/*.desktop; do
  said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate failed on $entry"
  [ -z "$said" ] || fail "$(basename "$entry"): $said"
done
[ -n "$(ls "$prefix"/share/applications/*.desktop)" ] || fail "no desktop entry"

metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net "$metainfo" >"$work/appstream" 2>&1 ||
  fail "appstreamcli: $(cat "$work/appstream")"

# Each icon is a PNG of its folder's size.
for size in 16 22 24 32 48 64 128 256; do
  icon=$(ls "$prefix/share/icons/hicolor/${size}x$size/apps/"*.png)
  read -r w0 w1 w2 w3 h0 h1 h2 h3 < <(od -An -tu1 -j16 -N8 "$icon")
  [ $(((w0 << 24) + (w1 << 16) + (w2 << 8) + w3))x$(((h0 << 24) + (h1 << 16) + (h2 << 8) + h3)) = \
    ${size}x$size ] || fail "$icon is not ${size}x$size"
done

exit "$failed"
