#!/usr/bin/env bash
# Builds the Windows .zip and checks its layout (one folder, quorlith\, with
# the program, README.txt in CR LF, LICENSE.txt and the task scripts), the
# version resource of quorlith.exe (wrestool), and runs the zipped program and
# its task wrapper once under Wine.
# Usage: zip_test.sh BUILD_DIR WINE
set -euo pipefail
build=$1 wine=$2
# Every Wine run goes through the tests' one runner (prefix, server, restart).
runner="$(cd "$(dirname "$0")/../support" && pwd)/run_under_wine.sh"
wine_run() { sh "$runner" "$wine" "$@"; }
if ! command -v wrestool >/dev/null; then
  echo "SKIPPED: wrestool is not installed (apt-get install icoutils)"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
(cd "$build" && cpack -G ZIP -B "$scratch/packages" >/dev/null)
zip=$(ls "$scratch"/packages/quorlith-*.zip)
echo "built $(basename "$zip")"
mkdir "$scratch/unzipped"
(cd "$scratch/unzipped" && cmake -E tar xf "$zip")
top=$(ls "$scratch/unzipped")
[ "$top" = quorlith ] || fail "the zip's top level holds: $top"
expected="LICENSE.txt
README.txt
install-task.cmd
quorlith-task.cmd
quorlith-watch-task.cmd
quorlith-watch.exe
quorlith.exe"
got=$(cd "$scratch/unzipped/quorlith" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "the folder holds:
$got"
dir=$scratch/unzipped/quorlith
for text in README.txt LICENSE.txt install-task.cmd quorlith-task.cmd quorlith-watch-task.cmd; do
  # Every line end is CR LF.
  if [ "$(tr -cd '\n' <"$dir/$text" | wc -c)" != "$(grep -c $'\r$' "$dir/$text")" ]; then
    fail "$text has line ends other than CR LF"
  fi
done
grep -q "MIT License" "$dir/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

# The version resource: product, version, description and licence.
# Outputs are captured and then searched, never piped into grep -q: it stops
# at the first match, and under pipefail the writer it cuts off fails the test.
for program in quorlith quorlith-watch; do
  resources=$(wrestool -l "$dir/$program.exe")
  [[ $resources == *"--type=16"* ]] || fail "$program.exe has no version resource: $resources"
  strings=$(wrestool -x --raw --type=16 "$dir/$program.exe" | tr -d '\0')
  for wanted in "ProductNameQuorlith" "ProductVersion1.2" "FileVersion1.2" "FileDescriptionQuorlith" \
    "OriginalFilename$program.exe" \
    "LegalCopyrightCopyright (c) 2026 the Quorlith developers. MIT License."; do
    [[ $strings == *"$wanted"* ]] || fail "the version resource of $program.exe lacks $wanted"
  done
done
echo "zip layout and version resource"

export WINEDEBUG=-all
# Into a file, not a command substitution: Wine's helper processes, started by
# a run that finds them not yet running, inherit its output and would hold a
# pipe open after the run ends.
wine_run "$dir/quorlith.exe" </dev/null >"$scratch/usage.txt" 2>&1 ||
  fail "the zipped quorlith.exe exited with $?: $(cat "$scratch/usage.txt")"
usage=$(cat "$scratch/usage.txt")
[[ $usage == *"Not enougth actual parameters"* ]] || fail "the zipped quorlith.exe does not run: $usage"
# The task wrapper: the report goes to quorlith.log with the time, and a report
# with an "Error:" line ends with exit code 1.
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
mkdir -p "$scratch/in"
printf 'chart' >"$scratch/in/chart.tif"
status=0
wine_run cmd /c "$(windows "$dir/quorlith-task.cmd")" "$(windows "$scratch/in/")" chart.tif "$(windows "$scratch/out/")" </dev/null >/dev/null 2>&1 || status=$?
[ "$status" = 0 ] || fail "quorlith-task.cmd exited with $status on a stored hour: $(cat "$dir/quorlith.log" 2>/dev/null)"
grep -q 'chart.tif stored' "$dir/quorlith.log" || fail "the log lacks the report: $(cat "$dir/quorlith.log")"
status=0
wine_run cmd /c "$(windows "$dir/quorlith-task.cmd")" "$(windows "$scratch/in/")" missing.tif "$(windows "$scratch/out/")" </dev/null >/dev/null 2>&1 || status=$?
[ "$status" = 1 ] || fail "quorlith-task.cmd exited with $status on an error report"
grep -q 'Error: Source file' "$dir/quorlith.log" || fail "the log lacks the error: $(cat "$dir/quorlith.log")"
echo "the zipped quorlith.exe and its task wrapper run"

# The watcher's task wrapper: without its parameters it ends at once with the
# watcher's status 2 (no restart); with them it runs the watcher, whose lines
# reach quorlith-watch.log as they come, until the watcher is stopped (here
# by Ctrl+C), and then ends with 0.
status=0
wine_run cmd /c "$(windows "$dir/quorlith-watch-task.cmd")" </dev/null >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "quorlith-watch-task.cmd without parameters exited with $status"
grep -q 'Usage: quorlith-watch' "$dir/quorlith-watch.log" ||
  fail "the watcher's log lacks the usage: $(cat "$dir/quorlith-watch.log")"
wine_run cmd /c "$(windows "$dir/quorlith-watch-task.cmd")" "$(windows "$scratch/in/")" chart.tif \
  "$(windows "$scratch/watched/")" </dev/null >/dev/null 2>&1 &
task=$!
for _ in $(seq 300); do
  grep -q 'chart.tif stored' "$dir/quorlith-watch.log" 2>/dev/null && break
  sleep 0.1
done
grep -q 'chart.tif stored' "$dir/quorlith-watch.log" ||
  fail "the watcher did not store the file: $(cat "$dir/quorlith-watch.log")"
# Only this test's watcher: its command line holds this test's scratch folder.
pkill -INT -f "quorlith-watch\.exe.*${scratch##*/}" || fail "no watcher to stop"
status=0
wait "$task" || status=$?
[ "$status" = 0 ] || fail "quorlith-watch-task.cmd exited with $status after a stop"
grep -q ' Stopped\.' "$dir/quorlith-watch.log" || fail "the watcher's log lacks its stop: $(cat "$dir/quorlith-watch.log")"
echo "the zipped quorlith-watch.exe and its task wrapper run and stop"
