#!/bin/sh
# Writes the DOS release archive: makezip.sh OUT.zip FILE... puts the files into OUT.zip
# in the order given, under their own names, each dated SOURCE_DATE_EPOCH (when unset:
# the date of the source tree's last commit, or of debian/changelog's top entry where
# there is no git), mode 644, with no extra fields (zip -X): the same bytes from any
# folder, at any time, under any umask or time zone.
set -eu
out=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  epoch=$(git -C "$here" log -1 --format=%ct 2>/dev/null ||
    dpkg-parsechangelog -l "$here/../../debian/changelog" -STimestamp)
fi
# A DOS date keeps even seconds (zip would round an odd one up): the epoch's, rounded down.
epoch=$((epoch / 2 * 2))
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
names=
for file in "$@"; do
  name=$(basename "$file")
  cp "$file" "$stage/$name"
  chmod 644 "$stage/$name"
  touch -d "@$epoch" "$stage/$name"
  names="$names $name"
done
rm -f "$out.new"
# zip writes DOS dates in local time: UTC makes them the epoch's date and time.
# shellcheck disable=SC2086
(cd "$stage" && TZ=UTC0 zip -X -q -D "$out.new" $names)
mv "$out.new" "$out"
