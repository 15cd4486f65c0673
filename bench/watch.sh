#!/usr/bin/env bash
# Measures quorlith-watch (bench/watch_bench.cpp): the latency from a
# producer's close to the stored line, the CPU time and wakeups of a minute of
# waiting, and the peak RSS after 10,000 changes. The Linux build always; the
# Windows build under Wine too when build/windows holds it (its RSS is mostly
# Wine's own, and is information).
#
# Usage: bench/watch.sh [WORK_DIRECTORY]   (default: build/bench-watch)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --workflow --preset release >/dev/null
work=$(realpath -m "${1:-build/bench-watch}")
rm -rf "$work"
mkdir -p "$work/linux"
g++ -O2 -o "$work/watch_bench" bench/watch_bench.cpp

echo "== Linux build ($(uname -r), $(findmnt -no FSTYPE -T "$work"))"
"$work/watch_bench" "$work/linux" "$work/linux" -- "$PWD/build/release/quorlith-watch"

exe=$PWD/build/windows/quorlith-watch.exe
wine=/usr/lib/wine/wine64
if [ -f "$exe" ] && [ -x "$wine" ]; then
  export WINEPREFIX=$PWD/build/wine-prefix WINEDEBUG=-all
  "$(dirname "$wine")/wineserver" -p60 </dev/null >/dev/null 2>&1 || true
  mkdir -p "$work/wine"
  echo "== Windows build under Wine ($("$wine" --version))"
  "$work/watch_bench" "$work/wine" "Z:$(printf '%s' "$work/wine" | tr / '\\')" -- "$wine" "$exe"
else
  echo "== Windows build: not measured ($exe or $wine is missing)"
fi
