// Runtime timers: the function runs on a notification thread of the timer
// at every expiry. Expiries are measured on the clock seam.
#pragma once

#include <cstdint>

#include "src/cg/unix/cg_base.h"

namespace Board {
namespace Timers {
struct Timer;
}
}  // namespace Board

struct cg_timer;
typedef void (*cg_timer_fn)(cg_timer* timer, void* arg);

struct cg_timer {
    int id;
    Board::Timers::Timer* impl;
    cg_timer_fn fn;
    void* arg;
};

// 0xC0000002 for a null function or out. A creation failure returns the
// system error code and reports code 4 through the error callback.
cg_result cg_timer_create(cg_timer** out, cg_timer_fn fn, void* arg);
// The same; the timer's notification thread takes the given name.
cg_result cg_timer_create_named(const char* name, cg_timer** out, cg_timer_fn fn, void* arg);
// Arms the timer: first expiry at the wall-clock time first_us when
// absolute, else first_us from now; then every interval_us (0: once).
cg_result cg_timer_set(cg_timer* timer, bool absolute, int64_t first_us, int64_t interval_us);
cg_result cg_timer_stop(cg_timer* timer);
// Deletes the timer (waiting for a running callback unless called from
// it) and frees the record.
cg_result cg_timer_destroy(cg_timer* timer);
