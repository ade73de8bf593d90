// Shared pieces of the cloud library tests: the core logger's lines around
// a call, a work log that keeps what is written to it, and packet walking.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "tests/bases/common/util_oracle.h"

namespace CloudTest {

// Core-logger lines written while fn runs (console output, every level).
template <class Fn>
std::string CaptureLog(Fn fn) {
    sdk_log_set_file_output(false);
    return UtilOracle::CaptureOut(fn);
}

inline bool Has(const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
}

// A work log that is set up and keeps every line written to it.
class RecordingWorkLog : public BrookStream::IWorkLogManager {
   public:
    struct Line {
        int level;
        std::string module, action, text;
    };
    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    int SetWorkLogPath(const char*, int, const char*, BrookStream::WorkLogLineCallback) override {
        return 1;
    }
    int WriteWorkLog(int level, const char* module, const char* action, const char* format,
                     ...) override {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({level, module, action, text});
        return 1;
    }
    int GetWorkLog(char*, int, int64_t*) override { return 0; }
    int CommitWorkLog(int, int64_t, bool) override { return 0; }
    int ClearWorkLog() override { return 1; }
    void GenerateRequestId(char* out, size_t size) override {
        if (size) out[0] = '\0';
    }
    void MakeActionId(const char*, const char*, char* out, size_t size) override {
        if (size) out[0] = '\0';
    }
    int PrepareWorkLog(char*, int, int, const char*, const char*, const char*) override {
        return 0;
    }

   private:
    std::mutex mutex_;
    std::vector<Line> lines_;
};

// Lengths of the packets laid back to back in data; empty when the data
// does not end on a packet boundary.
inline std::vector<uint32_t> PacketLengths(const uint8_t* data, size_t size) {
    std::vector<uint32_t> lengths;
    size_t at = 0;
    while (at < size) {
        if (size - at < kRelayLengthBytes) return {};
        uint32_t n = ReadRelayLength(data + at);
        if (n > size - at - kRelayLengthBytes) return {};
        lengths.push_back(n);
        at += kRelayLengthBytes + n;
    }
    return lengths;
}

inline std::string Hex(const uint8_t* data, size_t size) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof(b), i ? " %02x" : "%02x", data[i]);
        out += b;
    }
    return out;
}

}  // namespace CloudTest
