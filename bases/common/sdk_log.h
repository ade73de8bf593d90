// The core logger: the logging front end of the procedural code (camera
// core, cloud libraries, HTTP client). Same levels 0 to 9 as the component
// logger; lines go to the shared rotating back end (src/cg/unix/cg_log.h)
// with the core's own minimum level, record and environment variables
// (cc_api_LOGNAME, cc_api_LOGLEVEL, cc_api_LOGMAXLINE).
#pragma once

#include <atomic>
#include <cstdint>

#include "src/cg/unix/cg_log.h"

// With a directory: opens "<directory>/<name>" (name: the argument, else
// cc_api_LOGNAME, else "camerasdk.log") as the back end's current file.
// Without one: switches file output off (lines go to standard output).
void sdk_log_init(const char* directory, const char* fileName);

// Drops lines below the minimum level, then writes "[file(line) function]"
// + message. Adds no newline. Use through SDK_LOG.
void sdk_log_print(int level, const char* file, int line, const char* function, const char* format,
                   ...) __attribute__((format(printf, 5, 6)));

// Minimum level; when no file is open it first switches file output off.
void sdk_log_set_level(int level);
int sdk_log_get_level();
// Buffers of at least 1025 bytes. The directory ("/tmp" when none is set)
// and the file name ("camerasdk.log" unless a directory and name are set).
void sdk_log_get_dir(char* out);
void sdk_log_get_name(char* out);
void sdk_log_set_max_lines(int count);
void sdk_log_set_file_output(bool on);
void sdk_log_set_scramble(bool on);
// Called, under the back end's lock, just before a full log file is emptied
// or left for the next one; it may log.
void sdk_log_set_full_callback(void (*callback)(void));

int64_t sdk_get_monotonic_ms();
int64_t sdk_get_time_ms();
// Seconds east of UTC.
int sdk_get_timezone_offset();

namespace SdkLogDetail {
extern std::atomic<int> minLevel;  // the core's own minimum level
extern std::atomic<bool> toFile;   // the file-output switch
}  // namespace SdkLogDetail

// Whether sdk_log_print would write a line of this level.
inline bool sdk_log_wanted(int level) {
    return level >= SdkLogDetail::minLevel.load(std::memory_order_relaxed) &&
           (!SdkLogDetail::toFile.load(std::memory_order_relaxed) ||
            cg_log_enabled(cg_log_front_level(level)));
}

// An expression, like the call it stands for. A dropped line costs the
// inline level test only (its arguments are not evaluated: keep counts
// out of them); `level` is evaluated twice.
#define SDK_LOG(level, ...)                                                        \
    (::sdk_log_wanted(level)                                                       \
         ? ::sdk_log_print((level), __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__) \
         : (void)0)

// Writes "<function>: not built yet" at level 3. Use through PELUX_NOT_BUILT.
void sdk_log_not_built(const char* file, int line, const char* function, const char* signature);

// Marks the body of a stand-in, code a later change builds: logs
// "<function>: not built yet" at level 3 (the qualified name), once per
// function. A file that includes both loggers gets the marker of the one
// it includes first.
#ifndef PELUX_NOT_BUILT
#define PELUX_NOT_BUILT() CG_LOG_NOT_BUILT(::sdk_log_wanted(3), ::sdk_log_not_built)
#endif

// For message texts written without their own line end: adds "\n" so each
// call stays one line in the log. The format must be a string literal.
#define SDK_LOGLN(level, format, ...) SDK_LOG((level), format "\n", ##__VA_ARGS__)
