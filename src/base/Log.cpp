// Interim component logger: writes the line prefix and the message to
// standard output. Replaced by the rotating file back end.
#include "src/base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "src/cg/board/clock.h"

namespace Base {

void LogInit(const char*, const char*) {}

void LogPrint(int, const char* file, int line, const char* function, const char* format, ...) {
    const char* base = std::strrchr(file, '/');
    std::printf("[%s(%d) %s]", base ? base + 1 : file, line, function);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void LogSetLevel(int) {}
int LogGetLevel() { return 1; }
void LogGetDir(char* out) { std::strcpy(out, "/tmp"); }
void LogSetFileOutput(bool) {}
void LogSetMaxBytes(int64_t) {}
void LogSetMaxLines(int) {}
int64_t GetMonotonicMs() { return Board::Clock::MonotonicMs(); }
int64_t GetTimeMs() { return Board::Clock::WallMs(); }
int GetTimezoneOffset() {
    tzset();
    return static_cast<int>(-timezone);
}

}  // namespace Base
