#!/usr/bin/env bash
# Proves that a release can be rebuilt bit for bit: runs release.sh in two
# clean clones of the current commit, in directories of different names and
# at different times, and compares every artefact byte for byte. Then checks
# the release folder (five artefacts and SHA256SUMS that verify), and runs
# lintian on each .deb (any error or warning fails). It builds everything
# twice, so CI runs it, not the README's test command.
# Usage: release_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
for tool in git:git lintian:lintian; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "SKIPPED: ${tool%%:*} is not installed (apt-get install ${tool#*:})"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

commit=$(git -C "$source" rev-parse HEAD)
for place in first/quorlith "second/a longer name"; do
  git clone -q "$source" "$scratch/$place"
  git -C "$scratch/$place" checkout -q "$commit"
done
start=$SECONDS
bash "$scratch/first/quorlith/release.sh" "$scratch/out-first" >"$scratch/first.log" 2>&1 ||
  fail "the first build: $(tail -n 20 "$scratch/first.log")"
echo "first build: $((SECONDS - start)) s"
sleep 2  # A later time of day, which must not show in any artefact.
start=$SECONDS
bash "$scratch/second/a longer name/release.sh" "$scratch/out-second" >"$scratch/second.log" 2>&1 ||
  fail "the second build: $(tail -n 20 "$scratch/second.log")"
echo "second build: $((SECONDS - start)) s"

first=$scratch/out-first second=$scratch/out-second
names=$(cd "$first" && ls)
[ "$names" = "$(cd "$second" && ls)" ] || fail "the two folders differ: $names / $(ls "$second")"
version=$(sed -n 's/^project(quorlith VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
expected="SHA256SUMS
quorlith-$version-windows-x86_64.zip
quorlith-$version-x64.msi
quorlith_$version-1_amd64.deb
quorlith_$version-1_arm64.deb
quorlith_$version-1_armhf.deb"
[ "$names" = "$expected" ] || fail "the release folder holds:
$names
wanted:
$expected"
differ=
for name in $names; do
  cmp -s "$first/$name" "$second/$name" || differ+=" $name"
done
[ -z "$differ" ] || fail "these differ between the two builds:$differ"
(cd "$first" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"
echo "identical in both builds:"
sed 's/^/  /' "$first/SHA256SUMS"

for deb in "$first"/*.deb; do
  architecture=$(dpkg-deb -f "$deb" Architecture)
  [[ $(basename "$deb") == *"_$architecture.deb" ]] || fail "$(basename "$deb") says $architecture"
  lint=$(lintian --pedantic --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  if grep -q '^[EW]: ' <<<"$lint"; then
    fail "lintian on $(basename "$deb"):
$lint"
  fi
  echo "lintian: $(basename "$deb"), no errors, no warnings"
done
