#include "src/cg/board/host_calls.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <linux/watchdog.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "src/cg/board/sim_state_file.h"

namespace Board {
namespace {

// Host builds never make these calls without a board: with no board root
// they are refused (EPERM) rather than acted out on the build machine.
bool HostRefused() {
#if PELUX_SIM_BOARD
    if (!IsSimulated()) {
        errno = EPERM;
        return true;
    }
#endif
    return false;
}

// What a read of a process's environment says of its board.
enum class HostCallsBoardMatch { kYes, kNo, kNotYet };

// An empty read of /proc/<pid>/environ is either a process started with no
// environment or one in the middle of exec(2): its name and memory are new
// but the kernel has not laid out its environment yet. /proc/<pid>/stat
// tells them apart: env_start/env_end (fields 50 and 51) stay 0 until the
// environment is in place, and equal once it is an empty one.
HostCallsBoardMatch HostCallsEmptyEnviron(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in) return HostCallsBoardMatch::kNo;
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return HostCallsBoardMatch::kNo;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    unsigned long long value = 0, flags = 0, env_start = 0, env_end = 0;
    fields >> state;
    for (int field = 4; field <= 51 && fields; ++field) {
        fields >> value;  // a negative field reads as its unsigned wrap, as strtoull does
        if (field == 9) flags = value;
        if (field == 50) env_start = value;
        if (field == 51) env_end = value;
    }
    if (!fields) return HostCallsBoardMatch::kNo;
    constexpr unsigned long long kExiting = 0x4, kKernelThread = 0x200000;  // PF_EXITING, PF_KTHREAD
    if (state == "Z" || state == "X" || (flags & (kExiting | kKernelThread))) {
        return HostCallsBoardMatch::kNo;
    }
    if (env_end != 0 && env_start == env_end) return HostCallsBoardMatch::kNo;
    return HostCallsBoardMatch::kNotYet;
}

HostCallsBoardMatch HostCallsReadBoard(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return HostCallsBoardMatch::kNo;
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.empty()) return HostCallsEmptyEnviron(pid);
    std::string want = "PELUX_ROOT=" + Root();
    size_t pos = 0;
    while (pos < env.size()) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos) end = env.size();
        std::string entry = env.substr(pos, end - pos);
        while (entry.size() > want.size() && entry.back() == '/') entry.pop_back();
        if (entry == want) return HostCallsBoardMatch::kYes;
        pos = end + 1;
    }
    return HostCallsBoardMatch::kNo;
}

// A process caught in the middle of exec(2) is looked at again until the
// kernel has finished it; only a proven match counts. The bound only stops a
// hang should the kernel never settle.
bool RunsOnThisBoard(pid_t pid) {
    if (pid == ::getpid()) return true;
    constexpr int kLooks = 100000;
    for (int look = 0; look < kLooks; ++look) {
        const HostCallsBoardMatch match = HostCallsReadBoard(pid);
        if (match != HostCallsBoardMatch::kNotYet) return match == HostCallsBoardMatch::kYes;
        ::sched_yield();
    }
    return false;
}

// kill(2) of a process judged to be of this board. A pidfd holds the process
// from before the judgement to the signal: were it to end and its pid to be
// given to another process meanwhile, the signal fails instead of reaching
// that one.
int HostCallsSignalOwn(pid_t pid, int sig) {
    if (pid == ::getpid()) return ::kill(pid, sig);
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0 && errno == ENOSYS) return RunsOnThisBoard(pid) ? ::kill(pid, sig) : 0;
    if (fd < 0) return 0;
    int rc = 0;
    if (RunsOnThisBoard(pid)) rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

// The board's watchdog (state format in host_calls.h).
int SimWatchdogIoctl(int fd, unsigned long request, void* arg) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    const std::string path = Path("/dev/watchdog");
    Json::Value state;
    if (!LoadSimState(path, &state)) return -1;
    int* value = static_cast<int*>(arg);
    const int64_t now = Clock::MonotonicUs();
    switch (request) {
        case WDIOC_SETOPTIONS: {
            if (!value) break;
            if (*value & WDIOS_ENABLECARD) {
                state["enabled"] = true;
                state["last_keepalive_us"] = Json::Int64(now);
                Journal("watchdog", "enable");
            } else if (*value & WDIOS_DISABLECARD) {
                state["enabled"] = false;
                Journal("watchdog", "disable");
            }
            return SaveSimState(path, state) ? 0 : -1;
        }
        case WDIOC_KEEPALIVE: {
            const int64_t timeoutUs = int64_t{SimStateInt(state, "timeout", 60)} * 1000000;
            const int64_t last = SimStateInt64(state, "last_keepalive_us", now);
            if (state.get("enabled", false).asBool() && now - last > timeoutUs) {
                Journal("watchdog", "expired");
            }
            state["last_keepalive_us"] = Json::Int64(now);
            state["keepalives"] = SimStateInt(state, "keepalives", 0) + 1;
            return SaveSimState(path, state) ? 0 : -1;
        }
        case WDIOC_SETTIMEOUT:
            if (!value || *value < 1) break;
            state["timeout"] = *value;
            Journal("watchdog", "timeout " + std::to_string(*value));
            return SaveSimState(path, state) ? 0 : -1;
        case WDIOC_GETTIMEOUT:
            if (!value) break;
            *value = SimStateInt(state, "timeout", 60);
            return 0;
        default:
            errno = ENOTTY;
            return -1;
    }
    errno = EINVAL;
    return -1;
}

}  // namespace

int Reboot(int command) {
    if (IsSimulated()) {
        Journal("sys", "reboot " + std::to_string(command));
        return 0;
    }
    if (HostRefused()) return -1;
    ::sync();
    return ::reboot(command);
}

int SetSystemTime(const struct timeval& tv) {
    int64_t us = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    if (IsSimulated()) {
        char text[64];
        std::snprintf(text, sizeof text, "settimeofday %lld.%06ld",
                      static_cast<long long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
        Journal("sys", text);
        Clock::SetWallUs(us);
        return 0;
    }
    if (HostRefused()) return -1;
    return ::settimeofday(&tv, nullptr);
}

int SetHostName(const std::string& name) {
    if (IsSimulated()) {
        Journal("sys", "sethostname " + name);
        return 0;
    }
    if (HostRefused()) return -1;
    return ::sethostname(name.c_str(), name.size());
}

int WatchdogWrite(const std::string& text) {
    if (IsSimulated()) {
        Journal("sys", "watchdog-write " + text);
        return 0;
    }
    if (HostRefused()) return -1;
    int fd = ::open("/dev/watchdog", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    return n == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

int WatchdogOpen(int flags) {
    if (IsSimulated()) {
        const std::string path = Path("/dev/watchdog");
        Json::Value state;
        if (!LoadSimState(path, &state)) return -1;
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (HostRefused()) return -1;
    return ::open("/dev/watchdog", flags | O_CLOEXEC);
}

void WatchdogClose(int fd) {
    if (fd >= 0) ::close(fd);
}

int WatchdogIoctl(int fd, unsigned long request, void* arg) {
    if (IsSimulated()) return SimWatchdogIoctl(fd, request, arg);
    if (HostRefused()) return -1;
    return ::ioctl(fd, request, arg);
}

int SendSignal(pid_t pid, int sig) {
    if (IsSimulated()) {
        Journal("sys", "kill " + std::to_string(pid) + " " + std::to_string(sig));
        if (pid <= 0) return 0;
        return HostCallsSignalOwn(pid, sig);
    }
    if (HostRefused()) return -1;
    return ::kill(pid, sig);
}

int SyncDisks() {
    if (IsSimulated()) {
        Journal("sys", "sync");
        return 0;
    }
    if (HostRefused()) return -1;
    ::sync();
    return 0;
}

}  // namespace Board
