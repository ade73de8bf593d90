#include "tests/support/clock_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"

namespace TestSupport {
namespace {

// The threads' stat files (/proc/self/task/<tid>/stat), kept open from one
// look to the next: a look lists the threads and reads each file again
// from its start, without walking its path and opening it anew, which cost
// several times the read (a stepped test takes thousands of looks).
struct ClockStepsThreadFiles {
    std::mutex lock;
    pid_t pid = -1;          // the process the files belong to (a fork starts over)
    DIR* dir = nullptr;      // /proc/self/task, listed again from its start
    std::map<int, int> files;  // tid -> its stat file

    void Reset() {
        for (const auto& kv : files) ::close(kv.second);
        files.clear();
        if (dir) ::closedir(dir);
        dir = nullptr;
    }

    static int Open(int tid) {
        char path[64];
        snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
        return ::open(path, O_RDONLY | O_CLOEXEC);
    }

    // The letter after the parenthesised name (which may itself hold spaces
    // and ')'); 'X' for a thread that is gone.
    static char State(int fd) {
        char text[512];
        ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        if (n <= 0) return 'X';
        text[n] = '\0';
        const char* close = strrchr(text, ')');
        return close && close[1] == ' ' ? close[2] : 'X';
    }

    // The state of thread tid, its file kept open (a file whose thread
    // ended reads nothing: its number may be a new thread's, opened anew).
    char StateOf(int tid) {
        auto it = files.find(tid);
        if (it != files.end()) {
            const char state = State(it->second);
            if (state != 'X') return state;
            ::close(it->second);
            files.erase(it);
        }
        const int fd = Open(tid);
        if (fd < 0) return 'X';  // gone
        files.emplace(tid, fd);
        return State(fd);
    }
};

// True when a thread other than the caller runs, waits for a processor or
// sleeps uninterruptibly (inside a disk access: work in progress).
bool ClockStepsOthersBusy() {
    static ClockStepsThreadFiles* threads = new ClockStepsThreadFiles;  // never destroyed: looks may come during exit
    std::lock_guard<std::mutex> hold(threads->lock);
    if (threads->pid != ::getpid()) {
        threads->Reset();
        threads->pid = ::getpid();
    }
    if (!threads->dir) {
        threads->dir = ::opendir("/proc/self/task");
        if (!threads->dir) return true;
    }
    const int self = static_cast<int>(::syscall(SYS_gettid));
    std::set<int> listed;
    bool busy = false;
    ::rewinddir(threads->dir);
    while (struct dirent* e = ::readdir(threads->dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const int tid = std::atoi(e->d_name);
        listed.insert(tid);
        if (busy || tid == self) continue;
        const char state = threads->StateOf(tid);
        busy = state == 'R' || state == 'D';
    }
    // Files of threads that ended are closed.
    for (auto it = threads->files.begin(); it != threads->files.end();) {
        if (listed.count(it->first)) {
            ++it;
        } else {
            ::close(it->second);
            it = threads->files.erase(it);
        }
    }
    return busy;
}

// The earliest deadline of the waits in progress, or -1 when there is
// none, or one whose deadline has come (its thread is about to go on).
int64_t ClockStepsNextDeadline() {
    const std::vector<Board::Clock::PendingWait> waits = Board::Clock::ManualWaits();
    if (waits.empty()) return -1;
    const int64_t now = Board::Clock::MonotonicUs();
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (const auto& w : waits) {
        if (w.deadlineUs <= now) return -1;
        earliest = std::min(earliest, w.deadlineUs);
    }
    return earliest;
}

}  // namespace

bool ClockIdle() { return ClockStepsNextDeadline() >= 0 && !ClockStepsOthersBusy(); }

int64_t StepClock(int64_t maxStepUs, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int64_t seen = -1;
    // While the process works, the look is taken less and less often (up
    // to every 2 ms): each one reads every thread's state, processor time
    // the working threads would miss on a host with few cores.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        // A woken thread may still be on its way out of a wait: the same
        // picture twice, a little apart, before the clock moves.
        const int64_t next = ClockIdle() ? ClockStepsNextDeadline() : -1;
        if (next >= 0 && next == seen) {
            const int64_t step = std::min(maxStepUs, next - Board::Clock::MonotonicUs());
            Board::Clock::Advance(step);
            return step;
        }
        seen = next;
        if (std::chrono::steady_clock::now() > end) return 0;
        pause = next >= 0 ? std::chrono::microseconds(200)
                          : std::min(pause * 2, std::chrono::microseconds(2000));
        std::this_thread::sleep_for(pause);
    }
}

bool StepClockUntil(const std::function<bool()>& done, int64_t maxStepUs, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        StepClock(maxStepUs, std::chrono::milliseconds(20));
    }
    return true;
}

int StepClockAround(const std::function<int()>& call, int64_t maxStepUs) {
    std::atomic<bool> done{false};
    int result = 0;
    std::thread worker([&] {
        result = call();
        done = true;
    });
    EXPECT_TRUE(StepClockUntil([&] { return done.load(); }, maxStepUs))
        << "the call did not return within the hang limit";
    worker.join();
    return result;
}

}  // namespace TestSupport
