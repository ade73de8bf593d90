// The camera core's wall clock: the product's time when it keeps one, else
// the runtime's clock seam. The Core puts it in force for the runtime
// (src/cg/unix/cg_time_source.h) once cc_api_init has its settings.
#pragma once

#include <cstdint>

// The product's time in ms (device operation 64), or -1 when there is no
// product table yet or the product answers -1; the runtime then reads the
// clock seam.
int64_t system_time_core_now_ms();
