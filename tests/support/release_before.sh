#!/usr/bin/env bash
# Builds the release that users upgrade from, 1.2, from its own commit: the
# Debian package (deb) or the Windows installer (msi), with that commit's
# own sources, build and packaging scripts, so that an upgrade test starts
# from what 1.2's users have, whatever the tree under test has become.
#
# Usage: release_before.sh deb|msi SOURCE_DIR CACHE_DIR
# Prints the package's path. The package is kept in CACHE_DIR (a directory
# of the calling build's own) and built only when it is not there: the
# commit never changes, and neither do its bytes (SOURCE_DATE_EPOCH is the
# commit's time). Exits 77, saying why, when SOURCE_DIR holds no such commit
# (a source tarball, or a shallow clone), and 1 when the build fails.
set -euo pipefail
kind=$1 source=$2 cache=$3
commit=72a0a2f59725c65b273c570482d6197eda9bac68
version=1.2
case $kind in
  deb) package=quorlith_$version-1_$(dpkg --print-architecture).deb ;;
  msi) package=quorlith-$version-x64.msi ;;
  *) echo "usage: release_before.sh deb|msi SOURCE_DIR CACHE_DIR" >&2; exit 2 ;;
esac
if ! git -C "$source" cat-file -e "$commit^{commit}" 2>/dev/null; then
  echo "$source has no commit $commit (release $version): a source tarball, or a shallow clone" >&2
  exit 77
fi
cache=$(mkdir -p "$cache" && cd "$cache" && pwd)
if [ -f "$cache/$package" ]; then
  echo "$cache/$package"
  exit 0
fi

work=$(mktemp -d "$cache/building.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/source"
git -C "$source" archive --format=tar "$commit" | tar -x -C "$work/source"
# Outside a git tree of its own, the build would take the enclosing clone's
# time for its files; the commit's own time is the release's.
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct "$commit")
options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLITH_STATIC=ON -DQUORLITH_TESTS=OFF)
[ "$kind" = deb ] || options+=("--toolchain=$work/source/cmake/mingw-w64-x86_64.cmake")
if ! { cmake -S "$work/source" -B "$work/build" "${options[@]}" &&
  cmake --build "$work/build" -j2; } >"$work/build.log" 2>&1; then
  echo "release_before.sh: building release $version failed: $(tail -n 20 "$work/build.log")" >&2
  exit 1
fi
case $kind in
  deb) (cd "$work/build" && cpack -G DEB -B "$work/packages" >>"$work/build.log" 2>&1) &&
    mv "$work/packages/$package" "$cache/$package.partial" ;;
  msi) bash "$work/source/contrib/windows/build-msi.sh" "$work/build" "$version" \
    "$cache/$package.partial" >>"$work/build.log" 2>&1 ;;
esac || {
  echo "release_before.sh: packing release $version failed: $(tail -n 20 "$work/build.log")" >&2
  exit 1
}
mv "$cache/$package.partial" "$cache/$package"
echo "$cache/$package"
