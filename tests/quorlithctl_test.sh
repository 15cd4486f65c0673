#!/usr/bin/env bash
# quorlithctl.exe under Wine, in a Wine prefix of this test's own, installed
# in a folder whose name holds "&", "^", a blank and "é": one table of
# hostile paths. Each path that add takes registers its tasks (their
# definitions land in the prefix's tasks folder), and the hourly task's
# command, run as its definition holds it, stores into exactly that folder;
# list, status and check say so, and remove leaves no task and no record.
# Each path that add refuses is refused with exit status 2, naming the
# character, and nothing is written.
#
# Wine keeps neither the command nor the triggers of a registered task and
# runs none, so the command is taken from the definition that quorlithctl
# keeps beside its record, and run here as Task Scheduler would run it.
#
# The table comes in two parts, each run in a prefix of its own: "paths",
# the first four paths that add takes; "others", the rest of the table (the
# install folder under Ω, the default archive, a file without an extension,
# the refusals, --dry-run and the watcher). Under Wine each row costs a
# second or so per program started, and CTest runs the two parts side by
# side. Without PART, both run, one after the other, in one prefix.
# Usage: quorlithctl_test.sh BUILD_DIR WINE [paths|others]
set -euo pipefail
build=$1 wine=$2 part=${3:-all}
case $part in
  all | paths | others) ;;
  *)
    echo "usage: quorlithctl_test.sh BUILD_DIR WINE [paths|others]" >&2
    exit 2
    ;;
esac
runner="$(cd "$(dirname "$0")/support" && pwd)/run_under_wine.sh"
[ -x "$wine" ] || {
  echo "SKIPPED: $wine is not installed (apt-get install wine64)"
  exit 77
}
command -v pgrep >/dev/null || {
  echo "SKIPPED: pgrep is not installed (apt-get install procps)"
  exit 77
}
command -v iconv >/dev/null || {
  echo "SKIPPED: iconv is not installed (apt-get install libc-bin)"
  exit 77
}
for program in quorlithctl quorlith quorlith-status quorlith-watch tests/run_line; do
  [ -f "$build/$program.exe" ] || {
    echo "FAILED: $build/$program.exe is not built"
    exit 1
  }
done

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
# quorlith-watch.exe started below, if still running, and this prefix's server.
watcher=
cleanup() {
  [ -z "$watcher" ] || kill "$watcher" 2>/dev/null || true
  "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
"$wine" wineboot </dev/null >/dev/null 2>&1 || true
tasks=$WINEPREFIX/drive_c/windows/system32/tasks/Quorlith
records=$WINEPREFIX/drive_c/ProgramData/Quorlith

windows() { printf 'Z:%s' "$1" | tr / '\\'; }
install="$scratch/R&D ^ é/quorlith"
mkdir -p "$install"
for program in quorlithctl quorlith quorlith-status quorlith-watch quorlith-prune; do
  [ ! -f "$build/$program.exe" ] || cp "$build/$program.exe" "$install/"
done
ctl="\"$(windows "$install/quorlithctl.exe")\""

# Runs the command line $1, exactly as written, under Wine; its standard
# output and error in $scratch/out and $scratch/err, its status in $status.
run_line() {
  printf '%s' "$1" >"$scratch/line"
  status=0
  sh "$runner" "$wine" "$build/tests/run_line.exe" "$(windows "$scratch/line")" \
    >"$scratch/out" 2>"$scratch/err" || status=$?
  sed -i '/^run_under_wine.sh: /d' "$scratch/err"
}
said() { cat "$scratch/out" "$scratch/err"; }

inbox="$scratch/in box & more"
mkdir -p "$inbox"
printf 'chart' >"$inbox/QYMA98_RUMS.tif"

# The XML text of an element of a UTF-16 definition, unescaped.
element() {
  iconv -f UTF-16 -t UTF-8 "$1" | sed -n "s|.*<$2>\(.*\)</$2>.*|\1|p" |
    sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g'
}

# Rows taken: name, the archive as created here, how it is given to add
# (the Windows spelling, with its final backslash or without), and how the
# program spells it (by default the Windows spelling of the archive).
taken() {
  local row=$1 name=$2 archive=$3 given=$4
  rm -rf "$archive"
  mkdir -p "$(dirname "$archive")"
  # Without its final backslash, the archive must be a folder already.
  [[ -z $given || $given == *\\ ]] || mkdir "$archive"
  run_line "$ctl add $name \"$(windows "$inbox/")\" QYMA98_RUMS.tif \"$given\" --keep-days 30"
  [ "$status" = 0 ] || fail "$row: add exited with $status: $(said)"
  grep -q 'File .* stored' "$scratch/out" || fail "$row: the first pass did not store: $(said)"
  local wanted=${5:-$(windows "$archive")\\}
  # The definitions: in the prefix's tasks folder (Wine read our XML and
  # wrote it again: the description holds the archive, unescaped) and beside
  # the record, whose command carries the name alone.
  for task in "$name" "$name retention"; do
    [ -f "$tasks/$task" ] || fail "$row: no task \"$task\" in $(ls "$tasks")"
  done
  grep -qF "into $wanted every hour" "$tasks/$name" ||
    fail "$row: the registered task's description: $(grep Description "$tasks/$name")"
  local definition=$records/$name/hourly-task.xml
  [ "$(element "$definition" Command)" = "$(windows "$install/quorlithctl.exe")" ] ||
    fail "$row: the task's command is $(element "$definition" Command)"
  [ "$(element "$definition" Arguments)" = "run $name" ] ||
    fail "$row: the task's arguments are $(element "$definition" Arguments)"
  # The task's command, run as Task Scheduler runs it, stores into exactly
  # the archive: the first pass's snapshot is removed first.
  rm -f "$archive"/*
  run_line "\"$(element "$definition" Command)\" $(element "$definition" Arguments)"
  [ "$status" = 0 ] || fail "$row: the task's command exited with $status: $(said)"
  local stored
  stored=$(find "$scratch" "$records" -path "$WINEPREFIX" -prune -o -name '20*_*.tif' -print)
  [ "$(dirname "$stored")" = "$archive" ] && [ "$(echo "$stored" | wc -l)" = 1 ] ||
    fail "$row: snapshots at: $stored"
  grep -qF "File $(windows "$inbox/QYMA98_RUMS.tif") stored" "$records/$name/quorlith.log" ||
    fail "$row: the log lacks the report: $(cat "$records/$name/quorlith.log")"
  # The retention task's command removes the old snapshot there and nothing
  # else: not the new one, not a file of the user's, not another extension.
  printf 'old' >"$archive/2000-01-01_00.tif"
  printf 'mine' >"$archive/notes.txt"
  printf 'other' >"$archive/2000-01-01_00.png"
  definition=$records/$name/retention-task.xml
  [ "$(element "$definition" Arguments)" = "prune $name" ] ||
    fail "$row: the retention task's arguments are $(element "$definition" Arguments)"
  run_line "\"$(element "$definition" Command)\" $(element "$definition" Arguments)"
  [ "$status" = 0 ] && [ ! -e "$archive/2000-01-01_00.tif" ] && [ -e "$archive/notes.txt" ] &&
    [ -e "$archive/2000-01-01_00.png" ] && [ -e "$stored" ] ||
    fail "$row: the retention task's command exited with $status, leaving $(ls "$archive"): $(said)"
  rm "$archive/notes.txt" "$archive/2000-01-01_00.png"
  # list, status and check, by the record and the recorded run.
  run_line "$ctl list"
  local line
  line=$(grep "^$name " "$scratch/out") || fail "$row: list: $(said)"
  [[ $status = 0 && $line =~ ^$name\ +timer\ +[0-9-]+\ [0-9:]+\ +success\ +20[0-9_-]+\.tif\  &&
    $line == *" $(windows "$inbox/QYMA98_RUMS.tif") -> $wanted" ]] || fail "$row: list: $(said)"
  run_line "$ctl status $name --days 2"
  [ "$status" = 0 ] && grep -qxF "$name: timer" "$scratch/out" &&
    grep -qF "Archive: $wanted: 1 snapshot" "$scratch/out" &&
    grep -qxF "No failed run on record." "$scratch/out" || fail "$row: status exited with $status: $(said)"
  run_line "$ctl check $name"
  [ "$status" = 0 ] && [ ! -s "$scratch/out" ] || fail "$row: check exited with $status: $(said)"
  # remove: no task, no record, the archive kept.
  run_line "$ctl remove $name"
  [ "$status" = 0 ] && grep -qF "kept its archive $wanted" "$scratch/out" ||
    fail "$row: remove exited with $status: $(said)"
  [ ! -e "$tasks/$name" ] && [ ! -e "$tasks/$name retention" ] || fail "$row: remove left $(ls "$tasks")"
  [ ! -e "$records/$name/instance.txt" ] && [ ! -e "$records/$name/hourly-task.xml" ] ||
    fail "$row: remove left $(ls "$records/$name")"
  [ -n "$(ls "$archive")" ] || fail "$row: remove emptied the archive"
  rm -rf "$archive"
  echo "taken: $row"
}

# Rows refused: the command line's parameters after "add", and the words
# that the reason must hold.
refused() {
  local row=$1 parameters=$2 words=$3
  local before
  before=$(ls -A "$tasks" "$records" 2>/dev/null)
  run_line "$ctl add $parameters"
  [ "$status" = 2 ] && grep -qF "quorlithctl: " "$scratch/err" && grep -qF -- "$words" "$scratch/err" ||
    fail "$row: exit $status, wanted 2 and \"$words\": $(said)"
  [ "$(ls -A "$tasks" "$records" 2>/dev/null)" = "$before" ] ||
    fail "$row: a refused add wrote $(ls -R "$tasks" "$records" 2>/dev/null)"
  echo "refused: $row"
}

a="$scratch/archives"
if [ "$part" != others ]; then
  taken "a blank, the final backslash in quotes" blank "$a/chart archive" "$(windows "$a/chart archive")\\"
  taken "& ^ % ! and a blank" cmd "$a/R&D ^x %PATH% !x! 100%" "$(windows "$a/R&D ^x %PATH% !x! 100%")\\"
  mkdir -p "$a/given without"
  taken "the final backslash left out, of a folder that exists" without "$a/given without" \
    "$(windows "$a/given without")"
  taken "é, in the ANSI code page" accent "$a/café" "$(windows "$a/café")\\"
fi
# The part "paths" ends here; the rest is the part "others".
[ "$part" != paths ] || exit 0

# quorlithctl.exe itself may lie in a folder outside the ANSI code page: no
# program that reads that page is given its path.
install_saved=$install
install="$scratch/Ωmega/quorlith"
mkdir -p "$install"
cp "$install_saved"/*.exe "$install/"
ctl="\"$(windows "$install/quorlithctl.exe")\""
taken "quorlithctl.exe installed under Ω" omega-install "$a/from omega" "$(windows "$a/from omega")\\"
install=$install_saved
ctl="\"$(windows "$install/quorlithctl.exe")\""
# OUTPUT_DIR given as "", an empty pair that the command line's rules skip:
# add gets none, and takes the default.
taken "the default archive" default "$records/default/archive" "" 'C:\ProgramData\Quorlith\default\archive\'

# A file without an extension: its retention removes old snapshots named
# YYYY-MM-DD_HH and nothing else, where a removal by extension took every file.
printf 'chart' >"$inbox/chart"
mkdir -p "$a/no extension"
run_line "$ctl add noext \"$(windows "$inbox/")\" chart \"$(windows "$a/no extension")\\\" --keep-days 30"
[ "$status" = 0 ] || fail "a file without an extension: add exited with $status: $(said)"
for kept in notes 2000-01-01_00.tif 2000-13-01_00 2000-01-01_00x; do printf 'mine' >"$a/no extension/$kept"; done
printf 'old' >"$a/no extension/2000-01-01_00"
definition=$records/noext/retention-task.xml
run_line "\"$(element "$definition" Command)\" $(element "$definition" Arguments)"
[ "$status" = 0 ] && [ ! -e "$a/no extension/2000-01-01_00" ] ||
  fail "a file without an extension: the retention exited with $status, leaving $(ls "$a/no extension"): $(said)"
for kept in notes 2000-01-01_00.tif 2000-13-01_00 2000-01-01_00x; do
  [ -e "$a/no extension/$kept" ] || fail "a file without an extension: the retention removed $kept: $(said)"
done
run_line "$ctl remove noext"
[ "$status" = 0 ] || fail "a file without an extension: remove exited with $status: $(said)"
rm -rf "$a/no extension"
echo "taken: a file without an extension, whose retention removes its old snapshots alone"

# The refusals.
inbox_word="\"$(windows "$inbox/")\" QYMA98_RUMS.tif"
refused "Ω, outside the ANSI code page" "omega $inbox_word \"$(windows "$a/Ωmega")\\\"" "'Ω' (U+03A9)"
refused "|" "pipe $inbox_word \"$(windows "$a/a|b")\\\"" "holds '|'"
refused "<" "less $inbox_word \"$(windows "$a/a<b")\\\"" "holds '<'"
refused ">" "more $inbox_word \"$(windows "$a/a>b")\\\"" "holds '>'"
refused "the final backslash left out, of a folder that does not exist" \
  "nofolder $inbox_word \"$(windows "$a/nothing here")\"" "lacks its final delimiter and is no directory"
refused "a trailing blank" "blank $inbox_word \"$(windows "$a/x ")\\\"" "ends with a blank"
refused "a .. part" "dots $inbox_word \"$(windows "$a/x/../y")\\\"" "'..'"
refused "a drive's root" "root $inbox_word C:\\" "is the root of its drive"
refused "the system's folder" "system $inbox_word C:\\windows\\" "is a folder of the system"
refused "the name .." ".. $inbox_word" "must start with a letter or a digit"
refused "the name .x" ".x $inbox_word" "must start with a letter or a digit"
refused "--path" "p $inbox_word --path" "--path has no counterpart on Windows"
refused "a relative inbox" "rel inbox QYMA98_RUMS.tif" "is relative"

# An install folder with "%", which a task's command cannot carry.
mkdir -p "$scratch/100%"
cp "$install/quorlithctl.exe" "$scratch/100%/"
ctl_saved=$ctl
ctl="\"$(windows "$scratch/100%/quorlithctl.exe")\""
refused "quorlithctl.exe installed under %" "percent $inbox_word" "whose '%' a task's command cannot carry"
ctl=$ctl_saved

# --dry-run prints the record and the definitions, and writes nothing.
before=$(ls -A "$tasks" "$records" 2>/dev/null)
run_line "$ctl add dry $inbox_word \"$(windows "$a/dry")\\\" --watch --dry-run"
[ "$status" = 0 ] && grep -qF "<Arguments>watch dry</Arguments>" "$scratch/out" &&
  grep -qF "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>" "$scratch/out" &&
  grep -qxF "OUTPUT_DIR=\"$(windows "$a/dry")\\\\\"" "$scratch/out" &&
  grep -qxF -- "--- $(windows "$records" | sed 's/^Z:.*drive_c/C:/')\\dry\\watch-task.xml (written as UTF-16)" "$scratch/out" &&
  grep -qxF -- "--- would run" "$scratch/out" || fail "--dry-run: $(said)"
[ "$(ls -A "$tasks" "$records" 2>/dev/null)" = "$before" ] ||
  fail "--dry-run wrote $(ls -R "$tasks" "$records")"
echo "--dry-run prints the definitions and writes nothing"

# The watcher: its task starts at boot, without a time limit; check says
# that it is not running until quorlithctl watch runs it, and ending that
# ends the watcher too.
run_line "$ctl add watched $inbox_word \"$(windows "$a/watched")\\\" --watch"
[ "$status" = 0 ] || fail "add --watch exited with $status: $(said)"
grep -qF "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>" "$tasks/watched watch" ||
  fail "the watcher's task has a time limit: $(cat "$tasks/watched watch")"
iconv -f UTF-16 -t UTF-8 "$records/watched/watch-task.xml" | grep -q "<RestartOnFailure>" ||
  fail "the watcher's task is not started again when it fails"
run_line "$ctl check watched"
[ "$status" = 1 ] && grep -qF "watched: the watcher is not running" "$scratch/out" ||
  fail "check of a stopped watcher exited with $status: $(said)"
"$wine" "$install/quorlithctl.exe" watch watched </dev/null >/dev/null 2>&1 &
watcher=$!
for _ in $(seq 300); do
  grep -q 'Watching' "$records/watched/quorlith-watch.log" 2>/dev/null && break
  sleep 0.1
done
run_line "$ctl check watched"
[ "$status" = 0 ] || fail "check of a running watcher exited with $status: $(said) $(cat "$records/watched/quorlith-watch.log")"
pgrep -f "^quorlith-watch .*${scratch##*/}" >/dev/null || fail "no watcher process is seen"
kill "$watcher"
wait "$watcher" 2>/dev/null || true
watcher=
for _ in $(seq 100); do
  pgrep -f "^quorlith-watch .*${scratch##*/}" >/dev/null || break
  sleep 0.1
done
! pgrep -f "^quorlith-watch .*${scratch##*/}" >/dev/null || fail "the watcher outlived quorlithctl watch"
run_line "$ctl remove --all"
[ "$status" = 0 ] && [ ! -e "$tasks/watched watch" ] && [ ! -e "$records/watched/instance.txt" ] ||
  fail "remove --all exited with $status: $(said)"
echo "the watcher runs under quorlithctl watch, check sees it, and it ends with it"
