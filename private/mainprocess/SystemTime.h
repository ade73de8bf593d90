// The camera core's wall clock: the product's time when it keeps one, else
// the runtime's clock seam (src/cg/unix/cg_time_source.h reads it for
// every system_time_gettimeofday of the process).
#pragma once

#include <cstdint>

// The product's time in ms (device operation 64), or -1 when there is no
// product table yet or the product answers -1; the runtime then reads the
// clock seam.
int64_t system_time_core_now_ms();
// Makes system_time_core_now_ms the runtime's time source.
void system_time_install_core_source();
