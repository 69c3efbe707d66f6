#!/bin/sh
# Runs a cross-built Windows program under Wine: CTest's emulator for the
# Windows build (see cmake/mingw-w64-x86_64.cmake) and the smoke test's way
# to start the game.
#
#   tests/wine_run.sh PROGRAM.exe [ARGUMENTS...]
#   tests/wine_run.sh --prepare BUILD_DIRECTORY    (only make the prefix)
#
# The Wine prefix lives in the program's build directory (the nearest
# directory above the program that holds CMakeCache.txt), made on first use
# with the null graphics driver, so that Windows consoles work without a
# display. Every Wine run is bounded by VELDRIN_WINE_TIMEOUT seconds (120).
set -eu

if [ "$1" = --prepare ]; then
  build=$(cd "$2" && pwd)
else
  program=$1
  build=$(cd "$(dirname "$program")" && pwd)
  while [ ! -f "$build/CMakeCache.txt" ] && [ "$build" != / ]; do
    build=$(dirname "$build")
  done
  [ -f "$build/CMakeCache.txt" ] || build=$(cd "$(dirname "$program")" && pwd)
fi

WINEPREFIX="$build/wine-prefix"
WINEDEBUG=-all
# No Mono or Gecko install offers while the prefix is made.
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

limit=${VELDRIN_WINE_TIMEOUT:-120}

if [ ! -f "$WINEPREFIX/veldrin-ready" ]; then
  # Tests may start together: one of them makes the prefix, the others wait.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/veldrin-ready" ]; then
      timeout -k 5 "$limit" wine reg add 'HKCU\Software\Wine\Drivers' \
        /v Graphics /d null /f </dev/null >/dev/null 2>&1
      touch "$WINEPREFIX/veldrin-ready"
    fi
  ) 9>"$build/wine-prefix.lock"
fi

[ "$1" != --prepare ] || exit 0

# The prefix's Wine server and its services are started apart from the
# program, in a session of their own and with no standard streams: CTest
# ends each test's whole process group and waits for all holders of its
# output pipes to finish. When they already run this takes a moment.
setsid -w timeout -k 5 "$limit" wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

# --foreground: in a terminal the game must stay in the foreground process
# group to read it; Wine itself is still ended when the time is up.
exec timeout --foreground -k 5 "$limit" wine "$@"
