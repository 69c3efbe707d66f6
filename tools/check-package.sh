#!/usr/bin/env bash
# Checks the Debian package the way a player meets it: installs it, looks at
# what it put on the machine (the manual page; the menu entry, icons and
# metadata where a desktop finds them, see check-desktop-files.sh, each one
# in the package's listing), finds the game on a player's login-shell PATH,
# plays the installed game in a pseudo-terminal until its first frame is on
# the screen, ends it with Ctrl+C, removes the package and checks that every
# file it brought has gone.
#
#   tools/check-package.sh build-pkg/veldrin-racing_<version>_<arch>.deb
#
# Run as root on a machine where the package may be installed and removed
# (CI does). Needs dpkg, groff (groff-base), gzip, runuser and script
# (util-linux, bsdutils), and what check-desktop-files.sh needs.
set -euo pipefail

GAME=/usr/games/veldrin-racing
MAN_PAGE=/usr/share/man/man6/veldrin-racing.6.gz
TITLE='=== VELDRIN RACING ==='
CONTROLS='Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO'
# Someone who is not root: root's login PATH has no /usr/games on Debian.
PLAYER=nobody
FIRST_FRAME_TIMEOUT_S=10

fail() {
  echo "check-package: FAIL: $*" >&2
  exit 1
}

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  fail "usage: $0 path/to/package.deb"
fi
[ "$(id -u)" -eq 0 ] || fail "run as root: it installs and removes the package"
deb=$1
package=$(dpkg-deb --field "$deb" Package)
work=$(mktemp -d)
installed=no
cleanup() {
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
  # A failed check leaves no package behind.
  if [ "$installed" = yes ]; then
    dpkg -r "$package" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

echo "== install $deb"
dpkg -i "$deb"
installed=yes

[ -x "$GAME" ] || fail "$GAME missing or not executable"
[ -f "$MAN_PAGE" ] || fail "$MAN_PAGE missing"
warnings=$(gzip -dc "$MAN_PAGE" | groff -ww -man -z 2>&1)
[ -z "$warnings" ] || fail "the installed manual page has groff warnings: $warnings"
if command -v man >/dev/null; then
  [ "$(man -w veldrin-racing)" = "$MAN_PAGE" ] || fail "man does not find $MAN_PAGE"
fi
if command -v readelf >/dev/null; then
  readelf -S "$GAME" | grep -q '\.symtab' && fail "$GAME is not stripped"
fi

echo "== for the desktop"
# The package's listing: the type (d for a directory) and path of each entry.
dpkg-deb --contents "$deb" | awk '{ sub(/^\./, "", $6); print substr($1, 1, 1), $6 }' \
  >"$work/contents"
metainfo=$(sed -n 's|^- \(/usr/share/metainfo/.*\.metainfo\.xml\)$|\1|p' "$work/contents")
[ "$(wc -l <<<"$metainfo")" -eq 1 ] && [ -n "$metainfo" ] ||
  fail "expected one metadata file in /usr/share/metainfo in the package: '$metainfo'"
desktop_files=$("$(dirname "$0")/check-desktop-files.sh" "$metainfo" "$GAME") ||
  fail "the desktop files are not where a desktop looks for them"
while read -r file; do
  grep -qxF -- "- $file" "$work/contents" || fail "$file is not in the package's listing"
  echo "$file"
done <<<"$desktop_files"

echo "== on the login PATH of $PLAYER"
found=$(runuser -u "$PLAYER" -- bash -lc 'command -v veldrin-racing') ||
  fail "veldrin-racing is not on the login PATH of $PLAYER"
[ "$found" = "$GAME" ] || fail "the login PATH finds $found, not $GAME"

echo "== first frame in a pseudo-terminal"
# script gives the game a pseudo-terminal of its own; its size is set
# inside, as no terminal is around to copy it from. The keys come through a
# FIFO held open here, so the game reads nothing until we type.
mkfifo "$work/keys"
exec 3<>"$work/keys"
runuser -u "$PLAYER" -- bash -lc \
  'script --quiet --flush --return --command "stty cols 80 rows 30; exec veldrin-racing" /dev/null' \
  <"$work/keys" >"$work/screen" 2>&1 &
session=$!
seen=no
for _ in $(seq $((FIRST_FRAME_TIMEOUT_S * 10))); do
  if grep -qF "$TITLE" "$work/screen" && grep -qF "$CONTROLS" "$work/screen"; then
    seen=yes
    break
  fi
  kill -0 "$session" 2>/dev/null || break
  sleep 0.1
done
printf '\003' >&3   # Ctrl+C
# A game that does not end on Ctrl+C fails the check; it never hangs it.
for _ in $(seq 50); do
  kill -0 "$session" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$session" 2>/dev/null; then
  pkill -KILL -x veldrin-racing || true
  wait "$session" || true
  fail "Ctrl+C did not end the game within 5 s"
fi
status=0
wait "$session" || status=$?
exec 3>&-
if [ "$seen" != yes ]; then
  echo "--- what the terminal showed:" >&2
  cat -v "$work/screen" >&2
  fail "no first frame (title and controls line) within ${FIRST_FRAME_TIMEOUT_S}s"
fi
[ "$status" -eq 130 ] || fail "after Ctrl+C the game ended with status $status, not 130"
echo "first frame seen; Ctrl+C ended the game with status $status"

echo "== remove"
dpkg -r "$package"
installed=no
while read -r type path; do
  path=${path%/}
  [ -n "$path" ] || continue
  if [ "$type" = d ]; then
    # A directory may stay when it is not empty or another package has it.
    if [ -d "$path" ] && [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
      fail "empty directory $path left behind"
    fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "$path left behind after dpkg -r"
  fi
done <"$work/contents"
[ ! -e "/usr/share/doc/$package" ] || fail "/usr/share/doc/$package left behind"
echo "== package check passed"
