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
    WaitForRoom(FrameNeeds());
    ClearScreen();
}

// The pause after a tick. A resize or a continue during it is acted on at
// once: the race as it stands is drawn anew (after a wait for room, should
// the window have shrunk), and the pause goes on for what was left of it.
void PauseAfterTick(const RaceState& race) {
    int64_t deadline = ClockMs() + race.tickDelayMs;
    for (int64_t left = race.tickDelayMs; left > 0; left = deadline - ClockMs()) {
        if (!Pause(static_cast<int32_t>(left)) && ScreenChanged()) {
            const int64_t remaining = deadline - ClockMs();
            ReadyBlankScreen();
            GoToXY(0, 0);
            DrawFrame(race);
            deadline = ClockMs() + remaining;
        }
    }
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
        PauseAfterTick(race);
    }

    const bool keyPressed = ShowGameOverUntilKey(race.score);
    CloseConsole();
    return keyPressed ? EXIT_KEY_PRESSED : EXIT_INPUT_ENDED;
}
