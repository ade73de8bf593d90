// The clock control's watcher: one thread per process ("clockctl"), started
// by the first long wait on a simulated board or when a test sets the
// manual clock. It follows the control file with inotify (on its folder, or
// on the nearest folder above it while the folder is missing), takes a
// larger advance and wakes the waits enrolled with it. Stopped and joined
// when the process exits.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/clock_control.h"

namespace Board {
namespace Clock {

// The enrolled waits and the watcher's life, under one lock. The watcher
// calls the waits' wake functions under it and takes no other lock, so a
// waiter may enrol and leave while holding its own.
struct WaitRegistry {
    enum class State { kIdle, kRunning, kFailed, kStopped };

    std::mutex lock;
    WaitEnrolment* head = nullptr;
    State state = State::kIdle;
    std::thread thread;
    pid_t owner = 0;
    int kick = -1;     // eventfd: look again
    int inotify = -1;  // the watcher's, closed by it
    std::atomic<bool> stop{false};

    static WaitRegistry& Get() {
        static WaitRegistry* registry = new WaitRegistry;  // never destroyed: waits may end during exit
        return *registry;
    }

    bool Enrol(WaitEnrolment* w) {
        std::lock_guard<std::mutex> hold(lock);
        if (state == State::kIdle) Start();
        if (state != State::kRunning) return false;
        w->seen_.store(ControlGeneration());
        w->woken_ = 0;
        w->prev_ = nullptr;
        w->next_ = head;
        if (head) head->prev_ = w;
        head = w;
        if (RootGeneration() != watchedRoot.load()) Kick();
        return true;
    }

    void Leave(WaitEnrolment* w) {
        std::lock_guard<std::mutex> hold(lock);
        if (w->prev_) w->prev_->next_ = w->next_;
        else head = w->next_;
        if (w->next_) w->next_->prev_ = w->prev_;
        w->prev_ = w->next_ = nullptr;
    }

    // Wakes the waits that have not looked at the generation `generation`
    // yet; true when some of them may still need a wake.
    bool WakeRound(uint64_t generation) {
        std::lock_guard<std::mutex> hold(lock);
        bool pending = false;
        for (WaitEnrolment* w = head; w; w = w->next_) {
            if (w->seen_.load() >= generation) continue;
            if (w->latched_) {
                if (w->woken_ >= generation) continue;
                w->woken_ = generation;
            } else {
                pending = true;
            }
            w->wake_(w->object_);
        }
        return pending;
    }

    void Kick() {
        if (kick >= 0) (void)eventfd_write(kick, 1);
    }

    // Under the lock.
    void Start() {
        state = State::kFailed;
        if (!IsSimulated()) return;
        kick = OutOfTheWay(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        inotify = OutOfTheWay(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (kick < 0 || inotify < 0) {
            if (kick >= 0) ::close(kick);
            if (inotify >= 0) ::close(inotify);
            kick = inotify = -1;
            return;
        }
        try {
            thread = std::thread([this] { Run(); });
            // Named at once as well as by itself: until it is, it bears the
            // name of the thread that started it.
            pthread_setname_np(thread.native_handle(), "clockctl");
        } catch (...) {
            ::close(kick);
            ::close(inotify);
            kick = inotify = -1;
            return;
        }
        owner = getpid();
        state = State::kRunning;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (state != State::kRunning) return;
            state = State::kStopped;
            // A forked child has no watcher of its own to stop.
            if (owner != getpid()) return;
            stop.store(true);
            Kick();
        }
        thread.join();
        std::lock_guard<std::mutex> hold(lock);
        ::close(kick);
        kick = -1;
    }

    // Whether the watcher runs in this process, watches the current root's
    // control and has read each change it saw.
    bool Follows() {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (state != State::kRunning || owner != getpid()) return false;
        }
        if (watchedRoot.load() != RootGeneration()) {
            NudgeClockWatcher();
            return false;
        }
        return current.load();
    }

    // --- the watcher's own -------------------------------------------------
    std::atomic<unsigned> watchedRoot{~0u};
    // Set once the watcher read the file after its last look-worthy event;
    // cleared while a change waits for the real clock.
    std::atomic<bool> current{false};
    int controlWatch = -1;
    std::vector<int> aboveWatches;

    // Watches the control's folder, or while it is missing the folders
    // above it (down from the board root), to see it made. True when the
    // root changed: the control there is another file.
    bool Watch() {
        const unsigned generation = RootGeneration();
        const bool moved = generation != watchedRoot.load();
        if (moved) {
            current.store(false);
            if (controlWatch >= 0) inotify_rm_watch(inotify, controlWatch);
            for (int wd : aboveWatches) inotify_rm_watch(inotify, wd);
            controlWatch = -1;
            aboveWatches.clear();
        }
        const std::string root = Root();
        if (root.empty()) {
            watchedRoot.store(generation);
            return moved;
        }
        const std::string control = Path(kClockControl);
        const std::string folder = control.substr(0, control.rfind('/'));
        controlWatch = inotify_add_watch(inotify, folder.c_str(),
                                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR);
        if (controlWatch >= 0) {
            for (int wd : aboveWatches) inotify_rm_watch(inotify, wd);
            aboveWatches.clear();
        } else {
            for (std::string dir = folder; dir.size() >= root.size(); dir = dir.substr(0, dir.rfind('/'))) {
                int wd = inotify_add_watch(inotify, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
                if (wd >= 0 && std::find(aboveWatches.begin(), aboveWatches.end(), wd) == aboveWatches.end()) {
                    aboveWatches.push_back(wd);
                }
                if (dir.size() == root.size()) break;
            }
        }
        // Published once the watches are in place: from here on no change
        // of this root's control goes unseen.
        watchedRoot.store(generation);
        return moved;
    }

    static void Drain(int fd) {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    }

    void Run() {
        pthread_setname_np(pthread_self(), "clockctl");
        // A wait that keeps missing its wake (its mutex held long) is woken
        // again, less and less often.
        constexpr int kFirstRetryMs = 1;
        constexpr int kLastRetryMs = 64;
        int retryMs = kFirstRetryMs;
        uint64_t generation = 0;
        bool look = true;  // the file may have changed since it was read
        while (!stop.load()) {
            if (Watch()) look = true;
            if (look) {
                // A test's manual clock is not moved: the first wait after
                // it takes the advance (PollClockControl reads while this
                // watcher is not current).
                if (IsManual()) {
                    current.store(false);
                } else {
                    ReadClockControl();
                    current.store(true);
                    look = false;
                }
            }
            const uint64_t now = ControlGeneration();
            if (now != generation) retryMs = kFirstRetryMs;
            generation = now;
            const bool pending = WakeRound(generation);
            struct pollfd fds[2] = {{inotify, POLLIN, 0}, {kick, POLLIN, 0}};
            const int n = ::poll(fds, 2, pending ? retryMs : -1);
            if (pending) retryMs = std::min(retryMs * 2, kLastRetryMs);
            if (n > 0) {
                if (fds[0].revents != 0) {
                    Drain(inotify);
                    look = true;
                }
                if (fds[1].revents != 0) Drain(kick);
            }
        }
        ::close(inotify);
    }
};

namespace {

// Stops the watcher when the process exits.
struct WatcherReaper {
    ~WatcherReaper() { WaitRegistry::Get().Stop(); }
} g_reaper;

}  // namespace

bool ClockWatcherFollows() { return WaitRegistry::Get().Follows(); }

bool EnrolWait(WaitEnrolment* wait) { return WaitRegistry::Get().Enrol(wait); }

void StartClockWatcher() {
    WaitRegistry& registry = WaitRegistry::Get();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (registry.state == WaitRegistry::State::kIdle) registry.Start();
}

void LeaveWait(WaitEnrolment* wait) { WaitRegistry::Get().Leave(wait); }

void NudgeClockWatcher() {
    WaitRegistry& registry = WaitRegistry::Get();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (registry.state == WaitRegistry::State::kRunning) registry.Kick();
}

}  // namespace Clock
}  // namespace Board
