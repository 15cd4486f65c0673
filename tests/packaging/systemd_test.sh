#!/usr/bin/env bash
# Checks the systemd template units with systemd-analyze verify, for an
# instance, against the built binary and the project's man page. Exits 77
# (skipped) where systemd-analyze is missing.
# Usage: systemd_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIPPED: systemd-analyze is not installed"
  exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$source"/contrib/systemd/quorlith@.service "$source"/contrib/systemd/quorlith@.timer "$scratch/"
# The units name the installed program; point them at the built one.
sed -i "s|/usr/bin/quorlith|$(realpath "$build/quorlith")|" "$scratch/quorlith@.service"
mkdir -p "$scratch/man/man1"
cp "$source/docs/quorlith.1" "$scratch/man/man1/"
MANPATH=$scratch/man systemd-analyze verify "$scratch/quorlith@example.service" "$scratch/quorlith@example.timer"
echo "systemd units verify"
