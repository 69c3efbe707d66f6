/*
 * Builds the screens' text as strings and finds the room they need by measuring those same
 * strings, so a changed text changes its own needs. FrameNeeds and GameOverNeeds build a screen
 * only to pass it to TextNeeds. TooSmallText fills in its message and has WrapWords break it.
 */
#include "game/screens.h"

#include <algorithm>
#include <cstdio>

#include "game/text_lines.h"

namespace {

const char* const TITLE = "=== VELDRIN RACING ===";
const char* const SCORE_LABEL = "Punkty: ";
const char* const CONTROLS = "Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO";
const char* const RULE = "========================================";
const char* const GAME_OVER = "               GAME OVER                ";
const char* const CRASHED = "Rozbiles swoj samochod!";
const char* const FINAL_SCORE_LABEL = "Na torze veldrin zdobywasz: ";
const char* const FINAL_SCORE_UNIT = " punktow!";
const char* const CLOSE_PROMPT = "\nNacisnij dowolny klawisz, aby zamknac...";
// Needed columns and rows come first, then the present ones; TooSmallText must pass four ints in
// this order.
const char* const TOO_SMALL = "Za male okno terminala: potrzeba %dx%d, jest %dx%d. Powieksz je lub nacisnij Ctrl+C.";

const char WALL = '#';
const char CAR = 'A';
const char OBSTACLE = 'X';
const char EMPTY = ' ';

char CellGlyph(const RaceState& race, int32_t row, int32_t column) {
    // The car is looked at first, so at a crash it hides the obstacle sharing its cell.
    if (column == race.carColumn && row == CAR_ROW) {
        return CAR;
    }
    if (column == race.obstacleColumn && row == race.obstacleRow) {
        return OBSTACLE;
    }
    return EMPTY;
}

}  // namespace

std::string FrameText(const RaceState& race) {
    const std::string wallLine(WIDTH + 2, WALL);
    std::string text;
    text.reserve(static_cast<size_t>((WIDTH + 3) * (HEIGHT + 2)) + 100);
    text += TITLE;
    text += '\n';
    text += wallLine;
    text += '\n';
    for (int32_t row = 0; row < HEIGHT; ++row) {
        text += WALL;
        for (int32_t column = 0; column < WIDTH; ++column) {
            text += CellGlyph(race, row, column);
        }
        text += WALL;
        text += '\n';
    }
    text += wallLine;
    text += '\n';
    // The score never falls during a race, so drawing over the last frame leaves no stale digit.
    text += SCORE_LABEL;
    text += std::to_string(race.score);
    text += '\n';
    text += CONTROLS;
    text += '\n';
    return text;
}

std::string GameOverText(int32_t score) {
    std::string text;
    text += RULE;
    text += '\n';
    text += GAME_OVER;
    text += '\n';
    text += RULE;
    text += '\n';
    text += CRASHED;
    text += '\n';
    text += FINAL_SCORE_LABEL;
    text += std::to_string(score);
    text += FINAL_SCORE_UNIT;
    text += '\n';
    text += CLOSE_PROMPT;
    return text;
}

// Comes to 46 columns, from the controls line, and 26 rows: 25 closed lines and the cursor's.
ScreenSize FrameNeeds() {
    // Any race has the same shape but for the score's digits; the widest
    // line is not the score's until the score has more than 38 digits.
    return TextNeeds(FrameText(RaceAt(CAR_START_COLUMN, 0, 0)));
}

// The score can set the width: its line takes 28 + 9 characters and the digits, so 1000 needs 41
// columns.
ScreenSize GameOverNeeds(int32_t score) {
    return TextNeeds(GameOverText(score));
}

ScreenSize TextNeeds(const std::string& text) {
    const TextLines lines = SplitLines(text);
    // Its lines and the line the cursor rests on after the last of them,
    // which holds whatever follows the last line end.
    ScreenSize needed{static_cast<int32_t>(lines.rest.size()), static_cast<int32_t>(lines.closed.size()) + 1};
    for (const std::string_view line : lines.closed) {
        needed.columns = std::max(needed.columns, static_cast<int32_t>(line.size()));
    }
    return needed;
}

std::string WrapWords(const std::string& text, int32_t width) {
    std::string wrapped;
    size_t lineLength = 0;
    // Runs of spaces count as one break, and text of nothing but spaces gives an empty string.
    size_t start = text.find_first_not_of(' ');
    while (start != std::string::npos) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const size_t wordLength = end - start;
        // The 1 is the joining space: at width 10, "Za male" takes 7 and "okno" would make 12, so
        // it starts a new line. A width below 1 counts as 1, since a negative one cast to size_t
        // would be huge and never break.
        if (lineLength > 0 && lineLength + 1 + wordLength > static_cast<size_t>(std::max(width, 1))) {
            wrapped += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            wrapped += ' ';
            lineLength += 1;
        }
        wrapped.append(text, start, wordLength);
        lineLength += wordLength;
        start = text.find_first_not_of(' ', end);
    }
    return wrapped;
}

std::string TooSmallText(ScreenSize needed, int32_t columns, int32_t rows) {
    char message[160];
    // 76 fixed characters and four ints of at most 11 each make 120, within the buffer.
    std::snprintf(message, sizeof message, TOO_SMALL, static_cast<int>(needed.columns),
                  static_cast<int>(needed.rows), static_cast<int>(columns), static_cast<int>(rows));
    // The last column stays free: a line that fills it leaves the cursor
    // waiting to wrap, and some consoles then skip a line at its line end.
    return WrapWords(message, columns - 1);
}
