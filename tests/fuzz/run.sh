#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time (default 30 s each)
# from its committed seed corpus. New inputs go to a scratch copy, so the
# committed corpus only changes by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in split_fuzz extension_fuzz stamp_fuzz; do
  scratch=$(mktemp -d)
  cp -r "tests/fuzz/corpus/${target%_fuzz}/." "$scratch/"
  echo "== $target for ${seconds}s"
  "build/fuzz/tests/fuzz/$target" -max_total_time="$seconds" -max_len=4096 "$scratch" 2>&1 | tail -n 3
  rm -rf "$scratch"
done
