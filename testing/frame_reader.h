#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/race.h"
#include "testing/terminal_text.h"

// The game's output as a terminal receives it, read back into frames: what
// each shows, and whether it is exactly the text FrameText gives for that.

// The lines of a frame, and of the cursor placement before it.
inline constexpr int32_t FRAME_LINES = HEIGHT + 5;

struct ShownFrame {
    size_t offset;    // where its cursor placement starts in the output
    size_t end;       // just past its last line end, once complete
    bool complete;    // every line arrived
    bool broken;      // another control sequence came before its last line
    bool parsed;      // car, obstacle and score could be read from it
    bool exact;       // exactly FrameText(race), with the terminal's CRs
    bool afterClear;  // the screen was cleared just before it
    // What it shows. An obstacle hidden by the car is in the car's cell,
    // a crash. tickDelayMs: the pause the game slept just before drawing it.
    RaceState race;
};

struct GameOverScreen {
    bool shown;     // the whole screen, exactly as GameOverText gives it
    int32_t score;  // the score it gives
    size_t offset;  // where its clear starts in the output
};

struct FrameReader {
    size_t scanned;  // output read up to here
    bool inFrame;
    int32_t linesSeen;
    std::vector<ShownFrame> frames;  // every frame begun, in order
    size_t completeFrames;
    int32_t clears;
    size_t gameOverScanned;
    GameOverScreen gameOver;
};

// Reads what `output` (everything the game wrote so far, longer at every
// call) has brought since the last call: frames begun, frames completed,
// clears, the game-over screen. A frame or screen cut off by the end of
// the output is taken up again at the next call. Returns how many frames
// this call completed.
size_t ReadFrames(FrameReader& reader, const std::string& output);

// The same, over the whole output at once.
FrameReader ReadAllFrames(const std::string& output);

// The last frame that arrived whole, or null when none has. A frame begun
// after it is still on its way.
const ShownFrame* LastCompleteFrame(const FrameReader& reader);

// Text as the terminal shows it, split at its "\r\n" line ends; anything
// after the last line end is left out.
std::vector<std::string> FrameLines(const std::string& shown);

// The pause the game sleeps after the tick that brought the score, by the
// game's own rules.
int32_t PauseForScore(int32_t score);
