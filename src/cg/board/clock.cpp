#include "src/cg/board/clock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock_control.h"

namespace Board {
namespace Clock {
namespace {

// With the manual clock a wait that cannot enrol with the clock control's
// watcher (no board) re-checks its deadline this often (real time); tests
// advance the clock and see waiters react within a slice.
constexpr int64_t kManualSliceUs = 1000;
// An enrolled wait is woken by each move of the manual clock; it looks
// again this often all the same.
constexpr int64_t kManualBackstopUs = 100000;
// With the real clock on a simulated board a wait that is not enrolled with
// the clock control's watcher looks at the control at least this often, so
// an advance ends it; a longer one enrols and blocks for its whole rest.
constexpr int64_t kControlSliceUs = 100000;
// The longest single block of an enrolled wait (about 12 days).
constexpr int64_t kLongestBlockUs = int64_t{1} << 40;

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

namespace {

// WaitSliceUs, telling also whether the board's clock control applies.
int64_t SliceFor(int64_t deadlineUs, bool* controlledOut) {
    const bool manual = g_manual.load(std::memory_order_acquire);
    const bool controlled = !manual && IsSimulated();
    if (controlledOut) *controlledOut = controlled;
    if (controlled) PollClockControl();
    int64_t remaining = deadlineUs - MonotonicUs();
    if (remaining <= 0) return 0;
    if (manual) return kManualSliceUs;
    return controlled ? std::min(remaining, kControlSliceUs) : remaining;
}

}  // namespace

int64_t WaitSliceUs(int64_t deadlineUs) { return SliceFor(deadlineUs, nullptr); }

// The waits in progress on the manual clock (ManualWaits); a wait enters at
// its first slice and leaves when it ends.
struct ManualWaitList {
    std::mutex lock;
    std::vector<std::pair<const WaitEnrolment*, PendingWait>> waits;

    static ManualWaitList& Get() {
        static ManualWaitList* list = new ManualWaitList;  // never destroyed: waits may end during exit
        return *list;
    }

    void Put(const WaitEnrolment* w, int64_t deadlineUs) {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& entry : waits) {
            if (entry.first == w) {
                entry.second.deadlineUs = deadlineUs;
                return;
            }
        }
        waits.push_back({w, {deadlineUs, static_cast<int>(::syscall(SYS_gettid))}});
    }

    void Remove(const WaitEnrolment* w) {
        std::lock_guard<std::mutex> hold(lock);
        for (size_t i = 0; i < waits.size(); ++i) {
            if (waits[i].first == w) {
                waits[i] = waits.back();
                waits.pop_back();
                return;
            }
        }
    }
};

void WaitEnrolment::ListManual(int64_t deadlineUs) {
    if (manualListed_ && manualDeadline_ == deadlineUs) return;
    ManualWaitList::Get().Put(this, deadlineUs);
    manualListed_ = true;
    manualDeadline_ = deadlineUs;
}

std::vector<PendingWait> ManualWaits() {
    ManualWaitList& list = ManualWaitList::Get();
    std::lock_guard<std::mutex> hold(list.lock);
    std::vector<PendingWait> out;
    out.reserve(list.waits.size());
    for (const auto& entry : list.waits) out.push_back(entry.second);
    return out;
}

int64_t WaitEnrolment::SliceUs(int64_t deadlineUs) {
    const bool manual = g_manual.load(std::memory_order_acquire);
    if (manual) ListManual(deadlineUs);
    if (!enrolled_) {
        bool controlled = false;
        const int64_t slice = SliceFor(deadlineUs, &controlled);
        if (!wake_ || slice <= 0) return slice;
        // On the manual clock a wait is woken by the clock's moves rather
        // than looking every millisecond, so that a thread that waits does
        // not seem to run. On the real clock a wait within one slice is not
        // worth the watcher's while.
        if (manual ? !IsSimulated() : !controlled || slice < kControlSliceUs) return slice;
        enrolled_ = EnrolWait(this);
        if (!enrolled_) return slice;
    }
    // The generation before the clock: an advance taken after this reading
    // is one the watcher wakes this wait for.
    seen_.store(ControlGeneration());
    const int64_t remaining = deadlineUs - MonotonicUs();
    if (remaining <= 0) return 0;
    return std::min(remaining, manual ? kManualBackstopUs : kLongestBlockUs);
}

WaitEnrolment::~WaitEnrolment() {
    if (enrolled_) LeaveWait(this);
    if (manualListed_) ManualWaitList::Get().Remove(this);
}

void SleepUs(int64_t us) {
    int64_t deadline = MonotonicUs() + us;
    if (IsSimulated()) {
        // On a board sleepers share a condition variable the clock
        // control's watcher can wake.
        static std::mutex* sleepLock = new std::mutex;  // never destroyed: used from exit handlers
        static std::condition_variable* sleepers = new std::condition_variable;
        std::unique_lock<std::mutex> lock(*sleepLock);
        WaitUntil(*sleepers, lock, deadline, [] { return false; });
        return;
    }
    WaitEnrolment wait(nullptr, nullptr);
    for (;;) {
        int64_t slice = wait.SliceUs(deadline);
        if (slice <= 0) return;
        std::this_thread::sleep_for(std::chrono::microseconds(slice));
    }
}

void UseManual(int64_t monotonicUs, int64_t wallUs) {
    g_manualMonotonicUs.store(monotonicUs);
    g_manualWallUs.store(wallUs);
    g_manual.store(true, std::memory_order_release);
    ClockMoved();
    // Every long wait enrols with the watcher from now on; it starts here,
    // on the thread that sets the clock, not inside the first waiting
    // thread, whose name it would bear for a moment (a test counting that
    // thread's name would count it twice).
    StartClockWatcher();
}

void UseReal() {
    g_manual.store(false, std::memory_order_release);
    ClockMoved();
}

bool IsManual() { return g_manual.load(std::memory_order_acquire); }

void Advance(int64_t us) {
    g_manualMonotonicUs.fetch_add(us);
    g_manualWallUs.fetch_add(us);
    ClockMoved();
}

}  // namespace Clock
}  // namespace Board
