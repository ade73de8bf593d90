// The work logs: two small persistent logs of notable device events
// (instances 0 and 1), read out in batches for upload.
//
// Only the interface exists so far. Until the work log manager is built,
// Instance hands out a stand-in (PELUX_NOT_BUILT) that keeps nothing: every
// write answers false, which is also what the real manager answers in this
// product, where no work-log directory is ever set. The stand-in logs each
// dropped item so the attempts stay visible.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "src/base/Log.h"

namespace Manager {

class IWorkLogManager {
public:
    // Instance 0 or 1; null for any other index.
    static IWorkLogManager* Instance(int index);

    virtual ~IWorkLogManager() = default;
    // Places "work.log" and "idx.log" in the directory; false when it
    // cannot be used.
    virtual bool SetWorkLogPath(const char* directory) = 0;
    // Appends one item "module,level|action,time|text"; false when no
    // directory is set or the item is refused.
    virtual bool WriteWorkLog(int level, const char* module, const char* action,
                              const char* format, ...) __attribute__((format(printf, 5, 6))) = 0;
    // Copies unsent items into buffer and names the upload with *id;
    // the number of bytes copied, 0 when none.
    virtual int GetWorkLog(char* buffer, int capacity, uint64_t* id) = 0;
    // Confirms (success) or abandons the upload named by id.
    virtual bool WorkLogSended(uint64_t id, bool success) = 0;
    // Empties the log.
    virtual bool ResetWorkLog() = 0;
};

namespace Internal {

// Stand-in until the work log manager is built: keeps nothing.
class CWorkLogStandIn : public IWorkLogManager {
public:
    explicit CWorkLogStandIn(int index) : m_index(index) {}

    bool SetWorkLogPath(const char*) override { return false; }
    bool WriteWorkLog(int level, const char* module, const char* action, const char* format,
                      ...) override __attribute__((format(printf, 5, 6))) {
        char text[256] = "";
        if (format) {
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, sizeof text, format, args);
            va_end(args);
        }
        PELUX_NOT_BUILT();
        BASE_LOG(3, "work log(%d) level(%d) %s/%s text(%s)\n", m_index, level,
                 module ? module : "", action ? action : "", text);
        return false;
    }
    int GetWorkLog(char*, int, uint64_t*) override { return 0; }
    bool WorkLogSended(uint64_t, bool) override { return false; }
    bool ResetWorkLog() override { return false; }

private:
    int m_index;
};

}  // namespace Internal

inline IWorkLogManager* IWorkLogManager::Instance(int index) {
    static Internal::CWorkLogStandIn logs[2] = {Internal::CWorkLogStandIn(0),
                                                Internal::CWorkLogStandIn(1)};
    if (index < 0 || index > 1) return nullptr;
    return &logs[index];
}

}  // namespace Manager
