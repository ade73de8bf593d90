// The clock seam: every reading of the monotonic or the wall clock, and
// every wait with a time limit, goes through here. Tests switch to a manual
// clock and advance it, so hour-long timers run in microseconds.
//
// Waits always measure their limit on the monotonic clock; a change of the
// wall clock never stretches or cuts them.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct pollfd;

namespace Board {
namespace Clock {

int64_t MonotonicUs();
inline int64_t MonotonicMs() { return MonotonicUs() / 1000; }

// Wall clock, microseconds since the epoch (UTC).
int64_t WallUs();
inline int64_t WallMs() { return WallUs() / 1000; }
void WallTimeval(struct timeval* tv);

// Sets the wall clock as seen by this process. On the device the caller
// also sets the system clock (Board::SetSystemTime does both).
void SetWallUs(int64_t wallUs);

// How long to block in real time before looking at the deadline again.
// Zero or less: the deadline has passed. With the real clock this is the
// remaining time (at most a short slice on a simulated board, whose clock
// control may move the clock on); with the manual clock a short slice,
// because the time only moves when a test advances it.
int64_t WaitSliceUs(int64_t deadlineUs);

// --- clock control of a simulated board ----------------------------------
// "/sim/ctl/clock" holds "advance = SECONDS": how far the board's clock runs
// ahead of the host's. A running program takes a larger value within a
// slice of any of its waits, moving its monotonic and wall clocks forward
// together, so waits and timers whose time has come end at once. A smaller
// value is ignored (the monotonic clock never goes back); a test's manual
// clock is never moved by it.
constexpr const char* kClockControl = "/sim/ctl/clock";
// The advance a control text gives, in microseconds; -1 when it names none.
int64_t ParseClockControl(const std::string& text);
// The advance in force in this process, in microseconds.
int64_t ControlAdvanceUs();

// Blocks until MonotonicUs() >= now + us.
void SleepUs(int64_t us);

// poll(2) until a descriptor is ready or the monotonic deadline passes; a
// negative deadline waits without limit. poll's result: 0 only once the
// deadline has passed (a deadline already passed still looks once). An
// interrupted poll is retried, or gives -1 with errno EINTR when
// retryInterrupted is false. Every wait on descriptors goes through here.
int Poll(struct pollfd* fds, size_t count, int64_t deadlineUs, bool retryInterrupted = true);

// Waits on cv until pred() holds or the monotonic deadline passes; returns
// pred(). Lock is a std::unique_lock of the mutex guarding the predicate.
template <class CV, class Lock, class Pred>
bool WaitUntil(CV& cv, Lock& lock, int64_t deadlineUs, Pred pred) {
    while (!pred()) {
        int64_t slice = WaitSliceUs(deadlineUs);
        if (slice <= 0) return pred();
        cv.wait_for(lock, std::chrono::microseconds(slice));
    }
    return true;
}

// Waits on cv for at most us microseconds of seam time.
template <class CV, class Lock, class Pred>
bool WaitFor(CV& cv, Lock& lock, int64_t us, Pred pred) {
    return WaitUntil(cv, lock, MonotonicUs() + us, pred);
}

// --- manual clock (tests) ---------------------------------------------
// Switches the process to a manual clock that starts at the given readings
// and moves only by Advance/SetWallUs.
void UseManual(int64_t monotonicUs = 1000000000LL,
               int64_t wallUs = 1700000000LL * 1000000LL);
void UseReal();
bool IsManual();
// Moves the manual monotonic and wall clocks forward together.
void Advance(int64_t us);

// Puts the manual clock in place for one scope.
class ManualScope {
public:
    explicit ManualScope(int64_t monotonicUs = 1000000000LL,
                         int64_t wallUs = 1700000000LL * 1000000LL) {
        UseManual(monotonicUs, wallUs);
    }
    ~ManualScope() { UseReal(); }
    ManualScope(const ManualScope&) = delete;
    ManualScope& operator=(const ManualScope&) = delete;
};

}  // namespace Clock
}  // namespace Board
