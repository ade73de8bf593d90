// Waiting on descriptors with a deadline of the clock seam.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/clock_control.h"

namespace Board {
namespace Clock {
namespace {

// This thread's wake descriptor: a long poll on a simulated board watches
// it beside its own, and the clock control's watcher writes it when an
// advance is taken or the manual clock moves.
struct PollWake {
    int fd = -1;
    bool tried = false;
    ~PollWake() {
        if (fd >= 0) ::close(fd);
    }
    int Get() {
        if (!tried) {
            tried = true;
            fd = OutOfTheWay(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        }
        return fd;
    }
};
thread_local PollWake t_pollWake;

void WakePoll(void* wake) { (void)eventfd_write(static_cast<PollWake*>(wake)->fd, 1); }

// The descriptors with the wake descriptor last.
constexpr size_t kInlineFds = 8;

}  // namespace

int Poll(struct pollfd* fds, size_t count, int64_t deadlineUs, bool retryInterrupted) {
    const int wakeFd = deadlineUs >= 0 && IsSimulated() ? t_pollWake.Get() : -1;
    WaitEnrolment wait(wakeFd >= 0 ? &WakePoll : nullptr, &t_pollWake, true);
    struct pollfd inlineFds[kInlineFds];
    std::vector<struct pollfd> manyFds;
    for (;;) {
        // Real clock: the whole rest in one poll (on a simulated board the
        // clock control's watcher ends it early, see WaitEnrolment).
        // Manual clock: short slices, the deadline looked at again after
        // each. To the microsecond: a wait rounded up to whole milliseconds
        // makes a deadline a fraction of a millisecond away cost a whole one.
        int64_t slice = -1;
        timespec limit{};
        if (deadlineUs >= 0) {
            slice = std::min<int64_t>(std::max<int64_t>(wait.SliceUs(deadlineUs), 0), int64_t{1} << 40);
            limit.tv_sec = static_cast<time_t>(slice / 1000000);
            limit.tv_nsec = static_cast<long>(slice % 1000000) * 1000;
        }
        const timespec* timeout = slice < 0 ? nullptr : &limit;
        int n;
        if (!wait.enrolled()) {
            n = ::ppoll(fds, static_cast<nfds_t>(count), timeout, nullptr);
        } else {
            struct pollfd* all = inlineFds;
            if (count + 1 > kInlineFds) {
                manyFds.resize(count + 1);
                all = manyFds.data();
            }
            std::copy(fds, fds + count, all);
            all[count] = {wakeFd, POLLIN, 0};
            n = ::ppoll(all, static_cast<nfds_t>(count + 1), timeout, nullptr);
            for (size_t i = 0; i < count; ++i) fds[i].revents = all[i].revents;
            if (n > 0 && all[count].revents != 0) {
                eventfd_t value;
                (void)eventfd_read(wakeFd, &value);
                if (--n == 0) continue;  // look at the deadline again
            }
        }
        if (n < 0 && errno == EINTR && retryInterrupted) continue;
        if (n != 0 || slice == 0) return n;
    }
}

}  // namespace Clock
}  // namespace Board
