#include "bases/common/sdk_log.h"

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_log.h"
#include "src/cg/unix/cg_thread_id.h"
#include "src/cg/unix/cg_time_source.h"

namespace {

// Plain data, never destroyed: the core may log from exit handlers.
cg_log_config g_sdkLogConfig;

const char kSdkLogDefaultName[] = "camerasdk.log";

// Callers pass buffers of 1025 bytes: at most 1024 characters and the end.
void SdkLogCopy(char* out, const char* text) {
    size_t n = ::strnlen(text, CG_LOG_DIR_MAX);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// "20240301 08:15:42.123456" from the camera's clock, or "" when the time
// cannot be converted. Built on the caller's stack for every line.
void SdkLogConsoleTime(char* out, size_t size) {
    out[0] = '\0';
    struct timeval tv;
    if (system_time_gettimeofday(&tv, nullptr) != 0) return;
    struct tm tm;
    time_t seconds = tv.tv_sec;
    if (!localtime_r(&seconds, &tm)) return;
    std::snprintf(out, size, "%04d%02d%02d %02d:%02d:%02d.%06ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(tv.tv_usec));
}

}  // namespace

std::atomic<int> SdkLogDetail::minLevel{0};
std::atomic<bool> SdkLogDetail::toFile{true};

void sdk_log_init(const char* directory, const char* fileName) {
    if (!directory || !*directory) {
        SdkLogDetail::toFile.store(false, std::memory_order_relaxed);
        return;
    }
    SdkLogDetail::toFile.store(true, std::memory_order_relaxed);
    if (!fileName || !*fileName) fileName = cg_log_env_text("cc_api_LOGNAME");
    if (!fileName) fileName = kSdkLogDefaultName;
    int level = cg_log_env_number("cc_api_LOGLEVEL", 1);
    int maxLines = cg_log_env_number("cc_api_LOGMAXLINE", 6000);
    cg_log_configure(&g_sdkLogConfig, directory, fileName, level, maxLines);
    cg_log_open(&g_sdkLogConfig);
}

void sdk_log_print(int level, const char* file, int line, const char* function, const char* format,
                   ...) {
    if (!format || level < SdkLogDetail::minLevel.load(std::memory_order_relaxed)) return;
    bool toFile = SdkLogDetail::toFile.load(std::memory_order_relaxed);
    int backLevel = cg_log_front_level(level);
    if (toFile && !cg_log_enabled(backLevel)) return;
    char prefix[CG_LOG_PREFIX_MAX + 1];
    cg_log_make_prefix(prefix, sizeof(prefix), file, line, function);
    va_list args;
    va_start(args, format);
    if (toFile) {
        cg_log_print(backLevel, prefix, format, args);
    } else {
        char when[64];
        SdkLogConsoleTime(when, sizeof(when));
        flockfile(stdout);
        std::fprintf(stdout, "%s [%d] %s", when, cg_thread_self_id(), prefix);
        std::vfprintf(stdout, format, args);
        funlockfile(stdout);
    }
    va_end(args);
}

void sdk_log_not_built(const char* file, int line, const char* function, const char* signature) {
    char name[CG_LOG_PREFIX_MAX + 1];
    cg_log_function_name(name, sizeof name, signature, function);
    sdk_log_print(3, file, line, function, "%s: not built yet\n", name);
}

void sdk_log_set_level(int level) {
    SdkLogDetail::minLevel.store(level, std::memory_order_relaxed);
    if (!g_sdkLogConfig.file) sdk_log_init(nullptr, nullptr);
    cg_log_set_level(level);
}

int sdk_log_get_level() { return SdkLogDetail::minLevel.load(std::memory_order_relaxed); }

void sdk_log_get_dir(char* out) {
    if (!out) return;
    SdkLogCopy(out, g_sdkLogConfig.directory[0] ? g_sdkLogConfig.directory : "/tmp");
}

void sdk_log_get_name(char* out) {
    if (!out) return;
    bool configured = g_sdkLogConfig.directory[0] && g_sdkLogConfig.name[0];
    SdkLogCopy(out, configured ? g_sdkLogConfig.name : kSdkLogDefaultName);
}

void sdk_log_set_max_lines(int count) { cg_log_set_max_lines(count); }
void sdk_log_set_file_output(bool on) { SdkLogDetail::toFile.store(on, std::memory_order_relaxed); }
void sdk_log_set_scramble(bool on) { cg_log_set_scramble(on); }
void sdk_log_set_full_callback(void (*callback)(void)) { cg_log_set_full_callback(callback); }

int64_t sdk_get_monotonic_ms() { return Board::Clock::MonotonicMs(); }

int64_t sdk_get_time_ms() {
    struct timeval tv;
    system_time_gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int sdk_get_timezone_offset() {
    tzset();
    return static_cast<int>(-timezone);
}
