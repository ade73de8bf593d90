// The fault injector: flags taken only where the product allows them, each
// fault firing once per interval after the caller's elapsed time passes it.
#include "cloudstream/relay/StreamFaultInjector.h"

#include <gtest/gtest.h>

#include "cloudstream/buffers/StreamSendGap.h"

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

// The relay stream's gap: opened at a key frame once the injector fires
// (hours after the login), frames held to the first video key frame past
// it; nothing changes where the product does not allow the flags.
TEST(StreamSendGap, HoldsFramesFromAKeyFrameToTheFirstKeyFramePastTheGap) {
    struct Row {
        const char* name;
        bool allowed;
        uint32_t flags;
        bool opens;
    } rows[] = {
        {"allowed, gap bit", true, 1u << 18, true},
        {"allowed, other bits", true, (1u << 16) | (1u << 19), false},
        {"not allowed, gap bit", false, 1u << 18, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock;
        StreamFaultInjector faults(r.allowed);
        faults.SetFlags(r.flags);
        StreamSendGap gap(faults);
        const int64_t online = Board::Clock::WallMs();
        // 25 fps, a key frame every second; frame time follows the seam.
        int64_t t = online;
        auto next = [&](bool key, bool video = true) {
            const StreamSendGap::Verdict v = gap.Judge(key, video, t, online, Board::Clock::WallMs());
            Board::Clock::Advance(40000);
            t += 40;
            return v;
        };
        // Within the first interval (2 h at least) nothing opens.
        EXPECT_EQ(StreamSendGap::kSend, next(true));
        Board::Clock::Advance(43201LL * 1000000);
        t = Board::Clock::WallMs();
        // A P frame never opens a gap, even once the interval has passed.
        EXPECT_EQ(StreamSendGap::kSend, next(false));
        if (!r.opens) {
            for (int i = 0; i < 200; ++i) EXPECT_EQ(StreamSendGap::kSend, next(i % 25 == 0));
            continue;
        }
        const int64_t start = t;
        ASSERT_EQ(StreamSendGap::kOpened, next(true));
        ASSERT_GE(gap.Length(), 20000);
        ASSERT_LT(gap.Length(), 70000);
        // Frames of the gap, key frames and audio too, are held back.
        int held = 0;
        while (t - start <= gap.Length()) {
            const bool key = (t - start) % 1000 == 0;
            ASSERT_EQ(StreamSendGap::kHold, next(key)) << t - start;
            ++held;
        }
        // Past it, audio and P frames still wait for a video key frame.
        EXPECT_EQ(StreamSendGap::kHold, next(true, false));
        EXPECT_EQ(StreamSendGap::kHold, next(false));
        while ((t - start) % 1000 != 0) EXPECT_EQ(StreamSendGap::kHold, next(false));
        EXPECT_EQ(StreamSendGap::kSend, next(true));
        EXPECT_EQ(0, gap.Length());
        EXPECT_EQ(StreamSendGap::kSend, next(false));
        // Not again before the next interval.
        EXPECT_EQ(StreamSendGap::kSend, next(true));
        EXPECT_GT(held, 20000 / 40 - 1);
    }
}

}  // namespace
