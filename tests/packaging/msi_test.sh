#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix of this test's own:
# builds quorlith-VERSION-x64.msi and one of a higher version from the
# build's programs with contrib/windows/build-msi.sh, checks the database's
# tables, then installs the first, sets up an instance, installs the second
# over it, and removes it. Along the way:
#
# - msiexec /i ... /qn exits 0 and leaves every program, README.txt and
#   LICENSE.txt in C:\Program Files\Quorlith\, byte for byte;
# - a new process finds quorlith.exe on the system PATH and archives a file;
# - the higher version replaces the first in place: one product in the
#   installed programs' list, the folder once on PATH;
# - a removal within an upgrade keeps an instance's tasks and record;
# - msiexec /x removes the programs, the PATH entry and the instance's tasks
#   and record, and keeps the archive;
# - an instance that release 1.2's quorlithctl.exe set up, from 1.2's own
#   installer (built from its commit by tests/support/release_before.sh),
#   keeps its record and tasks through the upgrade to this build's, and its
#   hourly task's line, as 1.2 wrote it, runs this build's programs on the
#   old record and stores the next hour.
# Usage: msi_test.sh BUILD_DIR WINE
set -euo pipefail
build=$(realpath "$1") wine=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
[ -x "$wine" ] || { echo "SKIPPED: $wine is not installed (apt-get install wine64)"; exit 77; }
for tool in wixl:wixl msibuild:msitools msiinfo:msitools faketime:faketime; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "SKIPPED: ${tool%%:*} is not installed (apt-get install ${tool#*:})"; exit 77; }
done
for program in quorlith quorlith-watch quorlith-status quorlith-prune quorlithctl tests/run_line; do
  [ -f "$build/$program.exe" ] || { echo "FAILED: $build/$program.exe is not built"; exit 1; }
done

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
cleanup() {
  "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# Programs are started from here, where no quorlith.exe lies.
cd "$scratch"
fail() { echo "FAILED: $*"; exit 1; }
# Every Wine run goes through the tests' one runner (server, restart).
wine_run() { sh "$source/tests/support/run_under_wine.sh" "$wine" "$@"; }
# Runs the command line $1 as written, as a new process started by a shell
# would: CreateProcess finds its program through the system PATH.
run_line() {
  printf '%s' "$1" >"$scratch/line"
  wine_run "$build/tests/run_line.exe" "$(windows "$scratch/line")"
}

version=$(sed -n 's/^project(quorlith VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
# The next minor version, as the upgrade's.
newer=$(awk -F. '{ print $1 "." $2 + 1 }' <<<"$version")
for each in "$version" "$newer"; do
  said=$(bash "$source/contrib/windows/build-msi.sh" "$build" "$each" "$scratch/quorlith-$each-x64.msi" 2>&1) ||
    fail "build-msi.sh $each: $said"
  # build-msi.sh itself fails on a warning of wixl's; nothing else is said.
  [ "$said" = "built quorlith-$each-x64.msi" ] || fail "build-msi.sh $each said: $said"
done
msi=$scratch/quorlith-$version-x64.msi
echo "built $(basename "$msi"), $(stat -c %s "$msi") bytes"

# The database: the tables that the installation relies on, and their rows.
tables=$(msiinfo tables "$msi")
for table in File Component Directory Feature FeatureComponents Media Upgrade CustomAction \
  Environment InstallExecuteSequence Property; do
  grep -qx "$table" <<<"$tables" || fail "the database has no $table table: $tables"
done
files=$(msiinfo export "$msi" File | cut -f 3 | tail -n +4 | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "LICENSE.txt README.txt quorlith-prune.exe quorlith-status.exe quorlith-watch.exe quorlith.exe quorlithctl.exe " ] ||
  fail "the database installs: $files"
environment=$(msiinfo export "$msi" Environment | tail -n 1 | tr -d '\r')
[ "$environment" = $'PATH\t=-*PATH\t[~];[INSTALLDIR]\tquorlith.exe' ] ||
  fail "the PATH entry reads: $environment"
sequence=$(msiinfo export "$msi" InstallExecuteSequence)
for action in RemoveEnvironmentStrings WriteEnvironmentStrings RemoveExistingProducts RemoveInstancesTasks; do
  grep -q "^$action"$'\t' <<<"$sequence" || fail "$action is not in the sequence"
done
# The removal of the tasks runs deferred, inside the installation's script
# (after InstallInitialize) and before the files go (RemoveFiles).
place() { awk -F'\t' -v action="$1" '$1 == action { print $3 }' <<<"$sequence" | tr -d '\r'; }
[ "$(place InstallInitialize)" -lt "$(place RemoveInstancesTasks)" ] &&
  [ "$(place RemoveInstancesTasks)" -lt "$(place RemoveFiles)" ] ||
  fail "the removal of the tasks comes at $(place RemoveInstancesTasks), not between InstallInitialize and RemoveFiles"
grep -q $'^RemoveInstancesTasks\t3090\tquorlithctl.exe\tremove --all' <<<"$(msiinfo export "$msi" CustomAction)" ||
  fail "the removal of the tasks reads: $(msiinfo export "$msi" CustomAction)"
property() { msiinfo export "$1" Property | sed -n "s/^$2\t//p" | tr -d '\r'; }
[ "$(property "$msi" UpgradeCode)" = "$(property "$scratch/quorlith-$newer-x64.msi" UpgradeCode)" ] ||
  fail "the two versions' upgrade codes differ"
[ "$(property "$msi" ProductCode)" != "$(property "$scratch/quorlith-$newer-x64.msi" ProductCode)" ] ||
  fail "the two versions share a product code"
[ "$(property "$msi" ALLUSERS)" = 1 ] || fail "the installation is not per machine"
echo "database: tables, files, PATH entry, actions and codes"

"$wine" wineboot </dev/null >/dev/null 2>&1 || true
folder=$WINEPREFIX/drive_c/Program\ Files/Quorlith
tasks=$WINEPREFIX/drive_c/windows/system32/tasks/Quorlith
records=$WINEPREFIX/drive_c/ProgramData/Quorlith
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() { wine_run reg query "$environment_key" /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_[A-Z_]*[[:space:]]*//p'; }
# The installed products named Quorlith, as their DisplayVersion.
products() {
  wine_run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 2>/dev/null |
    tr -d '\r' | awk '/DisplayName/ && /Quorlith/ { named = 1 } /^HKEY/ { named = 0 }
      named && /DisplayVersion/ { print $NF }' | sort
}
# Times each entry of the PATH that names the install folder.
path_entries() { system_path | tr ';' '\n' | grep -ci 'Program Files\\Quorlith' || true; }

install() {
  status=0
  wine_run msiexec /i "$(windows "$1")" /qn >"$scratch/out" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "msiexec /i $(basename "$1") exited with $status: $(cat "$scratch/out")"
}

# Before the installation no quorlith.exe is found; after it, PATH finds it.
mkdir -p "$WINEPREFIX/drive_c/inbox"
printf 'chart' >"$WINEPREFIX/drive_c/inbox/QYMA98_RUMS.tif"
touch -d '2026-03-04 05:06' "$WINEPREFIX/drive_c/inbox/QYMA98_RUMS.tif"
if run_line 'quorlith.exe C:\inbox\ QYMA98_RUMS.tif C:\archive\' >/dev/null 2>&1; then
  fail "quorlith.exe was found before the installation: the test would prove nothing"
fi

# The first installation.
install "$msi"
for name in quorlith quorlith-watch quorlith-status quorlith-prune quorlithctl; do
  cmp -s "$folder/$name.exe" "$build/$name.exe" || fail "$name.exe is not installed as built"
done
cmp -s "$folder/README.txt" "$build/zip/README.txt" || fail "README.txt is not installed"
cmp -s "$folder/LICENSE.txt" "$build/zip/LICENSE.txt" || fail "LICENSE.txt is not installed"
[ "$(path_entries)" = 1 ] || fail "the system PATH does not hold the folder once: $(system_path)"
[ "$(products)" = "$version" ] || fail "the installed products: $(products)"
echo "installed $version: the programs in C:\\Program Files\\Quorlith\\, the folder on PATH"

# A new process finds quorlith.exe through PATH alone.
said=$(run_line 'quorlith.exe C:\inbox\ QYMA98_RUMS.tif C:\archive\' 2>&1) ||
  fail "quorlith.exe through PATH: $said"
[[ $said == *'File C:\inbox\QYMA98_RUMS.tif stored'* ]] || fail "quorlith.exe through PATH said: $said"
snapshot=$(ls "$WINEPREFIX/drive_c/archive")
[ "$(cat "$WINEPREFIX/drive_c/archive/$snapshot")" = chart ] || fail "the snapshot $snapshot holds the wrong bytes"
echo "a new process ran quorlith.exe from PATH and stored $snapshot"

# The higher version, over the first.
install "$scratch/quorlith-$newer-x64.msi"
[ "$(products)" = "$newer" ] || fail "after the upgrade, the installed products: $(products)"
[ "$(path_entries)" = 1 ] || fail "after the upgrade, the system PATH: $(system_path)"
cmp -s "$folder/quorlith.exe" "$build/quorlith.exe" || fail "the upgrade left no quorlith.exe"
echo "installed $newer over $version: one product, the folder once on PATH"

# An instance, whose tasks and record an upgrade keeps and the removal takes.
said=$(run_line 'quorlithctl.exe add chart C:\inbox\ QYMA98_RUMS.tif C:\kept\ --keep-days 30' 2>&1) ||
  fail "quorlithctl.exe add: $said"
[ -f "$tasks/chart" ] && [ -f "$tasks/chart retention" ] || fail "add registered no tasks: $(ls "$tasks" 2>&1)"
[ -f "$records/chart/instance.txt" ] || fail "add wrote no record"
kept=$(ls "$WINEPREFIX/drive_c/kept")
[ -n "$kept" ] || fail "add's first pass stored nothing"

# Windows removes the older version within an upgrade with UPGRADINGPRODUCTCODE
# set, and the tasks must then stay for the newer programs. Wine's upgrade
# removes it with REMOVE=ALL alone, so the upgrade above cannot show that;
# the removal is made here as Windows makes it.
status=0
wine_run msiexec /x "$(windows "$scratch/quorlith-$newer-x64.msi")" /qn \
  "UPGRADINGPRODUCTCODE={$(property "$msi" ProductCode | tr -d '{}')}" >"$scratch/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "msiexec /x within an upgrade exited with $status: $(cat "$scratch/out")"
[ ! -e "$folder/quorlith.exe" ] || fail "the removal within an upgrade left quorlith.exe"
[ -f "$tasks/chart" ] && [ -f "$records/chart/instance.txt" ] ||
  fail "the removal within an upgrade removed the instance"
install "$scratch/quorlith-$newer-x64.msi"
echo "a removal within an upgrade keeps the instance's tasks and record"

# The removal.
status=0
wine_run msiexec /x "$(windows "$scratch/quorlith-$newer-x64.msi")" /qn >"$scratch/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "msiexec /x exited with $status: $(cat "$scratch/out")"
left=$(ls -A "$folder" 2>/dev/null || true)
[ -z "$left" ] || fail "the removal left in the folder: $left"
[ "$(path_entries)" = 0 ] || fail "the removal left the folder on PATH: $(system_path)"
[ -z "$(products)" ] || fail "the removal left the product: $(products)"
[ ! -e "$tasks/chart" ] && [ ! -e "$tasks/chart retention" ] || fail "the removal left the tasks: $(ls "$tasks")"
[ ! -e "$records/chart/instance.txt" ] || fail "the removal left the record"
[ "$(ls "$WINEPREFIX/drive_c/kept")" = "$kept" ] || fail "the removal touched the archive"
[ "$(ls "$WINEPREFIX/drive_c/archive")" = "$snapshot" ] || fail "the removal touched the archive"
echo "removed: no program, no PATH entry, no task, no record; both archives kept"

# Release 1.2, set up by its own tools, then upgraded to this build. A tree
# without 1.2's commit (a source tarball, a shallow clone) cannot build it.
status=0
before=$(bash "$source/tests/support/release_before.sh" msi "$source" "$build/release-before" 2>"$scratch/out") ||
  status=$?
if [ "$status" = 77 ]; then
  echo "note: no upgrade from release 1.2: $(cat "$scratch/out")"
  exit 0
fi
[ "$status" = 0 ] || fail "release 1.2's installer: $(cat "$scratch/out")"
install "$before"
[ "$(products)" = 1.2 ] || fail "release 1.2 installed as: $(products)"
# Versions of hours that any retention keeps: three hours ago, then one.
first=$(date -d '3 hours ago' '+%Y-%m-%d %H:07') next=$(date -d '1 hour ago' '+%Y-%m-%d %H:07')
touch -d "$first" "$WINEPREFIX/drive_c/inbox/QYMA98_RUMS.tif"
said=$(run_line 'quorlithctl.exe add chart C:\inbox\ QYMA98_RUMS.tif C:\upgraded\ --keep-days 30' 2>&1) ||
  fail "release 1.2's quorlithctl.exe add: $said"
[ -f "$records/chart/hourly-task.xml" ] && [ -f "$records/chart/retention-task.xml" ] ||
  fail "release 1.2's add kept no task definitions beside its record: $(ls "$records/chart" 2>&1)"
# The upgrade, as Windows makes it (see above): 1.2's removal with
# UPGRADINGPRODUCTCODE set, then this build's installation.
status=0
wine_run msiexec /x "$(windows "$before")" /qn \
  "UPGRADINGPRODUCTCODE={$(property "$msi" ProductCode | tr -d '{}')}" >"$scratch/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "release 1.2's removal within the upgrade exited with $status: $(cat "$scratch/out")"
install "$msi"
[ "$(products)" = "$version" ] || fail "after the upgrade from 1.2, the installed products: $(products)"
cmp -s "$folder/quorlithctl.exe" "$build/quorlithctl.exe" || fail "the upgrade from 1.2 left another quorlithctl.exe"
for task in chart "chart retention"; do
  [ -f "$tasks/$task" ] || fail "the upgrade from 1.2 lost the task \"$task\": $(ls "$tasks" 2>&1)"
done
[ -f "$records/chart/instance.txt" ] || fail "the upgrade from 1.2 lost the record"
# The next hour, through the hourly task's line as release 1.2 wrote it.
touch -d "$next" "$WINEPREFIX/drive_c/inbox/QYMA98_RUMS.tif"
task_line() {
  iconv -f UTF-16 -t UTF-8 "$records/chart/$1" |
    sed -n 's|.*<Command>\(.*\)</Command>.*|"\1"|p; s|.*<Arguments>\(.*\)</Arguments>.*|\1|p' | tr '\n' ' '
}
line=$(task_line hourly-task.xml)
said=$(run_line "$line" 2>&1) || fail "the hourly task's line ($line) exited with $?: $said"
held=$(ls "$WINEPREFIX/drive_c/upgraded" | tr '\n' ' ')
wanted="$(date -d "$first" +%Y-%m-%d_%H).tif $(date -d "$next" +%Y-%m-%d_%H).tif "
[ "$held" = "$wanted" ] || fail "after the hourly task's line, the archive holds $held, not $wanted"
grep -qF 'File C:\inbox\QYMA98_RUMS.tif stored' "$records/chart/quorlith.log" ||
  fail "the log lacks the report: $(cat "$records/chart/quorlith.log")"
line=$(task_line retention-task.xml)
said=$(run_line "$line" 2>&1) || fail "the retention task's line ($line) exited with $?: $said"
said=$(run_line 'quorlithctl.exe list' 2>&1) && [[ $said == *chart* ]] || fail "list after the upgrade: $said"
said=$(run_line 'quorlithctl.exe check chart' 2>&1) || fail "check after the upgrade exited with $?: $said"
[ "$(ls "$WINEPREFIX/drive_c/upgraded" | tr '\n' ' ')" = "$wanted" ] ||
  fail "the retention task's line removed snapshots of the last hours: $(ls "$WINEPREFIX/drive_c/upgraded")"
echo "upgraded 1.2 with an instance: its record and tasks kept; the hourly task's line stored the next hour"
status=0
wine_run msiexec /x "$(windows "$msi")" /qn >"$scratch/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "msiexec /x after the upgrade from 1.2 exited with $status: $(cat "$scratch/out")"
[ ! -e "$tasks/chart" ] && [ ! -e "$records/chart/instance.txt" ] || fail "the removal left the instance"
