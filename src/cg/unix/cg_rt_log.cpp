#include "src/cg/unix/cg_rt_log.h"

#include <cstdarg>
#include <cstdio>

void cg_rt_log(int level, const char* module, unsigned line, const char* function,
               const char* format, ...) {
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "[%s(%u) %s]", module, line, function);
    va_list args;
    va_start(args, format);
    cg_log_print(level, prefix, format, args);
    va_end(args);
}
