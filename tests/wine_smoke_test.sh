#!/usr/bin/env bash
# The cross-built game under Wine in a real terminal (tmux panes): Wine's
# console draws the game's console calls as terminal sequences, and tmux
# keeps the screen they make. In 80x30, checks that the first obstacle's
# frames appear with their exact text at the top-left corner with the
# cursor hidden, and that Ctrl+C ends the game with the cursor shown again.
# In 80x25, one row short of the frame, the game says so and waits, and
# Ctrl+C ends that wait the same way. (Wine's console takes the terminal's
# size when it starts and does not follow a resize, so growing the pane
# cannot be tried here; the Windows console tests resize the window.)
#
#   tests/wine_smoke_test.sh TMUX WINE_RUN GAME.exe
set -euo pipefail

tmux_program=$1
wine_run=$2
game=$3

socket="veldrin-smoke-$$"
work=$(mktemp -d)
tmux_() { "$tmux_program" -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmux_ kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

session=smoke
fail() {
  echo "FAIL: $*"
  echo "--- screen:"
  tmux_ capture-pane -p -t "$session" 2>/dev/null || true
  exit 1
}

# Starts the game in a session of the given size. The pane's shell stays
# after the game ends and shows its exit status, so that the terminal's
# state can be read after the game.
start_game() {
  session=$1
  tmux_ new-session -d -x "$2" -y "$3" -s "$session" \
    "$(printf '%q %q' "$wine_run" "$game"); echo \"game exited with status \$?\"; exec sleep 600"
}

# Ctrl+C: the game ends as a console program does on Ctrl+C (exit status
# STATUS_CONTROL_C_EXIT, whose low byte 0x3A Wine passes on), cursor shown.
end_with_ctrl_c() {
  local status deadline
  tmux_ send-keys -t "$session" C-c
  deadline=$((SECONDS + 20))
  until status=$(tmux_ capture-pane -p -t "$session" | sed -n 's/.*game exited with status \([0-9]*\)$/\1/p') &&
    [ -n "$status" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "Ctrl+C did not end the game"
    sleep 0.1
  done
  [ "$status" = 58 ] || fail "exit status $status after Ctrl+C, not 58"
  [ "$(tmux_ display -p -t "$session" '#{cursor_flag}')" = 1 ] || fail "the cursor stayed hidden after Ctrl+C"
  echo "Ctrl+C ended the game (status 58) with the cursor shown"
}

start_game smoke 80 30

# The frame as the game draws it: car at column 7 of row 18, the obstacle
# where the screen shows it, score 0.
expected_frame() {
  local obstacle_column=$1 obstacle_row=$2 row column line
  echo "=== VELDRIN RACING ==="
  echo "#################"
  for ((row = 0; row < 20; row++)); do
    line="#"
    for ((column = 0; column < 15; column++)); do
      if ((row == 18 && column == 7)); then
        line+="A"
      elif ((row == obstacle_row && column == obstacle_column)); then
        line+="X"
      else
        line+=" "
      fi
    done
    echo "$line#"
  done
  echo "#################"
  echo "Punkty: 0"
  echo "Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO"
}

# Waits for a whole frame (the controls line drawn, exactly one obstacle on
# the track) and checks it line by line. Wine's first start makes the prefix,
# hence the long first wait.
checked=""
deadline=$((SECONDS + 90))
while [ -z "$checked" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no whole frame appeared"
  sleep 0.1
  screen=$(tmux_ capture-pane -p -t smoke)
  mapfile -t lines <<<"$screen"
  [ "${#lines[@]}" -ge 25 ] || continue
  [ "${lines[24]}" = "Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO" ] || continue
  obstacles=0
  for ((row = 0; row < 20; row++)); do
    track=${lines[row + 2]}
    rest=${track#*X}
    if [ "$rest" != "$track" ]; then
      obstacles=$((obstacles + 1))
      obstacle_row=$row
      obstacle_column=$((${#track} - ${#rest} - 2))
    fi
  done
  [ "$obstacles" -eq 1 ] || continue  # caught in the middle of a frame
  want=$(expected_frame "$obstacle_column" "$obstacle_row")
  got=$(printf '%s\n' "${lines[@]:0:25}")
  if [ "$got" != "$want" ]; then
    diff <(echo "$want") <(echo "$got") || true
    fail "the frame's text differs (obstacle at column $obstacle_column, row $obstacle_row)"
  fi
  for ((row = 25; row < ${#lines[@]}; row++)); do
    [ -z "${lines[row]}" ] || fail "text below the frame: '${lines[row]}'"
  done
  checked="column $obstacle_column, row $obstacle_row"
done
echo "frame exact, obstacle at $checked"

[ "$(tmux_ display -p -t smoke '#{cursor_flag}')" = 0 ] || fail "the cursor is shown during the race"
echo "cursor hidden during the race"

end_with_ctrl_c

# ------------------------------------------------------------ 80x25
# The frame needs 26 rows (its 25 lines and the cursor's row below them):
# the message, wrapped before the last column, and nothing else.
start_game small 80 25
want=$'Za male okno terminala: potrzeba 46x26, jest 80x25. Powieksz je lub nacisnij\nCtrl+C.'
deadline=$((SECONDS + 90))
until screen=$(tmux_ capture-pane -p -t small) && [ "$(printf '%s\n' "$screen" | sed -n 1,2p)" = "$want" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no too-small message in 80x25"
  sleep 0.1
done
sleep 0.5  # it waits: no frame follows
screen=$(tmux_ capture-pane -p -t small)
mapfile -t lines <<<"$screen"
[ "$(printf '%s\n' "${lines[@]:0:2}")" = "$want" ] || fail "the message changed while waiting"
for ((row = 2; row < ${#lines[@]}; row++)); do
  [ -z "${lines[row]}" ] || fail "text below the message in 80x25: '${lines[row]}'"
done
[ "$(tmux_ display -p -t small '#{cursor_flag}')" = 0 ] || fail "the cursor is shown under the message"
echo "80x25: the too-small message alone, cursor hidden"
end_with_ctrl_c
