#!/bin/sh
# Runs a Windows test program under Wine for ctest: run_under_wine.sh WINE
# PROGRAM [ARGUMENT...]. Its exit status is the program's.
#
# Wine's background services start with whichever program finds them not
# running, inherit that program's output and live on with the Wine server.
# ctest waits until a test's output pipes close, so a test that started them
# would hang until its timeout. Here Wine writes into files instead, which are
# copied to the test's output once it exits.
#
# Now and then Wine fails to start a program at all: status 1 and not a byte
# on either stream. A test program never ends so (GoogleTest prints its
# results, a crash its reason), so it is started again, at most twice, with a
# note that says so.
wine=$1
shift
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
