// For probes under a manual clock: runs a call that waits on the clock on a
// thread of its own and steps the clock while it runs, by at most `stepUs`
// and never past the next deadline of a wait in progress, each step once
// the process is idle (clock_steps.h), `realUs` of real time apart so that
// peers outside the process keep up; the call's result. With `mayAdvance`,
// a step waits until it holds as well.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "tests/support/clock_steps.h"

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
        if (!mayAdvance || mayAdvance()) StepClock(stepUs, std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::microseconds(realUs));
    }
    worker.join();
    return result;
}

}  // namespace TestSupport
