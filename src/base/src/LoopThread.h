// Base class of the long-running components: one named thread whose body
// (ThreadProc) usually loops on WaitSignal until it receives -1:
//
//   void ThreadProc() override {
//       for (;;) {
//           int sig = WaitSignal(1000);
//           if (sig < 0) break;      // StopThread
//           ...                      // sig > 0: a wake-up value; 0: time-out
//       }
//   }
//
// Lines go to the component logger. A derived class calls StopThread in its
// own destructor: the body must not outlive the object it runs on.
#pragma once

#include "src/base/src/LoopThreadCore.h"

namespace Base {

class CLoopThread {
public:
    static constexpr int kDefaultStackSize = 1048576;

    explicit CLoopThread(const char* name, int stackSize = kDefaultStackSize,
                         int priority = -1);
    virtual ~CLoopThread();
    CLoopThread(const CLoopThread&) = delete;
    CLoopThread& operator=(const CLoopThread&) = delete;

    // Starts the thread once; true also when it is already started.
    bool StartThread();
    // Asks the body to stop (signal -1) and joins it; always true.
    bool StopThread();
    // value must be 0 or above; a pending stop is kept (still true).
    bool SignalThread(int value);
    // A wake-up without a value, kept until the body's WaitSignal sees it;
    // a pending signal stays as it is (see CLoopThreadCore::WakeThread).
    bool WakeThread();
    // The pending signal, reset to 0 (0 after the time-out).
    int WaitSignal(int milliseconds);
    // Whether the body is in a timed WaitSignal now, with that wait's seam
    // deadline (see CLoopThreadCore::TimedWait).
    bool TimedWait(int64_t* deadlineUs) const { return m_impl.TimedWait(deadlineUs); }

protected:
    virtual void ThreadProc() = 0;

private:
    static void RunBody(void* self);
    Detail::CLoopThreadCore m_impl;
};

}  // namespace Base
