/*
 * Puts the linked console through three waits in turn, a quiet pause between two screen changes,
 * and notes each step that fails without stopping there.
 */
#include "tests/console_contract.h"

#include "console/console.h"

std::vector<std::string> ConsoleContractFaults(const std::function<void()>& changeScreen, bool pauseEndsOnChange) {
    std::vector<std::string> faults;
    changeScreen();
    if (Pause(1000)) {
        if (pauseEndsOnChange) {
            faults.push_back("Pause did not end early for a change of the screen");
        }
    } else if (!ScreenChanged()) {
        faults.push_back("Pause returned false, and ScreenChanged was then false");
    } else if (ScreenChanged()) {
        // The condition before this one already took the change, so a second true means it was not
        // used up.
        faults.push_back("ScreenChanged true twice for one change");
    }
    const int64_t before = ClockMs();
    if (!Pause(30)) {
        faults.push_back("Pause ended early with nothing changed");
    } else if (ClockMs() - before < 30) {
        faults.push_back("Pause of 30 ms returned after " + std::to_string(ClockMs() - before) + " ms");
    }
    // A new change is needed, as the first may be used up by now.
    changeScreen();
    if (AwaitInput(1000, KeysMean::Nothing) != ConsoleInput::ScreenChanged) {
        faults.push_back("AwaitInput did not say the screen changed");
    }
    return faults;
}
