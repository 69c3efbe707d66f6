/*
 * Writes the answer to the arguments and exits with its status, or seeds the C runtime's generator
 * and runs the game.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "game/command_line.h"
#include "game/game_loop.h"

namespace {

int RuntimeRandom() {
    return std::rand();
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLineAnswer answer =
        AnswerArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!answer.play) {
        std::FILE* const stream = answer.toStandardError ? stderr : stdout;
        // Buffered text may fail only when it is flushed, so both results decide the status.
        const bool written = std::fputs(answer.text.c_str(), stream) != EOF && std::fflush(stream) == 0;
        return written ? answer.status : EXIT_FAILURE;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return RunGame(RuntimeRandom);
}
