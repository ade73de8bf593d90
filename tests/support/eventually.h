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

}  // namespace TestSupport
