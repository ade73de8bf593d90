// Threads and time functions of the runtime.
#include "src/cg/unix/cg_thread.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_rt_log.h"

#ifndef PELUX_STACK_SCALE
#define PELUX_STACK_SCALE 1
#endif

namespace {

void* CgThreadEntry(void* param);

}  // namespace

extern "C" void* cg_s_thread_start(void* param) { return CgThreadEntry(param); }

namespace {

void* CgThreadEntry(void* param) {
    auto* rec = static_cast<cg_thread*>(param);
    const bool detached = rec->detached;
    // A joinable record got its handle from pthread_create before the thread
    // ran; a detached one is never touched by the creator again.
    if (detached) rec->handle = pthread_self();
    if (rec->name[0]) pthread_setname_np(pthread_self(), rec->name);
    CG_RT_LOG(CG_LOG_LEVEL_INFO, "cg_thread", "cg_s_thread_start",
              "thread(%s) proc begin: %p, thread id: %p[%d]\n", rec->name,
              static_cast<void*>(rec), reinterpret_cast<void*>(pthread_self()),
              cg_thread_self_id());
    rec->fn(rec, rec->arg);
    CG_RT_LOG(CG_LOG_LEVEL_INFO, "cg_thread", "cg_s_thread_start",
              "thread(%s) proc end: %p, thread id: %p[%d], detatch:%d\n", rec->name,
              static_cast<void*>(rec), reinterpret_cast<void*>(pthread_self()),
              cg_thread_self_id(), detached ? 1 : 0);
    if (detached) cg_free(rec);
    return nullptr;
}

}  // namespace

cg_result thread_create(cg_thread** out, size_t stack_size, cg_thread_fn fn, void* arg,
                        const char* name, bool detached) {
    if (!fn || (!detached && !out)) return CG_ERR_BAD_ARG;
    auto* rec = static_cast<cg_thread*>(cg_calloc(sizeof(cg_thread)));
    if (!rec) return CG_ERR_FAIL;
    rec->fn = fn;
    rec->arg = arg;
    rec->detached = detached;
    if (name) {
        std::strncpy(rec->name, name, sizeof rec->name - 1);
        rec->name[sizeof rec->name - 1] = '\0';
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        cg_free(rec);
        return CG_ERR_FAIL;
    }
    bool ok = true;
    if (stack_size != 0) {
        size_t size = std::max<size_t>(stack_size, CG_THREAD_MIN_STACK);
        ok = pthread_attr_setstacksize(&attr, size * PELUX_STACK_SCALE) == 0;
    }
    if (ok && detached) ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
    if (!ok) {
        pthread_attr_destroy(&attr);
        cg_free(rec);
        return CG_ERR_FAIL;
    }
    pthread_t handle;
    int rc = pthread_create(detached ? &handle : &rec->handle, &attr, cg_s_thread_start, rec);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        cg_free(rec);
        return CG_ERR_FAIL;
    }
    if (!detached) handle = rec->handle;
    // A detached record may already be gone: only its address is printed.
    CG_RT_LOG(CG_LOG_LEVEL_INFO, "cg_thread", "thread_create",
              "create thread done: %p, thread id: %lu, detach:%d\n", static_cast<void*>(rec),
              static_cast<unsigned long>(handle), detached ? 1 : 0);
    if (!detached) *out = rec;
    return CG_OK;
}

cg_result cg_thread_create(cg_thread** out, size_t stack_size, cg_thread_fn fn, void* arg,
                           const char* name) {
    return thread_create(out, stack_size, fn, arg, name, false);
}

cg_result cg_thread_create_detached(size_t stack_size, cg_thread_fn fn, void* arg,
                                    const char* name) {
    return thread_create(nullptr, stack_size, fn, arg, name, true);
}

cg_result cg_thread_join(cg_thread* thread) {
    if (!thread) return CG_ERR_BAD_ARG;
    CG_RT_LOG(CG_LOG_LEVEL_INFO, "cg_thread", "cg_thread_join", "thread join: %p, thread id: %p\n",
              static_cast<void*>(thread), reinterpret_cast<void*>(thread->handle));
    return pthread_join(thread->handle, nullptr) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_thread_detach(cg_thread* thread) {
    if (!thread) return CG_ERR_BAD_ARG;
    CG_RT_LOG(CG_LOG_LEVEL_INFO, "cg_thread", "cg_thread_detach",
              "thread detach: %p, thread id: %p\n", static_cast<void*>(thread),
              reinterpret_cast<void*>(thread->handle));
    return pthread_detach(thread->handle) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_thread_destroy(cg_thread* thread) {
    cg_free(thread);
    return CG_OK;
}

cg_result cg_thread_cancel(cg_thread* thread) {
    if (!thread) return CG_ERR_BAD_ARG;
    return pthread_cancel(thread->handle) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_thread_set_name(void*, const char* name) {
    if (!name) return CG_ERR_FAIL;
    char cut[16];
    std::strncpy(cut, name, sizeof cut - 1);
    cut[sizeof cut - 1] = '\0';
    return pthread_setname_np(pthread_self(), cut) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_thread_get_name(void*, char* buffer) {
    if (!buffer) return CG_ERR_FAIL;
    return pthread_getname_np(pthread_self(), buffer, 16) == 0 ? CG_OK : CG_ERR_FAIL;
}

// --- time ---------------------------------------------------------------------

void cg_usleep(int64_t us) {
    if (us > 0) Board::Clock::SleepUs(us);
}

int64_t cg_time_now_us(void) {
    struct timeval tv;
    system_time_gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t cg_time_after_us(int64_t us) { return cg_time_now_us() + us; }

int64_t cg_time_monotonic_us(void) { return Board::Clock::MonotonicUs(); }

cg_result cg_time_format(const char* format, char* buffer, size_t size) {
    if (!format || !buffer || size < 3) return CG_ERR_FAIL;
    struct timeval tv;
    if (system_time_gettimeofday(&tv, nullptr) != 0) return CG_ERR_FAIL;
    time_t seconds = tv.tv_sec;
    struct tm local;
    if (!localtime_r(&seconds, &local)) return CG_ERR_FAIL;
    char text[256];
    size_t n = std::strftime(text, sizeof text, format, &local);
    if (n == 0 && format[0] != '\0') return CG_ERR_FAIL;
    text[n] = '\0';
    std::snprintf(buffer, size - 1, "%s.%06lld ", text, static_cast<long long>(tv.tv_usec));
    return CG_OK;
}
