// The machinery behind the loop-thread classes: one named POSIX thread with
// an optional real-time priority, and one integer signal through which
// other threads wake it (values above 0) or ask it to stop (-1).
//
// Two front classes share it and differ only in their policy: where the
// lines go and how the name is copied.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace Base {
namespace Detail {

struct LoopThreadPolicy {
    // Writes one finished line (ending in "\n") of the given function.
    void (*print)(const char* file, int line, const char* function, const char* text);
    // Copies and frees the thread name; copyName may return null.
    char* (*copyName)(const char* name);
    void (*freeName)(char* name);
};

class CLoopThreadCore {
public:
    using Body = void (*)(void* owner);

    // name may be null. stackSize in bytes (0: the default); priority
    // below 0 inherits the creator's scheduling, 0 or above asks for
    // SCHED_FIFO with that priority.
    CLoopThreadCore(const LoopThreadPolicy& policy, const char* name, int stackSize,
                    int priority, Body body, void* owner);
    // Stops the thread. The owner's body must not run any more when the
    // owner is destroyed, so owners stop first.
    ~CLoopThreadCore();
    CLoopThreadCore(const CLoopThreadCore&) = delete;
    CLoopThreadCore& operator=(const CLoopThreadCore&) = delete;

    bool StartThread();
    // Asks the body to stop and joins it. Must not be called by the body.
    bool StopThread();
    bool SignalThread(int value);
    // Wakes the body without a value: its WaitSignal, the one under way or
    // the next (the wake-up is kept until one sees it), returns the pending
    // signal, which it leaves as it is, or 0.
    bool WakeThread();
    // Called by the body: the pending signal (0 after a time-out or a bare
    // wake-up, -1 after a stop request), which is then reset to 0.
    // milliseconds below 0 waits without limit.
    int WaitSignal(int milliseconds);
    // Whether the body is in a timed WaitSignal now; if so, that wait's
    // seam deadline. A test on the manual clock steps the body from one
    // pause to the next with it.
    bool TimedWait(int64_t* deadlineUs) const;

    const char* Name() const;
    // Kernel id of the running thread, 0 before it first runs.
    int ThreadId() const;

private:
    struct Impl;
    Impl* m_impl;
};

}  // namespace Detail
}  // namespace Base
