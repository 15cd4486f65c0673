#!/usr/bin/env bash
# Renders the man page and fails on any warning of groff, man or mandoc. Exits 77 (skipped), naming
# the package, where a tool it needs is missing.
# Usage: man_test.sh SOURCE_DIR
set -uo pipefail
page=$1/docs/quorlith.1
for tool in groff:groff-base man:man-db mandoc:mandoc; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "SKIPPED: ${tool%%:*} is not installed (apt-get install ${tool#*:})"
    exit 77
  fi
done
warnings=$( { groff -man -Tutf8 -ww -z "$page"; MANWIDTH=80 man --warnings -l "$page" >/dev/null
              mandoc -Tlint -Wstyle "$page"; } 2>&1 )
status=$?
if [ -n "$warnings" ] || [ "$status" != 0 ]; then
  echo "the man page does not render cleanly (exit status $status):"
  echo "$warnings"
  exit 1
fi
echo "man page renders without warnings"
