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
quorlith-prune.exe
quorlith-retention-task.cmd
quorlith-status.exe
quorlith-task.cmd
quorlith-watch-task.cmd
quorlith-watch.exe
quorlith.exe
uninstall-task.cmd"
got=$(cd "$scratch/unzipped/quorlith" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "the folder holds:
$got"
dir=$scratch/unzipped/quorlith
for text in README.txt LICENSE.txt install-task.cmd uninstall-task.cmd quorlith-retention-task.cmd \
  quorlith-task.cmd quorlith-watch-task.cmd; do
  # Every line end is CR LF.
  if [ "$(tr -cd '\n' <"$dir/$text" | wc -c)" != "$(grep -c $'\r$' "$dir/$text")" ]; then
    fail "$text has line ends other than CR LF"
  fi
done
grep -q "MIT License" "$dir/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

# The version resource: product, version, description and licence.
# Outputs are captured and then searched, never piped into grep -q: it stops
# at the first match, and under pipefail the writer it cuts off fails the test.
for program in quorlith quorlith-watch quorlith-status quorlith-prune; do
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

# install-task.cmd as a user types it, with blanks in every path and the
# archive's final backslash left out, in its --dry-run mode (Task Scheduler
# cannot run under Wine). Each command line that it builds is then run as
# Windows would run it: the schtasks line through a program that prints the
# words that the C runtime gives (as schtasks gets them), and the task's own
# command line, the /tr value, through cmd, as the task would run it.
printer=$build/tests/print_arguments.exe
[ -f "$printer" ] || fail "$printer is not built"
inbox="$scratch/my inbox"
mkdir -p "$inbox" "$scratch/archives here"
printf 'chart' >"$inbox/QYMA98_RUMS.tif"
archive="$scratch/archives here/Chart archive"
# Runs the batch text $1 as the file $2 under Wine; its output in $2.out.
run_batch() {
  printf '@echo off\r\n%s\r\nexit %%ERRORLEVEL%%\r\n' "$1" >"$scratch/$2"
  local status=0
  wine_run cmd /c "$(windows "$scratch/$2")" </dev/null >"$scratch/$2.out" 2>&1 || status=$?
  tr -d '\r' <"$scratch/$2.out" >"$scratch/$2.txt"
  return "$status"
}
# Without "call": Wine loses the exit code of a called batch file.
install="\"$(windows "$dir/install-task.cmd")\""
run_batch "$install \"$(windows "$inbox/")\" QYMA98_RUMS.tif \"$(windows "$archive")\" chart --keep-days 30 --dry-run" \
  install.cmd || fail "install-task.cmd --dry-run exited with $?: $(cat "$scratch/install.cmd.txt")"
grep -qxF "OUTPUT_DIR gets its final backslash: $(windows "$archive/")" "$scratch/install.cmd.txt" ||
  fail "no word of the added backslash: $(cat "$scratch/install.cmd.txt")"
# The words of the schtasks line that makes the task $1.
words_of() {
  local line
  line=$(grep -F "schtasks /create /f /tn \"$1\" " "$scratch/install.cmd.txt") ||
    fail "no schtasks line for \"$1\": $(cat "$scratch/install.cmd.txt")"
  run_batch "\"$(windows "$printer")\" ${line#schtasks }" words.cmd || fail "the printer failed"
  cat "$scratch/words.cmd.txt"
}
tr_of() { grep -A1 -xF '[/tr]' | tail -n 1 | sed 's/^\[//; s/\]$//'; }
hourly=$(words_of "Quorlith chart" | tr_of)
[ "$hourly" = "\"$(windows "$dir/quorlith-task.cmd")\" \"$(windows "$inbox/")\" \"QYMA98_RUMS.tif\" \"$(windows "$archive/")\"" ] ||
  fail "the hourly task's command line is: $hourly"
# The task's command line, run: the report, with its snapshot, in the log.
rm -f "$dir/quorlith.log"
run_batch "$hourly" task.cmd || fail "the hourly task's command exited with $?: $(cat "$dir/quorlith.log")"
grep -qF "File $(windows "$inbox/QYMA98_RUMS.tif") stored" "$dir/quorlith.log" ||
  fail "the hourly task's command did not store: $(cat "$dir/quorlith.log")"
[ "$(ls "$archive" | wc -l)" = 1 ] || fail "no snapshot in the archive: $(ls -R "$scratch/archives here")"
# The retention task's command line, run: its wrapper gets the archive and
# the days whole, and removes the old snapshot alone: the user's old file of
# the same extension, and the new snapshot, stay.
touch -d 2000-01-01 "$archive/2000-01-01_00.tif" "$archive/notes.tif"
retention=$(words_of "Quorlith chart retention" | tr_of)
run_batch "$retention" retention.cmd || fail "the retention task's command exited with $?: $(cat "$dir/quorlith-retention.log")"
grep -qF "removing snapshots older than 30 days from $(windows "$archive/")" "$dir/quorlith-retention.log" ||
  fail "the retention task got: $(cat "$dir/quorlith-retention.log") from $retention"
[ ! -e "$archive/2000-01-01_00.tif" ] && [ -e "$archive/notes.tif" ] &&
  [ "$(ls "$archive" | wc -l)" = 2 ] ||
  fail "retention left: $(ls "$archive"); its log: $(cat "$dir/quorlith-retention.log")"
# The watcher's argument, split by the programs' own rule: quorlith-status.exe
# takes the same three parameters and names them back; the hour is archived.
argument=$(sed -n 's/^QUORLITH_TASK_ARGUMENT=//p' "$scratch/install.cmd.txt")
run_batch "\"$(windows "$dir/quorlith-status.exe")\" $argument" status.cmd ||
  fail "quorlith-status.exe on the watcher's argument exited with $?: $(cat "$scratch/status.cmd.txt")"
grep -qxF "Source: $(windows "$inbox/QYMA98_RUMS.tif")" "$scratch/status.cmd.txt" &&
  grep -qF "Archive: $(windows "$archive/"): 1 snapshot" "$scratch/status.cmd.txt" ||
  fail "the watcher's argument $argument gives: $(cat "$scratch/status.cmd.txt")"
echo "install-task.cmd: the hourly task's command stores, the retention and watcher tasks get their parameters whole"
# Refusals come before anything is installed, and say what to do.
refused() {  # WHAT SOURCE_DIR OUTPUT_DIR WORDS: refused with exit code 2, saying WORDS, nothing run.
  local status=0
  run_batch "$install \"$2\" QYMA98_RUMS.tif \"$3\" --dry-run" refused.cmd || status=$?
  [ "$status" = 2 ] && grep -q "$4" "$scratch/refused.cmd.txt" && ! grep -q schtasks "$scratch/refused.cmd.txt" ||
    fail "$1: exit $status: $(cat "$scratch/refused.cmd.txt")"
}
refused "a missing inbox" "$(windows "$scratch/no inbox/")" "$(windows "$archive/")" "the inbox .* does not exist"
refused "a missing parent" "$(windows "$inbox/")" "$(windows "$scratch/no parent/archive/")" "parent .* does not exist"
status=0
run_batch "$install \"$(windows "$inbox/")\" QYMA98_RUMS.tif \"$(windows "$archive/")\" --keep-days 1x --dry-run" refused.cmd || status=$?
[ "$status" = 2 ] || fail "--keep-days 1x: exit $status: $(cat "$scratch/refused.cmd.txt")"
run_batch "\"$(windows "$dir/uninstall-task.cmd")\" chart --dry-run" uninstall.cmd ||
  fail "uninstall-task.cmd --dry-run exited with $?: $(cat "$scratch/uninstall.cmd.txt")"
for task in "Quorlith chart watch" "Quorlith chart" "Quorlith chart retention"; do
  grep -qxF "schtasks /delete /f /tn \"$task\"" "$scratch/uninstall.cmd.txt" ||
    fail "uninstall-task.cmd does not delete \"$task\": $(cat "$scratch/uninstall.cmd.txt")"
done
echo "install-task.cmd refuses a missing inbox or parent and a wrong --keep-days; uninstall-task.cmd deletes the three tasks"
