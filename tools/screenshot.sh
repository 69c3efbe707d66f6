#!/usr/bin/env bash
# Makes doc/screenshot.png: a race in a real xterm on a virtual X display,
# captured with ImageMagick's import, and prints the same frame as text.
#
#   tools/screenshot.sh [output.png]
#
# Builds the game in $BUILD_DIR (default: build) when it is not there yet.
# Debian packages it needs: xvfb xterm imagemagick x11-utils fonts-dejavu-core
#
# The game is stopped (SIGSTOP) right after it has drawn a frame, so the
# picture and the text are the same frame; the obstacle column comes from
# the clock, so each run shows a different race. A race that has already
# crashed by the time of the picture is played again.
set -euo pipefail
cd "$(dirname "$0")/.."

OUTPUT=${1:-doc/screenshot.png}
BUILD_DIR=${BUILD_DIR:-build}
GAME=$BUILD_DIR/veldrin-racing
SECONDS_INTO_RACE=9   # about two obstacles past: a score on the screen
ATTEMPTS=5
TITLE='=== VELDRIN RACING ==='
CONTROLS='Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO'

for tool in Xvfb xterm import cmake script; do
  command -v "$tool" >/dev/null || {
    echo "screenshot: $tool not found; on Debian:" >&2
    echo "  apt-get install --no-install-recommends xvfb xterm imagemagick x11-utils fonts-dejavu-core" >&2
    exit 1
  }
done

if [ ! -x "$GAME" ]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$BUILD_DIR" --target veldrin-racing
fi
GAME=$(cd "$(dirname "$GAME")" && pwd)/$(basename "$GAME")

work=$(mktemp -d)
xvfb=
xterm_pid=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  [ -z "$xterm_pid" ] || kill "$xterm_pid" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A virtual display of its own: Xvfb picks a free display number and
# writes it to the descriptor given with -displayfd.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "screenshot: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# The last complete race frame in the recorded terminal output, as plain
# text: control sequences and carriage returns removed.
last_frame() {
  sed -e 's|\x1b\[[0-9;?<>=]*[ -/]*[@-~]||g' -e 's/\r$//' "$work/typescript" |
    awk -v title="$TITLE" -v controls="$CONTROLS" '
      index($0, title) == 1 { frame = ""; inside = 1 }
      inside { frame = frame $0 "\n" }
      inside && index($0, controls) == 1 { last = frame; inside = 0 }
      END { printf "%s", last }'
}

for attempt in $(seq "$ATTEMPTS"); do
  rm -f "$work/typescript" "$work/window" "$work/pid"
  # script records what the game draws; the shell in between tells us the
  # xterm window and the game's process id.
  xterm -geometry 80x30 -fa 'DejaVu Sans Mono' -fs 13 \
    -bg '#15181c' -fg '#e8e8e8' -b 10 -title 'VELDRIN RACING' \
    -e script --quiet --flush --command \
      "echo \$WINDOWID > '$work/window'; echo \$\$ > '$work/pid'; exec '$GAME'" \
      "$work/typescript" &
  xterm_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/pid" ] && [ -s "$work/window" ] && break
    sleep 0.1
  done
  [ -s "$work/pid" ] || { echo "screenshot: the game did not start in xterm" >&2; exit 1; }
  game=$(cat "$work/pid")
  sleep "$SECONDS_INTO_RACE"

  # Stop the game between two frames: right after one ends with the
  # controls line, while it waits for the next tick.
  stopped=no
  for _ in $(seq 50); do
    kill -STOP "$game" 2>/dev/null || break
    ending=$(tail -c $((${#CONTROLS} + 2)) "$work/typescript"; echo .)
    if [ "${ending%.}" = "$CONTROLS"$'\r\n' ]; then
      stopped=yes
      break
    fi
    kill -CONT "$game"
    sleep 0.03
  done
  frame=$(last_frame)
  if [ "$stopped" = yes ] && ! grep -q 'GAME OVER' "$work/typescript"; then
    sleep 1   # let xterm finish drawing
    import -window "$(cat "$work/window")" "$work/shot.png"
    kill -CONT "$game" 2>/dev/null || true
    kill "$xterm_pid" 2>/dev/null || true
    wait "$xterm_pid" 2>/dev/null || true
    xterm_pid=
    # Few colours: a small palette PNG without time stamps.
    convert "$work/shot.png" -strip -colors 32 -define png:exclude-chunk=time,date \
      "PNG8:$OUTPUT"
    echo "screenshot: $OUTPUT ($(stat -c %s "$OUTPUT") bytes), attempt $attempt; the frame:" >&2
    printf '%s\n' "$frame"
    exit 0
  fi
  kill -CONT "$game" 2>/dev/null || true
  kill "$xterm_pid" 2>/dev/null || true
  wait "$xterm_pid" 2>/dev/null || true
  xterm_pid=
  echo "screenshot: attempt $attempt did not give a race frame; again" >&2
done
echo "screenshot: no race frame in $ATTEMPTS attempts" >&2
exit 1
