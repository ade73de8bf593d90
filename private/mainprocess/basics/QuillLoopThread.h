// The camera core's loop-thread class: the same thread, signal and wait as
// Base::CLoopThread, with its lines printed to standard output and its name
// copied through the runtime library's heap (a failed copy reaches the
// runtime error callback).
#pragma once

#include "src/base/src/LoopThreadCore.h"

namespace QuillBase {

class CLoopThread {
public:
    static constexpr int kDefaultStackSize = 1048576;

    explicit CLoopThread(const char* name, int stackSize = kDefaultStackSize,
                         int priority = -1);
    // Stops the thread; derived classes stop it in their own destructor.
    virtual ~CLoopThread();
    CLoopThread(const CLoopThread&) = delete;
    CLoopThread& operator=(const CLoopThread&) = delete;

    bool StartThread();
    bool StopThread();
    bool SignalThread(int value);
    int WaitSignal(int milliseconds);

protected:
    virtual void ThreadProc() = 0;

private:
    static void RunBody(void* self);
    Base::Detail::CLoopThreadCore m_impl;
};

}  // namespace QuillBase
