#!/usr/bin/env bash
# Retention and the status at scale:
# - quorlith-prune on an archive of 100,000 snapshots (about eleven years of
#   hours) with a five-rule policy, as a dry run and as a real run on a
#   fresh copy: its time and peak RSS;
# - quorlith-status on an 8 GiB source whose hour holds an earlier version
#   (another size and time), which it tells without reading, and the same
#   with --verify, which reads both: their times.
# Prints the figures; targets: the prune within 10 s and 64 MiB, the status
# without --verify within 1 s.
#
# Usage: bench/retention.sh [WORK_DIRECTORY]   (default: build/bench-retention; it needs
#   16 GiB of sparse files, a few MiB really, and room for 100,000 names twice)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x /usr/bin/time ] ||
  { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y time >/dev/null; }
cmake --workflow --preset release >/dev/null
work=$(realpath -m "${1:-build/bench-retention}")
rm -rf "$work"
mkdir -p "$work/archive" "$work/in" "$work/out"
bin=$PWD/build/release

# 100,000 hours back from the current one, named as the archiver names them.
python3 - "$work/archive" <<'PY'
import os, sys, time
now = int(time.time()) // 3600 * 3600
for i in range(100000):
    name = time.strftime("%Y-%m-%d_%H", time.localtime(now - i * 3600)) + ".tif"
    open(os.path.join(sys.argv[1], name), "wb").close()
PY
policy=(--keep-within 2d --keep-daily 90 --keep-weekly 104 --keep-monthly 120 --keep-yearly 20)
figure() { # LABEL COMMAND...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out.txt" 2>"$work/err.txt" || true
  read -r seconds kib <"$work/time"
  printf '%-52s %7.2f s  %6d KiB peak RSS  (%s)\n' "$label" "$seconds" "$kib" "$(tail -n 1 "$work/out.txt")"
}
figure "prune, 100,000 snapshots, five rules, dry run" "$bin/quorlith-prune" "$work/archive/" .tif "${policy[@]}" --dry-run
figure "prune, 100,000 snapshots, five rules" "$bin/quorlith-prune" "$work/archive/" .tif "${policy[@]}"

# An 8 GiB source, and its hour's snapshot: an earlier version of that hour,
# a byte shorter and a minute older.
truncate -s 8G "$work/in/chart.tif"
stamp=$(date +%Y-%m-%d_%H)
truncate -s $((8 * 1024 * 1024 * 1024 - 1)) "$work/out/$stamp.tif"
touch -d "$(date +%Y-%m-%d\ %H:00:00)" "$work/out/$stamp.tif"
touch -d "$(date +%Y-%m-%d\ %H:01:00)" "$work/in/chart.tif"
figure "status, 8 GiB source, an earlier version kept" "$bin/quorlith-status" "$work/in/" chart.tif "$work/out/"
figure "status --verify, the same (the sizes differ)" "$bin/quorlith-status" "$work/in/" chart.tif "$work/out/" --verify
# The same size, as a rewrite of the same chart has: the time tells it
# without reading; --verify reads both whole.
truncate -s 8G "$work/out/$stamp.tif"
figure "status, 8 GiB of the same size, another time" "$bin/quorlith-status" "$work/in/" chart.tif "$work/out/"
figure "status --verify, 8 GiB of the same size" "$bin/quorlith-status" "$work/in/" chart.tif "$work/out/" --verify
rm -rf "$work"
