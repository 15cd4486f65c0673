#!/usr/bin/env bash
# Builds the .deb, checks its control fields, extracts it and runs the binary
# it holds once, and reads its man page.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G DEB -B "$scratch/packages" >/dev/null)
deb=$(ls "$scratch"/packages/quorlith_*.deb)
echo "built $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = quorlith ]
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ]
depends=$(dpkg-deb -f "$deb" Depends)
if file "$build/quorlith" | grep -q 'statically linked'; then
  [ -z "$depends" ] || { echo "a static binary needs no Depends, got: $depends"; exit 1; }
fi
dpkg-deb -x "$deb" "$scratch/root"
"$scratch/root/usr/bin/quorlith" "$source/examples/inbox/" QYMA98_RUMS.tif "$scratch/archive/" >/dev/null
[ "$(ls "$scratch/archive" | wc -l)" = 1 ] || { echo "no snapshot from the packaged binary"; exit 1; }
MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/quorlith.1" | grep -q 'EXIT STATUS'
echo "packaged binary and man page work"
