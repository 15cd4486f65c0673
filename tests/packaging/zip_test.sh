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
quorlith.exe"
got=$(cd "$scratch/unzipped/quorlith" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "the folder holds:
$got"
dir=$scratch/unzipped/quorlith
for text in README.txt LICENSE.txt install-task.cmd quorlith-task.cmd; do
  # Every line end is CR LF.
  if [ "$(tr -cd '\n' <"$dir/$text" | wc -c)" != "$(grep -c $'\r$' "$dir/$text")" ]; then
    fail "$text has line ends other than CR LF"
  fi
done
grep -q "MIT License" "$dir/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

# The version resource: product, version, description and licence.
# Outputs are captured and then searched, never piped into grep -q: it stops
# at the first match, and under pipefail the writer it cuts off fails the test.
resources=$(wrestool -l "$dir/quorlith.exe")
[[ $resources == *"--type=16"* ]] || fail "quorlith.exe has no version resource: $resources"
strings=$(wrestool -x --raw --type=16 "$dir/quorlith.exe" | tr -d '\0')
for wanted in "ProductNameQuorlith" "ProductVersion1.2" "FileVersion1.2" "FileDescriptionQuorlith" \
  "LegalCopyrightCopyright (c) 2026 the Quorlith developers. MIT License."; do
  [[ $strings == *"$wanted"* ]] || fail "the version resource lacks $wanted"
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
