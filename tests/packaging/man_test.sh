#!/usr/bin/env bash
# Renders the man pages and fails on any warning of groff, man or mandoc. Exits 77 (skipped), naming
# the package, where a tool it needs is missing.
# Usage: man_test.sh SOURCE_DIR
set -uo pipefail
for tool in groff:groff-base man:man-db mandoc:mandoc; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "SKIPPED: ${tool%%:*} is not installed (apt-get install ${tool#*:})"
    exit 77
  fi
done
for page in "$1"/docs/quorlith.1 "$1"/docs/quorlith-watch.1 "$1"/docs/quorlith-status.1 \
  "$1"/docs/quorlith-prune.1 "$1"/docs/quorlithctl.8; do
  warnings=$( { groff -man -Tutf8 -ww -z "$page"; MANWIDTH=80 man --warnings -l "$page" >/dev/null
                mandoc -Tlint -Wstyle "$page"; } 2>&1 )
  status=$?
  if [ -n "$warnings" ] || [ "$status" != 0 ]; then
    echo "$(basename "$page") does not render cleanly (exit status $status):"
    echo "$warnings"
    exit 1
  fi
done
echo "man pages render without warnings"
