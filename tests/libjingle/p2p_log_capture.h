// Collects the P2P logger's lines through its callback, for the tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "libjingle/log/p2p_log.h"

namespace P2PTest {

struct CapturedLine {
    int level;
    std::string text;
    uint16_t length;
};

inline std::mutex& CaptureLock() {
    static std::mutex lock;
    return lock;
}

inline std::vector<CapturedLine>& Captured() {
    static std::vector<CapturedLine> lines;
    return lines;
}

inline void CaptureLine(int level, const char* line, uint16_t length) {
    std::lock_guard<std::mutex> hold(CaptureLock());
    Captured().push_back(CapturedLine{level, std::string(line, length), length});
}

// Fresh logger record, every line captured from here on.
class LogCapture {
public:
    LogCapture() {
        ZODBase::p2pLogRestoreDefaults();
        initP2PLog();
        setP2PLogCallback(&CaptureLine);
        clear();
    }
    ~LogCapture() { ZODBase::p2pLogRestoreDefaults(); }
    void clear() {
        std::lock_guard<std::mutex> hold(CaptureLock());
        Captured().clear();
    }
    std::vector<CapturedLine> lines() {
        std::lock_guard<std::mutex> hold(CaptureLock());
        return Captured();
    }
    // Lines whose text holds the part.
    size_t count(const std::string& part) {
        size_t n = 0;
        for (const auto& l : lines()) n += l.text.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace P2PTest
