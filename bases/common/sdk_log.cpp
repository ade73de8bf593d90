// Interim core logger: writes the line prefix and the message to standard
// output. Replaced by the rotating file back end.
#include "bases/common/sdk_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "src/cg/board/clock.h"

namespace {
int g_minimumLevel = 0;
}

void sdk_log_init(const char*, const char*) {}

void sdk_log_print(int level, const char* file, int line, const char* function,
                   const char* format, ...) {
    if (level < g_minimumLevel) return;
    const char* base = std::strrchr(file, '/');
    std::printf("[%s(%d) %s]", base ? base + 1 : file, line, function);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void sdk_log_set_level(int level) { g_minimumLevel = level; }
int sdk_log_get_level() { return g_minimumLevel; }
int64_t sdk_get_monotonic_ms() { return Board::Clock::MonotonicMs(); }
int64_t sdk_get_time_ms() { return Board::Clock::WallMs(); }
