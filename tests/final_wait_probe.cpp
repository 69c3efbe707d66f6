// The game's last moments alone, for the job-control tests: the game-over
// screen and the wait for the key that closes it, on the real console.

#include "console/console.h"
#include "game/waits.h"

int main() {
    const int32_t score = 40;
    OpenConsole();
    HideCursor();
    const bool keyPressed = ShowGameOverUntilKey(score);
    CloseConsole();
    return keyPressed ? 0 : 1;
}
