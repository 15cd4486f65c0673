#!/usr/bin/env bash
# Runs the stress and fault suite against the program of the test build: one
# CTest test per scenario, each printing one line of figures, and exit status
# 1 unless every loss, tear, leak and hang count is 0. A scenario that this
# machine cannot stage is a skip that names the reason; with
# QUORLITH_REQUIRE_ALL=1 it fails instead. Name scenarios as arguments to run
# only those.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset test >/dev/null
cmake --build --preset test
filter=()
if (($#)); then
  names=$(printf '%s|' "$@" | tr - _)
  filter=(-R "/(${names%|})\$")
fi
ctest --preset stress "${filter[@]}"
