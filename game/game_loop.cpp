#include "game/game_loop.h"

#include "console/console.h"
#include "game/screens.h"

int RunGame(RandomSource random) {
    OpenConsole();
    HideCursor();
    RaceState race = StartRace(random);

    while (!race.crashed) {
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
    WaitForKey();
    CloseConsole();
    return 0;
}
