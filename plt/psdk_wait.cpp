#include "plt/psdk_wait.h"

#include <poll.h>

#include <cstdint>

#include "src/cg/board/clock.h"

psdk_wait_result psdk_wait_readable(int fd, int ms) {
    if (fd < 0) return PSDK_WAIT_ERROR;
    struct pollfd p = {fd, POLLIN, 0};
    int64_t deadline = Board::Clock::MonotonicUs() + static_cast<int64_t>(ms > 0 ? ms : 0) * 1000;
    int n = Board::Clock::Poll(&p, 1, deadline);
    if (n < 0) return PSDK_WAIT_ERROR;
    if (n == 0) return PSDK_WAIT_TIMEOUT;
    if (p.revents & POLLNVAL) return PSDK_WAIT_ERROR;
    if (p.revents & POLLIN) return PSDK_WAIT_READY;
    return PSDK_WAIT_UNWANTED;
}
