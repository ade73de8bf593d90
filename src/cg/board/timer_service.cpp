#include "src/cg/board/timer_service.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "src/cg/board/clock.h"

namespace Board {
namespace Timers {

struct Timer {
    int id = 0;
    Callback callback = nullptr;
    void* context = nullptr;
    std::mutex lock;
    std::condition_variable wake;
    bool armed = false;
    bool deleted = false;
    bool freeOnExit = false;  // deleted from its own callback
    uint64_t generation = 0;  // changes with every Arm/Disarm
    int64_t deadlineUs = 0;   // seam monotonic time of the next expiry
    int64_t intervalUs = 0;
    std::thread thread;
};

namespace {

std::atomic<int> g_timerNextId{1};
std::atomic<int> g_timerFailCount{0};
std::atomic<int> g_timerFailErrno{0};

// Threads of timers deleted from their own callback: they cannot join
// themselves, so they wait here until they have ended and another caller
// joins them (the next Create or Delete, or the process's exit). Lock
// order: a timer's lock, then the reaper's.
struct TimerEnding {
    std::thread thread;
    bool ended = false;
};

class CTimerReaper {
public:
    // At exit: a callback still running after its own Delete is waited for.
    void JoinAll() {
        std::vector<TimerEnding> all;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            all.swap(m_threads);
        }
        for (TimerEnding& e : all) {
            if (e.thread.get_id() != std::this_thread::get_id()) {
                e.thread.join();
            } else {
                // A callback that ends the process runs this on its own
                // thread, which the process's end takes down.
                Adopt(std::move(e.thread));
            }
        }
    }
    void Adopt(std::thread thread) {
        std::lock_guard<std::mutex> lk(m_lock);
        m_threads.push_back(TimerEnding{std::move(thread), false});
    }
    // Called by an adopted thread as its last act.
    void Ended(std::thread::id id) {
        std::lock_guard<std::mutex> lk(m_lock);
        for (TimerEnding& e : m_threads) {
            if (e.thread.get_id() == id) e.ended = true;
        }
    }
    // Joins the threads that have ended; their join returns at once.
    void JoinEnded() {
        std::vector<TimerEnding> ended;
        {
            std::lock_guard<std::mutex> lk(m_lock);
            for (size_t i = 0; i < m_threads.size();) {
                if (m_threads[i].ended) {
                    ended.push_back(std::move(m_threads[i]));
                    m_threads.erase(m_threads.begin() + static_cast<long>(i));
                } else {
                    ++i;
                }
            }
        }
        for (TimerEnding& e : ended) e.thread.join();
    }

private:
    std::mutex m_lock;
    std::vector<TimerEnding> m_threads;
};

CTimerReaper& TimerReaper() {
    // Never destroyed: an object's destructor may delete a timer at exit.
    static CTimerReaper* const reaper = [] {
        auto* made = new CTimerReaper;
        std::atexit([] { TimerReaper().JoinAll(); });
        return made;
    }();
    return *reaper;
}

void TimerLoop(Timer* t, std::string name) {
    if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
    std::unique_lock<std::mutex> lk(t->lock);
    while (!t->deleted) {
        if (!t->armed) {
            t->wake.wait(lk);
            continue;
        }
        const uint64_t gen = t->generation;
        bool changed = Clock::WaitUntil(t->wake, lk, t->deadlineUs,
                                        [&] { return t->deleted || t->generation != gen; });
        if (changed) continue;
        if (t->intervalUs > 0) {
            // Expiries missed while the callback ran (or the clock jumped)
            // fold into this one, as timer overruns do.
            int64_t now = Clock::MonotonicUs();
            int64_t missed = (now - t->deadlineUs) / t->intervalUs + 1;
            t->deadlineUs += missed * t->intervalUs;
        } else {
            t->armed = false;
        }
        lk.unlock();
        t->callback(t->context);
        lk.lock();
    }
    const bool freeIt = t->freeOnExit;
    lk.unlock();
    if (!freeIt) return;
    delete t;
    TimerReaper().Ended(std::this_thread::get_id());
}

}  // namespace

Timer* Create(Callback callback, void* context, const char* threadName) {
    TimerReaper().JoinEnded();
    if (!callback) {
        errno = EINVAL;
        return nullptr;
    }
    int pending = g_timerFailCount.load();
    while (pending > 0) {
        if (g_timerFailCount.compare_exchange_weak(pending, pending - 1)) {
            errno = g_timerFailErrno.load();
            return nullptr;
        }
    }
    auto* t = new (std::nothrow) Timer;
    if (!t) {
        errno = ENOMEM;
        return nullptr;
    }
    t->id = g_timerNextId.fetch_add(1);
    t->callback = callback;
    t->context = context;
    std::string name = threadName ? std::string(threadName).substr(0, 15) : std::string();
    try {
        std::lock_guard<std::mutex> lk(t->lock);
        t->thread = std::thread(TimerLoop, t, std::move(name));
    } catch (const std::system_error& e) {
        delete t;
        errno = e.code().value() ? e.code().value() : EAGAIN;
        return nullptr;
    }
    return t;
}

int Id(const Timer* timer) { return timer ? timer->id : -1; }

int Arm(Timer* timer, bool absolute, int64_t first_us, int64_t interval_us) {
    if (!timer || first_us < 0 || interval_us < 0) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(timer->lock);
    ++timer->generation;
    if (first_us == 0) {
        timer->armed = false;
    } else {
        int64_t now = Clock::MonotonicUs();
        timer->deadlineUs = absolute ? now + (first_us - Clock::WallUs()) : now + first_us;
        timer->intervalUs = interval_us;
        timer->armed = true;
    }
    timer->wake.notify_all();
    return 0;
}

void Disarm(Timer* timer) {
    if (!timer) return;
    std::lock_guard<std::mutex> lk(timer->lock);
    ++timer->generation;
    timer->armed = false;
    timer->wake.notify_all();
}

void Delete(Timer* timer) {
    if (!timer) return;
    {
        std::lock_guard<std::mutex> lk(timer->lock);
        timer->deleted = true;
        timer->wake.notify_all();
        if (std::this_thread::get_id() == timer->thread.get_id()) {
            timer->freeOnExit = true;
            TimerReaper().Adopt(std::move(timer->thread));
            return;
        }
    }
    timer->thread.join();
    delete timer;
    TimerReaper().JoinEnded();
}

void FailNextCreates(int count, int error) {
    g_timerFailErrno.store(error);
    g_timerFailCount.store(count);
}

}  // namespace Timers
}  // namespace Board
