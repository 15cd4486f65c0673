#!/usr/bin/env bash
# The package under a live systemd: builds a Debian 12 root with systemd in
# it, boots it with systemd-nspawn, installs the .deb there, and follows the
# README's systemd steps, driving the units with systemctl through nsenter;
# then quorlithctl's, and an install from source. First come the upgrades:
# release 1.2's package (built from its own commit by
# tests/support/release_before.sh), with instances that its own quorlithctl
# set up, upgraded to this one, whose units and quorlithctl must run them on.
# Each row prints what it showed; a failed row says what it saw.
#
# Usage: live_systemd_test.sh BUILD_DIR SOURCE_DIR
# Needs root, systemd-nspawn (systemd-container), mmdebstrap and a network
# mirror. Skips with status 77, naming what is missing, where the container
# cannot boot. Everything it makes (the root, its cgroups, the container) is
# removed on every way out.
set -euo pipefail
build=$1 source=$2

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "booting a container needs root"
for tool in systemd-nspawn:systemd-container mmdebstrap:mmdebstrap nsenter:util-linux \
  cpack:cmake; do
  command -v "${tool%%:*}" >/dev/null ||
    skip "${tool%%:*} is not installed (apt-get install ${tool#*:})"
done
[ "$(cat /proc/sys/fs/inotify/max_user_instances)" -gt 0 ] ||
  skip "fs.inotify.max_user_instances is 0: systemd in the container could not watch anything"

scratch=$(mktemp -d /var/tmp/quorlith-live.XXXXXX)
machine=quorlith-test-$$
cgroups=()
nspawn=
cleanup() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    [ -n "${init:-}" ] && nsenter -t "$init" -a systemctl poweroff >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
    kill -9 "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
  for group in "${cgroups[@]}"; do
    [ -d "$group" ] && find "$group" -depth -type d -exec rmdir {} \; 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
stage_start=$SECONDS
took() { echo "  ($((SECONDS - stage_start)) s)"; stage_start=$SECONDS; }

# The package, from the build as it stands.
(cd "$build" && cpack -G DEB -B "$scratch/packages" >/dev/null)
deb=$(ls "$scratch"/packages/quorlith_*.deb)
echo "package: $(basename "$deb")"
# Release 1.2, the package that users upgrade from, built from its own
# commit and kept in the build's directory.
status=0
release_deb=$(bash "$source/tests/support/release_before.sh" deb "$source" "$build/release-before" \
  2>"$scratch/release.log") || status=$?
case $status in
  0) echo "release 1.2: $(basename "$release_deb")" ;;
  77) release_deb= && echo "note: no upgrade rows: $(cat "$scratch/release.log")" ;;
  *) fail "release 1.2's package: $(cat "$scratch/release.log")" ;;
esac
# An older package still: release 1.2's with the files of the last commit
# whose retention went by tmpfiles rules, and without those that came after
# it.
previous=0a4e1ad03b3bfa1f592c619dba2a927e71639771
old_deb=
if [ -n "$release_deb" ] && git -C "$source" cat-file -e "$previous^{commit}" 2>/dev/null; then
  old=$scratch/previous
  dpkg-deb -R "$release_deb" "$old"
  rm -f "$old"/usr/lib/systemd/system/quorlith-prune@.* "$old/usr/lib/quorlith/prune-archive" \
    "$old/usr/bin/quorlith-prune"
  for file in contrib/tmpfiles.d/quorlith.conf:usr/lib/tmpfiles.d/quorlith.conf \
    contrib/systemd/quorlith@.timer:usr/lib/systemd/system/quorlith@.timer \
    contrib/systemd/quorlithctl.in:usr/bin/quorlithctl debian/postinst:DEBIAN/postinst \
    debian/prerm:DEBIAN/prerm debian/postrm:DEBIAN/postrm; do
    git -C "$source" show "$previous:${file%%:*}" |
      sed 's|@QUORLITH_STATUS_PROGRAM@|/usr/bin/quorlith-status|' >"$old/${file#*:}"
  done
  # Its services, as that commit ran them: through its journal wrapper.
  git -C "$source" show "$previous:contrib/systemd/sandbox.conf" >"$scratch/old-sandbox"
  for unit in quorlith@.service quorlith-watch@.service; do
    git -C "$source" show "$previous:contrib/systemd/$unit.in" |
      sed -e "/^@QUORLITH_SANDBOX@\$/{r $scratch/old-sandbox" -e 'd}' |
      sed 's|@QUORLITH_LIBEXEC_DIR@|/usr/lib/quorlith|' >"$old/usr/lib/systemd/system/$unit"
  done
  mkdir -p "$old/usr/lib/quorlith"
  git -C "$source" show "$previous:contrib/systemd/journal-report.in" |
    sed 's|@QUORLITH_PROGRAM@|/usr/bin/quorlith|; s|@QUORLITH_WATCH_PROGRAM@|/usr/bin/quorlith-watch|' \
      >"$old/usr/lib/quorlith/journal-report"
  chmod 755 "$old/usr/lib/quorlith/journal-report"
  (cd "$old" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
  old_deb=$scratch/packages/previous.deb
  dpkg-deb --root-owner-group -b "$old" "$old_deb" >/dev/null
  echo "previous package: $previous"
else
  echo "note: no upgrade rows: $source has no commit $previous (a source tarball, or a shallow clone)"
fi

root=$scratch/root
bash "$source/tests/support/debian_root.sh" "$root" \
  systemd,systemd-sysv,dbus,libpam-systemd,procps,cron,logrotate,tzdata,man-db \
  2>"$scratch/mmdebstrap.log" ||
  skip "no Debian 12 root could be built (no mirror?): $(tail -n 3 "$scratch/mmdebstrap.log")"
cp "$deb" "$root/root/"
cp "$source/examples/inbox/QYMA98_RUMS.tif" "$root/root/"
echo "root built"
took

# The container runs in a cgroup of its own, under both hierarchies where the
# host has the legacy one next to the unified one, as PID 1 here is not
# systemd and makes none for it.
booting_shell() {
  # A hybrid host has the first two; a unified one only the last.
  for hierarchy in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
    if [ -w "$hierarchy/cgroup.procs" ]; then
      mkdir -p "$hierarchy/$machine"
      echo "$BASHPID" >"$hierarchy/$machine/cgroup.procs"
    fi
  done
  # /etc/localtime is the root's own: nspawn would bind the host's over it.
  exec systemd-nspawn --boot --directory="$root" --machine="$machine" --register=no \
    --keep-unit --private-network --timezone=off </dev/null >"$scratch/console.log" 2>&1
}
for hierarchy in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified /sys/fs/cgroup; do
  cgroups+=("$hierarchy/$machine")
done
booting_shell &
nspawn=$!
init=
for _ in $(seq 100); do
  init=$(pgrep -P "$nspawn" 2>/dev/null | head -n 1 || true)
  [ -n "$init" ] && break
  sleep 0.1
done
[ -n "$init" ] || skip "systemd-nspawn did not start a container: $(tail -n 5 "$scratch/console.log")"
inside() { nsenter -t "$init" -a -- "$@"; }
state=
for _ in $(seq 120); do
  state=$(inside systemctl is-system-running 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.5
done
case $state in
  running) ;;
  degraded) echo "note: the container came up degraded: $(inside systemctl --failed --no-legend | tr '\n' ';')" ;;
  *) skip "the container's systemd did not come up (state '$state'): $(tail -n 5 "$scratch/console.log")" ;;
esac
booted_state=$state
echo "container booted ($state)"
took

# Waits until `$@` succeeds, for up to 20 seconds.
await() {
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
# The journal entries of tag quorlith (or $tag) as "PRIORITY MESSAGE" lines.
entries() {
  inside journalctl -t "${tag:-quorlith}" -o json --no-pager "$@" 2>/dev/null |
    python3 -c '
import json, sys
for line in sys.stdin:
    entry = json.loads(line)
    print(entry.get("PRIORITY"), entry.get("MESSAGE"))'
}
has_entry() {
  local all
  all=$(entries)
  grep -qxF "$1" <<<"$all"
}
# Result and main exit status of a unit, as "Result STATUS".
outcome() {
  inside systemctl show -p Result --value "$1" | tr '\n' ' '
  inside systemctl show -p ExecMainStatus --value "$1"
}
run_service() {  # Starts a service and waits for it to end; never fails itself.
  inside systemctl start "$1" >/dev/null 2>&1 || true
}

# Snapshot names of hours this many days ago, local to the container, and of
# a file's own hour.
hour_ago() { inside date -d "$1 days ago" +%Y-%m-%d_%H; }
hour_of() { inside date -r "$1" +%Y-%m-%d_%H; }
# Puts into the archive $1 snapshots for the extension $2 of 200, 100, 40 and
# 10 days ago, named and dated by their hours as a run makes them, and
# beside them what is the user's: a file older than all of them, one named
# by an old hour with another extension, and a directory named as an old
# snapshot. The snapshots' hours are ${aged[@]}; after a prune, the archive
# holds $users and the snapshots kept.
fill_archive() {
  local days
  aged=()
  for days in 200 100 40 10; do aged+=("$(hour_ago "$days")"); done
  inside sh -c 'archive=$1 extension=$2; shift 2
    for hour in "$@"; do
      date=${hour%_*} time=${hour#*_}
      printf old >"$archive/$hour$extension" && touch -d "$date $time:30" "$archive/$hour$extension"
    done
    printf mine >"$archive/notes.txt" && touch -d "300 days ago" "$archive/notes.txt" &&
      printf mine >"$archive/$1.png" && touch -d "300 days ago" "$archive/$1.png" &&
      mkdir "$archive/2001-01-01_00$extension"' \
    - "$1" "$2" "${aged[@]}"
  users="notes.txt
${aged[0]}.png
2001-01-01_00$2"
}
# The archive $1 holds exactly the names $2 (one per line, sorted).
holds() {
  local got
  got=$(inside ls -A "$1" | LC_ALL=C sort)
  [ "$got" = "$(LC_ALL=C sort <<<"$2")" ] || { echo "$1 holds: $(tr '\n' ' ' <<<"$got")"; return 1; }
}

if [ -n "$old_deb" ]; then
  echo "row: an upgrade from the previous package moves each instance's retention over"
  cp "$old_deb" "$root/root/previous.deb"
  inside dpkg -i /root/previous.deb >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i the previous package: $(cat "$scratch/dpkg.log")"
  inside sh -c 'mkdir -p /srv/inbox/old /srv/old-archive && cp /root/QYMA98_RUMS.tif /srv/inbox/old/chart.tif'
  # Three instances that the previous quorlithctl set up: one that relied on
  # the packaged 90 days, one with its own days under /var/lib/quorlith
  # (where the packaged rule applied as well), and one with an archive
  # elsewhere and its own days.
  # And one whose name starts with a dot, which it let through.
  for arguments in "old-plain /srv/inbox/old/ chart.tif" \
    "old-long /srv/inbox/old/ chart.tif --keep-days 365" \
    "old-outside /srv/inbox/old/ chart.tif /srv/old-archive/ --keep-days 30" \
    ".old-hidden /srv/inbox/old/ chart.tif"; do
    # shellcheck disable=SC2086
    said=$(inside quorlithctl add $arguments 2>&1) || fail "the previous quorlithctl add $arguments: $said"
  done
  inside test -e /etc/tmpfiles.d/quorlith-old-outside.conf || fail "the previous quorlithctl wrote no tmpfiles rule"
  for archive_dir in /var/lib/quorlith/old-plain /var/lib/quorlith/old-long /srv/old-archive; do
    fill_archive "$archive_dir" .tif
  done
  inside dpkg -i "/root/$(basename "$deb")" >"$scratch/dpkg.log" 2>&1 || fail "the upgrade: $(cat "$scratch/dpkg.log")"
  left=$(inside sh -c 'grep -l "^e " /usr/lib/tmpfiles.d/quorlith.conf /etc/tmpfiles.d/*.conf' 2>/dev/null || true)
  [ -z "$left" ] || fail "tmpfiles rules for snapshots remain after the upgrade: $left"
  inside grep -qx KEEP_DAYS=90 /etc/quorlith/old-long.conf || fail "old-long: $(inside cat /etc/quorlith/old-long.conf)"
  inside grep -qx KEEP_DAYS=30 /etc/quorlith/old-outside.conf || fail "old-outside: $(inside cat /etc/quorlith/old-outside.conf)"
  for name in old-plain old-long old-outside; do
    [ "$(inside systemctl is-active "quorlith-prune@$name.timer")" = active ] ||
      fail "the upgrade left quorlith-prune@$name.timer $(inside systemctl is-active "quorlith-prune@$name.timer")"
    run_service "quorlith-prune@$name.service"
    [ "$(outcome "quorlith-prune@$name.service")" = "success 0" ] ||
      fail "quorlith-prune@$name.service: $(outcome "quorlith-prune@$name.service"); $(tag=quorlith-prune entries | tail -n 3)"
  done
  # The tmpfiles clean that earlier versions relied on now removes nothing.
  inside systemd-tmpfiles --clean
  first_old=$(inside date -r /srv/inbox/old/chart.tif +%Y-%m-%d_%H)
  # Which of the aged snapshots stay: those of 40 and 10 days ago, or 10.
  for row in "old-plain|/var/lib/quorlith/old-plain|2 3" "old-long|/var/lib/quorlith/old-long|2 3" \
    "old-outside|/srv/old-archive|3"; do
    IFS='|' read -r name archive_dir kept <<<"$row"
    want="$users
$first_old.tif"
    for days in $kept; do want="$want
${aged[$days]}.tif"; done
    holds "$archive_dir" "$want" || fail "$name after the prune, wanted the snapshots of $kept days ago"
  done
  echo "  KEEP_DAYS moved into the .conf files; only the old snapshots went, the user's files stayed"
  said=$(inside quorlithctl list 2>&1)
  grep -q '^\.old-hidden ' <<<"$said" || fail "list does not show the instance .old-hidden: $said"
  said=$(inside quorlithctl remove --all 2>&1) || fail "remove --all after the upgrade: $said"
  left=$(inside ls -A /etc/quorlith)
  [ -z "$left" ] || fail "remove --all left $left"
  echo "  list and remove --all see the instance .old-hidden"
  took
fi

if [ -n "$release_deb" ]; then
  echo "row: instances that release 1.2's quorlithctl set up run on after the upgrade, with no missed hour"
  # From a clean slate: the row above leaves this package installed.
  inside dpkg --purge quorlith >"$scratch/dpkg.log" 2>&1 || fail "dpkg --purge: $(cat "$scratch/dpkg.log")"
  cp "$release_deb" "$root/root/release-1.2.deb"
  inside dpkg -i /root/release-1.2.deb >"$scratch/dpkg.log" 2>&1 ||
    fail "dpkg -i release 1.2: $(cat "$scratch/dpkg.log")"
  # Lands a new version of an instance's file, stamped $2, in one rename (a
  # path unit starts at the rename, which must find the stamp already set).
  land() {
    inside sh -c 'cat /root/QYMA98_RUMS.tif "$1" >"$1.new" && touch -d "$2" "$1.new" && mv "$1.new" "$1"' \
      - "/srv/inbox/$1/chart.tif" "$2"
  }
  stamp() { inside date -d "$1" +%Y-%m-%d_%H; }
  # Versions of hours that any retention keeps: 3, 2 and 1 hours ago.
  three=$(inside date -d '3 hours ago' '+%Y-%m-%d %H:05') two=$(inside date -d '2 hours ago' '+%Y-%m-%d %H:05')
  one=$(inside date -d '1 hour ago' '+%Y-%m-%d %H:05')
  for row in "up-timer|" "up-path|--path" "up-watch|/srv/up-archive/ --watch --keep-days 30"; do
    name=${row%%|*}
    inside mkdir -p "/srv/inbox/$name"
    inside cp /root/QYMA98_RUMS.tif "/srv/inbox/$name/chart.tif"
    inside touch -d "$three" "/srv/inbox/$name/chart.tif"
    # shellcheck disable=SC2086
    said=$(inside quorlithctl add "$name" "/srv/inbox/$name/" chart.tif ${row#*|} 2>&1) ||
      fail "release 1.2's quorlithctl add $name: $said"
  done
  holds /var/lib/quorlith/up-timer "$(stamp "$three").tif" || fail "release 1.2's first pass of up-timer"
  # The hourly timer has been due for an hour: a start of it makes up the run.
  inside touch -d '2 hours ago' /var/lib/systemd/timers/stamp-quorlith@up-timer.timer
  inside touch -d "$two" /srv/inbox/up-timer/chart.tif
  before=$(inside systemctl show -p InvocationID --value quorlith@up-timer.service)

  inside dpkg -i "/root/$(basename "$deb")" >"$scratch/dpkg.log" 2>&1 ||
    fail "the upgrade from release 1.2: $(cat "$scratch/dpkg.log")"
  for unit in quorlith@up-timer.timer quorlith@up-path.path quorlith@up-path.timer quorlith@up-watch.timer \
    quorlith-watch@up-watch.service quorlith-prune@up-timer.timer quorlith-prune@up-watch.timer; do
    [ "$(inside systemctl is-active "$unit")" = active ] ||
      fail "the upgrade left $unit $(inside systemctl is-active "$unit"): $(cat "$scratch/dpkg.log")"
  done
  # The timer fires (the upgrade may have made up the hour already), and its
  # run reads 1.2's instance.
  inside systemctl restart quorlith@up-timer.timer
  await inside test -e "/var/lib/quorlith/up-timer/$(stamp "$two").tif" ||
    fail "up-timer: the timer's run after the upgrade stored nothing: $(entries | tail -n 3)"
  await inside sh -c '[ "$(systemctl show -p ActiveState --value quorlith@up-timer.service)" = inactive ]'
  [ "$(inside systemctl show -p InvocationID --value quorlith@up-timer.service)" != "$before" ] &&
    [ "$(outcome quorlith@up-timer.service)" = "success 0" ] ||
    fail "up-timer: the run after the upgrade: $(outcome quorlith@up-timer.service)"
  # The path unit starts a run when a new version lands.
  land up-path "$two"
  await inside test -e "/var/lib/quorlith/up-path/$(stamp "$two").tif" ||
    fail "up-path: a new version after the upgrade was not archived: $(entries | tail -n 3)"
  # The watcher archives a new version, then again once it is started anew
  # (by this package's unit, whatever the upgrade did to the running one).
  land up-watch "$two"
  await inside test -e "/srv/up-archive/$(stamp "$two").tif" ||
    fail "up-watch: a new version after the upgrade was not archived: $(tag=quorlith-watch entries | tail -n 5)"
  inside systemctl restart quorlith-watch@up-watch.service
  land up-watch "$one"
  await inside test -e "/srv/up-archive/$(stamp "$one").tif" ||
    fail "up-watch: the restarted watcher did not archive: $(tag=quorlith-watch entries | tail -n 5)"
  inside systemctl is-active -q quorlith-watch@up-watch.service ||
    fail "up-watch: the watcher is $(inside systemctl is-active quorlith-watch@up-watch.service)"
  # The retention that 1.2's add wrote (30 days) keeps the last hours.
  run_service quorlith-prune@up-watch.service
  [ "$(outcome quorlith-prune@up-watch.service)" = "success 0" ] ||
    fail "up-watch: the prune after the upgrade: $(outcome quorlith-prune@up-watch.service)"
  holds /srv/up-archive "$(stamp "$three").tif
$(stamp "$two").tif
$(stamp "$one").tif" || fail "up-watch after the upgrade"
  # The new quorlithctl lists, checks and removes what 1.2's made.
  said=$(inside quorlithctl list 2>&1) || fail "list after the upgrade: $said"
  for name in up-timer up-path up-watch; do
    grep -q "^$name " <<<"$said" || fail "list after the upgrade does not show $name: $said"
  done
  said=$(inside quorlithctl check 2>&1) || fail "check after the upgrade exited with $?: $said"
  for name in up-timer up-path up-watch; do
    said=$(inside quorlithctl remove "$name" 2>&1) || fail "remove $name after the upgrade: $said"
  done
  left=$(inside ls -A /etc/quorlith)
  [ -z "$left" ] || fail "remove after the upgrade left $left"
  echo "  timer, path unit and watcher stored the next hour with the new programs; list, check and remove saw them"
  took
fi

# Installing (when no upgrade did), and the README's steps for an instance
# named chart.
[ -n "$release_deb" ] || inside dpkg -i "/root/$(basename "$deb")" >"$scratch/dpkg.log" 2>&1 ||
  fail "dpkg -i: $(cat "$scratch/dpkg.log")"
[ -d "$root/var/lib/quorlith" ] || fail "the package did not make /var/lib/quorlith"
inside mkdir -p /srv/inbox/img
inside cp /root/QYMA98_RUMS.tif /srv/inbox/img/
inside touch -d '2008-08-15 07:47:12 UTC' /srv/inbox/img/QYMA98_RUMS.tif
inside sh -c 'mkdir -p /etc/quorlith &&
  printf "SOURCE_DIR=/srv/inbox/img/\nFILE=QYMA98_RUMS.tif\n" >/etc/quorlith/chart.conf'
hour=$(inside date -d '2008-08-15 07:47:12 UTC' +%Y-%m-%d_%H)
archive=/var/lib/quorlith/chart

echo "row: the timer runs the service, and a snapshot appears"
# A stamp from two hours ago: the timer makes up the missed hour at once, as
# it does after the machine was off (Persistent=true).
inside mkdir -p /var/lib/systemd/timers
inside touch -d '2 hours ago' /var/lib/systemd/timers/stamp-quorlith@chart.timer
inside systemctl enable --now quorlith@chart.timer >/dev/null 2>&1 || fail "enable --now the timer"
await inside test -e "$archive/$hour.tif" || fail "no snapshot inside $archive: $(inside ls -la "$archive" 2>&1)"
inside cmp -s /root/QYMA98_RUMS.tif "$archive/$hour.tif" || fail "the snapshot is not the source"
echo "  $archive/$hour.tif, the source's bytes"

echo "row: a stored run gives priority 6 and success; journalctl -t quorlith finds it"
await has_entry "6 File /srv/inbox/img/QYMA98_RUMS.tif stored" ||
  fail "no stored line at priority 6 under tag quorlith: $(entries)"
await inside sh -c '[ "$(systemctl show -p ActiveState --value quorlith@chart.service)" = inactive ]' ||
  fail "the service did not end"
[ "$(outcome quorlith@chart.service)" = "success 0" ] ||
  fail "stored run: $(outcome quorlith@chart.service), wanted success 0"
echo "  $(entries | tail -n 1)"

echo "row: an error line gives priority 3 and a failed unit with exit 1"
inside sh -c 'printf "SOURCE_DIR=/srv/inbox/img/\nFILE=missing.tif\n" >/etc/quorlith/broken.conf'
run_service quorlith@broken.service
has_entry "3 Error: Source file /srv/inbox/img/missing.tif not found" ||
  fail "no error line at priority 3: $(entries)"
[ "$(outcome quorlith@broken.service)" = "exit-code 1" ] ||
  fail "failed run: $(outcome quorlith@broken.service), wanted exit-code 1"
echo "  $(outcome quorlith@broken.service)"

echo "row: the path unit starts a run when the file changes, and stays quiet when it is removed"
inside mkdir -p /etc/systemd/system/quorlith@chart.path.d
inside sh -c 'printf "[Path]\nPathChanged=/srv/inbox/img/QYMA98_RUMS.tif\n" \
  >/etc/systemd/system/quorlith@chart.path.d/file.conf'
inside systemctl daemon-reload
inside systemctl enable --now quorlith@chart.path >/dev/null 2>&1 || fail "enable --now the path unit"
later=$(inside date -d '2009-01-02 03:04:05 UTC' +%Y-%m-%d_%H)
inside sh -c 'cat /root/QYMA98_RUMS.tif /root/QYMA98_RUMS.tif >/srv/inbox/img/QYMA98_RUMS.tif &&
  touch -d "2009-01-02 03:04:05 UTC" /srv/inbox/img/QYMA98_RUMS.tif'
await inside test -e "$archive/$later.tif" || fail "the change did not start a run: $(entries | tail -n 3)"
await inside sh -c '[ "$(systemctl show -p ActiveState --value quorlith@chart.service)" = inactive ]'
inside rm /srv/inbox/img/QYMA98_RUMS.tif
await has_entry "6 /srv/inbox/img/QYMA98_RUMS.tif is gone; nothing to archive" ||
  fail "removing the file did not start a quiet run: $(entries | tail -n 3)"
await inside sh -c '[ "$(systemctl show -p ActiveState --value quorlith@chart.service)" = inactive ]'
[ "$(outcome quorlith@chart.service)" = "success 0" ] ||
  fail "the run after the removal: $(outcome quorlith@chart.service)"
inside systemctl disable --now quorlith@chart.path >/dev/null 2>&1
echo "  the change archived $later; the removal ended quietly"

echo "row: a source owned by another user"
inside cp /root/QYMA98_RUMS.tif /srv/inbox/img/QYMA98_RUMS.tif
inside chown nobody:nogroup /srv/inbox/img/QYMA98_RUMS.tif
inside chmod 0600 /srv/inbox/img/QYMA98_RUMS.tif
inside touch -d '2010-03-04 05:06:07 UTC' /srv/inbox/img/QYMA98_RUMS.tif
owned=$(inside date -d '2010-03-04 05:06:07 UTC' +%Y-%m-%d_%H)
run_service quorlith@chart.service
[ "$(outcome quorlith@chart.service)" = "success 0" ] ||
  fail "another user's source: $(outcome quorlith@chart.service); $(entries | tail -n 2)"
inside cmp -s /root/QYMA98_RUMS.tif "$archive/$owned.tif" || fail "no snapshot of another user's source"
echo "  stored $owned.tif"

echo "row: a set-group-id group archive keeps its group and mode across runs"
inside mkdir -p -m 2770 /var/lib/quorlith/group
inside chgrp users /var/lib/quorlith/group
inside chmod 2770 /var/lib/quorlith/group
inside sh -c 'printf kept >/var/lib/quorlith/group/2001-01-01_00.tif &&
  chgrp users /var/lib/quorlith/group/2001-01-01_00.tif && chmod 0640 /var/lib/quorlith/group/2001-01-01_00.tif'
inside cp /etc/quorlith/chart.conf /etc/quorlith/group.conf
for time in '2011-01-01 01:00 UTC' '2011-01-01 02:00 UTC'; do
  inside touch -d "$time" /srv/inbox/img/QYMA98_RUMS.tif
  run_service quorlith@group.service
  [ "$(outcome quorlith@group.service)" = "success 0" ] || fail "group archive: $(entries | tail -n 2)"
done
got=$(inside stat -c '%U:%G %a' /var/lib/quorlith/group /var/lib/quorlith/group/2001-01-01_00.tif | tr '\n' ' ')
[ "$got" = "root:users 2770 root:users 640 " ] || fail "the archive was re-owned: $got"
[ "$(inside ls /var/lib/quorlith/group | wc -l)" = 3 ] || fail "group archive: $(inside ls /var/lib/quorlith/group)"
echo "  $got"

echo "row: an archive that does not exist yet, under a ReadWritePaths drop-in"
inside sh -c 'printf "SOURCE_DIR=/srv/inbox/img/\nFILE=QYMA98_RUMS.tif\nOUTPUT_DIR=/srv/archive/\n" \
  >/etc/quorlith/srv.conf'
inside mkdir -p /etc/systemd/system/quorlith@srv.service.d
inside sh -c 'printf "[Service]\nReadWritePaths=-/srv/archive\n" \
  >/etc/systemd/system/quorlith@srv.service.d/archive.conf'
inside systemctl daemon-reload
run_service quorlith@srv.service
# The program's own error line, not a unit that fails before it starts.
has_entry "3 Error: Destination path /srv/archive/ not found" ||
  fail "a missing archive: $(outcome quorlith@srv.service); $(entries | tail -n 3)"
inside systemctl reset-failed quorlith@srv.service
# The README's order: make the archive, then the drop-in takes effect.
inside mkdir -p /srv/archive
run_service quorlith@srv.service
[ "$(outcome quorlith@srv.service)" = "success 0" ] || fail "after mkdir: $(entries | tail -n 2)"
inside test -e "/srv/archive/$(inside date -d '2011-01-01 02:00 UTC' +%Y-%m-%d_%H).tif" ||
  fail "nothing in /srv/archive"
echo "  missing: the error line; made: stored"

echo "row: an archive under /tmp or /var/tmp is refused, and nothing vanishes"
for where in /tmp/arch/ /var/tmp/arch/; do
  inside sh -c "printf 'SOURCE_DIR=/srv/inbox/img/\nFILE=QYMA98_RUMS.tif\nOUTPUT_DIR=$where\n' >/etc/quorlith/tmp.conf"
  run_service quorlith@tmp.service
  [ "$(outcome quorlith@tmp.service)" = "exit-code 1" ] ||
    fail "archive $where: $(outcome quorlith@tmp.service); $(entries | tail -n 2)"
  # Captured first: grep -q would cut its writer off, which pipefail counts.
  last=$(entries | tail -n 1)
  [[ $last == "3 Error: archive $where lies in this service's private /tmp"* ]] ||
    fail "archive $where: $last"
  inside systemctl reset-failed quorlith@tmp.service
done
echo "  $(entries | tail -n 1)"

echo "row: the packaged prune keeps 90 days of a hand-made instance, by the snapshots' names"
[ "$(inside systemctl is-active quorlith-prune@chart.timer)" = active ] ||
  fail "the instance's timer did not start quorlith-prune@chart.timer"
# An old snapshot beside the archives, in their parent, is no snapshot of chart.
decoy=/var/lib/quorlith/$(hour_ago 200).tif
inside sh -c "printf old >'$decoy'"
# No hourly run may add a snapshot meanwhile; the prune's timer stops with it.
inside systemctl stop quorlith@chart.timer
[ "$(inside systemctl is-active quorlith-prune@chart.timer)" = inactive ] ||
  fail "quorlith-prune@chart.timer outlived the instance's timer"
fill_archive "$archive" .tif
# The days are counted back from the newest snapshot: one of this hour.
now_hour=$(hour_ago 0)
inside sh -c "printf new >'$archive/$now_hour.tif'"
run_service quorlith-prune@chart.service
[ "$(outcome quorlith-prune@chart.service)" = "success 0" ] ||
  fail "quorlith-prune@chart.service: $(outcome quorlith-prune@chart.service); $(tag=quorlith-prune entries | tail -n 3)"
# The snapshots of 2008 to 2010 that the rows above made are old too.
holds "$archive" "$users
${aged[2]}.tif
${aged[3]}.tif
$now_hour.tif" || fail "the prune of chart"
inside test -e "$decoy" || fail "the prune of chart removed a file in its parent"
inside systemd-tmpfiles --clean
inside test -e "$archive/notes.txt" || fail "systemd-tmpfiles --clean removed a user's file"
echo "  the snapshots older than 90 days went; the user's files and the parent's stayed"

echo "row: the watcher's service archives each version as it lands, and stops cleanly"
inside mkdir -p /srv/inbox/watch
inside sh -c 'cp /root/QYMA98_RUMS.tif /srv/inbox/watch/chart.tif &&
  touch -d "2011-05-06 07:08:09 UTC" /srv/inbox/watch/chart.tif &&
  printf "SOURCE_DIR=/srv/inbox/watch/\nFILE=chart.tif\n" >/etc/quorlith/watched.conf'
first=$(inside date -d '2011-05-06 07:08:09 UTC' +%Y-%m-%d_%H)
second=$(inside date -d '2012-06-07 08:09:10 UTC' +%Y-%m-%d_%H)
inside systemctl start quorlith-watch@watched.service || fail "start the watcher's service"
await inside test -e "/var/lib/quorlith/watched/$first.tif" ||
  fail "the watcher did not archive the file at start: $(tag=quorlith-watch entries)"
tag=quorlith-watch await has_entry "6 Watching /srv/inbox/watch/chart.tif for changes" ||
  fail "no watching line under tag quorlith-watch: $(tag=quorlith-watch entries)"
# A new version renamed into place, as a producer that writes a temporary
# file first does.
inside sh -c 'cat /root/QYMA98_RUMS.tif /root/QYMA98_RUMS.tif >/srv/inbox/watch/.new &&
  touch -d "2012-06-07 08:09:10 UTC" /srv/inbox/watch/.new && mv /srv/inbox/watch/.new /srv/inbox/watch/chart.tif'
await inside test -e "/var/lib/quorlith/watched/$second.tif" ||
  fail "the new version was not archived: $(tag=quorlith-watch entries)"
inside cmp -s /srv/inbox/watch/chart.tif "/var/lib/quorlith/watched/$second.tif" ||
  fail "the new snapshot is not the new version"
inside systemctl stop quorlith-watch@watched.service
[ "$(outcome quorlith-watch@watched.service)" = "success 0" ] ||
  fail "the stopped watcher: $(outcome quorlith-watch@watched.service), wanted success 0"
tag=quorlith-watch await has_entry "6 Stopped." || fail "no stop line: $(tag=quorlith-watch entries)"
echo "  archived $first at start and $second as it landed; stopped: $(outcome quorlith-watch@watched.service)"

took

# quorlithctl: every instance below is set up, checked and removed by it
# alone, with no file written by hand.
ctl() {  # Runs quorlithctl inside; its output in $said, its exit status in $ctl_status.
  ctl_status=0
  said=$(inside quorlithctl "$@" 2>&1) || ctl_status=$?
}
# What quorlithctl may write: a refused add must leave all of it as it was.
written() {
  inside sh -c 'find /etc/quorlith /etc/systemd/system /etc/tmpfiles.d /var/lib/quorlith /srv \
    -printf "%p %s %T@\n" 2>/dev/null | sort'
}
healthy() {  # The unit $1 is active, and a service was never restarted.
  [ "$(inside systemctl is-active "$1")" = active ] &&
    { [ "${1##*.}" != service ] || [ "$(inside systemctl show -p NRestarts --value "$1")" = 0 ]; }
}
inside sh -c 'mkdir -p /srv/inbox/ctl-timer /srv/inbox/ctl-path /srv/inbox/ctl-watch /srv/inbox/ctl-fifo &&
  for d in ctl-timer ctl-path ctl-watch; do cp /root/QYMA98_RUMS.tif /srv/inbox/$d/chart.tif; done &&
  mkfifo /srv/inbox/ctl-fifo/chart.tif && mkdir -p /tmp/inbox && cp /root/QYMA98_RUMS.tif /tmp/inbox/chart.tif'
inside touch -d '2013-01-01 10:00 UTC' /srv/inbox/ctl-timer/chart.tif /srv/inbox/ctl-path/chart.tif \
  /srv/inbox/ctl-watch/chart.tif
first=$(inside date -d '2013-01-01 10:00 UTC' +%Y-%m-%d_%H)

echo "row: quorlithctl add, each mode; the watcher with an archive outside /var/lib/quorlith"
# The timer alone, its inbox given without the final slash.
ctl add ctl-timer /srv/inbox/ctl-timer chart.tif
[ "$ctl_status" = 0 ] && [[ $said == *"File /srv/inbox/ctl-timer/chart.tif stored"* ]] &&
  [[ $said == *"SOURCE_DIR gets its final delimiter"* ]] && [[ $said == *"sudo journalctl"* ]] ||
  fail "add, timer: exit $ctl_status: $said"
inside test -e "/var/lib/quorlith/ctl-timer/$first.tif" || fail "add, timer: no snapshot: $said"
healthy quorlith@ctl-timer.timer || fail "add, timer: the timer is $(inside systemctl is-active quorlith@ctl-timer.timer)"
# The path unit: a new version starts a run by itself.
ctl add ctl-path /srv/inbox/ctl-path/ chart.tif --path
[ "$ctl_status" = 0 ] && inside test -e "/var/lib/quorlith/ctl-path/$first.tif" ||
  fail "add --path: exit $ctl_status: $said"
healthy quorlith@ctl-path.path || fail "add --path: the path unit is not active"
inside sh -c 'cat /root/QYMA98_RUMS.tif >/srv/inbox/ctl-path/chart.tif &&
  touch -d "2013-01-01 12:00 UTC" /srv/inbox/ctl-path/chart.tif'
await inside test -e "/var/lib/quorlith/ctl-path/$(inside date -d '2013-01-01 12:00 UTC' +%Y-%m-%d_%H).tif" ||
  fail "add --path: a new version was not archived: $(entries | tail -n 3)"
# The watcher, archiving into /srv/ctl-archive/, which does not exist yet.
ctl add ctl-watch /srv/inbox/ctl-watch/ chart.tif /srv/ctl-archive/ --watch --keep-days 30
[ "$ctl_status" = 0 ] && inside test -e "/srv/ctl-archive/$first.tif" || fail "add --watch: exit $ctl_status: $said"
inside touch -d '2013-01-01 14:00 UTC' /srv/inbox/ctl-watch/chart.tif
await inside test -e "/srv/ctl-archive/$(inside date -d '2013-01-01 14:00 UTC' +%Y-%m-%d_%H).tif" ||
  fail "add --watch: the watcher did not archive a new version: $(tag=quorlith-watch entries | tail -n 5)"
healthy quorlith-watch@ctl-watch.service || fail "add --watch: the watcher: $(tag=quorlith-watch entries | tail -n 5)"
watch_lines=$(tag=quorlith-watch entries)
[[ $watch_lines != *"Read-only file system"* ]] || fail "add --watch: $watch_lines"
inside grep -qx 'RETENTION="--keep-within 30d"' /etc/quorlith/ctl-watch.conf ||
  fail "add --keep-days: $(inside cat /etc/quorlith/ctl-watch.conf)"
echo "  timer, path and watcher: stored, their units active and never restarted"

echo "row: quorlithctl add refuses a missing slash, a missing inbox or a file it cannot read, and writes nothing"
before=$(written)
for row in "a missing slash|ctl-r1 /srv/inbox/ctl-timer/ chart.tif /srv/no-archive|lacks its final delimiter" \
  "a missing inbox|ctl-r2 /srv/no-inbox/ chart.tif|does not exist: make" \
  "a FIFO for a file|ctl-r3 /srv/inbox/ctl-fifo/ chart.tif|not a regular file" \
  "an inbox in /tmp|ctl-r4 /tmp/inbox/ chart.tif|own empty /tmp" \
  "an archive whose parent is missing|ctl-r5 /srv/inbox/ctl-timer/ chart.tif /srv/no/archive/|parent /srv/no/ does not exist" \
  "the name ..|.. /srv/inbox/ctl-timer/ chart.tif|must start with a letter or a digit" \
  "a name that starts with a dot|.x /srv/inbox/ctl-timer/ chart.tif|must start with a letter or a digit" \
  "the archive /etc/|ctl-r6 /srv/inbox/ctl-timer/ chart.tif /etc/|/etc and everything in it belong to the system" \
  "the archive //var/lib|ctl-r7 /srv/inbox/ctl-timer/ chart.tif //var/lib|/var/lib is one of the system's own" \
  "the archive //var/./lib|ctl-r14 /srv/inbox/ctl-timer/ chart.tif //var/./lib|holds the part '.'" \
  "an archive through ..|ctl-r8 /srv/inbox/ctl-timer/ chart.tif /srv/../home/|holds the part '..'" \
  "another instance's archive|ctl-r12 /srv/inbox/ctl-timer/ chart.tif /var/lib/quorlith/ctl-timer/|the archive of the instance 'ctl-timer'" \
  "an archive that another instance keeps elsewhere|ctl-r13 /srv/inbox/ctl-timer/ chart.tif //srv/ctl-archive|the archive of the instance 'ctl-watch'" \
  "--path with a file that ends in a blank|ctl-r9 /srv/inbox/ctl-timer/ chart.tif\\ --path|cannot end in '\\'"; do
  IFS='|' read -r what arguments reason <<<"$row"
  # shellcheck disable=SC2086
  ctl add $arguments
  [ "$ctl_status" = 2 ] && [[ $said == *"$reason"* ]] || fail "$what: exit $ctl_status: $said"
done
# Bytes that no unit file can carry: each refused, naming it.
ctl add ctl-r10 /srv/inbox/ctl-timer/ "$(printf 'chart\001.tif')"
[ "$ctl_status" = 2 ] && [[ $said == *"control character 0x01"* ]] || fail "a control character: exit $ctl_status: $said"
ctl add ctl-r11 /srv/inbox/ctl-timer/ chart.tif "$(printf '/srv/lat\351n/')"
[ "$ctl_status" = 2 ] && [[ $said == *"not valid UTF-8"* ]] || fail "a byte that is not UTF-8: exit $ctl_status: $said"
[ "$(written)" = "$before" ] || fail "a refused add wrote: $(diff <(echo "$before") <(written))"
echo "  each refused with exit 2 and its reason; nothing written"
took

echo "row: hostile paths reach every unit as given: a pass stores there, the prune removes only there"
# Each instance carries a few of the characters, in its inbox, its file and
# its archive; the third's archive is deep, with a name of 255 bytes.
long=é$(printf 'x%.0s' $(seq 253))
hostile=(
  "hx-quote|--path|/srv/in/a b\\c\"d/|a \"b\"\\c.tif|/srv/hx/a b\\c\"d/"
  "hx-shell|--watch|/srv/in/it's 100%i \$HOME;&\`x\`/|chart.tif|/srv/hx/it's 100%i \$HOME;&\`x\`/"
  "hx-edge||/srv/in/-lead/|chart.tif|/srv/hx/-été/$long/trailing /"
)
inside mkdir -p /srv/hx "/srv/hx/-été/$long"
# An old snapshot in the archives' parent: no prune may take it.
decoy=/srv/hx/$(hour_ago 200).tif
inside sh -c "printf old >'$decoy'"
before=$(written)
ctl add hx-dry /srv/inbox/ctl-timer/ chart.tif "/srv/hx/a b\\c\"d/" --dry-run
[ "$ctl_status" = 0 ] && [[ $said == *"--- /etc/systemd/system/quorlith-prune@hx-dry.service.d/quorlithctl.conf"* ]] ||
  fail "add --dry-run: exit $ctl_status: $said"
[ "$(written)" = "$before" ] || fail "add --dry-run wrote: $(diff <(echo "$before") <(written))"
# The paths that systemd took for unit $1's ReadWritePaths=, one a line:
# systemctl show puts a path in double quotes, with a backslash before each
# "\", '"', "$" and "`", where it needs them.
writable() {
  inside systemctl show -p ReadWritePaths --value "$1" | python3 -c '
import re, sys
for quoted, bare in re.findall(r"\"((?:[^\"\\]|\\.)*)\"|(\S+)", sys.stdin.read()):
    print(re.sub(r"\\(.)", r"\1", quoted) if quoted else bare)'
}
kept=0
for row in "${hostile[@]}"; do
  IFS='|' read -r name mode inbox file archive_dir <<<"$row"
  inside mkdir -p "$inbox"
  inside cp /root/QYMA98_RUMS.tif "$inbox$file"
  # Versions of two days and one day ago, and of now: the prune keeps them.
  inside touch -d '2 days ago' "$inbox$file"
  # shellcheck disable=SC2086
  ctl add "$name" "$inbox" "$file" "$archive_dir" $mode --keep-days 30
  [ "$ctl_status" = 0 ] || fail "$name: add: exit $ctl_status: $said"
  stored="$(hour_of "$inbox$file").tif"
  holds "$archive_dir" "$stored" || fail "$name: the first pass"
  for unit in "quorlith@$name.service" "quorlith-watch@$name.service" "quorlith-prune@$name.service"; do
    writable "$unit" | grep -qxF -- "-${archive_dir%/}" || fail "$name: $unit may write: $(writable "$unit")"
  done
  case $mode in
    --path)
      watched=$(inside systemctl show -p Paths --value "quorlith@$name.path")
      [ "$watched" = "$inbox$file (PathChanged)" ] || fail "$name: the path unit watches $watched" ;;
  esac
  if [ -n "$mode" ]; then
    # A new version: the path unit or the watcher archives it by itself.
    inside touch -d '1 day ago' "$inbox$file"
    next=$(hour_of "$inbox$file").tif
    await inside test -e "$archive_dir$next" || fail "$name: a new version was not archived: $(inside ls -A "$archive_dir")"
    stored="$stored
$next"
  fi
  inside touch "$inbox$file"
  stored="$stored
$(hour_of "$inbox$file").tif"
  run_service "quorlith@$name.service"
  fill_archive "$archive_dir" .tif
  run_service "quorlith-prune@$name.service"
  [ "$(outcome "quorlith-prune@$name.service")" = "success 0" ] ||
    fail "$name: the prune: $(outcome "quorlith-prune@$name.service"); $(tag=quorlith-prune entries | tail -n 3)"
  holds "$archive_dir" "$users
$stored
${aged[3]}.tif" || fail "$name after the prune"
  # check reads the paths back from the .conf file, as systemd does.
  ctl check "$name"
  [ "$ctl_status" = 0 ] && [ -z "$said" ] || fail "$name: check: exit $ctl_status: $said"
  kept=$((kept + $(inside find "$archive_dir" -maxdepth 1 -type f | wc -l)))
  echo "  $name: $archive_dir"
done
# Besides the archives' own files, only the old snapshot in their parent.
[ "$(inside find /srv/hx -type f | wc -l)" = $((kept + 1)) ] || fail "files landed elsewhere: $(inside find /srv/hx -type f)"
inside test -e "$decoy" || fail "a prune removed a file in the archives' parent"
for row in "${hostile[@]}"; do ctl remove "${row%%|*}"; done
echo "  stored, watched and pruned in exactly the directories given"
took

echo "row: quorlithctl status pictures the hours held and a gap"
yesterday=$(inside date -d yesterday +%Y-%m-%d)
inside sh -c "touch /var/lib/quorlith/ctl-timer/${yesterday}_03.tif /var/lib/quorlith/ctl-timer/${yesterday}_05.tif"
ctl status ctl-timer --days 2
[ "$ctl_status" = 0 ] && grep -qxF "$yesterday  ...#.#.................." <<<"$said" &&
  [[ $said == *"of $first, is archived"* ]] || fail "status: exit $ctl_status: $said"
echo "  $(grep -F "$yesterday  " <<<"$said")"

echo "row: quorlithctl check is 1 while the version standing now is not archived, 0 after a run"
inside touch /srv/inbox/ctl-timer/chart.tif
ctl check ctl-timer
[ "$ctl_status" = 1 ] && [ "$(wc -l <<<"$said")" = 1 ] && [[ $said == *"is not archived"* ]] ||
  fail "check before the run: exit $ctl_status: $said"
run_service quorlith@ctl-timer.service
ctl check ctl-timer
[ "$ctl_status" = 0 ] && [ -z "$said" ] || fail "check after the run: exit $ctl_status: $said"
# A prune that failed (here by a runtime drop-in that fails it) is a reason too.
inside sh -c 'mkdir -p /run/systemd/system/quorlith-prune@ctl-timer.service.d &&
  printf "[Service]\nExecStart=\nExecStart=/bin/false\n" \
    >/run/systemd/system/quorlith-prune@ctl-timer.service.d/fail.conf && systemctl daemon-reload'
run_service quorlith-prune@ctl-timer.service
ctl check ctl-timer
[ "$ctl_status" = 1 ] && [[ $said == *"the last removal of old snapshots failed"* ]] ||
  fail "check after a failed prune: exit $ctl_status: $said"
inside sh -c 'rm -r /run/systemd/system/quorlith-prune@ctl-timer.service.d && systemctl daemon-reload'
inside systemctl reset-failed quorlith-prune@ctl-timer.service
ctl list
for mode in timer path watch; do
  grep -Eq "^ctl-$mode +$mode +[0-9-]+ [0-9:]+ +success +[0-9-]+_[0-9]+\.tif " <<<"$said" ||
    fail "list has no line for ctl-$mode in mode $mode: $said"
done
echo "  1 before, 0 after, 1 after a failed prune; list: $(wc -l <<<"$said") lines"

echo "row: quorlithctl remove: units gone, the archive kept, the system running"
# The failed run that an earlier row made on purpose is not this row's.
inside systemctl reset-failed quorlith@broken.service
ctl remove ctl-watch
[ "$ctl_status" = 0 ] && [[ $said == *"kept its archive /srv/ctl-archive/"* ]] || fail "remove: exit $ctl_status: $said"
left=$(inside sh -c 'ls -d /etc/quorlith/ctl-watch.conf /etc/systemd/system/*ctl-watch* \
  /etc/systemd/system/*/*ctl-watch* 2>/dev/null' || true)
[ -z "$left" ] || fail "remove left: $left"
[ "$(inside systemctl is-active quorlith-watch@ctl-watch.service quorlith@ctl-watch.timer \
  quorlith-prune@ctl-watch.timer | sort -u)" = inactive ] ||
  fail "remove: units still active"
inside test -e "/srv/ctl-archive/$first.tif" || fail "remove took the archive"
ctl remove ctl-timer
ctl remove ctl-path
state=$(inside systemctl is-system-running 2>/dev/null || true)
[ "$booted_state" = degraded ] || [ "$state" = running ] ||
  fail "after remove the system is $state: $(inside systemctl --failed --no-legend)"
echo "  system $state; the archive stays"
took

echo "row: remove and purge leave no failed unit; archives, /etc/quorlith and drop-ins stay"
run_service quorlith@broken.service
inside dpkg -r quorlith >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$scratch/dpkg.log")"
failed=$(inside systemctl list-units --failed --no-legend --plain 'quorlith@*' 2>&1)
[ -z "$failed" ] || fail "failed units after removal: $failed"
state=$(inside systemctl is-system-running 2>/dev/null || true)
[ "$booted_state" = degraded ] || [ "$state" = running ] || fail "after removal the system is $state"
inside dpkg --purge quorlith >"$scratch/dpkg.log" 2>&1 || fail "dpkg --purge: $(cat "$scratch/dpkg.log")"
stamps=$(inside sh -c 'ls /var/lib/systemd/timers/ | grep quorlith' || true)
[ -z "$stamps" ] || fail "purge left the timers' stamps: $stamps"
for kept in "$archive/notes.txt" /etc/quorlith/chart.conf /etc/systemd/system/quorlith@srv.service.d/archive.conf; do
  inside test -e "$kept" || fail "purge removed $kept"
done
echo "  system $state; no stamps; archives, /etc/quorlith and drop-ins kept"
took

echo "row: install from source, a first run, the README's uninstall: no failed or dangling unit"
# As cmake --install would into /usr/local, staged into the container's root;
# the build's own install manifest is put back afterwards.
inside rm -rf /var/lib/quorlith
manifest=$build/install_manifest.txt
[ ! -f "$manifest" ] || cp -p "$manifest" "$scratch/manifest.saved"
DESTDIR=$root cmake --install "$build" --prefix /usr/local >"$scratch/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$scratch/install.log")"
sed "s|^$root||" "$manifest" >"$root/root/install_manifest.txt"
if [ -f "$scratch/manifest.saved" ]; then cp -p "$scratch/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
inside systemctl daemon-reload
ctl add src /srv/inbox/ctl-timer/ chart.tif
[ "$ctl_status" = 0 ] && [[ $said == *"stored"* ]] || fail "the first run from source: exit $ctl_status: $said"
# The README's uninstall lines.
inside sh -c 'quorlithctl remove --all >/dev/null && xargs -d "\n" rm -f </root/install_manifest.txt &&
  systemctl daemon-reload'
dangling=$(inside find /etc/systemd/system -xtype l)
[ -z "$dangling" ] || fail "uninstalling left dangling links: $dangling"
failed=$(inside systemctl list-units --failed --no-legend --plain 2>&1)
state=$(inside systemctl is-system-running 2>/dev/null || true)
[ "$booted_state" = degraded ] || [ "$state" = running ] || fail "after uninstalling the system is $state: $failed"
echo "  stored at the first run; uninstalled: system $state, no dangling link"
took

echo "live systemd: every row passed"
