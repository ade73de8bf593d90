// The library's two work logs: log 0, the device work log kept on flash,
// and log 1, the library's own log kept in memory. Callers write short
// structured lines ("actions"); the sessions fetch pending lines, send them
// to the relay server and commit them once sent.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace BrookStream {

// A line callback sees (log index, level, module text, action text, line).
typedef void (*WorkLogLineCallback)(int index, int level, const char* module, const char* action,
                                    const char* line);

class IWorkLogManager {
   public:
    virtual ~IWorkLogManager() = default;

    // Sets the log up once: a directory gives file mode, null memory mode.
    // 1 when set up (also when it already was).
    virtual int SetWorkLogPath(const char* directory, int index, const char* deviceId,
                               WorkLogLineCallback callback) = 0;
    // Stores one line; 1 stored, 0 when the log is not set up or the line
    // was refused. The module text may carry a request id ("module:id").
    virtual int WriteWorkLog(int level, const char* module, const char* action, const char* format,
                             ...) __attribute__((format(printf, 5, 6))) = 0;
    // The pending lines, each followed by ";"; their length (0: nothing to
    // send) and the read id to commit with.
    virtual int GetWorkLog(char* out, int size, int64_t* readId) = 0;
    virtual int CommitWorkLog(int reserved, int64_t readId, bool sent) = 0;
    virtual int ClearWorkLog() = 0;
    virtual void GenerateRequestId(char* out, size_t size) = 0;
    // "action:" followed by the request id, or a new one when none is given.
    virtual void MakeActionId(const char* requestId, const char* action, char* out,
                              size_t size) = 0;
    // One line built without storing it: 0, -5997 not set up, -5988 bad arguments.
    virtual int PrepareWorkLog(char* out, int size, int level, const char* module,
                               const char* action, const char* message) = 0;
};

// Log 0 or 1, created together on first use and never destroyed; null for
// any other index.
IWorkLogManager* GetWorkLogManager(int index);

// Work-log line kinds the library writes with.
enum {
    kWorkLogLevelSession = 12,  // session events ("srel" off, talk, rawfile)
};

// Writes one session line ("srel") of `action` with the formatted message
// (at most 255 characters); nothing without a log.
void WriteSessionWorkLog(IWorkLogManager* log, const char* action, const char* format, va_list args);

}  // namespace BrookStream
