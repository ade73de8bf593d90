#include "src/cg/board/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock_control.h"

namespace Board {
namespace Clock {
namespace {

// With the manual clock a waiter re-checks its deadline this often (real
// time); tests advance the clock and see waiters react within a slice.
constexpr int64_t kManualSliceUs = 1000;
// With the real clock on a simulated board a waiter looks at the board's
// clock control at least this often, so an advance ends waits in progress.
constexpr int64_t kControlSliceUs = 100000;

std::atomic<bool> g_manual{false};
std::atomic<int64_t> g_manualMonotonicUs{0};
std::atomic<int64_t> g_manualWallUs{0};
// Offset added to the real wall clock after SetWallUs with the real clock.
std::atomic<int64_t> g_wallOffsetUs{0};

int64_t ReadClockUs(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int64_t MonotonicUs() {
    if (g_manual.load(std::memory_order_acquire)) return g_manualMonotonicUs.load();
    return ReadClockUs(CLOCK_MONOTONIC) + ControlAdvanceUs();
}

int64_t WallUs() {
    if (g_manual.load(std::memory_order_acquire)) return g_manualWallUs.load();
    return ReadClockUs(CLOCK_REALTIME) + g_wallOffsetUs.load() + ControlAdvanceUs();
}

void WallTimeval(struct timeval* tv) {
    int64_t us = WallUs();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
}

void SetWallUs(int64_t wallUs) {
    if (g_manual.load(std::memory_order_acquire)) {
        g_manualWallUs.store(wallUs);
    } else {
        g_wallOffsetUs.store(wallUs - ReadClockUs(CLOCK_REALTIME) - ControlAdvanceUs());
    }
}

int64_t WaitSliceUs(int64_t deadlineUs) {
    const bool manual = g_manual.load(std::memory_order_acquire);
    const bool controlled = !manual && IsSimulated();
    if (controlled) PollClockControl();
    int64_t remaining = deadlineUs - MonotonicUs();
    if (remaining <= 0) return 0;
    if (manual) return kManualSliceUs;
    return controlled ? std::min(remaining, kControlSliceUs) : remaining;
}

void SleepUs(int64_t us) {
    int64_t deadline = MonotonicUs() + us;
    for (;;) {
        int64_t slice = WaitSliceUs(deadline);
        if (slice <= 0) return;
        std::this_thread::sleep_for(std::chrono::microseconds(slice));
    }
}

void UseManual(int64_t monotonicUs, int64_t wallUs) {
    g_manualMonotonicUs.store(monotonicUs);
    g_manualWallUs.store(wallUs);
    g_manual.store(true, std::memory_order_release);
}

void UseReal() { g_manual.store(false, std::memory_order_release); }

bool IsManual() { return g_manual.load(std::memory_order_acquire); }

void Advance(int64_t us) {
    g_manualMonotonicUs.fetch_add(us);
    g_manualWallUs.fetch_add(us);
}

}  // namespace Clock
}  // namespace Board
