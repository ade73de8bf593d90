// The clock seam: every reading of the monotonic or the wall clock, and
// every wait with a time limit, goes through here. Tests switch to a manual
// clock and advance it, so hour-long timers run in microseconds.
//
// Waits always measure their limit on the monotonic clock; a change of the
// wall clock never stretches or cuts them.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
// because the time only moves when a test advances it. Waits of the seam
// use a WaitEnrolment instead, which spares a board's long waits the
// slices.
int64_t WaitSliceUs(int64_t deadlineUs);

// --- clock control of a simulated board ----------------------------------
// "/sim/ctl/clock" holds "advance = SECONDS": how far the board's clock runs
// ahead of the host's. A running program takes a larger value at once: a
// watcher thread (started by the first long wait, "clockctl") follows the
// control file and wakes the waits in progress, moving the monotonic and
// wall clocks forward together, so waits and timers whose time has come end
// at once. A smaller value is ignored (the monotonic clock never goes back);
// a test's manual clock is never moved by it (an advance written while it
// is in force is taken back on the real clock by the next WaitSliceUs or
// short wait, or at the file's next change).
constexpr const char* kClockControl = "/sim/ctl/clock";
// The advance a control text gives, in microseconds; -1 when it names none.
int64_t ParseClockControl(const std::string& text);
// The advance in force in this process, in microseconds.
int64_t ControlAdvanceUs();

// One timed wait of the seam. On a simulated board a wait that would block
// longer than a short slice enrols with the clock control's watcher for its
// duration: it then blocks for its whole remaining time, and when an
// advance is taken the watcher calls wake(object) (from its own thread,
// holding none of the waiter's locks) so that the wait looks at its
// deadline again. On the manual clock every such wait enrols, and each move
// of the clock wakes it. A latched wake stays pending until the wait looks (a
// descriptor); any other is repeated, a few milliseconds apart, until the
// wait has looked. Elsewhere, and when no watcher can run, the wait takes
// the slices of WaitSliceUs and nothing enrols. A null wake never enrols.
class WaitEnrolment {
public:
    using WakeFn = void (*)(void* object);
    WaitEnrolment(WakeFn wake, void* object, bool latched = false)
        : wake_(wake), object_(object), latched_(latched) {}
    ~WaitEnrolment();
    WaitEnrolment(const WaitEnrolment&) = delete;
    WaitEnrolment& operator=(const WaitEnrolment&) = delete;

    // Real time to block before looking at the deadline again; zero or
    // less: the deadline has passed.
    int64_t SliceUs(int64_t deadlineUs);
    bool enrolled() const { return enrolled_; }

private:
    friend struct WaitRegistry;
    friend struct ManualWaitList;
    void ListManual(int64_t deadlineUs);
    WakeFn wake_;
    void* object_;
    bool latched_;
    bool enrolled_ = false;
    bool manualListed_ = false;  // in the manual clock's list of waits, with this deadline:
    int64_t manualDeadline_ = 0;
    std::atomic<uint64_t> seen_{0};  // the control generation the wait last looked at
    uint64_t woken_ = 0;             // the registry's: the generation it was woken for
    WaitEnrolment* prev_ = nullptr;
    WaitEnrolment* next_ = nullptr;
};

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
    if (pred()) return true;
    WaitEnrolment wait([](void* c) { static_cast<CV*>(c)->notify_all(); }, &cv);
    while (!pred()) {
        int64_t slice = wait.SliceUs(deadlineUs);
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

// The timed waits of the seam in progress while the manual clock is in
// force, each with its deadline and the thread (kernel id) in it, so that a
// test can move the clock from one wait to the next instead of at a pace a
// slow host would outrun. A wait whose deadline has come stays listed until
// its thread has looked and left it.
struct PendingWait {
    int64_t deadlineUs;
    int thread;
};
std::vector<PendingWait> ManualWaits();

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
