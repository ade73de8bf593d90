// Timers of the clock seam: expiries follow the manual clock.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/cg/board/timer_service.h"

namespace {

bool Soon(const std::atomic<int>& value, int want) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (value.load() != want) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void Count(void* context) { ++*static_cast<std::atomic<int>*>(context); }

TEST(TimerService, ExpiriesFollowTheManualClock) {
    Board::Clock::ManualScope clock;
    std::atomic<int> fired{0};
    Board::Timers::Timer* t = Board::Timers::Create(Count, &fired, "SeamTimer");
    ASSERT_NE(nullptr, t);
    EXPECT_GT(Board::Timers::Id(t), 0);
    // An hour-long period, five times over, in no real time.
    const int64_t hour = 3600LL * 1000000;
    ASSERT_EQ(0, Board::Timers::Arm(t, false, hour, hour));
    for (int i = 1; i <= 5; ++i) {
        Board::Clock::Advance(hour);
        ASSERT_TRUE(Soon(fired, i)) << i;
    }
    // Missed periods fold into one expiry.
    Board::Clock::Advance(3 * hour);
    ASSERT_TRUE(Soon(fired, 6));
    // Re-arming replaces the schedule; a first time of 0 disarms.
    ASSERT_EQ(0, Board::Timers::Arm(t, false, 0, hour));
    Board::Clock::Advance(2 * hour);
    ASSERT_EQ(0, Board::Timers::Arm(t, true, Board::Clock::WallUs() - 1, 0));  // past: at once
    ASSERT_TRUE(Soon(fired, 7));
    EXPECT_EQ(-1, Board::Timers::Arm(t, false, -5, 0));
    EXPECT_EQ(EINVAL, errno);
    Board::Timers::Delete(t);
}

TEST(TimerService, InjectedCreationFailures) {
    std::atomic<int> fired{0};
    Board::Timers::FailNextCreates(2, ENOMEM);
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(nullptr, Board::Timers::Create(Count, &fired, nullptr));
        EXPECT_EQ(ENOMEM, errno);
    }
    Board::Timers::Timer* t = Board::Timers::Create(Count, &fired, nullptr);
    ASSERT_NE(nullptr, t);
    Board::Timers::Delete(t);
    EXPECT_EQ(nullptr, Board::Timers::Create(nullptr, &fired, nullptr));
}

}  // namespace
