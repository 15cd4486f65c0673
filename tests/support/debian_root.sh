#!/usr/bin/env bash
# Lays a minimal Debian 12 root into the empty or missing directory ROOT: only
# apt, or with PACKAGES (comma-separated) included, from this machine's own
# apt sources. The fresh-machine check and the live systemd test both take
# their root from here.
#
# mmdebstrap builds each kind of root once and keeps it as a tarball in
# QUORLITH_ROOT_CACHE (default /var/cache/quorlith-tests); later calls unpack
# that tarball, which takes seconds instead of a minute. A tarball more than a
# day old is built again, so that a root follows the archive's updates. The
# root is always unpacked anew: nothing of an earlier run's root is reused.
#
# Usage: debian_root.sh ROOT [PACKAGES]   (as root; needs mmdebstrap)
# Exits 1, saying why, when mmdebstrap is missing or cannot build the root.
set -euo pipefail
root=$1 packages=${2:-}
cache=${QUORLITH_ROOT_CACHE:-/var/cache/quorlith-tests}
sources=/etc/apt/sources.list.d/debian.sources
[ -r "$sources" ] || sources=/etc/apt/sources.list

command -v mmdebstrap >/dev/null ||
  { echo "debian_root.sh: mmdebstrap is not installed (apt-get install mmdebstrap)" >&2; exit 1; }
mkdir -p "$cache"
key=$( { echo "bookworm apt $packages"; cat "$sources"; } | sha256sum | cut -c1-16)
tarball=$cache/bookworm-$key.tar
if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
  # Build into a name of its own, so that a run that is interrupted, or one
  # that runs at the same time, never leaves or unpacks half a tarball.
  partial=$(mktemp "$cache/building.XXXXXX.tar")
  trap 'rm -f "$partial"' EXIT
  log=$(mktemp)
  if ! mmdebstrap --variant=apt --quiet ${packages:+--include="$packages"} \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    --aptopt='Acquire::Check-Date "false"' \
    bookworm "$partial" "$sources" >"$log" 2>&1; then
    echo "debian_root.sh: mmdebstrap could not build a Debian 12 root: $(tail -n 5 "$log")" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
  mv -f "$partial" "$tarball"
fi
mkdir -p "$root"
tar -C "$root" --numeric-owner --xattrs --xattrs-include='*' -xpf "$tarball"
