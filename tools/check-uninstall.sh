#!/usr/bin/env bash
# Checks that the uninstall target takes back a plain install, and only
# it: in a scratch folder, a prefix that holds some of the install's
# folders already (one with a file of its own, one empty) gets the game
# installed twice and uninstalled, and a prefix that is not there yet gets
# it installed and uninstalled; each time the scratch folder must be left
# exactly as it was before, the folders that were there included.
#
#   tools/check-uninstall.sh BUILD_DIRECTORY
#
# BUILD_DIRECTORY is a configured and built tree of the game.
set -euo pipefail

fail() {
  echo "check-uninstall: FAIL: $*" >&2
  exit 1
}

[ $# -eq 1 ] && [ -f "$1/CMakeCache.txt" ] || fail "usage: $0 BUILD_DIRECTORY"
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Every path under the scratch folder, one a line.
listing() {
  (cd "$scratch" && find . | LC_ALL=C sort)
}

# round PREFIX INSTALLS: installs INSTALLS times into PREFIX, checks the
# game is there, uninstalls, and checks the scratch folder is as before.
round() {
  local prefix=$1 installs=$2 before after
  before=$(listing)
  for ((i = 0; i < installs; i++)); do
    cmake --install "$build" --prefix "$prefix" >/dev/null
  done
  [ -x "$prefix/bin/veldrin-racing" ] || fail "no $prefix/bin/veldrin-racing after the install"
  cmake --build "$build" --target uninstall >/dev/null
  after=$(listing)
  [ "$after" = "$before" ] ||
    fail "after the uninstall from $prefix: $(diff <(echo "$before") <(echo "$after") || true)"
  echo "check-uninstall: $prefix: $installs install(s) taken back, $(echo "$before" | wc -l) paths as before"
}

mkdir -p "$scratch/old/share/applications" "$scratch/old/share/icons/hicolor/48x48/apps"
touch "$scratch/old/share/applications/another-game.desktop"
round "$scratch/old" 2
round "$scratch/new/prefix" 1
