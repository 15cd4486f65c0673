#!/usr/bin/env bash
# One table of requests, through the real quorlithctl on Linux and the real
# quorlithctl.exe under Wine (in a Wine prefix of this test's own): each row
# gives the same exit status on both, and, for what is refused or only
# listed, the same statement, paths and the records' places aside. The adds
# are dry runs and the other requests name instances that do not exist, so
# that nothing is written on either system.
#
# The Linux side's directories lie in the build directory: the services
# cannot see /tmp, which quorlithctl says.
# Usage: quorlithctl_both_test.sh QUORLITHCTL WINDOWS_BUILD_DIR WINE
set -euo pipefail
ctl=$1 windows_build=$2 wine=$3
runner="$(cd "$(dirname "$0")/support" && pwd)/run_under_wine.sh"
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "remove refuses, in the words of each system, anyone but root or an administrator"
[ -x "$wine" ] || skip "$wine is not installed (apt-get install wine64)"
[ -f "$windows_build/quorlithctl.exe" ] && [ -f "$windows_build/tests/run_line.exe" ] ||
  skip "no Windows build in $windows_build (cmake --preset windows && cmake --build --preset windows)"
work=$(mktemp -d -p "$(cd "$(dirname "$ctl")" && pwd)" both-test.XXXXXX)
case $work in
  /tmp/* | /var/tmp/*) rm -rf "$work"; skip "the build directory lies in /tmp, which the services cannot see" ;;
esac
export WINEPREFIX=$work/prefix WINEDEBUG=-all
cleanup() {
  "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}
"$wine" wineboot </dev/null >/dev/null 2>&1 || true
mkdir -p "$work/in" "$work/out"
printf 'chart' >"$work/in/x.tif"
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
name=qboth$$

# Runs quorlithctl with the words $@ on both systems, "@" standing for the
# work directory; each one's status and output (normalised) in $linux_*
# and $windows_*.
both() {
  local words=() line="" word
  for word in "$@"; do words+=("${word//@/$work}"); done
  linux_status=0
  linux_said=$("$ctl" "${words[@]}" 2>&1) || linux_status=$?
  for word in "$@"; do
    word=${word//@/$(windows "$work")}
    word=${word//\//\\}
    line="$line \"$word\""
  done
  printf '"%s"%s' "$(windows "$windows_build/quorlithctl.exe")" "$line" >"$work/line"
  windows_status=0
  windows_said=$(sh "$runner" "$wine" "$windows_build/tests/run_line.exe" "$(windows "$work/line")" 2>&1 |
    sed '/^run_under_wine.sh: /d') || windows_status=$?
  linux_said=$(printf '%s\n' "$linux_said" | sed "s|$work|@|g; s|/etc/quorlith/$name.conf|RECORD|g")
  windows_said=$(printf '%s\n' "$windows_said" | tr -d '\r' | sed "s|$(windows "$work" | sed 's/\\/\\\\/g')|@|g" |
    sed "s|C:\\\\ProgramData\\\\Quorlith\\\\$name\\\\instance.txt|RECORD|g" | tr '\\' /)
}

# Each row: status|the words, separated by blanks ("" for an empty word).
# The statements of the rows that take an add differ by their definitions.
taken=0 refused=0
while IFS='|' read -r want words; do
  eval "set -- $words"
  both "$@"
  [ "$linux_status" = "$want" ] && [ "$windows_status" = "$want" ] ||
    fail "$words: exit $linux_status on Linux, $windows_status under Wine, wanted $want:
$linux_said
---
$windows_said"
  if [ "$want" = 0 ] && [ "$1" = add ]; then
    [[ $linux_said == *"--- would run"* && $windows_said == *"--- would run"* ]] ||
      fail "$words: $linux_said --- $windows_said"
    taken=$((taken + 1))
    continue
  fi
  [ "$linux_said" = "$windows_said" ] || fail "$words: Linux and Windows say different things:
$linux_said
---
$windows_said"
  refused=$((refused + 1))
done <<ROWS
0|add $name @/in/ x.tif @/out/ --dry-run
0|add --dry-run $name @/in x.tif @/out/
0|add $name @/in/ x.tif "" --keep-days 30 --dry-run
0|add $name @/in/ x.tif @/out/ --watch --dry-run --keep-days=7
2|add $name @/in/ x.tif @/out/ --keep-days "" --dry-run
2|add $name @/in/ x.tif @/out/ --keep-days 0 --dry-run
2|add $name @/in/ x.tif @/out/ --keep-days 36501 --dry-run
2|add $name @/in/ x.tif @/out/ --keep --dry-run
2|add .x @/in/ x.tif --dry-run
2|add "a b" @/in/ x.tif --dry-run
2|add $(printf 'a%.0s' $(seq 213)) @/in/ x.tif --dry-run
2|add $name @/in/ sub/x.tif --dry-run
2|add $name @/in/../in/ x.tif --dry-run
2|add $name @/in/./ x.tif --dry-run
2|add $name @/nothing/ x.tif --dry-run
2|add $name @/in/ x.tif @/in/ --dry-run
2|add $name @/in/ x.tif @/no/parent/ --dry-run
2|add $name @/in/ x.tif @/nothere --dry-run
2|add $name @/in/ x.tif @/out/ @/more/ --dry-run
2|add $name @/in/ --dry-run
2|add $name @/in/ x.tif --watch --path --dry-run
2|status $name
2|status $name --days 5000
2|status --days 0 $name
2|check $name
2|check $name $name
2|remove $name
2|remove
2|list extra
2|frobnicate
ROWS
echo "quorlithctl on Linux and under Wine: $taken adds taken, $refused requests refused, alike"
