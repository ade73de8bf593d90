// Waits in real time for a condition another thread brings about; the limit
// only stops a hang, it is no assertion on speed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// Polls `done` every millisecond; false when it still does not hold after
// the limit.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace TestSupport
