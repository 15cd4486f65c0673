#!/usr/bin/env bash
# Measures a copying run on the named route (filesystems without unnamed
# files, and Windows) with an empty archive and with 90,000 snapshots in it,
# side by side in one hyperfine run, on tmpfs and on ext4. The program is
# built with its unnamed route switched off, as those filesystems make it
# take the named one. Prints the medians and the ratio; the target is at
# most 1.5.
#
# Usage: bench/archive_size.sh [WORK_DIRECTORY]   (default: build/bench-archive; needs root)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v hyperfine >/dev/null ||
  { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y hyperfine >/dev/null; }
work=$(realpath -m "${1:-build/bench-archive}")
mkdir -p "$work"
named=$work/quorlith-named
g++ -std=c++17 -O2 -static -I. -DQUORLITH_NAMED_TEMPORARY_ONLY -o "$named" app/*.cpp snapshot/*.cpp \
  platform/posix/*.cpp

mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done
}
trap cleanup EXIT

mkdir -p "$work/in"
head -c 4096 /dev/urandom >"$work/in/chart.tif"
touch -d '2008-08-15 07:47:12' "$work/in/chart.tif"

measure() { # KIND DIRECTORY
  local kind=$1 dir=$2
  mkdir -p "$dir/empty" "$dir/full"
  # 90,000 snapshots: about ten years of hours.
  (cd "$dir/full" && seq 0 89999 | sed 's/^/1999-01-01_/' | xargs touch)
  hyperfine -N --style none --warmup 5 --runs 200 --export-json "$work/$kind.json" \
    --prepare "rm -f $dir/empty/2008-08-15_07.tif" -n empty "$named $work/in/ chart.tif $dir/empty/" \
    --prepare "rm -f $dir/full/2008-08-15_07.tif" -n "90000" "$named $work/in/ chart.tif $dir/full/" \
    >/dev/null
  python3 - "$work/$kind.json" "$kind" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
empty, full = results["empty"]["median"] * 1000, results["90000"]["median"] * 1000
print(f"| {sys.argv[2]} | {empty:.3f} | {full:.3f} | {full / empty:.2f} |")
PY
}

echo "| filesystem | empty archive, median ms | 90,000 snapshots, median ms | ratio (target at most 1.5) |"
echo "|---|---|---|---|"
mkdir -p "$work/tmpfs" && mount -t tmpfs -o size=512m,nr_inodes=200k tmpfs "$work/tmpfs" && mounts+=("$work/tmpfs")
measure tmpfs "$work/tmpfs"
truncate -s 1G "$work/ext4.img" && mkfs.ext4 -q -F -N 200000 "$work/ext4.img"
mkdir -p "$work/ext4" && mount -o loop "$work/ext4.img" "$work/ext4" && mounts+=("$work/ext4")
measure ext4 "$work/ext4"
