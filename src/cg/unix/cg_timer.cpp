#include "src/cg/unix/cg_timer.h"

#include <cerrno>
#include <cstdio>

#include "src/cg/board/timer_service.h"

namespace {

void CgTimerTrampoline(void* context) {
    auto* timer = static_cast<cg_timer*>(context);
    timer->fn(timer, timer->arg);
}

}  // namespace

cg_result cg_timer_create_named(const char* name, cg_timer** out, cg_timer_fn fn, void* arg) {
    if (!out || !fn) return CG_ERR_BAD_ARG;
    auto* timer = static_cast<cg_timer*>(cg_calloc(sizeof(cg_timer)));
    if (!timer) return CG_ERR_NO_MEMORY;
    timer->fn = fn;
    timer->arg = arg;
    timer->impl = Board::Timers::Create(CgTimerTrampoline, timer, name);
    if (!timer->impl) {
        cg_result rc = cg_errno_code();
        cg_free(timer);
        cg_report_error(CG_REPORT_TIMER_FAILED, nullptr);
        return rc;
    }
    timer->id = Board::Timers::Id(timer->impl);
    std::printf("create thread timer ok,id:%d\n", timer->id);
    *out = timer;
    return CG_OK;
}

cg_result cg_timer_create(cg_timer** out, cg_timer_fn fn, void* arg) {
    return cg_timer_create_named(nullptr, out, fn, arg);
}

cg_result cg_timer_set(cg_timer* timer, bool absolute, int64_t first_us, int64_t interval_us) {
    if (!timer) return CG_ERR_BAD_ARG;
    if (Board::Timers::Arm(timer->impl, absolute, first_us, interval_us) != 0) {
        return cg_errno_code();
    }
    return CG_OK;
}

cg_result cg_timer_stop(cg_timer* timer) {
    if (!timer) return CG_ERR_BAD_ARG;
    Board::Timers::Disarm(timer->impl);
    return CG_OK;
}

cg_result cg_timer_destroy(cg_timer* timer) {
    if (!timer) return CG_ERR_BAD_ARG;
    Board::Timers::Delete(timer->impl);
    cg_free(timer);
    return CG_OK;
}
