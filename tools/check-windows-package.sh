#!/usr/bin/env bash
# Checks the Windows build the way a player meets it: makes the archive
# (cpack -G ZIP), which must hold exactly veldrin-racing.exe and README.txt;
# the .exe, in the build and in the archive, carries the icon group and a
# version resource whose numbers and strings are the project's version;
# then plays the .exe from the archive under Wine in a terminal to its
# first frame (tests/wine_smoke_test.sh).
#
#   tools/check-windows-package.sh BUILD_DIRECTORY
#
# BUILD_DIRECTORY is a built MinGW cross build (cmake/mingw-w64-x86_64.cmake).
# Needs wrestool (icoutils), iconv, od, tmux and Wine.
set -euo pipefail

fail() {
  echo "check-windows-package: FAIL: $*" >&2
  exit 1
}

[ $# -eq 1 ] && [ -f "$1/CMakeCache.txt" ] || fail "usage: $0 BUILD_DIRECTORY"
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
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

echo "== cpack -G ZIP"
(cd "$build" && cpack -G ZIP) >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack -G ZIP failed"
}
archive="$build/veldrin-racing-$version-win64.zip"
[ -f "$archive" ] || fail "no $archive"
listing=$(cmake -E tar tf "$archive" | sort)
[ "$listing" = $'README.txt\nveldrin-racing.exe' ] || fail "$archive holds:"$'\n'"$listing"
echo "$archive: README.txt and veldrin-racing.exe"

# Unpacked in the build directory, so that the Wine run uses its prefix.
unpacked="$build/archive-check"
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$archive")
check_resources "$unpacked/veldrin-racing.exe"
readme="$unpacked/README.txt"
grep -q "$version" "$readme" || fail "README.txt does not name version $version"
LC_ALL=C grep -q '[^[:print:][:space:]]' "$readme" && fail "README.txt is not plain text"
[ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] ||
  fail "README.txt has lines without Windows line ends"

echo "== the archive's .exe under Wine"
bash "$source_dir/tests/wine_smoke_test.sh" "$(command -v tmux)" \
  "$source_dir/tests/wine_run.sh" "$unpacked/veldrin-racing.exe"
echo "== Windows package check passed"
