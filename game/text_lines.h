#pragma once

#include <string_view>
#include <vector>

// A text cut at its line ends: the lines each line end closes, without it,
// and whatever follows the last line end (empty when the text ends with
// one). Views into the text: they live as long as it does.
struct TextLines {
    std::vector<std::string_view> closed;
    std::string_view rest;
};

// `lineEnd` is not empty: "\n" in the screens' text, "\r\n" as a terminal
// shows it.
TextLines SplitLines(std::string_view text, std::string_view lineEnd = "\n");
