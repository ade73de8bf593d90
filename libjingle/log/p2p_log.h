// The P2P library's own logger: one process-wide record, a level filter,
// the "M=..;V=..;L=..;FC=..;MSG=.." line format and one sink (a callback or
// a descriptor). Every part of the library logs through P2P_LOG.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {

// Receives each line with its level and length; runs under the logger's
// lock, so it must not log through this logger again.
typedef void (*P2PLogCallback)(int level, const char* line, uint16_t length);

// Once until the next shut-down: module "KRP2P", level 0, descriptor 1.
void initP2PLog(void);
// 1..7 stored, 0; anything else refused, -1 (the old level stays).
int setP2PLogLevel(int level);
// Stored, 0; null refused, -1.
int setP2PLogCallback(P2PLogCallback callback);
// Replaces the module name with the first length bytes of name.
void setP2PLogModule(const char* name, int length);
// Called by the client's destroy: back to the record's initial values.
void shutdownP2PLog(void);

}

namespace ZODBase {

enum P2PLogLevel : uint8_t {
    kP2PLogDebug = 1,
    kP2PLogTrace = 2,
    kP2PLogInfo = 3,
    kP2PLogNotice = 4,
    kP2PLogWarn = 5,
    kP2PLogError = 6,
    kP2PLogFatal = 7,
};

// The configured level, read by every log site.
extern std::atomic<uint8_t> g_p2pLogLevel;

// The one byte comparison a line below the level costs.
inline bool p2pLogEnabled(int level) {
    return g_p2pLogLevel.load(std::memory_order_relaxed) <= level;
}
// Formats and delivers one line; use P2P_LOG.
void p2pLogWrite(int level, const char* function, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Drops the callback too: the record as it stood at program start (tests).
void p2pLogRestoreDefaults();

}  // namespace ZODBase

#define P2P_LOG(level, ...)                                            \
    do {                                                               \
        if (::ZODBase::p2pLogEnabled(level)) {                         \
            ::ZODBase::p2pLogWrite((level), __func__, __VA_ARGS__);    \
        }                                                              \
    } while (0)
