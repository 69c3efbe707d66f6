// The floor under the game's cost: a program that writes to its terminal
// exactly what a race writes and sleeps the same pauses, with no input and
// no rules. Each frame is the game's own text (FrameText), written as the
// game writes it: the cursor placement goes out with the first line, then
// one write call per line, 25 in all; before the first frame the clear
// goes out with them, as the game clears the screen once before it. After
// each frame it sleeps the pause the game sleeps after that tick.
//
// The race it draws is worked out before the first frame: the car stands
// in its starting column while obstacles fall beside it, and the score and
// the pause go as the game's rules make them. Once the script is drawn the
// last frame is drawn again and again at the last pause, until the
// program is stopped. When standard output is not a terminal no control
// sequence is written, as the game writes none.
//
//   veldrin-floor [obstacles]     (100 when not given)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "bench/plain_output.h"
#include "console/escape_sequences.h"
#include "game/race.h"
#include "game/screens.h"
#include "game/text_lines.h"

namespace {

const long DEFAULT_OBSTACLES = 100;

// Where the obstacles fall: in turn over every column but the car's.
int BesideTheCar() {
    static int drawn = 0;
    const int column = CAR_START_COLUMN + 1 + (drawn * 3) % (WIDTH - 1);
    ++drawn;
    return column;
}

// The race from its start until `obstacles` have passed, a state a frame.
std::vector<RaceState> Script(long obstacles) {
    std::vector<RaceState> script{StartRace(BesideTheCar)};
    while (script.back().score < obstacles * POINTS_PER_OBSTACLE) {
        RaceState next = script.back();
        AdvanceRace(next, SteeringInput{false, false}, BesideTheCar);
        script.push_back(next);
    }
    return script;
}

// The cursor to the top left corner, as the game's GoToXY(0, 0) writes it.
std::string CursorHome() {
    char sequence[32];
    const int length = std::snprintf(sequence, sizeof sequence, CURSOR_TO_FORMAT, 1, 1);
    return std::string(sequence, static_cast<size_t>(length));
}

// `before` goes out with the first line; then a write call per line.
void WriteFrame(const std::string& before, const std::string& text) {
    std::string piece = before;
    for (const std::string_view line : SplitLines(text).closed) {
        piece.append(line);
        piece += '\n';
        WriteOut(piece.data(), piece.size());
        piece.clear();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const long obstacles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : DEFAULT_OBSTACLES;
    const std::vector<RaceState> script = Script(std::max(0L, obstacles));
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const std::string home = terminal ? CursorHome() : "";
    std::string before = terminal ? std::string(CLEAR_SCREEN) + home : "";
    for (size_t tick = 0;; ++tick) {
        WriteFrame(before, FrameText(script[std::min(tick, script.size() - 1)]));
        before = home;
        SleepMs(script[std::min(tick + 1, script.size() - 1)].tickDelayMs);
    }
}
