// Waiting for a frame descriptor: readiness, the limit on the clock seam,
// and descriptors that can never become readable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plt/psdk_wait.h"
#include "src/cg/board/clock.h"

namespace {

TEST(PsdkWait, ReadinessTimeOutAndDeadDescriptors) {
    Board::Clock::ManualScope clock;
    int data[2], empty[2], hungUp[2];
    ASSERT_EQ(0, ::pipe(data));
    ASSERT_EQ(0, ::pipe(empty));
    ASSERT_EQ(0, ::pipe(hungUp));
    ASSERT_EQ(1, ::write(data[1], "f", 1));
    ::close(hungUp[1]);
    int closed = ::dup(empty[0]);
    ::close(closed);
    const struct {
        const char* name;
        int fd;
        int ms;
        psdk_wait_result want;
    } cases[] = {
        {"frame waiting", data[0], 100, PSDK_WAIT_READY},
        {"nothing, no time", empty[0], 0, PSDK_WAIT_TIMEOUT},
        {"nothing, negative time", empty[0], -5, PSDK_WAIT_TIMEOUT},
        {"writer gone", hungUp[0], 100, PSDK_WAIT_UNWANTED},
        {"closed descriptor", closed, 100, PSDK_WAIT_ERROR},
        {"no descriptor", -1, 100, PSDK_WAIT_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, psdk_wait_readable(c.fd, c.ms));
    }

    // The limit runs on the seam: five seconds pass only when the clock moves.
    const int64_t start = Board::Clock::MonotonicUs();
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = psdk_wait_readable(empty[0], 5000); });
    while (result == -1) {
        Board::Clock::Advance(500000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(PSDK_WAIT_TIMEOUT, result.load());
    EXPECT_GE(Board::Clock::MonotonicUs() - start, 5000000);
    for (int fd : {data[0], data[1], empty[0], empty[1], hungUp[0]}) ::close(fd);
}

}  // namespace
