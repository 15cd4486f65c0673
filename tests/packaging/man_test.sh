#!/usr/bin/env bash
# Renders the man page and fails on any warning.
# Usage: man_test.sh SOURCE_DIR
set -euo pipefail
page=$1/docs/quorlith.1
warnings=$( { groff -man -Tutf8 -ww -z "$page"; MANWIDTH=80 man --warnings -l "$page" >/dev/null; } 2>&1 )
[ -z "$warnings" ] || { echo "$warnings"; exit 1; }
echo "man page renders without warnings"
