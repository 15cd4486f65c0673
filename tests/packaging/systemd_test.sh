#!/usr/bin/env bash
# Checks the systemd side as installed into a temporary prefix:
# - systemd-analyze verify of an instance of the service, the timer, and the
#   path unit with the drop-in that names its file (as the README shows);
# - the service's exposure by systemd-analyze security, at most 1.5, and
#   every system call that quorlithctl run and watch and the programs make
#   (traced with strace over a copy, an archived hour and a new archive) is
#   one that the service's SystemCallFilter allows;
# - quorlithctl run: one entry per report line with a plain line end,
#   "Error:" lines at error priority and a failing exit status;
# - retention: the packaged tmpfiles file keeps no rule that removes, and
#   quorlithctl prune removes the old snapshots of the file's extension
#   alone, by 90 days under /var/lib/quorlith and by KEEP_DAYS elsewhere,
#   reading the records that earlier versions wrote;
# - quorlithctl add --dry-run: each refusal of a name, an archive or a path
#   that the units cannot carry, with its reason; hostile paths come back
#   unchanged from the .conf file that it shows; and it writes nothing;
# - quorlithctl add, as root in a mount namespace of its own: a step of
#   writing that fails after the checks takes back what add wrote.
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
  "$units/quorlith-watch@example.service" "$units/quorlith-prune@example.service" \
  "$units/quorlith-prune@example.timer" 2>&1) || [ -n "$out" ]; then
  fail "systemd-analyze verify: $out"
fi
echo "units verify"

for service in quorlith@example.service quorlith-watch@example.service quorlith-prune@example.service; do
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

# quorlithctl run, watch and prune read the instance's record in
# /etc/quorlith, as the services run them. They run in a mount namespace of
# their own, where /etc is an overlay whose changes land in the scratch
# directory (the records are written into it from here), and /var/lib is the
# scratch directory's. Where that cannot be staged (not root, or no private
# mount namespace), these rows are skipped, saying so.
mkdir -p "$scratch/etc-upper/quorlith" "$scratch/etc-work" "$scratch/var/lib/quorlith"
ctl=$prefix/bin/quorlithctl
staged() {
  SCRATCH=$scratch unshare -m sh -c 'mount --make-rprivate / &&
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$SCRATCH/etc-upper,workdir=$SCRATCH/etc-work" /etc &&
    mount --bind "$SCRATCH/var/lib" /var/lib || { echo "cannot stage"; exit 99; }
    exec "$@"' - "$@"
}
record() {  # NAME SOURCE_DIR FILE [OUTPUT_DIR [KEEP_DAYS]]: a record as 1.2 wrote it.
  { printf 'SOURCE_DIR="%s"\nFILE="%s"\n' "$2" "$3"
    [ -z "${4:-}" ] || printf 'OUTPUT_DIR="%s"\n' "$4"
    [ -z "${5:-}" ] || printf 'KEEP_DAYS=%s\n' "$5"; } >"$scratch/etc-upper/quorlith/$1.conf"
}
said=$( { [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && staged true; } 2>&1) && staging=1 || staging=
if [ -z "$staging" ]; then
  echo "SKIPPED quorlithctl run, watch and prune: no private mount namespace here (root and unshare needed): $said"
else
mkdir -p "$scratch/calls"
cp "$source/examples/inbox/QYMA98_RUMS.tif" "$scratch/calls/"
record calls "$scratch/calls/" QYMA98_RUMS.tif "$scratch/calls/archive/"
for run in copy archived; do
  # LeakSanitizer cannot work under strace; the sanitizer build runs this too.
  JOURNAL_STREAM=0:0 ASAN_OPTIONS=detect_leaks=0 staged strace -f -qq -o "$trace.$run" "$ctl" run calls >/dev/null
done
# The watcher, as its service runs it: a pass at start, a version that
# lands, and a stop by SIGTERM to every process, as systemd stops a service.
# Its lines reach the journal as they come, without their time stamps, and it
# ends with status 0.
record watched "$scratch/calls/" QYMA98_RUMS.tif "$scratch/calls/watched/"
watch_out=$scratch/watch.out
JOURNAL_STREAM=0:0 ASAN_OPTIONS=detect_leaks=0 staged strace -f -qq -o "$trace.watch" "$ctl" watch watched >"$watch_out" &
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
pkill -TERM -f "quorlithctl watch watched" || true
status=0
wait "$wrapper_pid" || status=$?
[ "$status" = 0 ] || fail "quorlithctl watch exited with $status after SIGTERM: $(cat "$watch_out")"
[ "$(ls "$scratch/calls/watched" | wc -l)" = 2 ] || fail "the watcher did not archive the new version"
want="<6>Watching $scratch/calls/QYMA98_RUMS.tif for changes
<4>Warning: Destination path $scratch/calls/watched/ not found, creating... 
<6>success.
<6>File $scratch/calls/QYMA98_RUMS.tif stored
<6>Kept as $first_hour.tif
<6>File $scratch/calls/QYMA98_RUMS.tif stored
<6>Kept as 2009-01-02_03.tif
<6>Stopped."
[ "$(cat "$watch_out")" = "$want" ] || fail "quorlithctl watch wrote:
$(od -c "$watch_out" | head -n 30)
wanted
$want"
echo "quorlithctl watch: one entry per line as it comes, no time stamps, status 0 on SIGTERM"

used=$(sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$trace".* | sort -u)
outside=$(comm -23 <(echo "$used") <(echo "$allowed"))
[ -z "$outside" ] || fail "system calls that the service's filter refuses: $(echo $outside)"
echo "every system call made ($(echo "$used" | wc -l)) passes the service's filter"

# quorlithctl run, on three reports.
mkdir -p "$scratch/in"
cp "$source/examples/inbox/QYMA98_RUMS.tif" "$scratch/in/"
record present "$scratch/in/" QYMA98_RUMS.tif "$scratch/out/"
record missing "$scratch/in/" missing.tif "$scratch/out/"
check() {  # expected-status expected-output NAME
  local want_status=$1 want=$2
  shift 2
  local got status=0
  got=$(TZ=UTC JOURNAL_STREAM=0:0 staged "$ctl" run "$@") || status=$?
  [ "$status" = "$want_status" ] || fail "quorlithctl run $*: exit status $status, wanted $want_status"
  [ "$got" = "$want" ] || fail "quorlithctl run $*: got
$(printf '%s' "$got" | od -c | head -n 20)
wanted
$want"
}
check 0 "<4>Warning: Destination path $scratch/out/ not found, creating... 
<6>success.
<6>File $scratch/in/QYMA98_RUMS.tif stored" present
check 0 "<6>File $scratch/in/QYMA98_RUMS.tif stored" present
check 1 "<3>Error: Source file $scratch/in/missing.tif not found" missing
# A run that the path unit started because the file went away ends quietly;
# one that it started for a file that is there is an ordinary run.
TRIGGER_PATH=$scratch/in/missing.tif check 0 "<6>$scratch/in/missing.tif is gone; nothing to archive" missing
TRIGGER_PATH=$scratch/in/QYMA98_RUMS.tif check 0 "<6>File $scratch/in/QYMA98_RUMS.tif stored" present
echo "quorlithctl run: one entry per line, errors at error priority, failing status, quiet for a file that went"
fi

# Retention: by the snapshots' names, never by tmpfiles.
! grep -v '^#' "$prefix/lib/tmpfiles.d/quorlith.conf" | grep -qv '^d ' ||
  fail "the packaged tmpfiles file holds more than its d line: $(cat "$prefix/lib/tmpfiles.d/quorlith.conf")"
[ -x "$prefix/bin/quorlith-prune" ] || fail "quorlith-prune is not installed"
hour_ago() { date -d "$1 days ago" +%Y-%m-%d_%H; }
if [ -n "$staging" ]; then
for row in \
  "a default archive keeps 90 days|/var/lib/quorlith/chart/|QYMA98_RUMS.tif|||.tif|40 10 0" \
  "KEEP_DAYS, for any archive|$scratch/archive/|QYMA98_RUMS.tif|30||.tif|10 0" \
  "an archive elsewhere without KEEP_DAYS keeps all|$scratch/kept/|QYMA98_RUMS.tif|||.tif|200 100 40 10 0" \
  "a file without an extension|$scratch/plain/|chart|30|||10 0" \
  "the extension after the last dot|$scratch/double/|chart.tar.gz|30||.gz|10 0" \
  "DEFAULT_KEEP_DAYS set empty keeps all|/var/lib/quorlith/all/|QYMA98_RUMS.tif||empty|.tif|200 100 40 10 0"; do
  IFS='|' read -r what archive file days default extension kept <<<"$row"
  # An archive under /var/lib is the scratch directory's, as the namespace sees it.
  here=$archive
  case $archive in /var/lib/*) here=$scratch$archive ;; esac
  name=$(basename "$archive")
  mkdir -p "$here"
  # The days are counted back from the newest snapshot, of this hour.
  for age in 200 100 40 10 0; do
    touch "$here$(hour_ago "$age")$extension"
  done
  touch "$here/notes.txt" "$here$(hour_ago 200).png"
  mkdir "$here$(hour_ago 300)$extension"
  want=$( { echo notes.txt; echo "$(hour_ago 200).png"; echo "$(hour_ago 300)$extension"
    for age in $kept; do echo "$(hour_ago "$age")$extension"; done; } | LC_ALL=C sort)
  case $archive in
    /var/lib/quorlith/*) record "$name" "$scratch/in/" "$file" "" "$days" ;;
    *) record "$name" "$scratch/in/" "$file" "$archive" "$days" ;;
  esac
  default_days=90
  [ "$default" != empty ] || default_days=
  out=$(DEFAULT_KEEP_DAYS=$default_days staged "$ctl" prune "$name" 2>&1) || fail "$what: quorlithctl prune exited with $?: $out"
  got=$(ls -A "$here" | LC_ALL=C sort)
  [ "$got" = "$want" ] || fail "$what: the archive holds
$got
wanted
$want
quorlithctl prune said: $out"
  echo "retention: $what"
done
fi

# The package's move from tmpfiles rules, in a root of its own (DPKG_ROOT):
# an age in weeks, written with tabs, moves over; a rule that its owner
# added to stays as it is, and its instance keeps its days; KEEP_DAYS gets a
# line of its own after a last line without its line end.
moved=$scratch/dpkg-root
mkdir -p "$moved/etc/tmpfiles.d" "$moved/etc/quorlith"
printf 'd /var/lib/quorlith 0755 root root -\ne\t/var/lib/quorlith/*\t-\t-\t-\tm:13w\n' \
  >"$moved/etc/tmpfiles.d/quorlith.conf"
printf '%s\n' '# Written by quorlithctl add --keep-days; quorlithctl remove added removes it.' \
  '# Removes snapshots of added whose hour is more than 400 days old.' 'e "/srv/added" - - - m:400d' \
  'e /srv/scratch - - - m:2d' >"$moved/etc/tmpfiles.d/quorlith-added.conf"
printf '%s\n' '# Written by quorlithctl add; quorlithctl remove added removes it.' 'SOURCE_DIR="/srv/in/"' \
  'FILE="chart.tif"' 'OUTPUT_DIR="/srv/added/"' >"$moved/etc/quorlith/added.conf"
printf '%s\n' '# Written by quorlithctl add --keep-days; quorlithctl remove plain removes it.' \
  '# Removes snapshots of plain whose hour is more than 365 days old.' \
  'e "/var/lib/quorlith/plain" - - - m:365d' >"$moved/etc/tmpfiles.d/quorlith-plain.conf"
printf '%s\n%s\n%s\n%s' '# Written by quorlithctl add; quorlithctl remove plain removes it.' 'SOURCE_DIR="/srv/in/"' \
  'FILE="chart.tif"' 'OUTPUT_DIR="/var/lib/quorlith/plain/"' >"$moved/etc/quorlith/plain.conf"
cp "$moved/etc/tmpfiles.d/quorlith-added.conf" "$scratch/added-rule"
DPKG_ROOT=$moved sh "$source/debian/postinst" configure 1.1 2>"$scratch/postinst.log" ||
  fail "postinst: $(cat "$scratch/postinst.log")"
grep -qx 'Environment=DEFAULT_KEEP_DAYS=91' \
  "$moved/etc/systemd/system/quorlith-prune@.service.d/moved-from-tmpfiles.conf" ||
  fail "13 weeks moved over as: $(cat "$moved"/etc/systemd/system/quorlith-prune@.service.d/* 2>&1)"
! grep -q '^e' "$moved/etc/tmpfiles.d/quorlith.conf" || fail "the rule of 13 weeks stays active"
cmp -s "$scratch/added-rule" "$moved/etc/tmpfiles.d/quorlith-added.conf" &&
  ! grep -q KEEP_DAYS "$moved/etc/quorlith/added.conf" ||
  fail "a rule that its owner added to was moved: $(cat "$moved/etc/quorlith/added.conf")"
[ "$(sed -n '4,$p' "$moved/etc/quorlith/plain.conf")" = 'OUTPUT_DIR="/var/lib/quorlith/plain/"
KEEP_DAYS=91' ] && [ ! -e "$moved/etc/tmpfiles.d/quorlith-plain.conf" ] ||
  fail "the plain rule moved over as: $(cat "$moved/etc/quorlith/plain.conf")"
echo "postinst: the tmpfiles rules move over as their days say, and one that its owner added to stays"

# quorlithctl add --dry-run, which needs neither root nor systemd. The inbox
# and the archives lie in a directory of the build's, since the services
# cannot see /tmp, where the scratch directory is.
ctl=$prefix/bin/quorlithctl
work=$(mktemp -d -p "$(cd "$build" && pwd)" systemd-test.XXXXXX)
trap 'rm -rf "$scratch" "$work"' EXIT
mkdir -p "$work/inbox" "$work/deep"
touch "$work/inbox/chart.tif"
ln -s /etc "$work/etc-link"
name=quorlith-test-$$
dry() {  # Runs add --dry-run; its output in $said, its exit status in $status.
  status=0
  said=$("$ctl" add "$@" --dry-run 2>&1) || status=$?
}
while IFS='|' read -r what arguments reason; do
  # Each row: what it is, add's parameters (words, with W for the work
  # directory and N for the name), the reason that the refusal gives.
  # The name first: the work directory's random part may hold an N.
  arguments=${arguments//N/$name}
  # shellcheck disable=SC2086
  dry ${arguments//W/$work}
  [ "$status" = 2 ] && [[ $said == *"$reason"* ]] && [[ $said != *"--- "* ]] ||
    fail "$what: exit $status: $said"
done <<'ROWS'
the name ..|.. W/inbox/ chart.tif|must start with a letter or a digit
a name that starts with a dot|.x W/inbox/ chart.tif|must start with a letter or a digit
a name that starts with a dash, read as an option|-x W/inbox/ chart.tif|unknown option -x
a name with a slash|a/b W/inbox/ chart.tif|holds '/' (U+002F); a name holds only letters
the archive /|N W/inbox/ chart.tif /|it is the root of its drive or share, or /
the archive /etc/|N W/inbox/ chart.tif /etc/|/etc and everything in it belong to the system
the archive //etc/./|N W/inbox/ chart.tif //etc/./|holds the part '.'
an archive in /usr|N W/inbox/ chart.tif /usr/local/charts/|/usr and everything in it belong to the system
the archive /home/|N W/inbox/ chart.tif /home/|/home is a top-level directory
the archive /srv|N W/inbox/ chart.tif /srv/|/srv is a top-level directory
the archive /var/lib/|N W/inbox/ chart.tif /var/lib/|/var/lib is one of the system's own
the archive /var/log|N W/inbox/ chart.tif /var/log|/var/log is one of the system's own
the archives' parent|N W/inbox/ chart.tif /var/lib/quorlith/|where quorlithctl keeps its own
another instance's archive, whose prune would take these snapshots|N W/inbox/ chart.tif /var/lib/quorlith/other/|the place of the instance 'other'
an archive through ..|N W/inbox/ chart.tif W/deep/../../etc/|holds the part '..'
an archive that leads to /etc|N W/inbox/ chart.tif W/etc-link/|it leads to /etc
--path with a file that ends in a backslash|N W/inbox/ chart.tif\ --path|cannot end in '\'
ROWS
for row in "a line break|$(printf 'chart\n.tif')|the control character 0x0A" "a tab|$(printf 'chart\t.tif')|the control character 0x09" \
  "a control character|$(printf 'chart\033.tif')|the control character 0x1B" \
  "bytes that are not UTF-8|$(printf 'chart\351.tif')|not valid UTF-8"; do
  # Split by hand: read would end the file's name at its line break.
  what=${row%%|*} file=${row#*|} reason=${row##*|}
  file=${file%|*}
  dry "$name" "$work/inbox/" "$file" "$work/archive/"
  [ "$status" = 2 ] && [[ $said == *"$reason"* ]] || fail "a file with $what: exit $status: $said"
done
dry "$name" "$work/inbox/" "chart.tif " --path
[ "$status" = 2 ] && [[ $said == *"cannot end in ' '"* ]] || fail "--path with a trailing blank: exit $status: $said"
echo "quorlithctl add: each refusal says why and shows no file"

# Hostile paths: the .conf file that a dry run shows gives each back, read
# as systemd reads an EnvironmentFile (whose double quotes are sh's).
long=é$(printf 'x%.0s' $(seq 253))
for archive in "$work/a b\\c\"d/" "$work/it's 100%i \$HOME;&\`x\`/" "$work/-été/" "$work/$long/" "$work/trailing /"; do
  dry "$name" "$work/inbox/" 'a "b"\c.tif' "$archive" --keep-days 30
  [ "$status" = 0 ] || fail "dry run for $archive: exit $status: $said"
  conf=$(sed -n "/^--- \/etc\/quorlith\/$name.conf\$/,/^--- /p" <<<"$said" | sed '1d;$d')
  got=$(env -i sh -c "$conf"'
printf "%s|%s|%s|%s" "$SOURCE_DIR" "$FILE" "$OUTPUT_DIR" "$RETENTION"')
  [ "$got" = "$work/inbox/|a \"b\"\\c.tif|$archive|--keep-within 30d" ] || fail "the .conf for $archive gives back $got:
$conf"
  for unit in quorlith quorlith-watch quorlith-prune; do
    [[ $said == *"--- /etc/systemd/system/$unit@$name.service.d/quorlithctl.conf"* ]] ||
      fail "the dry run for $archive shows no drop-in for $unit@$name.service: $said"
  done
done
[ ! -e "/etc/quorlith/$name.conf" ] && [ ! -e "$work/trailing " ] || fail "a dry run wrote"
echo "quorlithctl add --dry-run: hostile paths come back from the .conf as given; nothing written"

# A step of writing that fails after every check passed: add takes back what
# it wrote, so that a retry is not refused as an instance that exists. It runs
# in a mount namespace of its own, where /etc is an overlay whose changes land
# in the scratch directory, /run a fresh tmpfs with systemd's mark, the
# archive's parent a read-only bind mount, and systemctl a stand-in that
# notes each call (none may come) and fails.
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED quorlithctl add taking back a failed write: it needs root, for a mount namespace"
else
  mkdir -p "$scratch/upper" "$scratch/overlay-work" "$scratch/bin" "$work/ro"
  printf '#!/bin/sh\necho "$*" >>"%s/systemctl-calls"\nexit 1\n' "$scratch" >"$scratch/bin/systemctl"
  chmod +x "$scratch/bin/systemctl"
  said=$(SCRATCH=$scratch WORK=$work CTL=$ctl NAME=$name unshare -m sh -c '
    mount --make-rprivate / &&
      mount -t overlay overlay -o "lowerdir=/etc,upperdir=$SCRATCH/upper,workdir=$SCRATCH/overlay-work" /etc &&
      mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system &&
      mount --bind "$WORK/ro" "$WORK/ro" && mount -o remount,bind,ro "$WORK/ro" || {
      echo "cannot stage"
      exit
    }
    export PATH="$SCRATCH/bin:$PATH"
    "$CTL" add "$NAME" "$WORK/inbox/" chart.tif "$WORK/ro/archive/" --watch --keep-days 30 2>&1
    echo "exit $?"
    # Then the drop-ins cannot be written, after the archive was made.
    mount --bind /etc/systemd/system /etc/systemd/system &&
      mount -o remount,bind,ro /etc/systemd/system || echo "cannot stage"
    "$CTL" add "$NAME" "$WORK/inbox/" chart.tif "$WORK/made/" 2>&1
    echo "exit $?"
    "$CTL" add "$NAME" "$WORK/inbox/" chart.tif "$WORK/archive/" --dry-run >/dev/null 2>&1
    echo "retry $?"' 2>&1) || true
  if [[ $said == *"cannot stage"* ]] || [[ $said == "unshare:"* ]]; then
    echo "SKIPPED quorlithctl add taking back a failed write: no private mount namespace with an overlay here: $said"
  else
    [[ $said == *"is not added: cannot make $work/ro/archive/"*"what this call wrote is taken back"*"exit 1"* ]] &&
      [[ $said == *"is not added: cannot write /etc/systemd/system/"*"taken back"*"exit 1"*"retry 0" ]] ||
      fail "add with a read-only archive parent, then read-only units: $said"
    left=$(find "$scratch/upper" "$work" \( -name "*$name*" -o -name quorlith -o -name archive -o -name made \) -print)
    [ -z "$left" ] && [ ! -e "$scratch/systemctl-calls" ] ||
      fail "add left behind: $left $(cat "$scratch/systemctl-calls" 2>/dev/null)"
    echo "quorlithctl add: a write that fails after the checks is taken back, and a retry goes ahead"
  fi
fi
