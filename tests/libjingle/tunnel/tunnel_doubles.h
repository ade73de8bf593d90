// Doubles of a tunnel channel's surroundings for the tests: a stream over
// byte buffers, a recording tunnel client, a signalling session that records
// what it was asked to send; and frames moved between two channels' streams.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "libjingle/session/session.h"
#include "libjingle/session/session_manager.h"
#include "libjingle/tunnel/tunnel_channel.h"
#include "tests/libjingle/p2p_pump.h"

namespace P2PTest {

using namespace RIVU2D;
using TunnelBytes = std::vector<uint8_t>;

// A stream whose reads come from `inbox` and whose writes land in `written`.
class StreamDouble : public tunnelStream {
public:
    int read(char* buffer, size_t size, size_t* read, int*) override {
        if (readFails) return RESULT_ERROR;
        if (inbox.empty()) return RESULT_BLOCK;
        *read = std::min(size, inbox.size());
        std::copy(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(*read), buffer);
        inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(*read));
        return RESULT_SUCCESS;
    }
    int write(const char* data, size_t size, size_t* written, int*) override {
        if (writeFails) return RESULT_ERROR;
        if (blockWrites) {
            ++blockedWrites;
            return RESULT_BLOCK;
        }
        this->written.insert(this->written.end(), data, data + size);
        *written = size;
        return RESULT_SUCCESS;
    }
    TunnelBytes inbox, written;
    bool readFails = false, writeFails = false;
    std::atomic<bool> blockWrites{false};
    std::atomic<int> blockedWrites{0};  // writes refused while blocked
};

class ClientDouble : public tunnelClientSink {
public:
    bool canTakeChannel() override { return roomForChannel; }
    void connectionReport(const std::string&, int type) override { reports.push_back(type); }
    bool roomForChannel = true;
    std::vector<int> reports;
    void chanStatusHandler(const std::string&, int event, int path, bool) override {
        events.push_back(event);
        paths.push_back(path);
    }
    void sessionStatus(const std::string&, uint32_t id, int status) override {
        statuses.push_back(status);
        lastId = id;
    }
    void sessionData(const std::string&, uint32_t, const uint8_t* data, size_t length) override {
        received.append(reinterpret_cast<const char*>(data), length);
    }
    std::vector<int> events, paths, statuses;
    uint32_t lastId = 0;
    std::string received;
};

// The manager a signalling double is made by, built before the session.
struct SignallingDoubleManager {
    sessionManager manager{ZODBase::thread::current(), nullptr, nullptr};
};

// The signalling session as the channel sees it: what it was asked to
// send. Like a real one it is not the initiator until its offer leaves
// (signalState 1).
class SignallingDouble : private SignallingDoubleManager, public session {
public:
    SignallingDouble() : session(&manager, "double", "double", 20000) {}
    bool accept(const std::string& key) override {
        accepted.push_back(key);
        return true;
    }
    bool reject(const std::string& reason) override {
        rejected.push_back(reason);
        return true;
    }
    bool terminate(const std::string& reason) override {
        terminated.push_back(reason);
        return true;
    }
    std::vector<std::string> accepted, rejected, terminated;
};

inline TunnelBytes Pattern(size_t n, int seed) {
    TunnelBytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
    return b;
}

// Moves what each stream wrote into the other's, serving the thread, until
// nothing moves.
inline void Flow(StreamDouble& sa, tunnelChannel& a, StreamDouble& sb, tunnelChannel& b) {
    for (bool moved = true; moved;) {
        Pump();
        moved = false;
        for (auto [from, to, channel] : {std::make_tuple(&sa, &sb, &b), std::make_tuple(&sb, &sa, &a)}) {
            if (from->written.empty()) continue;
            to->inbox.insert(to->inbox.end(), from->written.begin(), from->written.end());
            from->written.clear();
            channel->onStreamEvent(tunnelStream::STREAM_READ, 0);
            moved = true;
        }
    }
}

}  // namespace P2PTest
