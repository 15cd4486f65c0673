#!/usr/bin/env bash
# Builds the .deb, checks its control fields and its licence, runs lintian on
# it (any error or warning fails), extracts it, runs the binary it holds once,
# and reads its man page. Every failed check says what it saw.
# Usage: deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
for tool in man:man-db readelf:binutils lintian:lintian; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "SKIPPED: ${tool%%:*} is not installed (apt-get install ${tool#*:})"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/packages" >/dev/null)
deb=$(ls "$scratch"/packages/quorlith_*.deb)
echo "built $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = quorlith ] || fail "Package is $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture is $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
# A program without an ELF interpreter is static and depends on nothing.
# Outputs are captured and then searched, never piped into grep -q: it stops
# at the first match, and under pipefail the writer it cuts off fails the test.
headers=$(readelf -l "$build/quorlith")
if [[ $headers != *"program interpreter"* ]]; then
  [ -z "$depends" ] || fail "a static binary needs no Depends, got: $depends"
fi
lint=$(lintian --pedantic --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -q '^[EW]: ' <<<"$lint"; then
  fail "lintian:
$lint"
fi
echo "lintian: no errors, no warnings"
dpkg-deb -x "$deb" "$scratch/root"
doc=$scratch/root/usr/share/doc/quorlith
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
  fail "no machine-readable copyright file"
grep -q '^License: Expat' "$doc/copyright" || fail "the copyright file names no MIT (Expat) licence"
gzip -t "$doc/changelog.Debian.gz" || fail "no compressed changelog.Debian.gz"
report=$("$scratch/root/usr/bin/quorlith" "$source/examples/inbox/" QYMA98_RUMS.tif "$scratch/archive/" 2>&1) ||
  fail "the packaged binary exited with $?: $report"
[ "$(ls "$scratch/archive" | wc -l)" = 1 ] || fail "no snapshot from the packaged binary; it said: $report"
page=$(ls "$scratch"/root/usr/share/man/man1/quorlith.1*)
rendered=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l exited with $?: $rendered"
[[ $rendered == *"EXIT STATUS"* ]] || fail "the packaged man page does not render: $rendered"
status=0
"$scratch/root/usr/bin/quorlith-watch" >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "the packaged quorlith-watch without parameters exited with $status"
page=$(ls "$scratch"/root/usr/share/man/man1/quorlith-watch.1*)
rendered=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l exited with $?: $rendered"
[[ $rendered == *"STOPPING"* ]] || fail "the packaged watcher's man page does not render: $rendered"
# The status program and quorlithctl.
status=0
"$scratch/root/usr/bin/quorlith-status" "$source/examples/inbox/" QYMA98_RUMS.tif "$scratch/archive/" \
  >"$scratch/status" 2>&1 || status=$?
[ "$status" = 0 ] && grep -q ', is archived as ' "$scratch/status" ||
  fail "the packaged quorlith-status exited with $status: $(cat "$scratch/status")"
status=0
"$scratch/root/usr/bin/quorlithctl" --help >"$scratch/ctl" 2>&1 || status=$?
[ "$status" = 0 ] && grep -q '^Usage: quorlithctl add ' "$scratch/ctl" ||
  fail "the packaged quorlithctl --help exited with $status: $(cat "$scratch/ctl")"
for page in man1/quorlith-status.1:EXIT man8/quorlithctl.8:EXAMPLES; do
  file=$(ls "$scratch"/root/usr/share/man/${page%%:*}*)
  rendered=$(MANWIDTH=80 man -l "$file" 2>&1) || fail "man -l exited with $?: $rendered"
  [[ $rendered == *"${page#*:}"* ]] || fail "the packaged ${page%%:*} does not render: $rendered"
done
[ ! -e "$scratch/root/var" ] || fail "the package holds /var: $(find "$scratch/root/var")"
echo "packaged binaries and man pages work"
