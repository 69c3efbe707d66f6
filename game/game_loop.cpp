#include "game/game_loop.h"

#include "console/console.h"
#include "game/drawing.h"
#include "game/waits.h"

int RunGame(RandomSource random) {
    OpenConsole();
    HideCursor();
    RaceState race = StartRace(random);

    // The frame overwrites the last one character for character, which
    // leaves no stale character only on a blank screen: start on one.
    WaitForRoom();
    ClearScreen();

    while (!race.crashed) {
        if (ScreenChanged()) {
            // Resized or continued: whatever the screen shows now is not
            // the last frame.
            ClearScreen();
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
