#!/usr/bin/env bash
# A small file that its producer rewrites all the time, behind a slow archive:
# a 1 KiB source rewritten in place every 50 ms, archived into a FUSE
# filesystem that takes 200 ms for each write request
# (tests/support/no_links_fs.py --write-seconds=0.2). Each run's tries are
# counted as the reads of the source from its start (strace). Target: every
# run stores the hour, in at most 3 tries.
#
# Then a stop during the comparison of a large source: a 1 GiB run as a user
# who may take no lease on the source (nobody, on a file of root's), so that
# the content is read again after the quiet second; SIGTERM to quorlith-watch
# once that second read has begun, and the time until it has ended. Target:
# within 1 s.
#
# Usage (as root): bench/rewritten_small.sh [BUILD_DIRECTORY] [WORK_DIRECTORY]
#   (defaults: build/release, built if missing; build/bench-rewritten; the
#   second part needs 2 GiB there)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" = 0 ] || { echo "run as root: it mounts FUSE and runs as nobody" >&2; exit 2; }
build=$(realpath -m "${1:-build/release}")
[ -x "$build/quorlith" ] || cmake --workflow --preset release >/dev/null
command -v strace >/dev/null || { echo "strace is not installed (apt-get install strace)" >&2; exit 2; }
work=$(realpath -m "${2:-build/bench-rewritten}")
runs=5

echo "1 KiB rewritten every 50 ms, archive at 200 ms a write request, $runs runs:"
rm -rf "$work" && mkdir -p "$work/in" "$work/out" "$work/backing"
/usr/bin/python3 tests/support/no_links_fs.py "$work/backing" "$work/out" --write-seconds=0.2 &
server=$!
trap 'umount -l "$work/out" 2>/dev/null || true; kill $producer 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q " $work/out " /proc/self/mounts && break; sleep 0.05; done
head -c 1024 /dev/urandom >"$work/in/chart.tif"
python3 - "$work/in/chart.tif" <<'EOF' &
import os, sys, time
while True:
    with open(sys.argv[1], "r+b") as f:
        f.write(os.urandom(1024))
    time.sleep(0.05)
EOF
producer=$!
worst=0
for run in $(seq $runs); do
  rm -f "$work/backing/"*.tif
  start=$(date +%s%N)
  report=$(strace -f -qq -y -o "$work/trace" -e trace=pread64 \
    "$build/quorlith" "$work/in/" chart.tif "$work/out/")
  ms=$((($(date +%s%N) - start) / 1000000))
  tries=$(grep -c "chart.tif>, .*, 0) = " "$work/trace" || true)
  stored=no
  case "$report" in *" stored"*) [ -n "$(ls "$work/backing/"*.tif 2>/dev/null)" ] && stored=yes ;; esac
  echo "  run $run: stored $stored, $tries tries, $ms ms"
  [ "$stored" = yes ] || worst=99
  [ "$tries" -gt "$worst" ] && worst=$tries
done
kill $producer
wait $producer 2>/dev/null || true
umount -l "$work/out"
wait "$server" || true
trap - EXIT
if [ "$worst" -le 3 ]; then echo "  target met: stored every run, at most $worst tries"; else
  echo "  target MISSED: at most 3 tries, every run stored"; fi

echo "stop during the comparison of 1 GiB (as nobody, no lease):"
rm -rf "$work/stop" && mkdir -p "$work/stop/in" "$work/stop/out"
chmod 0777 "$work/stop/out"
cp "$build/quorlith-watch" "$work/stop/quorlith-watch" && chmod 0755 "$work/stop" "$work/stop/quorlith-watch"
head -c $((1 << 30)) /dev/zero >"$work/stop/in/chart.tif"
touch -d '2008-08-15 07:47:12' "$work/stop/in/chart.tif"
chmod 0644 "$work/stop/in/chart.tif"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$work/stop/quorlith-watch" "$work/stop/in/" chart.tif "$work/stop/out/" >"$work/stop/log" &
watcher=$!
# The copy reads the source once; the comparison reads it a second time.
for _ in $(seq 6000); do
  read_bytes=$(awk '/^rchar/ {print $2}' "/proc/$watcher/io" 2>/dev/null || echo 0)
  [ "$read_bytes" -gt $(((1 << 30) + (64 << 20))) ] && break
  sleep 0.01
done
start=$(date +%s%N)
kill -TERM $watcher
wait $watcher || true
ms=$((($(date +%s%N) - start) / 1000000))
echo "  answered in $ms ms; its lines:"
sed 's/^/    /' "$work/stop/log"
if [ "$ms" -le 1000 ]; then echo "  target met: within 1 s"; else echo "  target MISSED: within 1 s"; fi
rm -rf "$work/stop"
