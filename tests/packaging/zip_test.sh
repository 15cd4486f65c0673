#!/usr/bin/env bash
# Builds the Windows .zip, checks what it holds, and runs the quorlith.exe in
# it once under Wine.
# Usage: zip_test.sh BUILD_DIR WINE
set -euo pipefail
build=$1 wine=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$build" && cpack -G ZIP -B "$scratch/packages" >/dev/null)
zip=$(ls "$scratch"/packages/quorlith-*.zip)
echo "built $(basename "$zip")"
(cd "$scratch" && cmake -E tar xf "$zip")
top=$(dirname "$(find "$scratch" -name quorlith.exe -not -path "*/_CPack_Packages/*" | head -n 1)")
for file in quorlith.exe README.txt install-task.cmd; do
  [ -f "$top/$file" ] || { echo "missing from the zip: $file"; exit 1; }
done
WINEDEBUG=-all "$wine" "$top/quorlith.exe" | grep -q 'Not enougth actual parameters'
echo "the zipped quorlith.exe runs"
