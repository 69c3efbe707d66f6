// The floor the race driver judges the game against writes what the game
// writes: the same frames, in the same write calls, the clear before the
// first; and, as the game, no control sequence where the output is not a
// terminal.

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/write_counts.h"
#include "game/screens.h"
#include "testing/frame_reader.h"
#include "testing/pty_session.h"
#include "testing/terminal_text.h"

namespace {

const std::string GAME = VELDRIN_BINARY;
const std::string FLOOR = FLOOR_BINARY;
const int FRAMES = 3;
const int TIMEOUT_MS = 5000;
// After a frame is complete: long enough for its last write call to have
// returned, far shorter than the 180 ms pause before the next frame.
const int SETTLE_MS = 20;

// A program's first frames in an 80x30 terminal that answers as a plain
// one, and what the kernel counted of its writes from the end of the first
// frame to the end of the last.
struct FirstFrames {
    FrameReader reader;
    WriteCounts first;
    WriteCounts last;
    size_t framesBetween;
};

FirstFrames DrawFirstFrames(const std::string& program) {
    PtySession session = StartInPty({program}, 30, 80);
    TerminalReplies replies = StartReplies(Terminal::Plain, session);
    FirstFrames drawn{};
    size_t firstAt = 0;
    const int64_t deadline = MonotonicMs() + TIMEOUT_MS;
    while (drawn.reader.completeFrames < static_cast<size_t>(FRAMES) && MonotonicMs() < deadline) {
        if (!ReadSome(session, 100)) {
            continue;
        }
        AnswerRequests(session, replies);
        if (ReadFrames(drawn.reader, session.output) == 0) {
            continue;
        }
        StillRunning(session, SETTLE_MS);
        const WriteCounts counts = ReadWriteCounts(static_cast<int>(session.pid));
        if (firstAt == 0) {
            firstAt = drawn.reader.completeFrames;
            drawn.first = counts;
        }
        drawn.last = counts;
        drawn.framesBetween = drawn.reader.completeFrames - firstAt;
    }
    ClosePty(session);
    return drawn;
}

TEST(Floor, WritesEachFrameAsTheGameDoes) {
    const FirstFrames game = DrawFirstFrames(GAME);
    const FirstFrames floor = DrawFirstFrames(FLOOR);
    for (const auto& [name, drawn] : {std::pair{"game", &game}, std::pair{"floor", &floor}}) {
        SCOPED_TRACE(name);
        ASSERT_GE(drawn->reader.completeFrames, static_cast<size_t>(FRAMES));
        EXPECT_TRUE(drawn->reader.frames.front().afterClear);
        for (int k = 0; k < FRAMES; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const ShownFrame& frame = drawn->reader.frames[static_cast<size_t>(k)];
            EXPECT_TRUE(frame.exact);
            EXPECT_EQ(frame.race.score, 0);
            EXPECT_EQ(frame.race.obstacleRow, OBSTACLE_START_ROW + k);
        }
        ASSERT_GT(drawn->framesBetween, 0u);
        ASSERT_GE(drawn->first.calls, 0) << "no write counts in /proc";
    }
    // Every frame so far has the same text but for the obstacle's column.
    const double frames = static_cast<double>(game.framesBetween);
    const double floorFrames = static_cast<double>(floor.framesBetween);
    EXPECT_EQ(static_cast<double>(floor.last.calls - floor.first.calls) / floorFrames,
              static_cast<double>(game.last.calls - game.first.calls) / frames)
        << "write calls per frame, the floor's and the game's";
    EXPECT_EQ(static_cast<double>(floor.last.bytes - floor.first.bytes) / floorFrames,
              static_cast<double>(game.last.bytes - game.first.bytes) / frames)
        << "bytes written per frame, the floor's and the game's";
}

TEST(Floor, WritesPlainTextWhereTheOutputIsNoTerminal) {
    FILE* pipe = popen((FLOOR + " 1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    const RaceState start{CAR_START_COLUMN, 0, false, 0, OBSTACLE_START_ROW, START_DELAY_MS};
    std::string text(FrameText(start).size(), '\0');
    const size_t read = std::fread(&text[0], 1, text.size(), pipe);
    pclose(pipe);
    ASSERT_EQ(read, text.size());
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    const FrameReader reader = ReadAllFrames(HOME + AsTerminalShowsIt(text));
    ASSERT_EQ(reader.frames.size(), 1u);
    EXPECT_TRUE(reader.frames.front().exact);
}

}  // namespace
