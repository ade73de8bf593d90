// Moving a test's manual clock from one timed wait of the seam to the next.
// A step is taken only while every other thread of the process is blocked
// and one of them waits on the clock (Board::Clock::ManualWaits), and it
// never goes past the earliest deadline: so a wait ends at its own time to
// the microsecond, and the clock stands still while a woken thread works,
// however slowly the host runs it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

#include "tests/support/eventually.h"

namespace TestSupport {

constexpr int64_t kUpToTheNextWait = std::numeric_limits<int64_t>::max();

// True when no other thread of this process runs or waits to run (a thread
// blocked in the kernel or in a timed wait of the seam does not), and a
// timed wait of the seam is in progress whose deadline has not come yet.
bool ClockIdle();

// One step: waits until the process is idle, twice in a row, then moves the
// clock to the earliest deadline of the waits in progress, or by at most
// maxStepUs. The time moved; 0 when the process did not settle within
// `limit` of real time.
int64_t StepClock(int64_t maxStepUs = kUpToTheNextWait,
                  std::chrono::milliseconds limit = kHangLimit);

// Steps until done() holds; false when it still does not after `limit` of
// real time.
bool StepClockUntil(const std::function<bool()>& done, int64_t maxStepUs = kUpToTheNextWait,
                    std::chrono::milliseconds limit = kHangLimit);

// Runs call on a thread of its own and steps the clock until it returns;
// call's result. A call that does not return within the limit fails the
// test and is waited for.
int StepClockAround(const std::function<int()>& call, int64_t maxStepUs = kUpToTheNextWait);

}  // namespace TestSupport
