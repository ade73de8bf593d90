// Log levels of the platform layer: it writes through the component
// logger, failures at the error level and everything else as information.
#pragma once

#include "src/base/src/Log.h"

enum {
    PSDK_LOG_INFO = 3,
    PSDK_LOG_ERROR = 8,
};

#define PSDK_INFO(...) BASE_LOG(PSDK_LOG_INFO, __VA_ARGS__)
#define PSDK_ERROR(...) BASE_LOG(PSDK_LOG_ERROR, __VA_ARGS__)
