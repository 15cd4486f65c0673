#!/usr/bin/env bash
# Checks the systemd side as installed into a temporary prefix:
# - systemd-analyze verify of an instance of the service, the timer, and the
#   path unit with the drop-in that names its file (as the README shows);
# - the service's exposure by systemd-analyze security, at most 1.5, and
#   every system call that the wrapper and the program make (traced with
#   strace over a copy, an archived hour and a new archive) is one that the
#   service's SystemCallFilter allows;
# - the journal wrapper: one entry per report line with a plain line end,
#   "Error:" lines at error priority and a failing exit status;
# - the retention rule, applied by systemd-tmpfiles --clean to a temporary
#   root: a snapshot of 2008 goes, a new one stays.
# Exits 77 (skipped), naming the package, where systemd's tools are missing.
# Usage: systemd_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
for tool in systemd-analyze:systemd systemd-tmpfiles:systemd man:man-db strace:strace; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "SKIPPED: ${tool%%:*} is not installed (apt-get install ${tool#*:})"
    exit 77
  fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
units=$prefix/lib/systemd/system

# verify, for an instance, with the man page that the units point at.
mkdir -p "$units/quorlith@example.path.d"
printf '[Path]\nPathChanged=/srv/inbox/img/QYMA98_RUMS.tif\n' >"$units/quorlith@example.path.d/source.conf"
if ! out=$(MANPATH=$prefix/share/man systemd-analyze verify "$units/quorlith@example.service" \
  "$units/quorlith@example.timer" "$units/quorlith@example.path" \
  "$units/quorlith-watch@example.service" 2>&1) || [ -n "$out" ]; then
  fail "systemd-analyze verify: $out"
fi
echo "units verify"

for service in quorlith@example.service quorlith-watch@example.service; do
  exposure=$(systemd-analyze security --offline=yes "$units/$service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze security gave no exposure level for $service"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }' || fail "$service: exposure $exposure, more than 1.5"
  echo "$service exposure $exposure"
done

# The system calls that the service's filter allows: @system-service and
# @chown, without @privileged and @resources, groups expanded.
expand() {
  systemd-analyze syscall-filter "$1" | awk 'NR > 1 && $1 != "" && $1 !~ /^#/ { print $1 }' |
    while read -r name; do
      case $name in
        @*) expand "$name" ;;
        *) echo "$name" ;;
      esac
    done
}
allowed=$( { expand @system-service; expand @chown; } | sort -u)
denied=$( { expand @privileged; expand @resources; } | sort -u)
allowed=$(comm -23 <(echo "$allowed") <(echo "$denied"))
allowed=$( { echo "$allowed"; expand @chown; } | sort -u)
trace=$scratch/trace
mkdir -p "$scratch/calls"
cp "$source/examples/inbox/QYMA98_RUMS.tif" "$scratch/calls/"
for run in copy archived; do
  # LeakSanitizer cannot work under strace; the sanitizer build runs this too.
  ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$trace.$run" "$prefix/lib/quorlith/journal-report" "$scratch/calls/" \
    QYMA98_RUMS.tif "$scratch/calls/archive/" >/dev/null
done
# The watcher, through the wrapper as its service runs it: a pass at start,
# a version that lands, and a stop by SIGTERM to every process, as systemd
# stops a service. Its lines reach the journal as they come, without their
# time stamps, and it ends with status 0.
watch_out=$scratch/watch.out
ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$trace.watch" "$prefix/lib/quorlith/journal-report" --watch \
  "$scratch/calls/" QYMA98_RUMS.tif "$scratch/calls/watched/" >"$watch_out" &
wrapper_pid=$!
for _ in $(seq 300); do
  grep -q 'stored' "$watch_out" 2>/dev/null && break
  sleep 0.1
done
# The hour that the first pass kept: the copy's own modification time.
first_hour=$(date -r "$scratch/calls/QYMA98_RUMS.tif" +%Y-%m-%d_%H)
touch -d '2009-01-02 03:04:05' "$scratch/calls/QYMA98_RUMS.tif"
for _ in $(seq 300); do
  [ "$(ls "$scratch/calls/watched" | wc -l)" = 2 ] && break
  sleep 0.1
done
pkill -TERM -f "quorlith-watch $scratch/calls/" || fail "no watcher to stop"
kill -TERM "$wrapper_pid" 2>/dev/null || true
status=0
wait "$wrapper_pid" || status=$?
[ "$status" = 0 ] || fail "journal-report --watch exited with $status after SIGTERM: $(cat "$watch_out")"
[ "$(ls "$scratch/calls/watched" | wc -l)" = 2 ] || fail "the watcher did not archive the new version"
want="<6>Watching $scratch/calls/QYMA98_RUMS.tif for changes
<4>Warning: Destination path $scratch/calls/watched/ not found, creating... 
<6>success.
<6>File $scratch/calls/QYMA98_RUMS.tif stored
<6>Kept as $first_hour.tif
<6>File $scratch/calls/QYMA98_RUMS.tif stored
<6>Kept as 2009-01-02_03.tif
<6>Stopped."
[ "$(cat "$watch_out")" = "$want" ] || fail "journal-report --watch wrote:
$(od -c "$watch_out" | head -n 30)
wanted
$want"
echo "watch wrapper: one entry per line as it comes, no time stamps, status 0 on SIGTERM"

used=$(sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$trace".* | sort -u)
outside=$(comm -23 <(echo "$used") <(echo "$allowed"))
[ -z "$outside" ] || fail "system calls that the service's filter refuses: $(echo $outside)"
echo "every system call made ($(echo "$used" | wc -l)) passes the service's filter"

# The journal wrapper, on three reports.
wrapper=$prefix/lib/quorlith/journal-report
mkdir -p "$scratch/in"
cp "$source/examples/inbox/QYMA98_RUMS.tif" "$scratch/in/"
check() {  # expected-status expected-output parameters...
  local want_status=$1 want=$2
  shift 2
  local got status=0
  got=$(TZ=UTC "$wrapper" "$@") || status=$?
  [ "$status" = "$want_status" ] || fail "journal-report $*: exit status $status, wanted $want_status"
  [ "$got" = "$want" ] || fail "journal-report $*: got
$(printf '%s' "$got" | od -c | head -n 20)
wanted
$want"
}
check 0 "<4>Warning: Destination path $scratch/out/ not found, creating... 
<6>success.
<6>File $scratch/in/QYMA98_RUMS.tif stored" "$scratch/in/" QYMA98_RUMS.tif "$scratch/out/"
check 0 "<6>File $scratch/in/QYMA98_RUMS.tif stored" "$scratch/in/" QYMA98_RUMS.tif "$scratch/out/"
check 1 "<3>Error: Source file $scratch/in/missing.tif not found" "$scratch/in/" missing.tif "$scratch/out/"
# A run that the path unit started because the file went away ends quietly;
# one that it started for a file that is there is an ordinary run.
TRIGGER_PATH=$scratch/in/missing.tif check 0 "<6>$scratch/in/missing.tif is gone; nothing to archive" \
  "$scratch/in/" missing.tif "$scratch/out/"
TRIGGER_PATH=$scratch/in/QYMA98_RUMS.tif check 0 "<6>File $scratch/in/QYMA98_RUMS.tif stored" \
  "$scratch/in/" QYMA98_RUMS.tif "$scratch/out/"
echo "journal wrapper: one entry per line, errors at error priority, failing status, quiet for a file that went"

# Retention: by modification time alone.
root=$scratch/root
archive=$root/var/lib/quorlith/chart
mkdir -p "$archive"
touch -d '2008-08-15 07:47:12' "$archive/2008-08-15_07.tif"
new=$archive/$(date +%Y-%m-%d_%H).tif
touch "$new"
mkdir -p "$root/etc/tmpfiles.d"
cp "$prefix/lib/tmpfiles.d/quorlith.conf" "$root/etc/tmpfiles.d/"
# Without "m:" the copy's own change time keeps the old snapshot.
sed 's/m:90d/90d/' "$prefix/lib/tmpfiles.d/quorlith.conf" >"$root/etc/tmpfiles.d/plain-age.conf"
systemd-tmpfiles --clean --root="$root" plain-age.conf >/dev/null 2>&1 || true
[ -e "$archive/2008-08-15_07.tif" ] || fail "a plain age rule removed the 2008 snapshot"
systemd-tmpfiles --clean --root="$root" quorlith.conf ||
  fail "systemd-tmpfiles --clean exited with $?"
[ ! -e "$archive/2008-08-15_07.tif" ] || fail "the 2008 snapshot was kept"
[ -e "$new" ] || fail "the new snapshot was removed"
echo "retention: the 2008 snapshot went, the new one stayed"
