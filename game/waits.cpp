#include "game/waits.h"

#include <algorithm>

#include "console/console.h"
#include "game/drawing.h"
#include "game/screens.h"

namespace {

// The prompt has no line end of its own: it is flushed so that it stands
// on the screen while the game waits.
void DrawGameOver(int32_t finalScore) {
    WaitForRoom(GameOverNeeds(finalScore));
    ClearScreen();
    ShowGameOver(finalScore);
    FlushOutput();
}

}  // namespace

void WaitForRoom(ScreenSize needed) {
    int32_t shownColumns = -1;
    int32_t shownRows = -1;
    for (;;) {
        int32_t columns = 0;
        int32_t rows = 0;
        if (!WindowSize(columns, rows) || (columns >= needed.columns && rows >= needed.rows)) {
            return;
        }
        if (columns != shownColumns || rows != shownRows) {
            ClearScreen();
            ShowTooSmall(needed, columns, rows);
            FlushOutput();
            shownColumns = columns;
            shownRows = rows;
        }
        // Wakes for a resize or, at the latest, after a moment; what is
        // typed meanwhile is dropped.
        const ConsoleInput input = AwaitInput(SIZE_CHECK_MS, KeysMean::Nothing);
        if (input == ConsoleInput::ScreenChanged) {
            shownColumns = -1;  // resized or resumed: say it again
        }
    }
}

bool WaitForNewKey(int32_t finalScore) {
    // Nothing counts until the screen has stood DISCARD_MIN_MS and the input
    // has been quiet for DISCARD_QUIET_MS; after that, input no longer
    // counts against a key, until the screen is drawn anew.
    int64_t shownMs = ClockMs();
    bool discarding = true;
    for (;;) {
        int32_t timeoutMs = -1;
        if (discarding) {
            const int64_t now = ClockMs();
            const int64_t until = std::max(shownMs + DISCARD_MIN_MS, LastInputMs() + DISCARD_QUIET_MS);
            discarding = now < until;
            timeoutMs = discarding ? static_cast<int32_t>(until - now) : -1;
        }
        switch (AwaitInput(timeoutMs, discarding ? KeysMean::Nothing : KeysMean::Closing)) {
        case ConsoleInput::KeyPress:
            if (!discarding) {
                return true;
            }
            break;
        case ConsoleInput::Closed:
            return false;
        case ConsoleInput::ScreenChanged:
            // Resized, or continued: what brought the player back (the
            // Enter that ran `fg`) is no key for a screen shown anew.
            DrawGameOver(finalScore);
            shownMs = ClockMs();
            discarding = true;
            break;
        case ConsoleInput::Activity:
        case ConsoleInput::None:
            break;
        }
    }
}

bool ShowGameOverUntilKey(int32_t finalScore) {
    DrawGameOver(finalScore);
    return WaitForNewKey(finalScore);
}
