#include "src/base/src/Log.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_log.h"
#include "src/cg/unix/cg_thread_id.h"

namespace Base {
namespace {

// Plain data, never destroyed: components log from their destructors at exit.
cg_log_config g_baseLogConfig;

const char* const kBaseLogColours[10] = {"\033[0m",  "\033[34m", "\033[37m", "\033[32m",
                                         "\033[36m", "\033[36m", "\033[36m", "\033[33m",
                                         "\033[31m", "\033[35m"};

// "20240301 08:15:42.123456": the date and time are formatted once per
// second; in between only the microseconds are rewritten. The cache is per
// thread, so concurrent callers never see each other's half-written text.
const char* BaseLogConsoleTime() {
    static thread_local time_t cachedSecond = -1;
    static thread_local char text[40];
    static thread_local int secondLength = 0;
    struct timeval tv;
    Board::Clock::WallTimeval(&tv);
    if (tv.tv_sec != cachedSecond) {
        struct tm tm;
        time_t seconds = tv.tv_sec;
        if (!localtime_r(&seconds, &tm)) return "";
        secondLength =
            std::snprintf(text, sizeof(text), "%04d%02d%02d %02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        if (secondLength <= 0 || secondLength > 24) return "";
        cachedSecond = tv.tv_sec;
    }
    std::snprintf(text + secondLength, sizeof(text) - secondLength, ".%06ld",
                  static_cast<long>(tv.tv_usec));
    return text;
}

__attribute__((format(printf, 3, 0))) void BaseLogConsole(int level, const char* prefix,
                                                          const char* format, va_list args) {
    if (level < 0 || level > 9) return;
    flockfile(stdout);
    std::fprintf(stdout, "%s%s [%d] %s", kBaseLogColours[level], BaseLogConsoleTime(),
                 cg_thread_self_id(), prefix);
    std::vfprintf(stdout, format, args);
    std::fputs("\033[0m", stdout);
    funlockfile(stdout);
}

}  // namespace

std::atomic<bool> LogDetail::toFile{true};

void LogInit(const char* directory, const char* fileName) {
    if (!directory || !*directory) directory = cg_log_env_text("CAMERA_LOGPATH");
    if (!directory) directory = "/tmp";
    if (!fileName || !*fileName) fileName = cg_log_env_text("CAMERA_LOGNAME");
    if (!fileName) fileName = "camera.log";
    int level = cg_log_env_number("CAMERA_LOGLEVEL", 1);
    int maxLines = cg_log_env_number("CAMERA_LOGMAXLINE", 6000);
    cg_log_configure(&g_baseLogConfig, directory, fileName, level, maxLines);
    cg_log_open(&g_baseLogConfig);
}

void LogPrint(int level, const char* file, int line, const char* function, const char* format,
              ...) {
    if (!format) return;
    bool toFile = LogDetail::toFile.load(std::memory_order_relaxed);
    int backLevel = cg_log_front_level(level);
    // A line the back end would drop costs one comparison, not a prefix.
    if (toFile && !cg_log_enabled(backLevel)) return;
    char prefix[CG_LOG_PREFIX_MAX + 1];
    cg_log_make_prefix(prefix, sizeof(prefix), file, line, function);
    va_list args;
    va_start(args, format);
    if (toFile) {
        cg_log_print(backLevel, prefix, format, args);
    } else {
        BaseLogConsole(level, prefix, format, args);
    }
    va_end(args);
}

void LogDetail::NotBuilt(const char* file, int line, const char* function, const char* signature) {
    char name[CG_LOG_PREFIX_MAX + 1];
    cg_log_function_name(name, sizeof name, signature, function);
    LogPrint(3, file, line, function, "%s: not built yet\n", name);
}

void LogSetLevel(int level) {
    if (level < 0 || level > 7) return;
    if (!g_baseLogConfig.file) LogInit(nullptr, nullptr);
    g_baseLogConfig.level = level;
    cg_log_set_level(level);
}

int LogGetLevel() { return g_baseLogConfig.level; }

void LogGetDir(char* out) {
    if (!out) return;
    const char* dir = g_baseLogConfig.directory[0] ? g_baseLogConfig.directory : "/tmp";
    std::memcpy(out, dir, std::strlen(dir) + 1);
}

void LogSetFileOutput(bool on) { LogDetail::toFile.store(on, std::memory_order_relaxed); }
void LogSetMaxBytes(int64_t bytes) { cg_log_set_max_bytes(bytes); }
void LogSetMaxLines(int lines) { cg_log_set_max_lines(lines); }

int64_t GetMonotonicMs() { return Board::Clock::MonotonicMs(); }
int64_t GetTimeMs() { return Board::Clock::WallMs(); }

int GetTimezoneOffset() {
    tzset();
    return static_cast<int>(-timezone);
}

}  // namespace Base
