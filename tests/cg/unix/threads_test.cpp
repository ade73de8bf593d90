// Threads, events, mutexes, counters, timers and time functions.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bases/common/sanitizer_build.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/timer_service.h"
#include "src/cg/unix/cg_thread.h"
#include "src/cg/unix/cg_timer.h"
#include "tests/cg/unix/runtime_test_util.h"

#ifndef PELUX_STACK_SCALE
#define PELUX_STACK_SCALE 1
#endif

namespace {

using RuntimeTest::Eventually;

struct Seen {
    std::atomic<size_t> stack{0};
    std::atomic<int> tid{0};
    std::atomic<bool> done{false};
    std::atomic<bool> release{false};
    char name[16] = {};
};

void LookAtSelf(cg_thread* self, void* arg) {
    auto* seen = static_cast<Seen*>(arg);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        seen->stack = size;
        pthread_attr_destroy(&attr);
    }
    cg_thread_get_name(nullptr, seen->name);
    seen->tid = cg_thread_self_id();
    if (self) {
        EXPECT_EQ(pthread_self(), self->handle);
    }
    while (!seen->release) std::this_thread::yield();
    seen->done = true;
}

size_t DefaultStack() {
    Seen seen;
    seen.release = true;
    std::thread t([&] { LookAtSelf(nullptr, &seen); });
    t.join();
    return seen.stack;
}

TEST(Threads, StackSizesAndNames) {
    struct Case {
        size_t asked;
        size_t expect;
        const char* name;
        const char* shown;
    } cases[] = {
        {4096, size_t{131072} * PELUX_STACK_SCALE, "twenty_characters_xx", "twenty_characte"},
        {262144, size_t{262144} * PELUX_STACK_SCALE, "short", "short"},
        {0, DefaultStack(), "", ""},
    };
    for (const auto& c : cases) {
        Seen seen;
        cg_thread* t = nullptr;
        ASSERT_EQ(CG_OK, cg_thread_create(&t, c.asked, LookAtSelf, &seen, c.name));
        ASSERT_TRUE(Eventually([&] { return seen.tid != 0; }));
        if (c.name[0]) {
            EXPECT_EQ(c.shown, RuntimeTest::ThreadComm(seen.tid)) << c.asked;
        }
        seen.release = true;
        EXPECT_EQ(CG_OK, cg_thread_join(t));
#ifdef PELUX_THREAD_SANITIZER
        // ThreadSanitizer enlarges small stacks by its own thread storage.
        EXPECT_GE(seen.stack, c.expect) << c.asked;
#else
        EXPECT_EQ(c.expect, seen.stack) << c.asked;
#endif
        if (c.name[0]) {
            EXPECT_STREQ(c.shown, seen.name);
        }
        EXPECT_STREQ(c.shown, t->name);
        EXPECT_EQ(CG_OK, cg_thread_destroy(t));
    }
}

TEST(Threads, DetachedThreadsFreeThemselves) {
    Seen seen;
    seen.release = true;
    ASSERT_EQ(CG_OK, cg_thread_create_detached(0, LookAtSelf, &seen, "detached"));
    EXPECT_TRUE(Eventually([&] { return seen.done.load(); }));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_thread_create(nullptr, 0, LookAtSelf, &seen, "x"));
    cg_thread* t = nullptr;
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_thread_create(&t, 0, nullptr, &seen, "x"));
}

TEST(Threads, NameOfTheCallingThread) {
    std::thread([] {
        EXPECT_EQ(CG_OK, cg_thread_set_name(nullptr, "a-very-long-thread-name"));
        char name[16];
        EXPECT_EQ(CG_OK, cg_thread_get_name(nullptr, name));
        EXPECT_STREQ("a-very-long-thr", name);
        EXPECT_EQ(CG_ERR_FAIL, cg_thread_set_name(nullptr, nullptr));
        EXPECT_EQ(CG_ERR_FAIL, cg_thread_get_name(nullptr, nullptr));
    }).join();
}

TEST(Events, AutoAndManualReset) {
    cg_event* autoEv = nullptr;
    cg_event* manual = nullptr;
    ASSERT_EQ(CG_OK, cg_event_create(&autoEv, false, true));
    ASSERT_EQ(CG_OK, cg_event_create(&manual, true, false));
    EXPECT_EQ(CG_OK, cg_event_wait(autoEv, 0));
    EXPECT_EQ(CG_ERR_FAIL, cg_event_wait(autoEv, 0));

    EXPECT_EQ(CG_ERR_FAIL, cg_event_wait(manual, 0));
    cg_event_set(manual);
    EXPECT_EQ(CG_OK, cg_event_wait(manual, 0));
    EXPECT_EQ(CG_OK, cg_event_wait(manual, 1000));
    EXPECT_EQ(CG_OK, cg_event_wait(manual, CG_WAIT_FOREVER));
    cg_event_reset(manual);
    EXPECT_EQ(CG_ERR_FAIL, cg_event_wait(manual, 0));
    cg_event_destroy(autoEv);
    cg_event_destroy(manual);
}

TEST(Events, SetWakesWaitersAndLimitsRunOnTheSeam) {
    Board::Clock::ManualScope clock;
    cg_event* ev = nullptr;
    ASSERT_EQ(CG_OK, cg_event_create(&ev, true, false));
    // Three unlimited waiters all wake on one set of a manual-reset event.
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (cg_event_wait(ev, CG_WAIT_FOREVER) == CG_OK) ++woken;
        });
    }
    cg_event_set(ev);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(3, woken);
    cg_event_reset(ev);

    // A ten-minute limit passes when the seam says so.
    std::atomic<bool> done{false};
    cg_result rc = 0;
    std::thread timed([&] {
        rc = cg_event_wait(ev, 600LL * 1000000);
        done = true;
    });
    const int64_t start = Board::Clock::MonotonicUs();
    while (!done) {
        Board::Clock::Advance(10LL * 1000000);
        std::this_thread::yield();
    }
    timed.join();
    EXPECT_EQ(CG_ERR_FAIL, rc);
    EXPECT_GE(Board::Clock::MonotonicUs() - start, 600LL * 1000000);
    cg_event_destroy(ev);
}

TEST(Mutexes, RecursiveTryAndReadWriteLocks) {
    cg_mutex* m = nullptr;
    ASSERT_EQ(CG_OK, cg_mutex_create(&m));
    EXPECT_EQ(CG_OK, cg_mutex_lock(m));
    EXPECT_EQ(CG_OK, cg_mutex_lock(m));
    std::thread([&] { EXPECT_EQ(CG_ERR_FAIL, cg_mutex_trylock(m)); }).join();
    EXPECT_EQ(CG_OK, cg_mutex_unlock(m));
    EXPECT_EQ(CG_OK, cg_mutex_unlock(m));
    std::thread([&] {
        EXPECT_EQ(CG_OK, cg_mutex_trylock(m));
        cg_mutex_unlock(m);
    }).join();
    EXPECT_EQ(CG_OK, cg_mutex_destroy(m));

    cg_rwlock* rw = nullptr;
    ASSERT_EQ(CG_OK, cg_rwlock_create(&rw));
    EXPECT_EQ(CG_OK, cg_rwlock_rdlock(rw));
    EXPECT_EQ(CG_OK, cg_rwlock_tryrdlock(rw));
    std::thread([&] { EXPECT_EQ(CG_ERR_FAIL, cg_rwlock_trywrlock(rw)); }).join();
    cg_rwlock_unlock(rw);
    cg_rwlock_unlock(rw);
    EXPECT_EQ(CG_OK, cg_rwlock_wrlock(rw));
    std::thread([&] { EXPECT_EQ(CG_ERR_FAIL, cg_rwlock_tryrdlock(rw)); }).join();
    cg_rwlock_unlock(rw);
    EXPECT_EQ(CG_OK, cg_rwlock_destroy(rw));
}

TEST(Counters, ConcurrentIncrementsAndDecrementsAreExact) {
    int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter, t] {
            for (int i = 0; i < 20000; ++i) {
                if (t % 2) {
                    cg_counter_dec(&counter);
                } else {
                    cg_counter_inc(&counter);
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, counter);
    EXPECT_EQ(1, cg_counter_inc(&counter));
    EXPECT_EQ(0, cg_counter_dec(&counter));
}

// --- timers ---------------------------------------------------------------------

struct TimerSeen {
    std::atomic<int> fires{0};
    std::atomic<cg_timer*> timer{nullptr};
    std::atomic<int> tid{0};
};

void OnTimer(cg_timer* timer, void* arg) {
    auto* seen = static_cast<TimerSeen*>(arg);
    seen->timer = timer;
    seen->tid = cg_thread_self_id();
    ++seen->fires;
}

std::vector<std::pair<int, void*>> g_timerReports;
void RecordTimerReport(int code, void* detail) { g_timerReports.emplace_back(code, detail); }

TEST(Timers, OneShotPeriodicAndStop) {
    Board::Clock::ManualScope clock;
    TimerSeen once, every;
    cg_timer* t1 = nullptr;
    cg_timer* t2 = nullptr;
    ASSERT_EQ(CG_OK, cg_timer_create(&t1, OnTimer, &once));
    ASSERT_EQ(CG_OK, cg_timer_create_named("TickTimer", &t2, OnTimer, &every));
    ASSERT_EQ(CG_OK, cg_timer_set(t1, false, 1000000, 0));
    ASSERT_EQ(CG_OK, cg_timer_set(t2, false, 1000000, 1000000));
    for (int second = 1; second <= 5; ++second) {
        Board::Clock::Advance(1000000);
        ASSERT_TRUE(Eventually([&] { return every.fires == second; })) << second;
    }
    ASSERT_TRUE(Eventually([&] { return once.fires == 1; }));
    EXPECT_EQ(t1, once.timer.load());
    EXPECT_EQ("TickTimer", RuntimeTest::ThreadComm(every.tid));

    // Stopped: no more expiries; armed again with an absolute wall time.
    EXPECT_EQ(CG_OK, cg_timer_stop(t2));
    Board::Clock::Advance(10000000);
    EXPECT_EQ(CG_OK, cg_timer_set(t1, true, Board::Clock::WallUs() + 3000000, 0));
    Board::Clock::Advance(3000000);
    ASSERT_TRUE(Eventually([&] { return once.fires == 2; }));
    EXPECT_EQ(5, every.fires);

    EXPECT_EQ(CG_ERR_BAD_ARG, cg_timer_set(nullptr, false, 1, 0));
    EXPECT_EQ(0x80000000u + EINVAL, cg_timer_set(t1, false, -1, 0));
    EXPECT_EQ(CG_OK, cg_timer_destroy(t1));
    EXPECT_EQ(CG_OK, cg_timer_destroy(t2));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_timer_destroy(nullptr));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_timer_create(&t1, nullptr, nullptr));
}

TEST(Timers, CreationFailureReportsCodeFour) {
    g_timerReports.clear();
    cg_error_fn cell = RecordTimerReport;
    cg_set_error_callback(&cell);
    Board::Timers::FailNextCreates(1, EAGAIN);
    cg_timer* t = reinterpret_cast<cg_timer*>(0x1);
    TimerSeen seen;
    EXPECT_EQ(0x80000000u + EAGAIN, cg_timer_create(&t, OnTimer, &seen));
    EXPECT_EQ(reinterpret_cast<cg_timer*>(0x1), t);
    ASSERT_EQ(1u, g_timerReports.size());
    EXPECT_EQ(4, g_timerReports[0].first);
    EXPECT_EQ(nullptr, g_timerReports[0].second);
    // The next creation works again.
    ASSERT_EQ(CG_OK, cg_timer_create(&t, OnTimer, &seen));
    cg_timer_destroy(t);
    cg_set_error_callback(nullptr);
}

void DestroyFromCallback(cg_timer* timer, void* arg) {
    cg_timer_destroy(timer);
    static_cast<std::atomic<bool>*>(arg)->store(true);
}

TEST(Timers, DestroyFromItsOwnCallback) {
    Board::Clock::ManualScope clock;
    std::atomic<bool> gone{false};
    cg_timer* t = nullptr;
    ASSERT_EQ(CG_OK, cg_timer_create(&t, DestroyFromCallback, &gone));
    ASSERT_EQ(CG_OK, cg_timer_set(t, false, 1000, 1000));
    Board::Clock::Advance(1000);
    EXPECT_TRUE(Eventually([&] { return gone.load(); }));
}

// --- time -------------------------------------------------------------------------

TEST(Time, ClockFunctionsReadTheSeam) {
    const int64_t wall = 1700000000LL * 1000000 + 42;
    Board::Clock::ManualScope clock(5000000, wall);
    EXPECT_EQ(wall, cg_time_now_us());
    EXPECT_EQ(wall + 10, cg_time_after_us(10));
    EXPECT_EQ(5000000, cg_time_monotonic_us());

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    char text[64];
    ASSERT_EQ(CG_OK, cg_time_format("%Y-%m-%d %H:%M:%S", text, sizeof text));
    EXPECT_STREQ("2023-11-14 22:13:20.000042 ", text);
    // At most size - 2 characters.
    ASSERT_EQ(CG_OK, cg_time_format("%Y", text, 8));
    EXPECT_STREQ("2023.0", text);
    EXPECT_EQ(CG_ERR_FAIL, cg_time_format(nullptr, text, sizeof text));
    EXPECT_EQ(CG_ERR_FAIL, cg_time_format("%Y", nullptr, 8));

    Board::Clock::SetWallUs(1234567890123000LL);
    EXPECT_EQ(1234567890123000LL, cg_time_now_us());
    Board::Clock::SetWallUs(wall);
    EXPECT_EQ(wall, cg_time_now_us());

    std::atomic<bool> slept{false};
    std::thread sleeper([&] {
        cg_usleep(3600LL * 1000000);
        slept = true;
    });
    while (!slept) {
        Board::Clock::Advance(60LL * 1000000);
        std::this_thread::yield();
    }
    sleeper.join();
    EXPECT_GE(cg_time_monotonic_us(), 5000000 + 3600LL * 1000000);
}

}  // namespace
