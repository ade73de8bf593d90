#include "libjingle/log/p2p_log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "libjingle/log/p2p_random.h"

namespace {

constexpr const char* kP2PLogModule = "KRP2P";
// The first eight characters of the library's build hash.
constexpr const char* kP2PLogVersion = "a80daddc";
constexpr size_t kP2PLogMessageSize = 768;
constexpr size_t kP2PLogLineSize = 1024;

// Static, so lines logged before initP2PLog or after shut-down find a
// whole record and buffers.
struct P2PLogRecord {
    P2PLogCallback callback = nullptr;
    char module[256] = "KRP2P";
    char message[kP2PLogMessageSize] = {};
    int fd = 1;
    bool initialised = false;
    std::mutex lock;
};

P2PLogRecord g_p2pLog;

const char* P2PLogLevelName(int level) {
    switch (level) {
        case 1: return "debug";
        case 2: return "trace";
        case 3: return "info";
        case 4: return "notice";
        case 5: return "warn";
        case 6: return "error";
        case 7: return "fatal";
        default: return "info";
    }
}

void P2PLogSetModule(const char* name, size_t length) {
    if (length >= sizeof(g_p2pLog.module)) length = sizeof(g_p2pLog.module) - 1;
    std::memcpy(g_p2pLog.module, name, length);
    g_p2pLog.module[length] = '\0';
}

}  // namespace

extern "C" {

void initP2PLog(void) {
    std::lock_guard<std::mutex> hold(g_p2pLog.lock);
    if (g_p2pLog.initialised) return;
    P2PLogSetModule(kP2PLogModule, std::strlen(kP2PLogModule));
    ZODBase::g_p2pLogLevel.store(0);
    g_p2pLog.fd = 1;
    std::memset(g_p2pLog.message, 0, sizeof(g_p2pLog.message));
    g_p2pLog.initialised = true;
}

int setP2PLogLevel(int level) {
    if (level < 1 || level > 7) return -1;
    ZODBase::g_p2pLogLevel.store(static_cast<uint8_t>(level));
    return 0;
}

int setP2PLogCallback(P2PLogCallback callback) {
    if (!callback) return -1;
    std::lock_guard<std::mutex> hold(g_p2pLog.lock);
    g_p2pLog.callback = callback;
    return 0;
}

void setP2PLogModule(const char* name, int length) {
    if (!name || length <= 0) return;
    std::lock_guard<std::mutex> hold(g_p2pLog.lock);
    P2PLogSetModule(name, static_cast<size_t>(length));
}

void shutdownP2PLog(void) {
    std::lock_guard<std::mutex> hold(g_p2pLog.lock);
    if (!g_p2pLog.initialised) return;
    g_p2pLog.initialised = false;
    P2PLogSetModule(kP2PLogModule, std::strlen(kP2PLogModule));
    std::memset(g_p2pLog.message, 0, sizeof(g_p2pLog.message));
}

}  // extern "C"

namespace ZODBase {

std::atomic<uint8_t> g_p2pLogLevel{0};

void p2pLogWrite(int level, const char* function, const char* format, ...) {
    if (!p2pLogEnabled(level)) return;
    std::lock_guard<std::mutex> hold(g_p2pLog.lock);
    int used = std::snprintf(g_p2pLog.message, sizeof(g_p2pLog.message), "FC=%s;MSG=",
                             function ? function : "");
    if (used < 0) used = 0;
    if (static_cast<size_t>(used) < sizeof(g_p2pLog.message) - 1) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(g_p2pLog.message + used, sizeof(g_p2pLog.message) - used, format, args);
        va_end(args);
    }
    char line[kP2PLogLineSize];
    int n;
    if (g_p2pLog.callback) {
        n = std::snprintf(line, sizeof(line), "M=%s;V=%s;L=%s;%s\n", g_p2pLog.module,
                          kP2PLogVersion, P2PLogLevelName(level), g_p2pLog.message);
    } else {
        n = std::snprintf(line, sizeof(line), "M=%s;V=%s;L=%s;T=%u;%s\n", g_p2pLog.module,
                          kP2PLogVersion, P2PLogLevelName(level),
                          static_cast<uint32_t>(P2PMonotonicMs()), g_p2pLog.message);
    }
    std::memset(g_p2pLog.message, 0, sizeof(g_p2pLog.message));
    if (n < 0) return;
    size_t length = static_cast<size_t>(n) < sizeof(line) - 1 ? static_cast<size_t>(n)
                                                               : sizeof(line) - 1;
    if (g_p2pLog.callback) {
        g_p2pLog.callback(level, line, static_cast<uint16_t>(length));
    } else if (g_p2pLog.fd > 0) {
        size_t off = 0;
        while (off < length) {
            ssize_t w = ::write(g_p2pLog.fd, line + off, length - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            off += static_cast<size_t>(w);
        }
    }
}

void p2pLogRestoreDefaults() {
    std::lock_guard<std::mutex> hold(g_p2pLog.lock);
    g_p2pLog.callback = nullptr;
    ZODBase::g_p2pLogLevel.store(0);
    g_p2pLog.fd = 1;
    g_p2pLog.initialised = false;
    P2PLogSetModule(kP2PLogModule, std::strlen(kP2PLogModule));
}

}  // namespace ZODBase
