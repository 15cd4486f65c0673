#!/usr/bin/env bash
# Builds the Windows .zip and checks its layout (one folder, quorlith\, with
# the programs, README.txt in CR LF and LICENSE.txt), the programs' version
# resources (wrestool), and runs the zipped quorlith.exe and quorlithctl.exe
# once under Wine. quorlithctl_test.paths and .others run quorlithctl.exe's whole table.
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
# The version that the project gives, which the zip's name and every
# program's version resource carry.
version=$(sed -n 's/^project(quorlith VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[ "$(basename "$zip")" = "quorlith-$version-windows-x86_64.zip" ] || fail "the zip is named $(basename "$zip")"
echo "built $(basename "$zip")"
mkdir "$scratch/unzipped"
(cd "$scratch/unzipped" && cmake -E tar xf "$zip")
top=$(ls "$scratch/unzipped")
[ "$top" = quorlith ] || fail "the zip's top level holds: $top"
expected="LICENSE.txt
README.txt
quorlith-prune.exe
quorlith-status.exe
quorlith-watch.exe
quorlith.exe
quorlithctl.exe"
got=$(cd "$scratch/unzipped/quorlith" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "the folder holds:
$got"
dir=$scratch/unzipped/quorlith
for text in README.txt LICENSE.txt; do
  # Every line end is CR LF.
  if [ "$(tr -cd '\n' <"$dir/$text" | wc -c)" != "$(grep -c $'\r$' "$dir/$text")" ]; then
    fail "$text has line ends other than CR LF"
  fi
done
grep -q "MIT License" "$dir/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

# The version resource: product, version, description and licence.
# Outputs are captured and then searched, never piped into grep -q: it stops
# at the first match, and under pipefail the writer it cuts off fails the test.
for program in quorlith quorlith-watch quorlith-status quorlith-prune quorlithctl; do
  resources=$(wrestool -l "$dir/$program.exe")
  [[ $resources == *"--type=16"* ]] || fail "$program.exe has no version resource: $resources"
  strings=$(wrestool -x --raw --type=16 "$dir/$program.exe" | tr -d '\0')
  for wanted in "ProductNameQuorlith" "ProductVersion$version" "FileVersion$version" "FileDescriptionQuorlith" \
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
# The zipped quorlithctl.exe names itself in the tasks that it would
# register; --dry-run writes nothing.
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
mkdir -p "$scratch/in"
wine_run "$dir/quorlithctl.exe" add chart "$(windows "$scratch/in/")" chart.tif \
  "$(windows "$scratch/out/")" --dry-run </dev/null >"$scratch/add.txt" 2>&1 ||
  fail "the zipped quorlithctl.exe add --dry-run exited with $?: $(cat "$scratch/add.txt")"
grep -qF "<Command>$(windows "$dir/quorlithctl.exe")</Command>" "$scratch/add.txt" &&
  grep -qF "<Arguments>run chart</Arguments>" "$scratch/add.txt" ||
  fail "the zipped quorlithctl.exe would register: $(cat "$scratch/add.txt")"
[ ! -e "$scratch/out" ] || fail "--dry-run made the archive"
echo "the zipped quorlith.exe and quorlithctl.exe run"
