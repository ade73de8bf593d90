// Drives the calling thread's library queue on the manual clock: serves
// every due message and socket event, and moves the clock from one timer to
// the next up to a given instant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libjingle/base/thread.h"
#include "libjingle/log/p2p_random.h"
#include "src/cg/board/clock.h"

namespace P2PTest {

inline ZODBase::thread* Current() { return ZODBase::thread::current(); }

// Serves what is due now (messages and readable sockets).
inline void Pump() {
    ZODBase::thread* t = Current();
    ZODBase::message m;
    for (int idle = 0; idle < 2;) {
        if (t->get(&m, 0)) {
            t->dispatch(&m);
            idle = 0;
        } else {
            ++idle;
        }
    }
}

// Milliseconds of the library clock since the mark.
inline uint64_t Since(uint64_t mark) { return P2PMonotonicMs() - mark; }

// Moves the manual clock to mark + ms, stopping at every timer on the way.
inline void RunUntil(uint64_t mark, uint64_t ms) {
    const uint64_t end = mark + ms;
    Pump();
    for (;;) {
        const uint64_t now = P2PMonotonicMs();
        if (now >= end) break;
        const int delay = Current()->getDelay();
        uint64_t step = end - now;
        if (delay >= 0 && static_cast<uint64_t>(delay) < step) step = delay == 0 ? 0 : delay;
        if (step > 0) Board::Clock::Advance(static_cast<int64_t>(step) * 1000);
        Pump();
    }
}

inline std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// "01 01 00 0c ..." to bytes.
inline std::string Hex(const std::string& text) {
    std::string out;
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<char>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

}  // namespace P2PTest
