#include "plt/psdk_wait.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "src/cg/board/clock.h"

psdk_wait_result psdk_wait_readable(int fd, int ms) {
    if (fd < 0) return PSDK_WAIT_ERROR;
    int64_t deadline = Board::Clock::MonotonicUs() + static_cast<int64_t>(ms > 0 ? ms : 0) * 1000;
    for (;;) {
        // With a test's manual clock the slice is short and the deadline is
        // looked at again; with the real clock it is the whole rest.
        int64_t slice = Board::Clock::WaitSliceUs(deadline);
        int timeout = slice <= 0 ? 0 : static_cast<int>((slice + 999) / 1000);
        struct pollfd p = {fd, POLLIN, 0};
        int n = ::poll(&p, 1, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return PSDK_WAIT_ERROR;
        }
        if (n > 0) {
            if (p.revents & POLLNVAL) return PSDK_WAIT_ERROR;
            if (p.revents & POLLIN) return PSDK_WAIT_READY;
            return PSDK_WAIT_UNWANTED;
        }
        if (slice <= 0) return PSDK_WAIT_TIMEOUT;
    }
}
