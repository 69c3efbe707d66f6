/*
 * Cuts text at its line ends in one pass, as views that copy nothing.
 */
#include "game/text_lines.h"

TextLines SplitLines(std::string_view text, std::string_view lineEnd) {
    TextLines lines;
    size_t start = 0;
    // An empty lineEnd would match at start forever.
    for (size_t end = text.find(lineEnd); end != std::string_view::npos; end = text.find(lineEnd, start)) {
        lines.closed.push_back(text.substr(start, end - start));
        start = end + lineEnd.size();
    }
    lines.rest = text.substr(start);
    return lines;
}
