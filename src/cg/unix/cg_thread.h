// Named runtime threads, recursive mutexes with the lock watchdog's watch
// table, events, read-write locks, atomic counters and time functions.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "src/cg/unix/cg_base.h"
#include "src/cg/unix/cg_thread_id.h"
#include "src/cg/unix/cg_time_source.h"

// --- threads ----------------------------------------------------------------

struct cg_thread;
typedef void (*cg_thread_fn)(cg_thread* self, void* arg);

struct cg_thread {
    pthread_t handle;
    cg_thread_fn fn;
    void* arg;
    char name[16];  // up to 15 characters
    bool detached;
};

// Smallest stack a thread gets when the caller names a size.
enum { CG_THREAD_MIN_STACK = 131072 };

// The common worker. A non-zero stack size is raised to at least 128 KiB
// (and scaled for sanitizer builds); 0 keeps the default. Joinable: *out
// receives the record (the caller's until cg_thread_destroy). Detached: no
// record is returned and the thread frees its own. 0, or 0xC0000001 when
// the attributes or the thread cannot be made; 0xC0000002 for a null
// function (or a null out for a joinable thread).
cg_result thread_create(cg_thread** out, size_t stack_size, cg_thread_fn fn, void* arg,
                        const char* name, bool detached);
cg_result cg_thread_create(cg_thread** out, size_t stack_size, cg_thread_fn fn, void* arg,
                           const char* name);
cg_result cg_thread_create_detached(size_t stack_size, cg_thread_fn fn, void* arg,
                                    const char* name);
cg_result cg_thread_join(cg_thread* thread);
cg_result cg_thread_detach(cg_thread* thread);
cg_result cg_thread_destroy(cg_thread* thread);
cg_result cg_thread_cancel(cg_thread* thread);
// Name of the calling thread (the first argument is not used). Set cuts
// the name to 15 characters; get needs a buffer of at least 16 bytes.
cg_result cg_thread_set_name(void* unused, const char* name);
cg_result cg_thread_get_name(void* unused, char* buffer);

// --- mutexes ----------------------------------------------------------------

// A recursive mutex.
struct cg_mutex {
    pthread_mutex_t m;
};

enum { CG_WATCH_SLOTS = 256 };

cg_result cg_mutex_create(cg_mutex** out);
// The same, and entered in the lock watchdog's watch table while the
// watchdog runs and a slot is free; otherwise the mutex is not watched.
cg_result cg_mutex_create_checked(cg_mutex** out);
// Leaves the watch table, then destroys and frees the mutex; 0.
cg_result cg_mutex_destroy(cg_mutex* mutex);
cg_result cg_mutex_lock(cg_mutex* mutex);
cg_result cg_mutex_unlock(cg_mutex* mutex);
cg_result cg_mutex_trylock(cg_mutex* mutex);
// True while the mutex sits in the watch table.
bool cg_mutex_is_watched(const cg_mutex* mutex);

// --- events -----------------------------------------------------------------

struct cg_event {
    pthread_cond_t cond;  // on CLOCK_MONOTONIC
    cg_mutex* mutex;
    uint8_t manual_reset;
    uint8_t signalled;
};

// Time-out value of cg_event_wait that waits without limit.
constexpr int64_t CG_WAIT_FOREVER = -1;

cg_result cg_event_create(cg_event** out, bool manual_reset, bool initially_set);
cg_result cg_event_destroy(cg_event* event);
// Wakes every waiter of a manual-reset event, one of an auto-reset event.
cg_result cg_event_set(cg_event* event);
cg_result cg_event_reset(cg_event* event);
// Time-out in microseconds of the clock seam: -1 waits without limit, 0
// only tests. 0 when the event was (or became) set: an auto-reset event is
// then cleared. 0xC0000001 when the limit passed with the event not set.
cg_result cg_event_wait(cg_event* event, int64_t timeout_us);
// Unlocks the event's mutex: the clean-up of a thread cancelled in a wait.
cg_result cg_event_unlock(cg_event* event);

// --- read-write locks and counters -------------------------------------------

struct cg_rwlock {
    pthread_rwlock_t rw;
};

cg_result cg_rwlock_create(cg_rwlock** out);
cg_result cg_rwlock_destroy(cg_rwlock* lock);
cg_result cg_rwlock_tryrdlock(cg_rwlock* lock);
cg_result cg_rwlock_rdlock(cg_rwlock* lock);
cg_result cg_rwlock_trywrlock(cg_rwlock* lock);
cg_result cg_rwlock_wrlock(cg_rwlock* lock);
cg_result cg_rwlock_unlock(cg_rwlock* lock);

// Atomic increment and decrement; the new value.
int32_t cg_counter_inc(int32_t* counter);
int32_t cg_counter_dec(int32_t* counter);

// --- time ---------------------------------------------------------------------

// Sleeps on the clock seam.
void cg_usleep(int64_t us);
// Wall-clock microseconds of the camera's clock (system_time_gettimeofday).
int64_t cg_time_now_us(void);
int64_t cg_time_after_us(int64_t us);
int64_t cg_time_monotonic_us(void);
// The local time formatted with the strftime format, then a dot, six digits
// of microseconds and a space, in at most size - 2 characters.
// 0xC0000001 for bad arguments or when the time cannot be converted.
cg_result cg_time_format(const char* format, char* buffer, size_t size);

// --- lock watchdog --------------------------------------------------------------

// Starts "CHECK_LOCK" (walks the watch table, then rests 301 s) and
// "CHECK_SIG" (reports code 0 through the error callback whenever no walk
// finished for 4800 s). Starting a running watchdog does nothing.
cg_result cg_lock_check_start(void);
// Stops and joins both threads.
cg_result cg_lock_check_stop(void);

// Progress counters of the watchdog since the process started: walks the
// checker finished, waits the reporter began, and retries of the checker
// on a busy mutex.
struct cg_lock_check_stats {
    uint64_t walks;
    uint64_t waits;
    uint64_t busy_retries;
};
void cg_lock_check_get_stats(cg_lock_check_stats* out);
