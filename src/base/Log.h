// The component logger: the logging front end of the class-based code.
// Levels 0 to 9: trace lines at 2, information at 3, warnings at 7, errors
// at 8. Formats end in "\n" themselves.
#pragma once

#include <cstdint>

namespace Base {

void LogInit(const char* directory, const char* fileName);
void LogPrint(int level, const char* file, int line, const char* function, const char* format,
              ...) __attribute__((format(printf, 5, 6)));
void LogSetLevel(int level);
int LogGetLevel();
void LogGetDir(char* out);
void LogSetFileOutput(bool on);
void LogSetMaxBytes(int64_t bytes);
void LogSetMaxLines(int lines);
int64_t GetMonotonicMs();
int64_t GetTimeMs();
int GetTimezoneOffset();

}  // namespace Base

#define BASE_LOG(level, ...) ::Base::LogPrint((level), __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
