// Log lines of the runtime's own modules: "[module(line) function]" in
// front, written only when the back end takes the level, so a dropped line
// costs one comparison.
#pragma once

#include "src/cg/unix/cg_log.h"

void cg_rt_log(int level, const char* module, unsigned line, const char* function,
               const char* format, ...) __attribute__((format(printf, 5, 6)));

#define CG_RT_LOG(level, module, function, ...)                          \
    do {                                                                 \
        if (cg_log_enabled(level))                                       \
            cg_rt_log((level), (module), __LINE__, (function), __VA_ARGS__); \
    } while (0)
