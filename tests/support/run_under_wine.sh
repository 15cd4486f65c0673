#!/bin/sh
# Runs a Windows test program under Wine for ctest: run_under_wine.sh WINE
# PROGRAM [ARGUMENT...]. Wine's background services start with whichever
# program finds them not running, inherit that program's output and live on
# with the Wine server. ctest waits until a test's output pipes close, so a
# test that started them would hang until its timeout. Here Wine writes into
# files instead, which are copied to the test's output once it exits; its
# exit status is the test's.
wine=$1
shift
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
status=0
"$wine" "$@" </dev/null >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit "$status"
