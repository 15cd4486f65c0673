#!/bin/sh
# Runs a Windows program under Wine for the tests: run_under_wine.sh WINE
# PROGRAM [ARGUMENT...]. Its exit status is the program's. Every Wine run of
# the tests goes through here, so that these rules live in one place:
#
# - The prefix is the build's own (build/wine-prefix beside the builds)
#   unless WINEPREFIX names one; no other prefix's server is ever touched.
#
# - One Wine server stays up between runs. Each Wine program otherwise starts
#   a server that exits the moment the program ends (Debian's wineserver runs
#   with -p0), and a program that starts in that moment finds the server going
#   away and exits with status 1, often without a word. A server that already
#   runs (tests/run_all.sh starts a persistent one) is kept as it is; one
#   started here leaves a minute after the last program.
#
# - Wine's background services start with whichever program finds them not
#   running, inherit that program's output and live on with the server. A
#   caller that waits for the output pipes to close (ctest, a command
#   substitution) would hang, so Wine writes into files instead, which are
#   copied to this script's output once the program exits.
#
# - Now and then Wine fails to start a program at all: status 1 and not a byte
#   on either stream. Neither quorlith.exe nor a test program ever ends so
#   (each writes its report, its results or its reason), and nothing has been
#   done yet, so it is started again, at most twice, with a note that says so.
wine=$1
shift
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(cd "$(dirname "$0")/../.." && pwd)/build/wine-prefix
fi
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
"$(dirname "$wine")/wineserver" -p60 </dev/null >/dev/null 2>&1 || true

out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
try=0
while :; do
  status=0
  "$wine" "$@" </dev/null >"$out" 2>"$err" || status=$?
  if [ "$status" != 1 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" = 2 ]; then
    break
  fi
  try=$((try + 1))
  echo "note: Wine did not start $1 (status 1, no output); starting it again" >&2
done
cat "$out"
cat "$err" >&2
if [ "$status" != 0 ]; then
  echo "run_under_wine.sh: $1 under Wine exited with status $status" >&2
fi
exit "$status"
