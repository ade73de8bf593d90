// Waits in real time for a condition another thread brings about; the limit
// only stops a hang, it is no assertion on speed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// The real-time limit of a wait for something another thread or process
// brings about. It only ends a hang: on a busy machine a thread may wait its
// turn for seconds, so it is minutes, never a measure of speed.
constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes(2);

// Polls `done` every millisecond for the first 100 ms, then every 5 ms (a
// long wait should not spend the machine on polling); false when it still
// does not hold after the limit.
inline bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kHangLimit) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + limit;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now > end) return false;
        const bool early = now - start < std::chrono::milliseconds(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(early ? 1 : 5));
    }
    return true;
}

// As Eventually, for a long run of steps another thread works through:
// `progress` reads how far it got, and the wait only ends as a hang when
// that reading stays the same for `stall`. A busy machine may take many
// minutes over the whole run; a stuck one is caught within `stall`.
template <class Reading>
bool EventuallyWhileProgressing(const std::function<bool()>& done, const std::function<Reading()>& progress,
                                std::chrono::milliseconds stall = kHangLimit) {
    Reading last = progress();
    auto end = std::chrono::steady_clock::now() + stall;
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        const Reading seen = progress();
        if (seen != last) {
            last = seen;
            end = now + stall;
        } else if (now > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace TestSupport
