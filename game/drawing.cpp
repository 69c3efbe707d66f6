#include "game/drawing.h"

#include <string>

#include "console/console.h"

namespace {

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

void DrawFrame(const RaceState& race) {
    WriteLines(FrameText(race));
}

void ShowGameOver(int32_t score) {
    WriteLines(GameOverText(score));
}

void ShowTooSmall(ScreenSize needed, int32_t columns, int32_t rows) {
    WriteLines(TooSmallText(needed, columns, rows));
}
