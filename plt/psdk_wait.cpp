#include "plt/psdk_wait.h"

#include <poll.h>

#include <cstdint>

#include "src/cg/board/clock.h"

psdk_wait_result psdk_wait_readable(int fd, int ms) { return psdk_wait_readable_or_woken(fd, -1, ms); }

psdk_wait_result psdk_wait_readable_or_woken(int fd, int wake, int ms) {
    if (fd < 0) return PSDK_WAIT_ERROR;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int64_t deadline = Board::Clock::MonotonicUs() + static_cast<int64_t>(ms > 0 ? ms : 0) * 1000;
    int n = Board::Clock::Poll(p, wake >= 0 ? 2 : 1, deadline);
    if (n < 0) return PSDK_WAIT_ERROR;
    if (n == 0) return PSDK_WAIT_TIMEOUT;
    if (wake >= 0 && (p[1].revents & POLLIN)) return PSDK_WAIT_WOKEN;
    if (p[0].revents & POLLNVAL) return PSDK_WAIT_ERROR;
    if (p[0].revents & POLLIN) return PSDK_WAIT_READY;
    return PSDK_WAIT_UNWANTED;
}
