#!/usr/bin/env bash
# Proves the README's Quick start on a fresh machine: builds a minimal
# Debian 12 root (only apt, from this machine's own apt sources), puts a clean
# clone of the commit under test in its /root, and runs the two Quick start
# commands there exactly as the README spells them, as root. Fails if either
# fails, or if the first does not archive the example. Everything it mounts is
# unmounted on every way out, interruption included.
#
# Usage: tests/fresh_machine.sh   (as root; needs mmdebstrap and ~3 GiB)
# The root comes from tests/support/debian_root.sh, which keeps the minimal
# root that mmdebstrap builds for a day and unpacks it anew for each run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" != 0 ]; then
  echo "fresh_machine.sh: needs root (chroot and bind mounts)" >&2
  exit 1
fi
if ! command -v mmdebstrap >/dev/null; then
  echo "fresh_machine.sh: mmdebstrap is not installed (apt-get install mmdebstrap)" >&2
  exit 1
fi

# The two commands, read from the README itself: the lines of the first sh
# block under "## Quick start" that are not comments.
mapfile -t commands < <(awk '
  /^## Quick start/ { section = 1; next }
  /^## / { section = 0 }
  section && /^```sh/ { block = 1; next }
  section && block && /^```/ { exit }
  section && block && $0 !~ /^#/ && $0 !~ /^[[:space:]]*$/ { print }
' "$repo/README.md")
if [ "${#commands[@]}" != 2 ]; then
  echo "fresh_machine.sh: the README's Quick start should hold two commands, found ${#commands[@]}:" >&2
  printf '  %s\n' "${commands[@]}" >&2
  exit 1
fi

root=$(mktemp -d /var/tmp/quorlith-fresh.XXXXXX)
mounted=()
# Ends every process that runs inside the root (an interrupted command's
# apt-get, compiler or test), so that nothing holds the mounts.
stop_processes_in_root() {
  local signal process found
  for signal in TERM KILL; do
    found=0
    for process in /proc/[0-9]*; do
      if [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ]; then
        kill "-$signal" "${process#/proc/}" 2>/dev/null || true
        found=1
      fi
    done
    if [ "$found" = 0 ]; then return 0; fi
    sleep 1
  done
  return 0
}
cleanup() {
  local status=$?
  local i
  stop_processes_in_root
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[i]}" 2>/dev/null || true
  done
  # Remove the root only once nothing is mounted inside it any more.
  if ! grep -q " $root" /proc/self/mounts; then rm -rf "$root" "$root.first" "$root.times"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Each stage says how long it took, and how much processor time (user and
# system) the commands that it waited for used: the second line of `times`,
# run in this shell, since a subshell would count its own children (none).
# Wine's server, which leaves its parent behind, is not counted.
stage_start=$SECONDS
stage_processor=0
stage() {
  local now
  times >"$root.times"
  now=$(awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, part, /[ms]/); total += part[1] * 60 + part[2] }
    printf "%d", total
  }' "$root.times")
  printf '\n== fresh machine: %s (previous stage took %d s, %d s of processor time)\n' "$1" \
    "$((SECONDS - stage_start))" "$((now - stage_processor))"
  stage_start=$SECONDS
  stage_processor=$now
}

stage "laying a minimal Debian 12 root in $root"
bash "$repo/tests/support/debian_root.sh" "$root"

stage "cloning $(git -C "$repo" rev-parse --short HEAD) into /root/quorlith"
git clone --quiet --no-hardlinks "$repo" "$root/root/quorlith"
git -C "$root/root/quorlith" checkout --quiet "$(git -C "$repo" rev-parse HEAD)"
chmod 700 "$root/root"

for target in proc sys dev dev/pts; do
  mount --bind "/$target" "$root/$target"
  mounted+=("$root/$target")
done

# Runs a command in the root as root. It runs in the background and is
# waited for, so that an interruption reaches the trap at once instead of
# after the command.
# QUORLITH_REQUIRE_WINDOWS and QUORLITH_REQUIRE_ARM, when set here, go along:
# with them the test command fails where a leg would be skipped.
run_in_root() {
  local required=() name
  for name in QUORLITH_REQUIRE_WINDOWS QUORLITH_REQUIRE_ARM; do
    [ -n "${!name:-}" ] && required+=("$name=${!name}")
  done
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${required[@]}" \
    /bin/bash -c "cd /root/quorlith && $1" </dev/null &
  wait $!
}

stage "first command: ${commands[0]}"
status=0
run_in_root "${commands[0]}" >"$root.first" 2>&1 || status=$?
cat "$root.first"
output=$(cat "$root.first")
if [ "$status" != 0 ]; then
  echo "fresh_machine.sh: the first Quick start command failed (exit status $status)" >&2
  exit 1
fi
# The output is searched as a string, not through a pipe: grep -q stops at the
# first match, and a writer cut off by that would fail the pipeline.
if [[ $output != *"QYMA98_RUMS.tif stored"* ]] ||
  [ -z "$(ls "$root/root/quorlith/archive/" 2>/dev/null)" ]; then
  echo "fresh_machine.sh: the first command did not archive the example" >&2
  exit 1
fi

stage "second command: ${commands[1]}"
status=0
run_in_root "${commands[1]}" || status=$?
if [ "$status" != 0 ]; then
  echo "fresh_machine.sh: the second Quick start command failed (exit status $status)" >&2
  exit 1
fi
stage "done: both Quick start commands pass on a fresh Debian 12 ($SECONDS s in all)"
