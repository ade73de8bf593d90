// Timers on the clock seam. Each timer has a notification thread of its
// own that waits for the next expiry on the seam's monotonic clock and
// calls the timer's function there, so a test that advances a manual clock
// fires hour-long timers at once.
//
// The threads are std::thread, not the runtime's cg_thread: the board row
// lies below the runtime. Each is still owned and joined, never detached:
// Delete joins it, and a timer deleted from its own callback leaves its
// thread to the next Create or Delete (or the process's exit), which joins
// it once it has ended.
#pragma once

#include <cstdint>

namespace Board {
namespace Timers {

struct Timer;
typedef void (*Callback)(void* context);

// Creates a disarmed timer whose expiries call callback(context) on its
// notification thread; the thread takes the given name (up to 15
// characters; null keeps the creator's). Null with errno set on failure.
Timer* Create(Callback callback, void* context, const char* threadName);

// A small number the timer is known by in logs.
int Id(const Timer* timer);

// Arms the timer: the first expiry is first_us from now, or, when absolute,
// the wall-clock time first_us (microseconds since the epoch; a time in the
// past fires at once). Then it repeats every interval_us; 0 fires once. A
// first_us of 0 (relative) disarms, as with timer_settime. 0, or -1 with
// errno EINVAL for negative values.
int Arm(Timer* timer, bool absolute, int64_t first_us, int64_t interval_us);
void Disarm(Timer* timer);

// Stops the timer and frees it. From another thread it waits until a
// running callback has returned; from the timer's own callback it returns
// at once, the thread ends after the callback and a later Create or Delete
// joins it.
void Delete(Timer* timer);

// Fault injection for tests: the next `count` creations fail with errno
// `error`.
void FailNextCreates(int count, int error);

}  // namespace Timers
}  // namespace Board
