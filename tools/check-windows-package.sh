#!/usr/bin/env bash
# Checks the Windows build the way a player meets it: the .exe carries the
# icon group and a version resource whose numbers and strings are the
# project's version.
#
#   tools/check-windows-package.sh BUILD_DIRECTORY
#
# BUILD_DIRECTORY is a built MinGW cross build (cmake/mingw-w64-x86_64.cmake).
# Needs wrestool (icoutils), iconv and od.
set -euo pipefail

fail() {
  echo "check-windows-package: FAIL: $*" >&2
  exit 1
}

[ $# -eq 1 ] && [ -f "$1/CMakeCache.txt" ] || fail "usage: $0 BUILD_DIRECTORY"
build=$(cd "$1" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no project version in $build/CMakeCache.txt: '$version'"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Checks one .exe's resources: an icon group, and the version resource.
check_resources() {
  local exe=$1 listing fixed strings
  listing=$(wrestool -l "$exe") || fail "wrestool cannot read $exe"
  grep -q -- '--type=14 ' <<<"$listing" || fail "$exe has no icon group: $listing"
  grep -q -- '--type=16 ' <<<"$listing" || fail "$exe has no version resource: $listing"
  wrestool -x --raw --type=16 "$exe" >"$work/version.res"
  # The fixed part: after its signature FEEF04BD, the structure's version,
  # then the file's and the product's version, each as two 32-bit words
  # (major << 16 | minor, patch << 16 | build), little-endian.
  fixed=$(od -An -v -tx1 "$work/version.res" | tr -s ' \n' ' ' |
    sed -n 's/.* bd 04 ef fe \(\([0-9a-f][0-9a-f] \)\{20\}\).*/\1/p')
  [ -n "$fixed" ] || fail "$exe: no fixed file information in its version resource"
  read -r -a bytes <<<"$fixed"
  word() {  # the 16-bit word at byte offset $1 of the fixed part
    echo $((16#${bytes[$1 + 1]}${bytes[$1]}))
  }
  local file_version product_version
  file_version="$(word 6).$(word 4).$(word 10).$(word 8)"
  product_version="$(word 14).$(word 12).$(word 18).$(word 16)"
  [ "$file_version" = "$version.0" ] || fail "$exe: file version $file_version, not $version.0"
  [ "$product_version" = "$version.0" ] || fail "$exe: product version $product_version, not $version.0"
  # The strings: UTF-16, each ending in a NUL, a name (after its entry's
  # three length and type words) and then its value.
  strings=$(iconv -f UTF-16LE -t UTF-8 <"$work/version.res" 2>/dev/null | tr '\0' '\n' | grep -v '^$') || true
  value() {
    grep -A1 "$1\$" <<<"$strings" | sed -n 2p
  }
  for name in FileVersion ProductVersion; do
    [ "$(value $name)" = "$version" ] || fail "$exe: its $name string is '$(value $name)', not $version"
  done
  for name in ProductName FileDescription LegalCopyright; do
    [ -n "$(value $name)" ] || fail "$exe: no $name string"
  done
  [ "$(value OriginalFilename)" = veldrin-racing.exe ] || fail "$exe: OriginalFilename is not veldrin-racing.exe"
  echo "$exe: icon group, version $version"
}

check_resources "$build/veldrin-racing.exe"

echo "== Windows package check passed"
