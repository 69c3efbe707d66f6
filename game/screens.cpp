#include "game/screens.h"

#include "console/console.h"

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

const char WALL = '#';
const char CAR = 'A';
const char OBSTACLE = 'X';
const char EMPTY = ' ';

char CellGlyph(const RaceState& race, int32_t row, int32_t column) {
    if (column == race.carColumn && row == CAR_ROW) {
        return CAR;
    }
    if (column == race.obstacleColumn && row == race.obstacleRow) {
        return OBSTACLE;
    }
    return EMPTY;
}

// Writes text through the console in pieces that each end at a line end,
// flushing after every one; any text after the last line end stays buffered.
void WriteLines(const std::string& text) {
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        WriteOutput(text.data() + start, end + 1 - start);
        FlushOutput();
        start = end + 1;
    }
    if (start < text.size()) {
        WriteOutput(text.data() + start, text.size() - start);
    }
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

void DrawFrame(const RaceState& race) {
    WriteLines(FrameText(race));
}

void ShowGameOver(int32_t score) {
    WriteLines(GameOverText(score));
}
