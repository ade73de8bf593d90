#include "private/mainprocess/CloudSessionReach.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

int CloudSessionWriteWorkLog(int log, int level, const char* actionId, const char* word, const char* format, ...) {
    // The whole line: whoever receives it cuts it to its own width.
    std::string message;
    if (format) {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (length > 0) {
            std::vector<char> text(static_cast<size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, again);
            message.assign(text.data(), static_cast<size_t>(length));
        }
        va_end(again);
    }
    return CloudSession().write_work_log(log, level, actionId, word, message.c_str());
}
