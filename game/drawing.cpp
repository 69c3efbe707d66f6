#include "game/drawing.h"

#include <string>

#include "console/console.h"
#include "game/text_lines.h"

namespace {

// Writes text through the console a line at a time, flushing after every
// line end; any text after the last line end stays buffered.
void WriteLines(const std::string& text) {
    const TextLines lines = SplitLines(text);
    for (const std::string_view line : lines.closed) {
        WriteOutput(line.data(), line.size());
        WriteOutput("\n", 1);
        FlushOutput();
    }
    if (!lines.rest.empty()) {
        WriteOutput(lines.rest.data(), lines.rest.size());
    }
}

}  // namespace

void DrawFrame(const RaceState& race) {
    WriteLines(FrameText(race));
}

void ShowGameOver(int32_t score) {
    WriteLines(GameOverText(score));
}

void ShowTooSmall(ScreenSize needed, int32_t columns, int32_t rows) {
    WriteLines(TooSmallText(needed, columns, rows));
}
