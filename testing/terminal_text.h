#pragma once

// What a terminal receives from the game, as the tests look for it: the
// control sequences it writes and a few ways to find them in the output.

#include <cstddef>
#include <string>

const std::string HOME = "\x1b[1;1H";
const std::string HIDE = "\x1b[?25l";
const std::string SHOW = "\x1b[?25h";
const std::string CLEAR = "\x1b[2J\x1b[H";
const std::string ATTRIBUTES_REQUEST = "\x1b[c";
const std::string PUSH_FLAGS = "\x1b[>2u";
const std::string POP_FLAGS = "\x1b[<u";
// Which flags are in force, closed by a device attributes request.
const std::string KEYBOARD_QUESTION = "\x1b[?u" + ATTRIBUTES_REQUEST;
const std::string TAKE_KEYBOARD = PUSH_FLAGS + KEYBOARD_QUESTION;
// Given back with a pop; to a terminal that reports releases, a question
// follows whose answer marks the end of what it sent under the flags.
const std::string GIVE_BACK_KEYBOARD = POP_FLAGS;
const std::string FENCE = POP_FLAGS + ATTRIBUTES_REQUEST;
const std::string RELEASE_ALL = SHOW + GIVE_BACK_KEYBOARD;
const std::string CONTROLS_LINE = "Sterowanie: STRZALKA W LEWO / STRZALKA W PRAWO\r\n";
const std::string PROMPT = "Nacisnij dowolny klawisz, aby zamknac...";

// Follows focus-report mode (1004) through one control sequence as a
// terminal does: ESC [ ? params h sets every mode among the params, l
// resets them.
inline void FollowFocusReports(const std::string& sequence, bool& on) {
    if (sequence.size() < 5 || sequence.compare(0, 3, "\x1b[?") != 0 ||
        (sequence.back() != 'h' && sequence.back() != 'l')) {
        return;
    }
    const std::string params = ";" + sequence.substr(3, sequence.size() - 4) + ";";
    if (params.find(";1004;") != std::string::npos) {
        on = sequence.back() == 'h';
    }
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

inline bool Contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}
