#!/usr/bin/env bash
# Builds everything and runs every test.
#
# The Linux leg always runs. The Windows leg (quorlith.exe and its unit tests
# cross-compiled with mingw-w64, the unit tests run under Wine, then the
# end-to-end table against quorlith.exe under Wine) runs when the toolchain and
# Wine are installed; otherwise this says that it was skipped and why.
# QUORLITH_REQUIRE_WINDOWS=1 makes such a skip a failure.
#
# The ARM legs (arm64 and armhf, cross-compiled, their unit tests and
# end-to-end tables run under qemu-user) run when their toolchains and qemu
# are installed, each with its time; otherwise this says that they were
# skipped and why. QUORLITH_REQUIRE_ARM=1 makes such a skip a failure.
#
# Every leg is built first. Then the tests run in two lines side by side: the
# Windows and Linux legs in one, the ARM legs in the other. Most of a test
# run waits (on Wine, on qemu, on the tests' own producers and pauses), so
# the two lines share the machine well; the ARM legs' output follows the
# Linux leg's.
set -euo pipefail
cd "$(dirname "$0")/.."

wine_dir=/usr/lib/wine
skipped=""
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  skipped="x86_64-w64-mingw32-g++-posix is not installed (apt-get install g++-mingw-w64-x86-64-posix)"
elif [ ! -x "$wine_dir/wine64" ]; then
  skipped="$wine_dir/wine64 is not installed (apt-get install wine64)"
fi

wine_pid=
if [ -z "$skipped" ]; then
  export WINEDEBUG=-all
  # The build's own Wine prefix, the one that tests/support/run_under_wine.sh
  # uses too; no other prefix's server is touched. One persistent server
  # serves all the runs (that script says why). Make the prefix first, stop
  # its server and wait until it is gone (a new server cannot start while the
  # old one still holds the prefix), then start the persistent one and check
  # that it runs. Its background services start with the first program; start
  # them here, away from the pipes that the test runners wait on. No build
  # needs the prefix, so it is made while the legs build, and waited for
  # before the first test.
  export WINEPREFIX="$PWD/build/wine-prefix"
  mkdir -p build
  (
    "$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1 || true
    "$wine_dir/wineserver" -k >/dev/null 2>&1 || true
    "$wine_dir/wineserver" -w >/dev/null 2>&1 || true
    "$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1 || exit 1
    "$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1 || true
  ) &
  wine_pid=$!
  trap 'kill "$wine_pid" 2>/dev/null || true; "$wine_dir/wineserver" -k >/dev/null 2>&1 || true' EXIT
  cmake --preset windows
  cmake --build --preset windows
else
  # Never test a stale quorlith.exe from an earlier build.
  rm -f build/windows/quorlith.exe build/windows/quorlith-watch.exe build/windows/tests/producer.exe
fi

cmake --preset test
cmake --build --preset test

arm_legs=()
for leg in arm64:aarch64-linux-gnu-g++:g++-aarch64-linux-gnu:qemu-aarch64 \
  armhf:arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf:qemu-arm; do
  IFS=: read -r preset compiler package emulator <<<"$leg"
  if ! command -v "$compiler" >/dev/null; then
    why="$compiler is not installed (apt-get install $package)"
  elif ! command -v "$emulator" >/dev/null; then
    why="$emulator is not installed (apt-get install qemu-user)"
  else
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    arm_legs+=("$preset:$emulator")
    continue
  fi
  echo "$preset leg SKIPPED: $why"
  if [ "${QUORLITH_REQUIRE_ARM:-0}" = 1 ]; then
    echo "QUORLITH_REQUIRE_ARM=1: the $preset leg must run" >&2
    exit 1
  fi
done

if [ -n "$wine_pid" ]; then
  if ! wait "$wine_pid"; then
    echo "could not start a persistent Wine server (wineserver -p failed)" >&2
    exit 1
  fi
  wine_pid=
fi

# The ARM legs' tests, beside the others; their output goes to a file that
# follows the Linux leg's.
arm_log=$(mktemp)
arm_pid=
stop_arm_legs() {
  if [ -n "$arm_pid" ]; then kill "$arm_pid" 2>/dev/null || true; fi
  if [ -n "$wine_pid" ]; then kill "$wine_pid" 2>/dev/null || true; fi
  rm -f "$arm_log"
  if [ -z "$skipped" ]; then "$wine_dir/wineserver" -k >/dev/null 2>&1 || true; fi
}
trap stop_arm_legs EXIT
(
  for leg in "${arm_legs[@]}"; do
    preset=${leg%%:*} emulator=${leg#*:}
    start=$SECONDS
    ctest --preset "$preset" || exit 1
    echo "$preset leg ran: unit tests and end-to-end tables under $emulator ($((SECONDS - start)) s)"
  done
) >"$arm_log" 2>&1 </dev/null &
arm_pid=$!

status=0
if [ -z "$skipped" ]; then
  ctest --preset windows || status=1
fi
ctest --preset test || status=1

if [ -n "$skipped" ]; then
  echo "Windows leg SKIPPED: $skipped"
  if [ "${QUORLITH_REQUIRE_WINDOWS:-0}" = 1 ]; then
    echo "QUORLITH_REQUIRE_WINDOWS=1: the Windows leg must run" >&2
    status=1
  fi
else
  echo "Windows leg ran: unit tests and end-to-end table under Wine"
fi

arm_status=0
wait "$arm_pid" || arm_status=$?
arm_pid=
cat "$arm_log"
if [ "$arm_status" != 0 ]; then
  echo "the ARM legs' tests failed" >&2
  status=1
fi
exit "$status"
