// Waiting on descriptors with a deadline of the clock seam.
#include "src/cg/board/clock.h"

#include <poll.h>

#include <ctime>

#include <algorithm>
#include <cerrno>

namespace Board {
namespace Clock {

int Poll(struct pollfd* fds, size_t count, int64_t deadlineUs, bool retryInterrupted) {
    for (;;) {
        // Real clock: the whole rest in one poll (on a simulated board in
        // slices, for its clock control). Manual clock: short slices, the
        // deadline looked at again after each. To the microsecond: a wait
        // rounded up to whole milliseconds makes a deadline a fraction of a
        // millisecond away cost a whole one.
        int64_t slice = -1;
        timespec wait{};
        if (deadlineUs >= 0) {
            slice = std::min<int64_t>(std::max<int64_t>(WaitSliceUs(deadlineUs), 0), int64_t{1} << 40);
            wait.tv_sec = static_cast<time_t>(slice / 1000000);
            wait.tv_nsec = static_cast<long>(slice % 1000000) * 1000;
        }
        int n = ::ppoll(fds, static_cast<nfds_t>(count), slice < 0 ? nullptr : &wait, nullptr);
        if (n < 0 && errno == EINTR && retryInterrupted) continue;
        if (n != 0 || slice == 0) return n;
    }
}

}  // namespace Clock
}  // namespace Board
