#!/usr/bin/env bash
# Installs what building (or testing) needs on Debian 12, and only what is
# missing, then builds.
#
#   bash setup.sh program   the compiler and CMake, then the release build
#   bash setup.sh tests     also everything that the whole test suite needs,
#                           the Windows leg (mingw-w64, Wine) included
#
# As root it installs with apt-get; as another user with sudo where there is
# one. Without either, it names the packages to install and stops.
set -euo pipefail
cd "$(dirname "$0")"

program=(cmake ninja-build g++)
# What the tests use beyond the build: GoogleTest (also as sources, for the
# Windows build), the Windows toolchain and Wine, time-zone data, the tools
# that check the man page, the packages and the units, and the tools that
# stage faults (strace, a FUSE filesystem in Python, bindfs, FAT through FUSE
# and its mkfs, ACLs, and the mkfs of XFS and Btrfs for loop-mounted images),
# the cross toolchains for arm64 and armhf with qemu-user, which runs
# their tests, and the tools that build the Windows installer (wixl and
# msibuild, under faketime), which release.sh uses too.
tests=(libgtest-dev googletest g++-mingw-w64-x86-64-posix wine64 tzdata man-db groff-base
       mandoc file lintian icoutils systemd strace fuse3 python3-fuse bindfs fusefat dosfstools
       acl xfsprogs btrfs-progs procps g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
       wixl msitools faketime)

case "${1:-}" in
  program) wanted=("${program[@]}") ;;
  tests) wanted=("${program[@]}" "${tests[@]}") ;;
  *)
    echo "usage: bash setup.sh program|tests" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
  [ "$(dpkg-query -W -f '${Status}' "$package" 2>/dev/null)" = "install ok installed" ] ||
    missing+=("$package")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null; then
    as_root=(sudo)
  else
    echo "Not root, and there is no sudo. As root, run:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    echo "then run this command again." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake --workflow --preset release
