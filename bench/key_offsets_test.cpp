// The race driver's key moments: spread evenly over the whole window after
// a frame, its last tenth as much as its first.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "bench/key_offsets.h"

namespace {

const int DRAWS = 200000;
const int TENTHS = 10;

// The pause windows the driver uses (nine tenths of 180, 120, 60 and 30 ms)
// and a window longer than 2^32 ns.
const int64_t WINDOWS_NS[] = {162000000, 108000000, 54000000, 27000000, 5000000000};

TEST(KeyOffsets, SpreadEvenlyOverTheWholeWindow) {
    for (const int64_t windowNs : WINDOWS_NS) {
        SCOPED_TRACE("window " + std::to_string(windowNs) + " ns");
        uint64_t state = 7;
        std::vector<int> perTenth(TENTHS, 0);
        int64_t lowest = windowNs;
        int64_t highest = -1;
        for (int draw = 0; draw < DRAWS; ++draw) {
            const int64_t offset = DrawKeyOffsetNs(state, windowNs);
            ASSERT_GE(offset, 0);
            ASSERT_LT(offset, windowNs);
            lowest = std::min(lowest, offset);
            highest = std::max(highest, offset);
            perTenth[static_cast<size_t>(offset * TENTHS / windowNs)] += 1;
        }
        // Reaches both ends: within a thousandth of the window.
        EXPECT_LT(lowest, windowNs / 1000);
        EXPECT_GT(highest, windowNs - windowNs / 1000);
        // Each tenth holds a tenth of the draws, give or take 3% of that
        // (more than five standard deviations).
        for (int tenth = 0; tenth < TENTHS; ++tenth) {
            EXPECT_NEAR(perTenth[static_cast<size_t>(tenth)], DRAWS / TENTHS, DRAWS / TENTHS * 3 / 100)
                << "tenth " << tenth;
        }
    }
}

TEST(KeyOffsets, EmptyWindowAndDifferentSeeds) {
    uint64_t state = 1;
    EXPECT_EQ(DrawKeyOffsetNs(state, 0), 0);
    EXPECT_EQ(DrawKeyOffsetNs(state, -5), 0);
    EXPECT_EQ(DrawKeyOffsetNs(state, 1), 0);
    // Consecutive draws and different seeds do not repeat one value.
    uint64_t a = 7;
    uint64_t b = 8;
    const int64_t first = DrawKeyOffsetNs(a, 162000000);
    EXPECT_NE(first, DrawKeyOffsetNs(a, 162000000));
    EXPECT_NE(first, DrawKeyOffsetNs(b, 162000000));
}

}  // namespace
