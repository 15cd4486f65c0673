#!/usr/bin/env bash
# Runs the stress and fault suite against the release binary: one line of
# figures per scenario, and exit status 1 unless every loss, tear, leak and
# hang count is 0. Name scenarios as arguments to run only those.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset release >/dev/null
cmake --preset test >/dev/null
cmake --build --preset test --target stress >/dev/null
exec build/test/tests/stress "$PWD/build/release/quorlith" "$@"
