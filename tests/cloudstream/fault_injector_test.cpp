// The fault injector: flags taken only where the product allows them, each
// fault firing once per interval after the caller's elapsed time passes it.
#include "cloudstream/StreamFaultInjector.h"

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"

namespace {

TEST(StreamFaultInjector, FlagsIgnoredUnlessAllowed) {
    Board::Clock::ManualScope clock;
    StreamFaultInjector off(false);
    off.SetFlags(0x1F0000);
    EXPECT_EQ(off.EnabledBits(), 0u);
    EXPECT_EQ(off.KeyFrameDelay(100000), 0);
    int first = -1;
    int last = -1;
    off.StreamPause(100000, &first, &last);
    EXPECT_EQ(first, -1);

    StreamFaultInjector on(true);
    on.SetFlags(0x0000FFFF | (1u << 16) | (1u << 18));  // only bits 16..20 count
    EXPECT_EQ(on.EnabledBits(), 0x5u);
}

TEST(StreamFaultInjector, FiresOncePerIntervalWithinItsRanges) {
    Board::Clock::ManualScope clock;
    StreamFaultInjector faults(true);
    faults.SetFlags(0x1F0000);
    // Elapsed times within every interval: nothing fires.
    EXPECT_EQ(faults.KeyFrameDelay(10), 0);
    EXPECT_EQ(faults.SendGap(7000), 0);
    struct Row {
        const char* name;
        int (StreamFaultInjector::*check)(int64_t);
        int low;
        int high;
    } rows[] = {
        {"key frame delay", &StreamFaultInjector::KeyFrameDelay, 2000, 4000},
        {"talk delay", &StreamFaultInjector::TalkDelay, 2000, 4000},
        {"send gap", &StreamFaultInjector::SendGap, 20000, 70000},
        {"sd gap", &StreamFaultInjector::SdGap, 20000, 90000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int amount = (faults.*row.check)(50000);
        EXPECT_GE(amount, row.low);
        EXPECT_LT(amount, row.high);
        EXPECT_EQ((faults.*row.check)(50000), 0);  // not again before its next deadline
    }
    int first = 0;
    int last = 0;
    faults.StreamPause(700, &first, &last);
    EXPECT_GE(first, 3);
    EXPECT_LT(first, 8);
    EXPECT_GE(last - first, 2);
    EXPECT_LT(last - first, 5);
    Board::Clock::Advance(91LL * 1000000);
    EXPECT_GT(faults.KeyFrameDelay(50000), 0);  // the next interval has passed
}

}  // namespace
