#include "game/game_loop.h"

#include "console/console.h"
#include "game/drawing.h"
#include "game/waits.h"

namespace {

// The frame overwrites the last one character for character, which leaves
// no stale character only on a blank screen: each run of frames starts on
// one, in a window with room for them. While the window is too small the
// race waits, frozen.
void ReadyBlankScreen() {
    WaitForRoom();
    ClearScreen();
}

}  // namespace

int RunGame(RandomSource random) {
    OpenConsole();
    HideCursor();
    RaceState race = StartRace(random);

    ReadyBlankScreen();
    while (!race.crashed) {
        if (ScreenChanged()) {
            // Resized or continued: whatever the screen shows now is not
            // the last frame, and the window may have lost its room.
            ReadyBlankScreen();
        }
        GoToXY(0, 0);
        DrawFrame(race);
        const SteeringInput input = ReadSteering();
        AdvanceRace(race, input, random);
        Pause(race.tickDelayMs);
    }

    ClearScreen();
    ShowGameOver(race.score);
    // The prompt has no line end of its own: make sure it stands on the
    // screen while the game waits.
    FlushOutput();
    const bool keyPressed = WaitForNewKey(race.score);
    CloseConsole();
    return keyPressed ? EXIT_KEY_PRESSED : EXIT_INPUT_ENDED;
}
