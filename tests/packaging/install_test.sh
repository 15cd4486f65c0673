#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks that the units name the
# program under that prefix, and runs the installed binary once.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/quorlith bin/quorlith-watch share/man/man1/quorlith.1.gz \
            share/man/man1/quorlith-watch.1.gz share/doc/quorlith/README.md \
            share/doc/quorlith/copyright share/doc/quorlith/examples/cron/quorlith \
            share/doc/quorlith/examples/logrotate/quorlith lib/tmpfiles.d/quorlith.conf \
            lib/systemd/system/quorlith@.service lib/systemd/system/quorlith@.timer \
            lib/systemd/system/quorlith@.path lib/systemd/system/quorlith-watch@.service \
            lib/systemd/system/quorlith-prune@.service lib/systemd/system/quorlith-prune@.timer \
            bin/quorlith-status bin/quorlithctl \
            share/man/man1/quorlith-status.1.gz share/man/man8/quorlithctl.8.gz \
            bin/quorlith-prune share/man/man1/quorlith-prune.1.gz; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
# Each service runs quorlithctl, where it is installed, with the instance's
# name alone.
for row in "quorlith@.service|run" "quorlith-watch@.service|watch" "quorlith-prune@.service|prune"; do
  grep -qx "ExecStart=$prefix/bin/quorlithctl ${row#*|} %i" "$prefix/lib/systemd/system/${row%|*}" ||
    fail "${row%|*} does not follow the prefix: $(grep ExecStart "$prefix/lib/systemd/system/${row%|*}")"
done
[ ! -e "$prefix/lib/quorlith" ] || fail "an install left $(ls "$prefix/lib/quorlith")"
[ ! -e "$prefix/var" ] || fail "an install outside /usr made $prefix/var"
# Both services carry the one sandbox, whole.
for unit in quorlith@.service quorlith-watch@.service; do
  grep -q "^CapabilityBoundingSet=" "$prefix/lib/systemd/system/$unit" &&
    ! grep -q "@QUORLITH" "$prefix/lib/systemd/system/$unit" || fail "$unit lacks the sandbox"
done
status=0
"$prefix/bin/quorlith" "$source/examples/inbox/" QYMA98_RUMS.tif "$prefix/archive/" >"$prefix/report" 2>"$prefix/errors" || status=$?
# The report ends with the stored line and its LF CR.
hex() { od -An -tx1 | tr -d ' \n'; }
if [ "$status" != 0 ] || [ "$(tail -c 9 "$prefix/report" | hex)" != "$(printf ' stored\n\r' | hex)" ]; then
  fail "exit status $status, stderr: $(cat "$prefix/errors"), report: $(cat -A "$prefix/report")"
fi
[ "$(ls "$prefix/archive" | wc -l)" = 1 ] || fail "no snapshot from the installed binary"
echo "installed binary stored the example; the units name it under the prefix"
