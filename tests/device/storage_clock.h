// Runs an operation that pauses on the clock seam (the card settles for a
// second between steps) on a manual clock that a second thread moves on
// while the operation runs, so no test waits for real seconds.
#pragma once

#include <chrono>
#include <functional>
#include <future>

#include "src/cg/board/clock.h"

namespace StorageTestClock {

inline int OnManualClock(const std::function<int()>& op) {
    Board::Clock::ManualScope clock;
    std::future<int> done = std::async(std::launch::async, op);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        Board::Clock::Advance(250000);
    }
    return done.get();
}

}  // namespace StorageTestClock
