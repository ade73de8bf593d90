// The board's clock control moves a running program's seam clock forward:
// waits and timers in progress end at once, the clock never goes back and
// a test's manual clock is left alone.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/cg/board/clock_control.h"
#include "src/cg/board/timer_service.h"
#include "tests/support/test_board.h"

namespace {

constexpr int64_t kHourUs = 3600LL * 1000000;

void SetAdvance(int64_t seconds) {
    TestSupport::ReplaceBoardFile(Board::Clock::kClockControl,
                                  "# moved by the test\nadvance = " + std::to_string(seconds) + "\n");
}

// Lets the program's waits look at the control file until the advance is
// taken (a hang, not a time, fails it).
bool Taken(int64_t advanceUs) {
    for (int i = 0; i < 2000 && Board::Clock::ControlAdvanceUs() != advanceUs; ++i) {
        Board::Clock::WaitSliceUs(Board::Clock::MonotonicUs() + kHourUs);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Board::Clock::ControlAdvanceUs() == advanceUs;
}

TEST(ClockControl, ParsesTheAdvance) {
    const struct {
        const char* text;
        int64_t us;
    } cases[] = {
        {"advance = 90\n", 90000000},
        {"advance=0.5", 500000},
        {" advance = 7 \r\n", 7000000},
        {"# by hand\nadvance = 30   # half a minute\n", 30000000},
        {"advance = 10\nadvance = 20\n", 20000000},
        {"advance = 10\nadvance = soon\n", 10000000},
        {"", -1},
        {"advance =", -1},
        {"advance = -5", -1},
        {"advance = 5s", -1},
        {"advance = nan", -1},
        {"advance = inf", -1},
        {"advance = 1e300", -1},
        {"advanced = 5", -1},
        {"other = 5\n# advance = 5", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.us, Board::Clock::ParseClockControl(c.text));
    }
}

TEST(ClockControl, AnAdvanceEndsWaitsInProgress) {
    ASSERT_FALSE(Board::Clock::IsManual());
    const int64_t base = Board::Clock::ControlAdvanceUs();
    // Deadlines fixed before the advance: an hour-long wait and a timer due
    // in two hours.
    const int64_t monotonicBefore = Board::Clock::MonotonicUs();
    const int64_t wallBefore = Board::Clock::WallUs();
    const int64_t deadline = monotonicBefore + kHourUs;
    EXPECT_GT(Board::Clock::WaitSliceUs(deadline), 0);
    EXPECT_LE(Board::Clock::WaitSliceUs(deadline), 100000) << "a board's waits come in slices";

    std::mutex m;
    std::condition_variable cv;
    auto waiter = std::async(std::launch::async, [&] {
        std::unique_lock<std::mutex> lock(m);
        return Board::Clock::WaitUntil(cv, lock, deadline, [] { return false; });
    });
    std::promise<void> fired;
    Board::Timers::Timer* timer = Board::Timers::Create(
        [](void* p) { static_cast<std::promise<void>*>(p)->set_value(); }, &fired, "ClockCtlTimer");
    ASSERT_NE(nullptr, timer);
    ASSERT_EQ(0, Board::Timers::Arm(timer, false, 2 * kHourUs, 0));

    const int64_t advance = base + 3 * kHourUs;
    SetAdvance(advance / 1000000);
    ASSERT_TRUE(Taken(advance));
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(std::chrono::seconds(60)));
    EXPECT_FALSE(waiter.get());
    ASSERT_EQ(std::future_status::ready, fired.get_future().wait_for(std::chrono::seconds(60)));
    Board::Timers::Delete(timer);
    EXPECT_EQ(0, Board::Clock::WaitSliceUs(deadline));

    // Both clocks moved on together, by the advance and no more.
    const int64_t monotonicStep = Board::Clock::MonotonicUs() - monotonicBefore;
    const int64_t wallStep = Board::Clock::WallUs() - wallBefore;
    EXPECT_GE(monotonicStep, 3 * kHourUs);
    EXPECT_GE(wallStep, 3 * kHourUs);
    EXPECT_LT(monotonicStep, 4 * kHourUs);
    EXPECT_LT(wallStep, 4 * kHourUs);

    // A clock set through the product reads as set and moves on with later
    // advances.
    const int64_t set = 1800000000LL * 1000000;
    Board::Clock::SetWallUs(set);
    EXPECT_GE(Board::Clock::WallUs(), set);
    EXPECT_LT(Board::Clock::WallUs(), set + kHourUs);
    SetAdvance((advance + kHourUs) / 1000000);
    ASSERT_TRUE(Taken(advance + kHourUs));
    EXPECT_GE(Board::Clock::WallUs(), set + kHourUs);
    EXPECT_LT(Board::Clock::WallUs(), set + 2 * kHourUs);
}

TEST(ClockControl, NeverBackAndNeverTheManualClock) {
    const int64_t base = Board::Clock::ControlAdvanceUs() + kHourUs;
    SetAdvance(base / 1000000);
    ASSERT_TRUE(Taken(base));

    // A smaller value is read and ignored: the monotonic clock never goes
    // back.
    const int64_t before = Board::Clock::MonotonicUs();
    SetAdvance(0);
    for (int i = 0; i < 5; ++i) {
        Board::Clock::WaitSliceUs(Board::Clock::MonotonicUs() + kHourUs);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }
    EXPECT_EQ(base, Board::Clock::ControlAdvanceUs());
    EXPECT_GE(Board::Clock::MonotonicUs(), before);

    // The manual clock belongs to the test: the file does not move it.
    {
        Board::Clock::ManualScope clock;
        SetAdvance(base / 1000000 + 3600);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(1000, Board::Clock::WaitSliceUs(Board::Clock::MonotonicUs() + kHourUs));
            std::this_thread::sleep_for(std::chrono::milliseconds(110));
        }
        EXPECT_EQ(1000000000LL, Board::Clock::MonotonicUs());
        EXPECT_EQ(1700000000LL * 1000000, Board::Clock::WallUs());
        EXPECT_EQ(base, Board::Clock::ControlAdvanceUs());
    }
    // Back on the real clock the advance is taken.
    EXPECT_TRUE(Taken(base + kHourUs));
}

// Short waits look at the control every 100 ms, but the file is read only
// after it changed: a board at rest costs no reads. (One replacement of the
// file may be seen as a few changes: made, written, renamed.)
TEST(ClockControl, TheFileIsReadOnlyWhenItChanged) {
    const int64_t base = Board::Clock::ControlAdvanceUs() + kHourUs;
    SetAdvance(base / 1000000);
    ASSERT_TRUE(Taken(base));
    const uint64_t before = Board::Clock::ControlReads();
    constexpr int kLooks = 25;
    for (int i = 0; i < kLooks; ++i) {
        Board::Clock::WaitSliceUs(Board::Clock::MonotonicUs() + kHourUs);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }
    EXPECT_LE(Board::Clock::ControlReads() - before, 4u) << "read " << kLooks << " looks";
    SetAdvance(base / 1000000 + 3600);
    ASSERT_TRUE(Taken(base + kHourUs));
    EXPECT_GT(Board::Clock::ControlReads(), before);
}

// Long waits on a board are not cut into slices: the control's watcher
// wakes them. An advance written while a condition variable wait, a sleep
// and a poll wait out an hour ends all three, whether the control's folder
// is already there or only made by the write. Nothing else here looks at
// the control, so only the watcher can end them.
TEST(ClockControl, AnAdvanceEndsLongWaitsThroughTheWatcher) {
    for (const bool folderThere : {false, true}) {
        SCOPED_TRACE(folderThere ? "control folder there" : "control folder made by the write");
        if (!folderThere) std::filesystem::remove_all(TestSupport::BoardFile("/sim/ctl"));
        const int64_t deadline = Board::Clock::MonotonicUs() + kHourUs;

        std::atomic<int> begun{0};
        std::mutex m;
        std::condition_variable cv;
        auto cvWait = std::async(std::launch::async, [&] {
            std::unique_lock<std::mutex> lock(m);
            ++begun;
            return Board::Clock::WaitUntil(cv, lock, deadline, [] { return false; });
        });
        auto sleep = std::async(std::launch::async, [&] {
            ++begun;
            Board::Clock::SleepUs(kHourUs);
            return Board::Clock::MonotonicUs();
        });
        int pipeFds[2];
        ASSERT_EQ(0, ::pipe(pipeFds));
        auto pollWait = std::async(std::launch::async, [&] {
            struct pollfd fd = {pipeFds[0], POLLIN, 0};
            ++begun;
            return Board::Clock::Poll(&fd, 1, deadline);
        });
        while (begun.load() < 3) std::this_thread::yield();

        // Three hours on: past every limit above, whenever each began.
        const int64_t advance = Board::Clock::ControlAdvanceUs() + 3 * kHourUs;
        SetAdvance(advance / 1000000);
        ASSERT_EQ(std::future_status::ready, cvWait.wait_for(std::chrono::seconds(60)));
        ASSERT_EQ(std::future_status::ready, sleep.wait_for(std::chrono::seconds(60)));
        ASSERT_EQ(std::future_status::ready, pollWait.wait_for(std::chrono::seconds(60)));
        EXPECT_FALSE(cvWait.get());
        EXPECT_GE(sleep.get(), deadline);
        EXPECT_EQ(0, pollWait.get()) << "a poll ends by its deadline, not as if a descriptor were ready";
        EXPECT_EQ(advance, Board::Clock::ControlAdvanceUs());
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }
}

}  // namespace
