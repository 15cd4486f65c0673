#!/usr/bin/env bash
# Builds the Windows installer, quorlith-VERSION-x64.msi, from a Windows
# build's programs and texts, with Debian's msitools (wixl, msibuild) and
# faketime:
#
#   build-msi.sh BUILD_DIR VERSION OUTPUT.msi
#
# BUILD_DIR is a build of the windows preset (its *.exe, and zip/README.txt
# and zip/LICENSE.txt in CR LF). SOURCE_DATE_EPOCH, when set, is the time
# that the package carries; else the build's own (the last commit's, or
# debian/changelog's, as CMake found it).
#
# wixl alone gives different bytes on every run: it draws the package code
# at random, stamps the summary with the time of the build, and its cabinet
# holds each file's modification time. So every file is given the one time,
# wixl and msibuild run under a clock stopped at it (faketime with an absolute
# time and no "@", which would let the clock run on from there, so that a
# build that takes a second longer would show it), and the package code is
# derived from the version, as the product code is. wixl cannot express the
# PATH entry either: the Environment table and its two actions are added to
# the database after it.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: build-msi.sh BUILD_DIR VERSION OUTPUT.msi" >&2
  exit 2
fi
build=$(realpath "$1") version=$2 output=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)
for tool in wixl:wixl msibuild:msitools faketime:faketime; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "build-msi.sh: ${tool%%:*} is missing (apt-get install ${tool#*:})" >&2; exit 1; }
done
if ! [[ $version =~ ^[0-9]+\.[0-9]+(\.[0-9]+)?$ ]]; then
  echo "build-msi.sh: $version is not a version that Windows Installer reads (N.N or N.N.N)" >&2
  exit 2
fi
epoch=${SOURCE_DATE_EPOCH:-$(sed -n 's/^set(ENV{SOURCE_DATE_EPOCH} \([0-9]*\))$/\1/p' \
  "$build/cpack-source-date.cmake" 2>/dev/null)}
if ! [[ $epoch =~ ^[0-9]+$ ]]; then
  echo "build-msi.sh: no time for the package: set SOURCE_DATE_EPOCH, or give a configured build" >&2
  exit 2
fi

# A GUID drawn from a SHA-1 of the words, shaped as a name-based UUID, so
# that one version always gives the same one and another version another.
DeriveGuid() {
  local hash
  hash=$(printf '%s' "$1" | sha1sum | tr a-f A-F)
  printf '%s-%s-5%s-%X%s-%s\n' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" \
    $(((16#${hash:16:1} & 3) | 8)) "${hash:17:3}" "${hash:20:12}"
}
product_code=$(DeriveGuid "Quorlith product $version")
package_code=$(DeriveGuid "Quorlith package $version")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/files"
for program in quorlith quorlith-watch quorlith-status quorlith-prune quorlithctl; do
  cp "$build/$program.exe" "$stage/files/"
done
cp "$build/zip/README.txt" "$build/zip/LICENSE.txt" "$stage/files/"
touch -d "@$epoch" "$stage/files/"*

# The system PATH gains the install folder on installation (=), loses it on
# removal (-), and keeps what it held before ([~] followed by the entry).
printf '%s\r\n' $'Environment\tName\tValue\tComponent_' $'s72\tl255\tL255\ts72' \
  $'Environment\tEnvironment' $'PATH\t=-*PATH\t[~];[INSTALLDIR]\tquorlith.exe' \
  >"$stage/Environment.idt"

clock=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
export TZ=UTC
rm -f "$output"
# wixl takes the files' sources only as paths relative to where it runs.
warnings=$(cd "$stage" && faketime -f "$clock" wixl -a x64 -D "Version=$version" \
  -D "ProductCode=$product_code" -D Files=files -o "$output" "$here/quorlith.wxs" 2>&1) || {
  echo "$warnings" >&2
  echo "build-msi.sh: wixl failed" >&2
  exit 1
}
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  echo "build-msi.sh: wixl warned; the source must build without a warning" >&2
  rm -f "$output"
  exit 1
fi
faketime -f "$clock" msibuild "$output" -i "$stage/Environment.idt" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)" \
  -s "Quorlith" "The Quorlith developers" "x64;1033" "{$package_code}"
echo "built $(basename "$output")"
