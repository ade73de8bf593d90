// The component logger: the logging front end of the class-based code
// (device services, media layer, managers, base classes).
//
// Levels 0 to 9: trace lines at 2, information at 3, warnings at 7, errors
// at 8. Lines go to the shared rotating back end (src/cg/unix/cg_log.h);
// with file output switched off they go to the console in colour instead.
// Formats end in "\n" themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "src/cg/unix/cg_log.h"

namespace Base {

// Opens the log file: the arguments, else CAMERA_LOGPATH / CAMERA_LOGNAME,
// else "/tmp" / "camera.log"; level CAMERA_LOGLEVEL (1), lines per file
// CAMERA_LOGMAXLINE (6000).
void LogInit(const char* directory, const char* fileName);

// Writes one line "[file(line) function]" + message. Use through BASE_LOG.
void LogPrint(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Minimum back-end level 0 to 7 (other values are ignored); opens the log
// from the environment first when no file is open yet.
void LogSetLevel(int level);
int LogGetLevel();
// Copies the log directory ("/tmp" when none is set); out holds 1025 bytes.
void LogGetDir(char* out);
// Off: lines go to the console in colour, unfiltered.
void LogSetFileOutput(bool on);
void LogSetMaxBytes(int64_t bytes);
void LogSetMaxLines(int lines);

int64_t GetMonotonicMs();
int64_t GetTimeMs();
// Seconds east of UTC.
int GetTimezoneOffset();

namespace LogDetail {
extern std::atomic<bool> toFile;  // the file-output switch
// Writes "<function>: not built yet" at level 3. Use through PELUX_NOT_BUILT.
void NotBuilt(const char* file, int line, const char* function, const char* signature);
}  // namespace LogDetail

// Whether LogPrint would write a line of this level: the console path
// takes every level, the file path what the back end takes.
inline bool LogWanted(int level) {
    return !LogDetail::toFile.load(std::memory_order_relaxed) ||
           cg_log_enabled(cg_log_front_level(level));
}

}  // namespace Base

// An expression, like the call it stands for. A dropped line costs the
// inline level test only (its arguments are not evaluated); `level` is
// evaluated twice.
#define BASE_LOG(level, ...)                                                        \
    (::Base::LogWanted(level)                                                       \
         ? ::Base::LogPrint((level), __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__) \
         : (void)0)

// Marks the body of a stand-in, code a later change builds: logs
// "<function>: not built yet" at level 3 (the qualified name, as
// "SDKAdaptor::Reset"), once per function. A file that includes both
// loggers gets the marker of the one it includes first.
#ifndef PELUX_NOT_BUILT
#define PELUX_NOT_BUILT() CG_LOG_NOT_BUILT(::Base::LogWanted(3), ::Base::LogDetail::NotBuilt)
#endif
