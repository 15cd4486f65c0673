#!/usr/bin/env bash
# Builds every release artefact into OUTDIR, with a SHA256SUMS file:
#   quorlith_<version>_amd64.deb, _arm64.deb and _armhf.deb (static binaries),
#   quorlith-<version>-windows-x86_64.zip, and the Windows installer
#   quorlith-<version>-x64.msi (contrib/windows/build-msi.sh).
# Each is built from scratch in build/release-<target>. Every file carries the
# time of the last commit (or of debian/changelog without git, or
# SOURCE_DATE_EPOCH when set), so two runs on one commit give identical
# artefacts, wherever and whenever they run.
#
# Usage: bash release.sh OUTDIR
# Needs the cross toolchains and the installer's tools that `bash setup.sh
# tests` installs.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: bash release.sh OUTDIR" >&2
  exit 2
fi
out=$(realpath -m "$1")
cd "$(dirname "$0")"

need=()
for tool in cmake:cmake ninja:ninja-build g++:g++ aarch64-linux-gnu-g++:g++-aarch64-linux-gnu \
  arm-linux-gnueabihf-g++:g++-arm-linux-gnueabihf \
  x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix wixl:wixl msibuild:msitools \
  faketime:faketime; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if ((${#need[@]})); then
  echo "release.sh: missing ${need[*]} (bash setup.sh tests installs them)" >&2
  exit 1
fi

mkdir -p "$out"
shopt -s nullglob
# target, toolchain file (empty: this machine's own).
for target in amd64: arm64:aarch64-linux-gnu armhf:arm-linux-gnueabihf \
  windows:mingw-w64-x86_64; do
  name=${target%%:*} toolchain=${target#*:}
  build=$PWD/build/release-$name log=$PWD/build/release-$name.log
  rm -rf "$build"
  mkdir -p build
  {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLITH_STATIC=ON \
      -DQUORLITH_TESTS=OFF ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain.cmake"} &&
      cmake --build "$build" && (cd "$build" && cpack -B "$build/packages")
  } >"$log" 2>&1 || {
    cat "$log" >&2
    echo "release.sh: building $name failed (log: $log)" >&2
    exit 1
  }
  artefacts=("$build"/packages/quorlith*.deb "$build"/packages/quorlith*.zip)
  if [ ${#artefacts[@]} -ne 1 ]; then
    echo "release.sh: $name gave ${#artefacts[@]} packages, not 1" >&2
    exit 1
  fi
  cp "${artefacts[0]}" "$out/"
  echo "built $(basename "${artefacts[0]}")"
  if [ "$name" = windows ]; then
    version=$(sed -n 's/^project(quorlith VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
    bash contrib/windows/build-msi.sh "$build" "$version" "$out/quorlith-$version-x64.msi"
  fi
done
(cd "$out" && sha256sum quorlith*.deb quorlith*.zip quorlith*.msi >SHA256SUMS && cat SHA256SUMS)
