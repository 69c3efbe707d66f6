#include "testing/frame_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "game/screens.h"
#include "game/text_lines.h"
#include "testing/pty_session.h"

namespace {

const size_t CAR_LINE = 2 + CAR_ROW;  // the frame's line that holds the car's row
const size_t SCORE_LINE = HEIGHT + 3;

int NoRandom() {
    return 0;
}

// The text two screens share up to where their scores differ, and the text
// after the score: the score's label and what follows it, taken from the
// game's own screens.
struct ScoreSurroundings {
    std::string before;
    std::string after;
};

ScoreSurroundings AroundScore(const std::string& withZero, const std::string& withOne) {
    const size_t at = static_cast<size_t>(
        std::mismatch(withZero.begin(), withZero.end(), withOne.begin(), withOne.end()).first - withZero.begin());
    return ScoreSurroundings{withZero.substr(0, at), withZero.substr(at + 1)};
}

// The score line's label ("...: " before the digits).
const std::string& ScoreLabel() {
    static const std::string label = [] {
        RaceState race{CAR_START_COLUMN, 0, false, 0, OBSTACLE_START_ROW, START_DELAY_MS};
        const std::string withZero = FrameText(race);
        race.score = 1;
        const std::string before = AroundScore(withZero, FrameText(race)).before;
        return before.substr(before.rfind('\n') + 1);
    }();
    return label;
}

// The game-over screen around its score, as the terminal shows it.
const ScoreSurroundings& GameOverShown() {
    static const ScoreSurroundings shown = [] {
        const ScoreSurroundings text = AroundScore(GameOverText(0), GameOverText(1));
        return ScoreSurroundings{AsTerminalShowsIt(text.before), AsTerminalShowsIt(text.after)};
    }();
    return shown;
}

// Digits only, and no more than a score holds; -1 otherwise.
int32_t ParseScore(const std::string& digits) {
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    return value > INT32_MAX ? -1 : static_cast<int32_t>(value);
}

// Car, obstacle and score from the lines of a frame; false when they are
// not there as a frame has them.
bool ParseFrame(const std::vector<std::string>& lines, RaceState& race) {
    if (lines.size() != static_cast<size_t>(FRAME_LINES)) {
        return false;
    }
    race = RaceAt(-1, -1, -1, 0, 0);
    for (int32_t row = 0; row < HEIGHT; ++row) {
        const std::string& line = lines[static_cast<size_t>(2 + row)];
        if (line.size() != static_cast<size_t>(WIDTH + 2)) {
            return false;
        }
        for (int32_t column = 0; column < WIDTH; ++column) {
            const char cell = line[static_cast<size_t>(column + 1)];
            const bool carRow = static_cast<size_t>(2 + row) == CAR_LINE;
            if (cell == 'A' && carRow && race.carColumn < 0) {
                race.carColumn = column;
            } else if (cell == 'X' && race.obstacleColumn < 0) {
                race.obstacleColumn = column;
                race.obstacleRow = row;
            } else if (cell != ' ') {
                return false;
            }
        }
    }
    const std::string& scoreLine = lines[SCORE_LINE];
    if (race.carColumn < 0 || scoreLine.compare(0, ScoreLabel().size(), ScoreLabel()) != 0) {
        return false;
    }
    race.score = ParseScore(scoreLine.substr(ScoreLabel().size()));
    if (race.score < 0) {
        return false;
    }
    race.tickDelayMs = PauseForScore(race.score);
    if (race.obstacleColumn < 0) {
        race.obstacleColumn = race.carColumn;
        race.obstacleRow = CAR_ROW;
        race.crashed = true;
    }
    return true;
}

void CompleteFrame(ShownFrame& frame, const std::string& output, size_t end) {
    frame.end = end;
    frame.complete = true;
    const std::string shown = output.substr(frame.offset + HOME.size(), end - frame.offset - HOME.size());
    frame.parsed = ParseFrame(FrameLines(shown), frame.race);
    frame.exact = frame.parsed && AsTerminalShowsIt(FrameText(frame.race)) == shown;
}

// Whether `output` holds `sequence` at `at`; `waiting` is set when it ends
// inside a beginning of it.
bool SequenceAt(const std::string& output, size_t at, const std::string& sequence, bool& waiting) {
    const size_t length = sequence.size();
    const size_t left = output.size() - at;
    if (left < length) {
        waiting = waiting || output.compare(at, left, sequence, 0, left) == 0;
        return false;
    }
    return output.compare(at, length, sequence) == 0;
}

// Outside a frame: the next cursor placement or clear. Returns false when
// the output has nothing more to read.
bool ReadBetweenFrames(FrameReader& reader, const std::string& output) {
    const size_t at = output.find('\x1b', reader.scanned);
    if (at == std::string::npos) {
        reader.scanned = output.size();
        return false;
    }
    bool waiting = false;
    if (SequenceAt(output, at, HOME, waiting)) {
        ShownFrame frame{};
        frame.offset = at;
        frame.afterClear = at >= CLEAR.size() && output.compare(at - CLEAR.size(), CLEAR.size(), CLEAR) == 0;
        reader.frames.push_back(frame);
        reader.inFrame = true;
        reader.linesSeen = 0;
        reader.scanned = at + HOME.size();
    } else if (SequenceAt(output, at, CLEAR, waiting)) {
        reader.clears += 1;
        reader.scanned = at + CLEAR.size();
    } else if (waiting) {
        reader.scanned = at;
        return false;
    } else {
        reader.scanned = at + 1;
    }
    return true;
}

// Inside a frame: its line ends, up to the last. Returns false when the
// output has nothing more to read.
bool ReadInFrame(FrameReader& reader, const std::string& output, size_t& completed) {
    const size_t at = output.find_first_of("\n\x1b", reader.scanned);
    if (at == std::string::npos) {
        reader.scanned = output.size();
        return false;
    }
    if (output[at] == '\x1b') {
        reader.frames.back().broken = true;
        reader.inFrame = false;
        reader.scanned = at;
        return true;
    }
    reader.scanned = at + 1;
    if (++reader.linesSeen == FRAME_LINES) {
        CompleteFrame(reader.frames.back(), output, at + 1);
        reader.inFrame = false;
        reader.completeFrames += 1;
        completed += 1;
    }
    return true;
}

// The game-over screen: a clear, the screen's text up to the score, the
// score, and the rest of the text to the end of its prompt.
void ReadGameOver(FrameReader& reader, const std::string& output) {
    const std::string head = CLEAR + GameOverShown().before;
    const std::string& tail = GameOverShown().after;
    for (size_t at = output.find(head, reader.gameOverScanned); at != std::string::npos && !reader.gameOver.shown;
         at = output.find(head, at + 1)) {
        reader.gameOverScanned = at;
        const size_t digits = at + head.size();
        const size_t digitsEnd = output.find_first_not_of("0123456789", digits);
        if (digitsEnd == std::string::npos || output.size() - digitsEnd < tail.size()) {
            return;  // the rest is still to come
        }
        const int32_t score = ParseScore(output.substr(digits, digitsEnd - digits));
        if (score >= 0 && output.compare(digitsEnd, tail.size(), tail) == 0) {
            reader.gameOver = GameOverScreen{true, score, at};
        }
    }
    if (!reader.gameOver.shown) {
        reader.gameOverScanned = output.size() > head.size() ? output.size() - head.size() : 0;
    }
}

}  // namespace

size_t ReadFrames(FrameReader& reader, const std::string& output) {
    size_t completed = 0;
    bool more = true;
    while (more) {
        more = reader.inFrame ? ReadInFrame(reader, output, completed) : ReadBetweenFrames(reader, output);
    }
    if (!reader.gameOver.shown) {
        ReadGameOver(reader, output);
    }
    return completed;
}

FrameReader ReadAllFrames(const std::string& output) {
    FrameReader reader{};
    ReadFrames(reader, output);
    return reader;
}

const ShownFrame* LastCompleteFrame(const FrameReader& reader) {
    for (auto frame = reader.frames.rbegin(); frame != reader.frames.rend(); ++frame) {
        if (frame->complete) {
            return &*frame;
        }
    }
    return nullptr;
}

std::vector<std::string> FrameLines(const std::string& shown) {
    const std::vector<std::string_view> closed = SplitLines(shown, "\r\n").closed;
    return std::vector<std::string>(closed.begin(), closed.end());
}

int32_t PauseForScore(int32_t score) {
    // Pass obstacles by the rules until the score is reached or the pause
    // stops shortening.
    RaceState race = StartRace(NoRandom);
    while (race.score < score) {
        const int32_t before = race.tickDelayMs;
        race.obstacleRow = HEIGHT - 1;
        race.obstacleColumn = (race.carColumn + 1) % WIDTH;
        AdvanceRace(race, SteeringInput{false, false}, NoRandom);
        if (race.tickDelayMs == before) {
            break;
        }
    }
    return race.tickDelayMs;
}
