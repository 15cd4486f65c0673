#!/usr/bin/env bash
# The producer's side of a copy: how long its open(O_WRONLY) of the source
# waits while a run copies it (bench/producer_wait.cpp), to a fast archive (a
# local directory, 64 MiB source) and to a slow one (a FUSE archive at 50 ms
# per 4 KiB write request, tests/support/no_links_fs.py --slow-writes, 128 KiB
# source). Target: p99 at most 10 ms on both.
#
# Then the unlocked path: a 64 MiB run as a user who may take no lease on the
# source (nobody, on a file of root's), against the durable-copy floor plus
# the quiet second.
#
# Usage (as root): bench/producer_wait.sh [QUORLITH] [WORK_DIRECTORY]
#   (defaults: build/release/quorlith, built if missing; build/bench-producer)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "run as root: it mounts FUSE and runs as nobody" >&2; exit 2; }
quorlith=${1:-$PWD/build/release/quorlith}
[ -x "$quorlith" ] || cmake --workflow --preset release >/dev/null
work=$(realpath -m "${2:-build/bench-producer}")
mkdir -p "$work"
g++ -O2 -o "$work/producer_wait" bench/producer_wait.cpp
g++ -O2 -static -o "$work/durable_copy" bench/durable_copy.cpp

echo "fast archive (local directory), 64 MiB source:"
rm -rf "$work/fast" && mkdir -p "$work/fast/out"
"$work/producer_wait" "$quorlith" "$work/fast" "$work/fast/out" $((64 << 20)) 50

echo "slow archive (FUSE, 50 ms a write request), 128 KiB source:"
rm -rf "$work/slow" && mkdir -p "$work/slow/out" "$work/slow/backing"
/usr/bin/python3 tests/support/no_links_fs.py "$work/slow/backing" "$work/slow/out" --slow-writes &
server=$!
for _ in $(seq 100); do grep -q " $work/slow/out " /proc/self/mounts && break; sleep 0.05; done
"$work/producer_wait" "$quorlith" "$work/slow" "$work/slow/out" $((128 << 10)) 20 || true
umount -l "$work/slow/out"
wait "$server" || true

echo "unlocked path, 64 MiB, as nobody, against the floor plus the quiet second:"
rm -rf "$work/open" && mkdir -p "$work/open/in" "$work/open/out"
chmod 0777 "$work/open/out"
cp "$quorlith" "$work/open/quorlith" && chmod 0755 "$work/open" "$work/open/quorlith"
head -c $((64 << 20)) /dev/urandom >"$work/open/in/chart.tif"
touch -d '2008-08-15 07:47:12' "$work/open/in/chart.tif"
chmod 0644 "$work/open/in/chart.tif"
sync
if command -v hyperfine >/dev/null; then
  hyperfine -N --style basic --runs 5 \
    --prepare "rm -f $work/open/out/2008-08-15_07.tif" \
    -n unlocked "setpriv --reuid=65534 --regid=65534 --clear-groups $work/open/quorlith $work/open/in/ chart.tif $work/open/out/" \
    --prepare "rm -f $work/open/copy" \
    -n floor "$work/durable_copy $work/open/in/chart.tif $work/open/copy $work/open"
else
  echo "hyperfine is not installed (apt-get install hyperfine)"
fi
