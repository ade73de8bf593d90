// Timers of the clock seam: expiries follow the manual clock.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/cg/board/timer_service.h"
#include "tests/support/thread_count.h"

namespace {

bool Soon(const std::atomic<int>& value, int want) {
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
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

// A timer that deletes itself from its callback, then counts the expiry.
struct SelfDeleting {
    Board::Timers::Timer* timer = nullptr;
    std::atomic<int> fired{0};
};

void DeleteSelfThenCount(void* context) {
    auto* self = static_cast<SelfDeleting*>(context);
    Board::Timers::Delete(self->timer);
    ++self->fired;
}

// Deleted from another thread or from their own callback, round after
// round: every timer thread ends, and none is left for the process's end.
TEST(TimerService, CreateAndDeleteInALoopLeaveNoThread) {
    Board::Clock::ManualScope clock;
    // Counted after one timer came and went: a sanitizer starts a thread of
    // its own with the process's first one.
    std::atomic<int> none{0};
    Board::Timers::Delete(Board::Timers::Create(Count, &none, nullptr));
    const int before = TestSupport::ThreadCount();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::atomic<int> fired{0};
        Board::Timers::Timer* plain = Board::Timers::Create(Count, &fired, "LoopTimer");
        ASSERT_NE(nullptr, plain);
        SelfDeleting self;
        self.timer = Board::Timers::Create(DeleteSelfThenCount, &self, "LoopSelfTimer");
        ASSERT_NE(nullptr, self.timer);
        ASSERT_EQ(0, Board::Timers::Arm(plain, false, 1000, 1000));
        ASSERT_EQ(0, Board::Timers::Arm(self.timer, false, 1000, 1000));
        Board::Clock::Advance(1000);
        ASSERT_TRUE(Soon(self.fired, 1));
        ASSERT_TRUE(Soon(fired, 1));
        Board::Timers::Delete(plain);
        // The thread of the timer that deleted itself ends by itself; a
        // later Delete or Create joins it.
        auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (TestSupport::ThreadCount() != before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(before, TestSupport::ThreadCount());
        EXPECT_EQ(1, self.fired.load()) << "no expiry after the delete";
    }
}

}  // namespace
