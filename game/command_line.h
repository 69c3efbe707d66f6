#pragma once

#include <string>
#include <vector>

// What the game answers to the arguments it was started with, decided
// before anything touches the terminal. Pure: main() writes the text.
struct CommandLineAnswer {
    bool play;             // no argument: the race, as always
    std::string text;      // what to write instead, ending in "\n"
    bool toStandardError;  // where: what was wrong and the usage, after a bad argument
    int status;            // the exit status after writing it
};

// `arguments` without the program's name. "--help" answers the usage and
// what the game is, "--version" its name and version, both on standard
// output with status 0; anything else, on standard error with status 2, a
// line that names the first argument not understood (or the one after a
// good option), then the one-line usage.
CommandLineAnswer AnswerArguments(const std::vector<std::string>& arguments);
