// For probes under a manual clock: runs a call that waits on the clock on a
// thread of its own while the clock moves on `stepUs` per `realUs` of real
// time; the call's result. With `mayAdvance`, a step waits until it holds:
// the threads the call waits on have caught up with the clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "src/cg/board/clock.h"

namespace TestSupport {

inline int ClockPumped(const std::function<int()>& call, int64_t stepUs, int64_t realUs,
                       const std::function<bool()>& mayAdvance = {}) {
    std::atomic<bool> done{false};
    int result = 0;
    std::thread worker([&] {
        result = call();
        done = true;
    });
    while (!done) {
        if (!mayAdvance || mayAdvance()) Board::Clock::Advance(stepUs);
        std::this_thread::sleep_for(std::chrono::microseconds(realUs));
    }
    worker.join();
    return result;
}

}  // namespace TestSupport
