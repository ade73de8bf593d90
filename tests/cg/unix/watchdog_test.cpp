// The lock watchdog on the manual clock: a mutex held for good is reported
// through the error callback after 4800 s of seam time, and again every
// 4800 s, without stalling anybody else's mutexes.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"
#include "tests/cg/unix/runtime_test_util.h"

namespace {

using RuntimeTest::CountThreadsNamed;
using RuntimeTest::Eventually;

constexpr int64_t kSecond = 1000000;

std::atomic<int> g_stalls{0};
std::atomic<int> g_otherReports{0};
void OnReport(int code, void* detail) {
    if (code == 0 && detail == nullptr) {
        ++g_stalls;
    } else {
        ++g_otherReports;
    }
}

cg_lock_check_stats Stats() {
    cg_lock_check_stats s;
    cg_lock_check_get_stats(&s);
    return s;
}

class LockWatchdog : public ::testing::Test {
protected:
    void SetUp() override {
        g_stalls = 0;
        g_otherReports = 0;
        cell_ = OnReport;
        cg_set_error_callback(&cell_);
    }
    void TearDown() override {
        cg_lock_check_stop();
        cg_set_error_callback(nullptr);
    }
    Board::Clock::ManualScope clock_;
    cg_error_fn cell_ = nullptr;
};

TEST_F(LockWatchdog, StuckMutexIsReportedEvery4800Seconds) {
    const cg_lock_check_stats before = Stats();
    ASSERT_EQ(CG_OK, cg_lock_check_start());
    EXPECT_TRUE(Eventually([] { return CountThreadsNamed("CHECK_LOCK") == 1; }));
    EXPECT_TRUE(Eventually([] { return CountThreadsNamed("CHECK_SIG") == 1; }));
    cg_mutex* stuck = nullptr;
    ASSERT_EQ(CG_OK, cg_mutex_create_checked(&stuck));
    // Released and destroyed however the test ends.
    std::unique_ptr<cg_mutex, void (*)(cg_mutex*)> cleanup(stuck, [](cg_mutex* m) {
        cg_lock_check_stop();
        cg_mutex_unlock(m);
        cg_mutex_destroy(m);
    });
    ASSERT_TRUE(cg_mutex_is_watched(stuck));

    // The first walk finds nothing held and wakes the reporter, whose next
    // limit then runs from now (T0).
    ASSERT_TRUE(Eventually([&] {
        auto s = Stats();
        return s.walks > before.walks && s.waits >= before.waits + 2;
    }));
    const int64_t t0 = Board::Clock::MonotonicUs();
    ASSERT_EQ(CG_OK, cg_mutex_lock(stuck));  // held by this thread for good

    // The checker rests 301 s, then stays at the held mutex, retrying.
    Board::Clock::Advance(301 * kSecond);
    ASSERT_TRUE(Eventually([&] { return Stats().busy_retries > before.busy_retries; }));

    // Meanwhile other watched mutexes come and go at once.
    std::atomic<bool> churned{false};
    std::thread churn([&] {
        for (int i = 0; i < 20; ++i) {
            cg_mutex* m = nullptr;
            cg_mutex_create_checked(&m);
            cg_mutex_lock(m);
            cg_mutex_unlock(m);
            cg_mutex_destroy(m);
        }
        churned = true;
    });
    EXPECT_TRUE(Eventually([&] { return churned.load(); }));
    churn.join();

    // Nothing before 4800 s, the report at 4800 s.
    Board::Clock::Advance(t0 + 4800 * kSecond - kSecond - Board::Clock::MonotonicUs());
    EXPECT_EQ(0, g_stalls);
    const uint64_t waits = Stats().waits;
    Board::Clock::Advance(kSecond);
    ASSERT_TRUE(Eventually([] { return g_stalls == 1; }));

    // And again 4800 s later.
    ASSERT_TRUE(Eventually([&] { return Stats().waits == waits + 1; }));
    Board::Clock::Advance(4800 * kSecond - kSecond);
    EXPECT_EQ(1, g_stalls);
    Board::Clock::Advance(kSecond);
    ASSERT_TRUE(Eventually([] { return g_stalls == 2; }));
    EXPECT_EQ(0, g_otherReports);

    // Stop ends both threads, the checker included, although it waits on a
    // mutex that is still held.
    ASSERT_EQ(CG_OK, cg_lock_check_stop());
    EXPECT_EQ(0, CountThreadsNamed("CHECK_LOCK"));
    EXPECT_EQ(0, CountThreadsNamed("CHECK_SIG"));
}

TEST_F(LockWatchdog, WatchTableHoldsTwoHundredFiftySixMutexes) {
    cg_mutex* early = nullptr;
    ASSERT_EQ(CG_OK, cg_mutex_create_checked(&early));
    EXPECT_FALSE(cg_mutex_is_watched(early));  // stopped: no table

    ASSERT_EQ(CG_OK, cg_lock_check_start());
    EXPECT_EQ(CG_OK, cg_lock_check_start());  // a second start changes nothing
    EXPECT_TRUE(Eventually([] { return CountThreadsNamed("CHECK_LOCK") == 1; }));
    std::vector<cg_mutex*> all;
    for (int i = 0; i < CG_WATCH_SLOTS + 1; ++i) {
        cg_mutex* m = nullptr;
        ASSERT_EQ(CG_OK, cg_mutex_create_checked(&m));
        all.push_back(m);
    }
    for (int i = 0; i < CG_WATCH_SLOTS; ++i) EXPECT_TRUE(cg_mutex_is_watched(all[i])) << i;
    cg_mutex* extra = all.back();
    EXPECT_FALSE(cg_mutex_is_watched(extra));
    EXPECT_EQ(CG_OK, cg_mutex_lock(extra));
    std::thread([&] { EXPECT_EQ(CG_ERR_FAIL, cg_mutex_trylock(extra)); }).join();
    EXPECT_EQ(CG_OK, cg_mutex_unlock(extra));

    // A freed slot is used again.
    cg_mutex_destroy(all[10]);
    cg_mutex* again = nullptr;
    ASSERT_EQ(CG_OK, cg_mutex_create_checked(&again));
    EXPECT_TRUE(cg_mutex_is_watched(again));
    all[10] = again;
    for (cg_mutex* m : all) cg_mutex_destroy(m);
    cg_mutex_destroy(early);
    EXPECT_EQ(0, g_stalls);
}

}  // namespace
