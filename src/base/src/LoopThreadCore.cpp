#include "src/base/src/LoopThreadCore.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "src/cg/board/clock.h"

#ifndef PELUX_STACK_SCALE
#define PELUX_STACK_SCALE 1
#endif

namespace Base {
namespace Detail {
namespace {

enum LoopState : int { kLoopIdle = 0, kLoopStarted = 1, kLoopRunning = 2, kLoopReturned = 3 };
constexpr int kLoopStopSignal = -1;

int LoopGetTid() { return static_cast<int>(::syscall(SYS_gettid)); }

}  // namespace

struct CLoopThreadCore::Impl {
    const LoopThreadPolicy& policy;
    char* name;
    int stackSize;
    int priority;
    Body body;
    void* owner;

    std::atomic<int> threadId{0};
    std::atomic<int> state{kLoopIdle};
    std::mutex runMutex;  // serialises start and stop
    pthread_t thread{};
    bool joinable = false;

    std::mutex signalMutex;
    std::condition_variable signalCond;
    int signal = 0;
    // Counts wake-ups, so a wake-up without a value ends a wait while a
    // spurious one does not.
    unsigned wakeups = 0;
    // A wake-up without a value that no WaitSignal has seen yet.
    bool wakePending = false;
    // Whether the body is in a timed wait, and that wait's seam deadline.
    bool waiting = false;
    int64_t waitDeadline = 0;

    Impl(const LoopThreadPolicy& p, const char* n, int s, int pr, Body b, void* o)
        : policy(p), name(n ? p.copyName(n) : nullptr), stackSize(s), priority(pr), body(b),
          owner(o) {}

    const char* Label() const { return name ? name : ""; }

    void Print(int line, const char* function, const char* format, ...)
        __attribute__((format(printf, 4, 5))) {
        char small[256];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(small, sizeof small, format, args);
        va_end(args);
        if (n < 0) return;
        if (static_cast<size_t>(n) < sizeof small) {
            policy.print(__FILE__, line, function, small);
            return;
        }
        std::string big(static_cast<size_t>(n) + 1, '\0');
        va_start(args, format);
        std::vsnprintf(&big[0], big.size(), format, args);
        va_end(args);
        policy.print(__FILE__, line, function, big.c_str());
    }

    static void* Entry(void* arg) {
        static_cast<Impl*>(arg)->Run();
        return nullptr;
    }

    void Run() {
        threadId.store(LoopGetTid());
        state.store(kLoopRunning);
        // The kernel keeps the first 15 characters.
        if (name) ::prctl(PR_SET_NAME, name, 0, 0, 0);
        Print(__LINE__, "ThreadProc", "%s[%d] thread begin >>>\n", Label(), threadId.load());
        body(owner);
        Print(__LINE__, "ThreadProc", "%s[%d] thread end !!!\n", Label(), threadId.load());
        state.store(kLoopReturned);
    }
};

CLoopThreadCore::CLoopThreadCore(const LoopThreadPolicy& policy, const char* name,
                                 int stackSize, int priority, Body body, void* owner)
    : m_impl(new Impl(policy, name, stackSize, priority, body, owner)) {}

CLoopThreadCore::~CLoopThreadCore() {
    StopThread();
    if (m_impl->name) m_impl->policy.freeName(m_impl->name);
    delete m_impl;
}

const char* CLoopThreadCore::Name() const { return m_impl->name; }

int CLoopThreadCore::ThreadId() const { return m_impl->threadId.load(); }

bool CLoopThreadCore::StartThread() {
    Impl& d = *m_impl;
    if (d.state.load() != kLoopIdle) {
        d.Print(__LINE__, "StartThread", "%s[%d] has been started!\n", d.Label(),
                d.threadId.load());
        return true;
    }
    std::lock_guard<std::mutex> run(d.runMutex);
    if (d.state.load() != kLoopIdle) return true;
    {
        std::lock_guard<std::mutex> lock(d.signalMutex);
        d.signal = 0;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (d.stackSize > 0) {
        // Sanitizer builds need more stack for the same code.
        size_t bytes = static_cast<size_t>(d.stackSize) * PELUX_STACK_SCALE;
        pthread_attr_setstacksize(&attr, bytes);
    }
    if (d.priority >= 0) {
        struct sched_param param = {};
        param.sched_priority = d.priority;
        pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
        pthread_attr_setschedparam(&attr, &param);
        d.Print(__LINE__, "StartThread", "set thread(%s) priority to %d\n", d.Label(),
                d.priority);
    }
    assert(!d.joinable);
    d.threadId.store(0);
    // Started before the thread can report itself running.
    d.state.store(kLoopStarted);
    int rc = pthread_create(&d.thread, &attr, &Impl::Entry, m_impl);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        d.state.store(kLoopIdle);
        d.Print(__LINE__, "StartThread", "[%s] create pthread error!\n", d.Label());
        return false;
    }
    d.joinable = true;
    return true;
}

bool CLoopThreadCore::StopThread() {
    Impl& d = *m_impl;
    if (d.state.load() == kLoopIdle) {
        d.Print(__LINE__, "StopThread", "%s[%d] has been stopped!\n", d.Label(),
                d.threadId.load());
        return true;
    }
    // The body stopping itself would join itself and hang forever.
    bool fromBody = d.threadId.load() == LoopGetTid();
    assert(!fromBody && "StopThread called from the thread's own body");
    if (fromBody) return false;
    std::lock_guard<std::mutex> run(d.runMutex);
    if (!d.joinable) return true;
    {
        std::lock_guard<std::mutex> lock(d.signalMutex);
        d.signal = kLoopStopSignal;
        ++d.wakeups;
    }
    d.signalCond.notify_one();
    d.Print(__LINE__, "StopThread", "waiting thread(%s)[%d] over...\n", d.Label(),
            d.threadId.load());
    pthread_join(d.thread, nullptr);
    d.joinable = false;
    d.state.store(kLoopIdle);
    return true;
}

bool CLoopThreadCore::SignalThread(int value) {
    Impl& d = *m_impl;
    if (value < 0) {
        d.Print(__LINE__, "SignalThread", "signal can not be less then zero!\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(d.signalMutex);
        // A pending stop is never replaced.
        if (d.signal == kLoopStopSignal) return true;
        d.signal = value;
        ++d.wakeups;
    }
    d.signalCond.notify_one();
    return true;
}

bool CLoopThreadCore::WakeThread() {
    Impl& d = *m_impl;
    {
        std::lock_guard<std::mutex> lock(d.signalMutex);
        d.wakePending = true;
        ++d.wakeups;
    }
    d.signalCond.notify_one();
    return true;
}

int CLoopThreadCore::WaitSignal(int milliseconds) {
    Impl& d = *m_impl;
    int64_t deadline = 0;
    if (milliseconds >= 0) {
        deadline = Board::Clock::MonotonicUs() + static_cast<int64_t>(milliseconds) * 1000;
    }
    std::unique_lock<std::mutex> lock(d.signalMutex);
    if (d.signal == 0 && !d.wakePending) {
        unsigned seen = d.wakeups;
        auto woken = [&d, seen] { return d.signal != 0 || d.wakeups != seen; };
        if (milliseconds < 0) {
            d.signalCond.wait(lock, woken);
        } else {
            d.waiting = true;
            d.waitDeadline = deadline;
            Board::Clock::WaitUntil(d.signalCond, lock, deadline, woken);
            d.waiting = false;
        }
    }
    int value = d.signal;
    d.signal = 0;
    d.wakePending = false;
    return value;
}

bool CLoopThreadCore::TimedWait(int64_t* deadlineUs) const {
    Impl& d = *m_impl;
    std::lock_guard<std::mutex> lock(d.signalMutex);
    if (!d.waiting) return false;
    *deadlineUs = d.waitDeadline;
    return true;
}

}  // namespace Detail
}  // namespace Base
