#!/usr/bin/env bash
# Measures quorlith against `cp -n` and against the durable-copy floor
# (bench/durable_copy.cpp: an in-kernel copy plus a flush of the file and of
# its directory), side by side, for sources of 4 KiB, 1 MiB, 64 MiB and
# 512 MiB, with a fresh snapshot name on every run. Prints wall time (the
# mean of the medians of two groups run in opposite orders, min, max), peak
# RSS, the user-space instructions of a 4 KiB run, the ratios, and whether
# each target is met. The targets are set against the floor; the cp -n
# figures are information.
#
# Then the steady state, a run whose hour is already archived (4 KiB and
# 64 MiB sources), against an empty static program; and a sparse 1 GiB
# source with 8 KiB of data, against a 4 KiB run, with what its snapshot
# allocates.
#
# Usage: bench/run.sh [WORK_DIRECTORY]   (default: build/bench; it needs ~1.2 GiB)
#   QUORLITH_BENCH_SIZES="4k 1m" measures those sizes against the floor alone,
#   for a quick look at one change; the rest is left out.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v valgrind >/dev/null || need+=(valgrind)
[ -x /usr/bin/time ] || need+=(time)
if ((${#need[@]})); then
  apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" >/dev/null
fi

cmake --workflow --preset release >/dev/null
work=$(realpath -m "${1:-build/bench}")
mkdir -p "$work"
g++ -O2 -static -o "$work/durable_copy" bench/durable_copy.cpp
quorlith=$PWD/build/release/quorlith
floor=$work/durable_copy

declare -A runs=([4k]=200 [1m]=100 [64m]=20 [512m]=5)
declare -A bytes=([4k]=4096 [1m]=1048576 [64m]=67108864 [512m]=536870912)
results=$work/results.tsv
: >"$results"

sizes=${QUORLITH_BENCH_SIZES:-4k 1m 64m 512m}
for size in $sizes; do
  [ -n "${bytes[$size]:-}" ] || { echo "no such size: $size (4k 1m 64m 512m)" >&2; exit 2; }
  in=$work/in-$size/
  out=$work/out-$size/
  mkdir -p "$in" "$out"
  head -c "${bytes[$size]}" /dev/urandom >"$in/chart.tif"
  # An old modification time: a file changed in the last moments is waited for.
  touch -d '2008-08-15 07:47:12' "$in/chart.tif"
  sync
  copy=$work/copy-$size
  # Each command runs twice, in the order A B C C B A, and its figure is the
  # mean of the two medians: the disk's state drifts over a group (the first
  # command pays for the flushes that writing the source left behind), and
  # this order cancels a steady drift.
  hyperfine -N --style none --warmup 3 --runs "${runs[$size]}" \
    --export-json "$work/hyperfine-$size.json" \
    --prepare "rm -f $out/2008-08-15_07.tif" -n quorlith "$quorlith $in chart.tif $out" \
    --prepare "rm -f $copy" -n "cp -n" "cp -n $in/chart.tif $copy" \
    --prepare "rm -f $copy" -n floor "$floor $in/chart.tif $copy $work" \
    --prepare "rm -f $copy" -n "floor again" "$floor $in/chart.tif $copy $work" \
    --prepare "rm -f $copy" -n "cp -n again" "cp -n $in/chart.tif $copy" \
    --prepare "rm -f $out/2008-08-15_07.tif" -n "quorlith again" "$quorlith $in chart.tif $out" \
    >/dev/null
  for name in quorlith "cp -n" floor; do
    rm -f "$out/2008-08-15_07.tif" "$copy"
    case $name in
      quorlith) command=("$quorlith" "$in" chart.tif "$out") ;;
      "cp -n") command=(cp -n "$in/chart.tif" "$copy") ;;
      floor) command=("$floor" "$in/chart.tif" "$copy" "$work") ;;
    esac
    rss=$(/usr/bin/time -f %M "${command[@]}" 2>&1 >/dev/null | tail -n 1)
    printf '%s\t%s\t%s\n' "$size" "$name" "$rss" >>"$results"
  done
  rm -f "$copy"
done

if [ -n "${QUORLITH_BENCH_SIZES:-}" ]; then
  python3 - "$work" $sizes <<'PY'
import json, sys
work, sizes = sys.argv[1], sys.argv[2:]
targets = {"4k": 1.15, "64m": 1.1, "512m": 1.1}
print(f"{'size':>5} {'quorlith ms':>12} {'floor ms':>9} {'quorlith / floor':>17}")
for size in sizes:
    results = {r["command"]: r for r in json.load(open(f"{work}/hyperfine-{size}.json"))["results"]}
    q = (results["quorlith"]["median"] + results["quorlith again"]["median"]) / 2
    f = (results["floor"]["median"] + results["floor again"]["median"]) / 2
    target = f" (target at most {targets[size]})" if size in targets else ""
    print(f"{size:>5} {q*1e3:>12.2f} {f*1e3:>9.2f} {q / f:>17.2f}{target}")
PY
  exit 0
fi

# The steady state: the hour is already archived, so a run only looks. It is
# set against an empty static program, the least that any run can cost.
printf 'int main(void) { return 0; }\n' >"$work/empty.c"
gcc -O2 -static -s -o "$work/empty" "$work/empty.c"
for size in 4k 64m; do
  "$quorlith" "$work/in-$size/" chart.tif "$work/out-$size/" >/dev/null
  hyperfine -N --style none --warmup 5 --runs 300 --export-json "$work/archived-$size.json" \
    -n "archived $size" "$quorlith $work/in-$size/ chart.tif $work/out-$size/" \
    -n empty "$work/empty" >/dev/null
done

# A sparse source: 1 GiB long, 8 KiB of data.
mkdir -p "$work/in-sparse" "$work/out-sparse"
sparse=$work/in-sparse/chart.tif
rm -f "$sparse"
truncate -s 1G "$sparse"
head -c 4096 /dev/urandom | dd of="$sparse" conv=notrunc status=none
head -c 4096 /dev/urandom | dd of="$sparse" bs=4096 seek=131072 conv=notrunc status=none
touch -d '2008-08-15 07:47:12' "$sparse"
hyperfine -N --style none --warmup 3 --runs 30 --export-json "$work/sparse.json" \
  --prepare "rm -f $work/out-sparse/2008-08-15_07.tif" \
  -n "sparse 1g" "$quorlith $work/in-sparse/ chart.tif $work/out-sparse/" >/dev/null
rm -f "$work/out-sparse/2008-08-15_07.tif"
"$quorlith" "$work/in-sparse/" chart.tif "$work/out-sparse/" >/dev/null
sparse_allocated=$(($(stat -c %b "$work/out-sparse/2008-08-15_07.tif") * $(stat -c %B "$work/out-sparse/2008-08-15_07.tif")))

rm -f "$work/out-4k/2008-08-15_07.tif"
valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  "$quorlith" "$work/in-4k/" chart.tif "$work/out-4k/" >/dev/null 2>"$work/callgrind.log"
instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind.log")
valgrind --tool=callgrind --callgrind-out-file=/dev/null /bin/true 2>"$work/callgrind-true.log"
true_instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/callgrind-true.log")

python3 - "$work" "$instructions" "$true_instructions" "$sparse_allocated" <<'PY'
import json, sys
work, instructions, true_instructions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sparse_allocated = int(sys.argv[4])
rss = {}
for line in open(f"{work}/results.tsv"):
    size, name, kib = line.rstrip("\n").split("\t")
    rss[(size, name)] = int(kib)
print(f"{'size':>5} {'command':>9} {'median ms':>10} {'min ms':>8} {'max ms':>8} {'peak RSS KiB':>13}")
medians = {}
for size in ["4k", "1m", "64m", "512m"]:
    results = {r["command"]: r for r in json.load(open(f"{work}/hyperfine-{size}.json"))["results"]}
    for name in ["quorlith", "cp -n", "floor"]:
        first, again = results[name], results[name + " again"]
        median = (first["median"] + again["median"]) / 2
        medians[(size, name)] = median
        low, high = min(first["min"], again["min"]), max(first["max"], again["max"])
        print(f"{size:>5} {name:>9} {median*1e3:>10.2f} {low*1e3:>8.2f}"
              f" {high*1e3:>8.2f} {rss[(size, name)]:>13}")
print()
print(f"{'size':>5} {'quorlith / cp -n':>17} {'quorlith / floor':>17}")
for size in ["4k", "1m", "64m", "512m"]:
    q = medians[(size, "quorlith")]
    print(f"{size:>5} {q / medians[(size, 'cp -n')]:>17.2f} {q / medians[(size, 'floor')]:>17.2f}")
print()
print("(cp -n is shown for information: it neither flushes nor refuses a taken name)")
print(f"user-space instructions, 4 KiB run: {instructions} (dynamically linked /bin/true: {true_instructions})")
print()
def target(text, met):
    print(f"{'MET    ' if met else 'NOT MET'} {text}")
ratio = medians[("4k", "quorlith")] / medians[("4k", "floor")]
target(f"4k: median at most 1.15 of the durable-copy floor's ({ratio:.2f})", ratio <= 1.15)
target(f"4 KiB: at most 130,000 user-space instructions ({instructions})", instructions <= 130000)
peak = max(v for (s, n), v in rss.items() if n == "quorlith")
target(f"peak RSS at most 1.5 MiB at every size ({peak} KiB)", peak <= 1536)
for size in ["64m", "512m"]:
    ratio = medians[(size, "quorlith")] / medians[(size, "floor")]
    target(f"{size}: median at most 1.1 of the durable-copy floor's ({ratio:.2f})", ratio <= 1.1)
print()
print(f"{'hour already archived':>22} {'median ms':>10} {'min ms':>8} {'max ms':>8} {'/ empty':>8}")
for size in ["4k", "64m"]:
    results = {r["command"]: r for r in json.load(open(f"{work}/archived-{size}.json"))["results"]}
    archived, empty = results[f"archived {size}"], results["empty"]
    ratio = archived["median"] / empty["median"]
    print(f"{size:>22} {archived['median']*1e3:>10.3f} {archived['min']*1e3:>8.3f}"
          f" {archived['max']*1e3:>8.3f} {ratio:>8.2f}   (empty static program:"
          f" {empty['median']*1e3:.3f} ms)")
    target(f"hour already archived, {size}: at most 1.5x an empty static program ({ratio:.2f})",
           ratio <= 1.5)
sparse = json.load(open(f"{work}/sparse.json"))["results"][0]
ratio = sparse["median"] / medians[("4k", "quorlith")]
print(f"sparse 1 GiB with 8 KiB of data: median {sparse['median']*1e3:.2f} ms,"
      f" {ratio:.2f}x a 4 KiB run; snapshot allocates {sparse_allocated // 1024} KiB")
target(f"sparse 1 GiB: at most 3x a 4 KiB run ({ratio:.2f})", ratio <= 3)
target(f"sparse 1 GiB: snapshot allocates at most 1 MiB ({sparse_allocated // 1024} KiB)",
       sparse_allocated <= 1 << 20)
PY
