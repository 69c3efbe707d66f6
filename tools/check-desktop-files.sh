#!/usr/bin/env bash
# Checks that an installed game is where a desktop looks for it: starting
# from its software-centre metadata, PREFIX/share/metainfo/ID.metainfo.xml,
# follows the launchable to the menu entry in PREFIX/share/applications,
# the entry's Exec to the installed game and its Icon to every size in
# PREFIX/share/icons/hicolor; both files pass their validators
# (appstreamcli offline, desktop-file-validate) without a remark. Prints
# the files it checked, one a line.
#
#   tools/check-desktop-files.sh METAINFO GAME
#
#   METAINFO  the installed metadata file
#   GAME      the installed game's path, which the entry must start
#
# Needs appstreamcli (appstream) and desktop-file-validate
# (desktop-file-utils).
set -euo pipefail

ICON_SIZES=(16 22 24 32 48 64 128 256)

fail() {
  echo "check-desktop-files: FAIL: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: $0 METAINFO GAME"
metainfo=$1
game=$2
[[ $metainfo == */share/metainfo/*.metainfo.xml && -f $metainfo ]] ||
  fail "$metainfo: no metadata file in PREFIX/share/metainfo"
share=${metainfo%/metainfo/*}
checked=()

# ------------------------------------------------------------ metadata
remarks=$(appstreamcli validate --no-net "$metainfo" 2>&1) ||
  fail "appstreamcli validate $metainfo: $remarks"
checked+=("$metainfo")

# The text of the one element NAME in the metadata (no attributes kept).
element() {
  sed -n "s|^ *<$1[^>]*>\([^<]*\)</$1>\$|\1|p" "$metainfo"
}
id=$(element id)
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "$metainfo does not carry its ID $id in its name"
launchable=$(element launchable)
[ "$launchable" = "$id.desktop" ] || fail "the launchable is '$launchable', not $id.desktop"
grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "$metainfo: no OARS content rating"
[[ $(element image) == https://* ]] || fail "$metainfo: no screenshot on the web"
binary=$(element binary)
[ "$binary" = "$(basename "$game")" ] || fail "the metadata provides the binary '$binary', not $(basename "$game")"

# ------------------------------------------------------------ menu entry
entry="$share/applications/$launchable"
[ -f "$entry" ] || fail "no menu entry $entry"
remarks=$(desktop-file-validate "$entry" 2>&1) || true
[ -z "$remarks" ] || fail "desktop-file-validate $entry: $remarks"
checked+=("$entry")

# The value of KEY in the entry's [Desktop Entry] group.
key() {
  sed -n '/^\[Desktop Entry\]$/,/^\[/p' "$entry" | sed -n "s/^$1=//p"
}
[ "$(key Type)" = Application ] || fail "$entry: Type is not Application"
[ "$(key Terminal)" = true ] || fail "$entry: Terminal is not true: the game needs a terminal"
categories=";$(key Categories)"
for category in Game ArcadeGame; do
  [[ $categories == *";$category;"* ]] || fail "$entry: no $category in Categories"
done
[ -n "$(key Keywords)" ] || fail "$entry: no Keywords"

# Exec: the string's escapes (\\ for \) first, then the argument's double
# quotes with their backslash escapes.
exec_value=$(key Exec)
exec_value=${exec_value//\\\\/\\}
if [[ $exec_value == \"*\" ]]; then
  exec_value=$(printf '%s' "${exec_value:1:${#exec_value}-2}" | sed 's/\\\(.\)/\1/g')
fi
[ "$exec_value" = "$game" ] || fail "$entry: Exec starts '$exec_value', not $game"
[ -x "$game" ] || fail "$game (the entry's Exec) is missing or not executable"

# ------------------------------------------------------------ icon
icon=$(key Icon)
[ -n "$icon" ] || fail "$entry: no Icon"
for size in "${ICON_SIZES[@]}"; do
  png="$share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no icon $png"
  # The PNG's width and height, big-endian at bytes 16 to 23.
  read -r width height < <(od -An -j16 -N8 -tu1 "$png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$width $height" = "$size $size" ] || fail "$png is ${width}x$height"
  checked+=("$png")
done
svg="$share/icons/hicolor/scalable/apps/$icon.svg"
[ -f "$svg" ] && grep -q '<svg ' "$svg" || fail "no scalable icon $svg"
checked+=("$svg")

printf '%s\n' "${checked[@]}"
