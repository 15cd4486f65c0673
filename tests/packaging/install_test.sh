#!/usr/bin/env bash
# Installs a build into a temporary prefix and runs the installed binary once.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/quorlith share/man/man1/quorlith.1 share/doc/quorlith/README.md \
            share/doc/quorlith/examples/cron/quorlith.crontab \
            lib/systemd/system/quorlith@.service lib/systemd/system/quorlith@.timer; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
"$prefix/bin/quorlith" "$source/examples/inbox/" QYMA98_RUMS.tif "$prefix/archive/" >"$prefix/report"
# The report ends with the stored line and its LF CR.
hex() { od -An -tx1 | tr -d ' \n'; }
if [ "$(tail -c 9 "$prefix/report" | hex)" != "$(printf ' stored\n\r' | hex)" ]; then
  echo "unexpected report:"; cat -A "$prefix/report"; exit 1
fi
[ "$(ls "$prefix/archive" | wc -l)" = 1 ] || { echo "no snapshot from the installed binary"; exit 1; }
echo "installed binary stored the example"
