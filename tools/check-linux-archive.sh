#!/usr/bin/env bash
# Checks a static Linux build the way a player meets it: makes its archive
# (cpack -G TGZ), which must hold, in one folder named as the archive, the
# game, README.txt, the manual page and the desktop files; the game is a
# static, stripped program for the build's CPU that says its version (run
# under the build's emulator when it has one); the menu entry passes
# desktop-file-validate. Leaves the archive unpacked in
# BUILD_DIRECTORY/unpacked and prints the unpacked game's path last.
#
#   tools/check-linux-archive.sh BUILD_DIRECTORY
#
# BUILD_DIRECTORY is a built zig build (cmake/zig-*-linux-musl.cmake).
# Needs file and desktop-file-validate (desktop-file-utils).
set -euo pipefail

fail() {
  echo "check-linux-archive: FAIL: $*" >&2
  exit 1
}

[ $# -eq 1 ] && [ -f "$1/CMakeCache.txt" ] || fail "usage: $0 BUILD_DIRECTORY"
build=$(cd "$1" && pwd)
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
version=$(cache_value CMAKE_PROJECT_VERSION)
cpu=$(sed -n 's/^set(CMAKE_SYSTEM_PROCESSOR "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeSystem.cmake)
[ -n "$version" ] && [ -n "$cpu" ] || fail "no version or CPU in $build"
name=veldrin-racing-$version-linux-$cpu
app_id=org.example.veldrin_racing

rm -f "$build/$name.tar.gz"
(cd "$build" && cpack -G TGZ >/dev/null) || fail "cpack -G TGZ failed in $build"
[ -f "$build/$name.tar.gz" ] || fail "no $name.tar.gz in $build"

expected=("$name/veldrin-racing" "$name/README.txt" "$name/veldrin-racing.6"
  "$name/share/applications/$app_id.desktop" "$name/share/metainfo/$app_id.metainfo.xml"
  "$name/share/icons/hicolor/scalable/apps/$app_id.svg")
for size in 16 22 24 32 48 64 128 256; do
  expected+=("$name/share/icons/hicolor/${size}x$size/apps/$app_id.png")
done
files=$(tar -tzf "$build/$name.tar.gz" | grep -v '/$' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$files" = "$wanted" ] || fail "$name.tar.gz holds:
$files
and should hold:
$wanted"

rm -rf "$build/unpacked"
mkdir "$build/unpacked"
tar -xzf "$build/$name.tar.gz" -C "$build/unpacked"
game=$build/unpacked/$name/veldrin-racing
[ -x "$game" ] || fail "$game is not executable"

case $cpu in
  x86_64) machine=x86-64 ;;
  aarch64) machine="ARM aarch64" ;;
  *) fail "no machine name known for $cpu" ;;
esac
kind=$(file -b "$game")
[[ $kind == "ELF 64-bit LSB executable, $machine,"*"statically linked"*stripped ]] ||
  [[ $kind == "ELF 64-bit LSB executable, $machine,"*"static-pie linked"*stripped ]] ||
  fail "$game is not a static, stripped $cpu program: $kind"

emulator=()
if [ -x "$build/veldrin-racing-emulated" ]; then
  read -r -a emulator < <(sed -n "s/^exec '\([^']*\)'.*/\1/p" "$build/veldrin-racing-emulated")
fi
said=$("${emulator[@]}" "$game" --version) || fail "$game --version failed"
[[ $said == *"$version"* ]] || fail "$game --version says '$said', not $version"

desktop-file-validate "$build/unpacked/$name/share/applications/$app_id.desktop" ||
  fail "the menu entry does not validate"
echo "== $name.tar.gz: $kind; says: $said"
echo "$game"
