#!/usr/bin/env bash
# The Windows producer's side of a copy, under Wine: how long a producer's
# open for writing is refused while quorlith.exe archives its file, against
# the copy loop alone (bench/refused_window.cpp says how each is measured),
# for 64 MiB and 256 MiB sources, and how long the producer was already
# refused when the run's copy began. Target: refused at most 1.5 times the
# copy loop, plus 10 ms.
#
# Usage: bench/refused_window.sh [QUORLITH_EXE] [WORK_DIRECTORY]
#   (defaults: build/windows/quorlith.exe, built if missing;
#   build/bench-refused, which gets its own Wine prefix and ~600 MiB)
#   QUORLITH_BENCH_RUNS sets the runs per size (default 7);
#   QUORLITH_BENCH_VERBOSE=1 prints each run's times.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
  { echo "needs g++-mingw-w64-x86-64-posix (bash setup.sh tests)" >&2; exit 2; }
[ -x /usr/lib/wine/wine64 ] || { echo "needs wine64 (bash setup.sh tests)" >&2; exit 2; }
quorlith=$(realpath -m "${1:-build/windows/quorlith.exe}")
[ -f "$quorlith" ] || cmake --workflow --preset windows >/dev/null
work=$(realpath -m "${2:-build/bench-refused}")
runs=${QUORLITH_BENCH_RUNS:-7}
mkdir -p "$work/in" "$work/out"
x86_64-w64-mingw32-g++-posix -O2 -static -o "$work/refused_window.exe" bench/refused_window.cpp

export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all
/usr/lib/wine/wineserver -p60 </dev/null >/dev/null 2>&1 || true
windows() { echo "Z:${1//\//\\}"; }
echo "producer refused while quorlith.exe archives, under Wine ($quorlith):"
for size in $((64 << 20)) $((256 << 20)); do
  /usr/lib/wine/wine64 "$work/refused_window.exe" "$(windows "$quorlith")" \
    "$(windows "$work/in/")" "$(windows "$work/out/")" "$size" "$runs" </dev/null
done
rm -f "$work/in/chart.tif"
