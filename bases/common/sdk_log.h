// The core logger: the logging front end of the procedural code (camera
// core, cloud libraries, HTTP client). Same levels as the component logger.
#pragma once

#include <cstdint>

void sdk_log_init(const char* directory, const char* fileName);
void sdk_log_print(int level, const char* file, int line, const char* function,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));
void sdk_log_set_level(int level);
int sdk_log_get_level();
int64_t sdk_get_monotonic_ms();
int64_t sdk_get_time_ms();

#define SDK_LOG(level, ...) ::sdk_log_print((level), __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
