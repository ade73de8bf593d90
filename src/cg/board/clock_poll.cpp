// Waiting on descriptors with a deadline of the clock seam.
#include "src/cg/board/clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace Board {
namespace Clock {

int Poll(struct pollfd* fds, size_t count, int64_t deadlineUs, bool retryInterrupted) {
    for (;;) {
        // Real clock: the whole rest in one poll (on a simulated board in
        // slices, for its clock control). Manual clock: short slices, the
        // deadline looked at again after each.
        int waitMs = -1;
        if (deadlineUs >= 0) {
            int64_t slice = WaitSliceUs(deadlineUs);
            int64_t ms = std::min<int64_t>((slice + 999) / 1000, 1 << 30);
            waitMs = slice <= 0 ? 0 : static_cast<int>(ms);
        }
        int n = ::poll(fds, static_cast<nfds_t>(count), waitMs);
        if (n < 0 && errno == EINTR && retryInterrupted) continue;
        if (n != 0 || waitMs == 0) return n;
    }
}

}  // namespace Clock
}  // namespace Board
