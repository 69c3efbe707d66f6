/*
 * Turns the argument list into one CommandLineAnswer, printing nothing and ending nothing itself.
 * An option counts only when it stands alone; every other non-empty list gets a complaint and the
 * usage line.
 */
#include "game/command_line.h"

namespace {

const char* const USAGE = "Usage: veldrin-racing [--help | --version]\n";

const char* const ABOUT =
    "A small arcade race in the terminal: steer the car A left and right with\n"
    "the arrow keys so that the falling obstacle X misses it. Every obstacle\n"
    "that passes scores 10 points and speeds the race up. Ctrl+C quits,\n"
    "Ctrl+Z suspends. The screens are in Polish; the window must be at least\n"
    "46 columns by 26 rows.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "With no argument the race starts. More in the manual: man veldrin-racing\n";

const int USAGE_ERROR = 2;

}  // namespace

CommandLineAnswer AnswerArguments(const std::vector<std::string>& arguments) {
    // The list must come without the program's name, or it would never be empty here.
    if (arguments.empty()) {
        return CommandLineAnswer{true, "", false, 0};
    }
    if (arguments.size() == 1 && arguments[0] == "--help") {
        // The std::string is needed: two char pointers cannot be added.
        return CommandLineAnswer{false, std::string(USAGE) + ABOUT, false, 0};
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        // VELDRIN_VERSION must be a string literal macro, since it is joined to its neighbours at
        // compile time.
        return CommandLineAnswer{false, "veldrin-racing " VELDRIN_VERSION "\n", false, 0};
    }
    // The first argument that is wrong, quoted as given (an empty one shows).
    const bool optionKnown = arguments[0] == "--help" || arguments[0] == "--version";
    // A known option alone has returned above, so here arguments[1] exists: "--help x" complains
    // of 'x', as does "x --help".
    const std::string complaint = optionKnown ? "extra argument: '" + arguments[1] + "'"
                                              : "option not understood: '" + arguments[0] + "'";
    return CommandLineAnswer{false, "veldrin-racing: " + complaint + "\n" + USAGE, true, USAGE_ERROR};
}
