#include "private/mainprocess/cloud/CloudSessionReach.h"

#include <cstdarg>

int CloudSessionWriteWorkLog(int log, int level, const char* actionId, const char* word, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = CloudSessionWriteWorkLogV(CloudSession(), log, level, actionId, word, format, args);
    va_end(args);
    return result;
}
