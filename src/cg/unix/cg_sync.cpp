// Mutexes and their watch table, events, read-write locks, counters and the
// lock watchdog.
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_rt_log.h"
#include "src/cg/unix/cg_thread.h"

namespace {

cg_result SyncEventWait(cg_event* event, int64_t timeout_us, int64_t deadline);

// The watch table. Its lock is a plain process-wide mutex that always
// exists; "watching" says whether the watchdog runs, so a mutex created
// while it is stopped stays unwatched. A destroyed mutex always leaves the
// table, so no slot ever points at freed memory.
std::mutex g_syncTableLock;
bool g_syncWatching = false;
cg_mutex* g_syncSlots[CG_WATCH_SLOTS] = {};

// The watchdog.
std::mutex g_syncWdStartStop;  // serialises start and stop
std::mutex g_syncWdLock;       // guards the run flag for the checker's rests
std::condition_variable g_syncWdWake;
std::atomic<bool> g_syncWdRun{false};
cg_event* g_syncWdEvent = nullptr;
cg_thread* g_syncWdChecker = nullptr;
cg_thread* g_syncWdReporter = nullptr;
std::atomic<uint64_t> g_syncWdWalks{0};
std::atomic<uint64_t> g_syncWdWaits{0};
std::atomic<uint64_t> g_syncWdBusy{0};

// The checker rests 301 s between walks; stop wakes it at once.
constexpr int64_t kSyncWdRestUs = 301LL * 1000000;
constexpr int64_t kSyncWdBusyRetryUs = 10000;    // retry of a busy watched mutex
constexpr int64_t kSyncWdReportUs = 4800LL * 1000000;  // no walk for this long: report

cg_result SyncMutexMake(cg_mutex** out) {
    if (!out) return CG_ERR_BAD_ARG;
    auto* mx = static_cast<cg_mutex*>(cg_malloc(sizeof(cg_mutex)));
    if (!mx) return CG_ERR_FAIL;
    pthread_mutexattr_t attr;
    bool ok = pthread_mutexattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
             pthread_mutex_init(&mx->m, &attr) == 0;
        pthread_mutexattr_destroy(&attr);
    }
    if (!ok) {
        cg_free(mx);
        return CG_ERR_FAIL;
    }
    *out = mx;
    return CG_OK;
}

void SyncUnwatch(cg_mutex* mx) {
    std::lock_guard<std::mutex> lock(g_syncTableLock);
    for (auto& slot : g_syncSlots) {
        if (slot == mx) slot = nullptr;
    }
}

// Rests on the seam for at most us; true when the watchdog is stopping.
bool SyncWdRest(int64_t us) {
    std::unique_lock<std::mutex> lock(g_syncWdLock);
    return Board::Clock::WaitFor(g_syncWdWake, lock, us, [] { return !g_syncWdRun.load(); });
}

// Locks and unlocks every watched mutex once. The test runs under the
// table lock with trylock, so a mutex cannot be freed under it; a busy one
// is retried without the table lock, so creating and destroying other
// mutexes never waits for a stuck one. False when the watchdog stops.
bool SyncWdWalk() {
    for (int i = 0; i < CG_WATCH_SLOTS; ++i) {
        std::unique_lock<std::mutex> lock(g_syncTableLock);
        for (;;) {
            cg_mutex* mx = g_syncSlots[i];
            if (!mx) break;
            int rc = pthread_mutex_trylock(&mx->m);
            if (rc == 0) {
                pthread_mutex_unlock(&mx->m);
                break;
            }
            if (rc != EBUSY) break;
            g_syncWdBusy.fetch_add(1);
            lock.unlock();
            if (SyncWdRest(kSyncWdBusyRetryUs)) return false;
            lock.lock();
        }
    }
    return true;
}

void SyncWdChecker(cg_thread*, void*) {
    while (g_syncWdRun.load()) {
        if (!SyncWdWalk()) break;
        g_syncWdWalks.fetch_add(1);
        cg_event_set(g_syncWdEvent);
        if (SyncWdRest(kSyncWdRestUs)) break;
    }
}

void SyncWdReporter(cg_thread*, void*) {
    while (g_syncWdRun.load()) {
        // The deadline is fixed before the wait is counted, so whoever sees
        // the count knows the limit already runs.
        int64_t deadline = Board::Clock::MonotonicUs() + kSyncWdReportUs;
        g_syncWdWaits.fetch_add(1);
        cg_result rc = SyncEventWait(g_syncWdEvent, kSyncWdReportUs, deadline);
        if (rc != CG_OK && g_syncWdRun.load()) cg_report_error(CG_REPORT_LOCK_STALL, nullptr);
    }
}

void SyncEventUnlockCleanup(void* event) { cg_event_unlock(static_cast<cg_event*>(event)); }

}  // namespace

// --- mutexes ----------------------------------------------------------------

cg_result cg_mutex_create(cg_mutex** out) { return SyncMutexMake(out); }

cg_result cg_mutex_create_checked(cg_mutex** out) {
    cg_result rc = SyncMutexMake(out);
    if (rc != CG_OK) return rc;
    std::lock_guard<std::mutex> lock(g_syncTableLock);
    if (g_syncWatching) {
        for (auto& slot : g_syncSlots) {
            if (!slot) {
                slot = *out;
                break;
            }
        }
    }
    return CG_OK;
}

cg_result cg_mutex_destroy(cg_mutex* mutex) {
    if (!mutex) return CG_ERR_BAD_ARG;
    SyncUnwatch(mutex);
    pthread_mutex_destroy(&mutex->m);
    cg_free(mutex);
    return CG_OK;
}

cg_result cg_mutex_lock(cg_mutex* mutex) {
    if (!mutex) return CG_ERR_BAD_ARG;
    return pthread_mutex_lock(&mutex->m) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_mutex_unlock(cg_mutex* mutex) {
    if (!mutex) return CG_ERR_BAD_ARG;
    return pthread_mutex_unlock(&mutex->m) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_mutex_trylock(cg_mutex* mutex) {
    if (!mutex) return CG_ERR_BAD_ARG;
    return pthread_mutex_trylock(&mutex->m) == 0 ? CG_OK : CG_ERR_FAIL;
}

bool cg_mutex_is_watched(const cg_mutex* mutex) {
    std::lock_guard<std::mutex> lock(g_syncTableLock);
    for (auto* slot : g_syncSlots) {
        if (slot == mutex) return mutex != nullptr;
    }
    return false;
}

// --- events -----------------------------------------------------------------

cg_result cg_event_create(cg_event** out, bool manual_reset, bool initially_set) {
    if (!out) return CG_ERR_BAD_ARG;
    auto* ev = static_cast<cg_event*>(cg_calloc(sizeof(cg_event)));
    if (!ev) return CG_ERR_FAIL;
    pthread_condattr_t attr;
    bool ok = pthread_condattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&ev->cond, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (!ok) {
        cg_free(ev);
        return CG_ERR_FAIL;
    }
    if (cg_mutex_create(&ev->mutex) != CG_OK) {
        pthread_cond_destroy(&ev->cond);
        cg_free(ev);
        return CG_ERR_FAIL;
    }
    ev->manual_reset = manual_reset ? 1 : 0;
    ev->signalled = initially_set ? 1 : 0;
    *out = ev;
    return CG_OK;
}

cg_result cg_event_destroy(cg_event* event) {
    if (!event) return CG_ERR_BAD_ARG;
    pthread_cond_destroy(&event->cond);
    cg_mutex_destroy(event->mutex);
    cg_free(event);
    return CG_OK;
}

cg_result cg_event_set(cg_event* event) {
    if (!event) return CG_ERR_BAD_ARG;
    pthread_mutex_lock(&event->mutex->m);
    event->signalled = 1;
    if (event->manual_reset) {
        pthread_cond_broadcast(&event->cond);
    } else {
        pthread_cond_signal(&event->cond);
    }
    pthread_mutex_unlock(&event->mutex->m);
    return CG_OK;
}

cg_result cg_event_reset(cg_event* event) {
    if (!event) return CG_ERR_BAD_ARG;
    pthread_mutex_lock(&event->mutex->m);
    event->signalled = 0;
    pthread_mutex_unlock(&event->mutex->m);
    return CG_OK;
}

cg_result cg_event_wait(cg_event* event, int64_t timeout_us) {
    if (!event) return CG_ERR_BAD_ARG;
    const int64_t deadline =
        timeout_us > 0 ? Board::Clock::MonotonicUs() + timeout_us : 0;
    return SyncEventWait(event, timeout_us, deadline);
}

namespace {

// timeout_us selects the kind of wait (-1 no limit, 0 test only, else up to
// the seam deadline). The limit is measured on the clock seam; the thread
// blocks for the real time the seam hands out (enrolled with a board's
// clock control, so an advance ends the wait).
cg_result SyncEventWait(cg_event* event, int64_t timeout_us, int64_t deadline) {
    cg_result rc;
    pthread_mutex_lock(&event->mutex->m);
    pthread_cleanup_push(SyncEventUnlockCleanup, event);
    if (timeout_us == CG_WAIT_FOREVER) {
        while (!event->signalled) pthread_cond_wait(&event->cond, &event->mutex->m);
    } else if (timeout_us > 0) {
        Board::Clock::WaitEnrolment wait(
            [](void* cond) { pthread_cond_broadcast(static_cast<pthread_cond_t*>(cond)); }, &event->cond);
        while (!event->signalled) {
            int64_t slice = wait.SliceUs(deadline);
            if (slice <= 0) break;
            struct timespec until;
            clock_gettime(CLOCK_MONOTONIC, &until);
            int64_t ns = until.tv_nsec + (slice % 1000000) * 1000;
            until.tv_sec += static_cast<time_t>(slice / 1000000 + ns / 1000000000);
            until.tv_nsec = static_cast<long>(ns % 1000000000);
            pthread_cond_timedwait(&event->cond, &event->mutex->m, &until);
        }
    }
    if (event->signalled) {
        if (!event->manual_reset) event->signalled = 0;
        rc = CG_OK;
    } else {
        rc = CG_ERR_FAIL;
    }
    pthread_cleanup_pop(1);
    return rc;
}

}  // namespace

cg_result cg_event_unlock(cg_event* event) {
    if (!event) return CG_ERR_BAD_ARG;
    return pthread_mutex_unlock(&event->mutex->m) == 0 ? CG_OK : CG_ERR_FAIL;
}

// --- read-write locks and counters -------------------------------------------

cg_result cg_rwlock_create(cg_rwlock** out) {
    if (!out) return CG_ERR_BAD_ARG;
    auto* lk = static_cast<cg_rwlock*>(cg_malloc(sizeof(cg_rwlock)));
    if (!lk) return CG_ERR_FAIL;
    if (pthread_rwlock_init(&lk->rw, nullptr) != 0) {
        cg_free(lk);
        return CG_ERR_FAIL;
    }
    *out = lk;
    return CG_OK;
}

cg_result cg_rwlock_destroy(cg_rwlock* lock) {
    if (!lock) return CG_ERR_BAD_ARG;
    pthread_rwlock_destroy(&lock->rw);
    cg_free(lock);
    return CG_OK;
}

#define CG_SYNC_RW(name, call)                                           \
    cg_result name(cg_rwlock* lock) {                                    \
        if (!lock) return CG_ERR_BAD_ARG;                                \
        return call(&lock->rw) == 0 ? CG_OK : CG_ERR_FAIL;               \
    }
CG_SYNC_RW(cg_rwlock_tryrdlock, pthread_rwlock_tryrdlock)
CG_SYNC_RW(cg_rwlock_rdlock, pthread_rwlock_rdlock)
CG_SYNC_RW(cg_rwlock_trywrlock, pthread_rwlock_trywrlock)
CG_SYNC_RW(cg_rwlock_wrlock, pthread_rwlock_wrlock)
CG_SYNC_RW(cg_rwlock_unlock, pthread_rwlock_unlock)
#undef CG_SYNC_RW

int32_t cg_counter_inc(int32_t* counter) { return __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST); }

int32_t cg_counter_dec(int32_t* counter) { return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST); }

// --- lock watchdog --------------------------------------------------------------

cg_result cg_lock_check_start(void) {
    std::lock_guard<std::mutex> guard(g_syncWdStartStop);
    if (g_syncWdRun.load()) return CG_OK;
    if (!g_syncWdEvent && cg_event_create(&g_syncWdEvent, false, false) != CG_OK) {
        return CG_ERR_FAIL;
    }
    {
        std::lock_guard<std::mutex> lock(g_syncWdLock);
        g_syncWdRun.store(true);
    }
    {
        std::lock_guard<std::mutex> lock(g_syncTableLock);
        g_syncWatching = true;
    }
    // Both threads are joinable so that stop can wait for them: the checker
    // touches the table and the event, which stop takes down.
    cg_result rc = cg_thread_create(&g_syncWdChecker, CG_THREAD_MIN_STACK, SyncWdChecker, nullptr,
                                    "CHECK_LOCK");
    if (rc == CG_OK) {
        rc = cg_thread_create(&g_syncWdReporter, CG_THREAD_MIN_STACK, SyncWdReporter, nullptr,
                              "CHECK_SIG");
    }
    if (rc != CG_OK) {
        {
            std::lock_guard<std::mutex> lock(g_syncWdLock);
            g_syncWdRun.store(false);
        }
        g_syncWdWake.notify_all();
        if (g_syncWdChecker) {
            cg_thread_join(g_syncWdChecker);
            cg_thread_destroy(g_syncWdChecker);
            g_syncWdChecker = nullptr;
        }
        std::lock_guard<std::mutex> lock(g_syncTableLock);
        g_syncWatching = false;
    }
    return rc;
}

cg_result cg_lock_check_stop(void) {
    std::lock_guard<std::mutex> guard(g_syncWdStartStop);
    if (!g_syncWdRun.load()) return CG_OK;
    {
        std::lock_guard<std::mutex> lock(g_syncWdLock);
        g_syncWdRun.store(false);
    }
    g_syncWdWake.notify_all();
    cg_event_set(g_syncWdEvent);
    cg_thread_join(g_syncWdReporter);
    cg_thread_destroy(g_syncWdReporter);
    g_syncWdReporter = nullptr;
    cg_thread_join(g_syncWdChecker);
    cg_thread_destroy(g_syncWdChecker);
    g_syncWdChecker = nullptr;
    cg_event_destroy(g_syncWdEvent);
    g_syncWdEvent = nullptr;
    std::lock_guard<std::mutex> lock(g_syncTableLock);
    g_syncWatching = false;
    return CG_OK;
}

void cg_lock_check_get_stats(cg_lock_check_stats* out) {
    if (!out) return;
    out->walks = g_syncWdWalks.load();
    out->waits = g_syncWdWaits.load();
    out->busy_retries = g_syncWdBusy.load();
}
