// A queue of machine words between threads: any number of producers and
// consumers; Pop waits, optionally with a time limit.
#pragma once

#include <cstdint>

namespace Base {

class CBlockingQueue {
public:
    CBlockingQueue();
    ~CBlockingQueue();  // words still queued are dropped
    CBlockingQueue(const CBlockingQueue&) = delete;
    CBlockingQueue& operator=(const CBlockingQueue&) = delete;

    // Appends word at the back and wakes one waiter; returns 0.
    int Push(intptr_t word);
    // Takes the front word. milliseconds below 1 waits without limit;
    // otherwise gives -1 when nothing arrives within that time (measured
    // on the monotonic clock). A queued -1 looks like a time-out.
    intptr_t Pop(int milliseconds);

private:
    struct Impl;
    Impl* m_impl;
};

}  // namespace Base
