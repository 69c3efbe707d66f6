// The game's own screens as the web page's test expects them, printed as
// one JSON string for Node.js to read:
//
//   screen_text frame CAR_COLUMN OBSTACLE_COLUMN OBSTACLE_ROW SCORE DELAY_MS
//   screen_text game-over SCORE
//   screen_text too-small COLUMNS ROWS

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/race.h"
#include "game/screens.h"

namespace {

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (c == '\n') {
            json += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            json += escaped;
        } else {
            json += c;
        }
    }
    return json + "\"";
}

int32_t Number(const char* text) {
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
    std::string text;
    if (argc == 7 && std::strcmp(argv[1], "frame") == 0) {
        const RaceState race{Number(argv[2]), Number(argv[5]), false, Number(argv[3]), Number(argv[4]),
                             Number(argv[6])};
        text = FrameText(race);
    } else if (argc == 3 && std::strcmp(argv[1], "game-over") == 0) {
        text = GameOverText(Number(argv[2]));
    } else if (argc == 4 && std::strcmp(argv[1], "too-small") == 0) {
        text = TooSmallText(FrameNeeds(), Number(argv[2]), Number(argv[3]));
    } else {
        std::fputs("usage: screen_text frame CAR OBSTACLE_COLUMN OBSTACLE_ROW SCORE DELAY_MS\n"
                   "       screen_text game-over SCORE\n"
                   "       screen_text too-small COLUMNS ROWS\n",
                   stderr);
        return 2;
    }
    std::printf("%s\n", JsonString(text).c_str());
    return 0;
}
