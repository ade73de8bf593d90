#include "src/cg/board/host_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"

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

bool RunsOnThisBoard(pid_t pid) {
    if (pid == ::getpid()) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return false;
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string want = "PELUX_ROOT=" + Root();
    size_t pos = 0;
    while (pos < env.size()) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos) end = env.size();
        std::string entry = env.substr(pos, end - pos);
        while (entry.size() > want.size() && entry.back() == '/') entry.pop_back();
        if (entry == want) return true;
        pos = end + 1;
    }
    return false;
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

int WatchdogIoctl(int fd, unsigned long request, void* arg) {
    if (IsSimulated()) {
        Journal("sys", "watchdog-ioctl " + std::to_string(request));
        return 0;
    }
    if (HostRefused()) return -1;
    return ::ioctl(fd, request, arg);
}

int SendSignal(pid_t pid, int sig) {
    if (IsSimulated()) {
        Journal("sys", "kill " + std::to_string(pid) + " " + std::to_string(sig));
        if (pid <= 0 || !RunsOnThisBoard(pid)) return 0;
        return ::kill(pid, sig);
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
