#include "plt/psdk_watchdog.h"

#include <fcntl.h>
#include <linux/watchdog.h>

#include <atomic>

#include "plt/psdk_log.h"
#include "src/cg/board/host_calls.h"

namespace {

std::atomic<int> g_watchdogFd{-1};

}  // namespace

int psdk_watch_dog_start() {
    if (g_watchdogFd.load() >= 1) return 0;
    const int fd = Board::WatchdogOpen(O_WRONLY);
    if (fd < 0) {
        PSDK_ERROR("fail to open watchdog device \n");
        return -1;
    }
    g_watchdogFd.store(fd);
    int options = WDIOS_ENABLECARD;
    Board::WatchdogIoctl(fd, WDIOC_SETOPTIONS, &options);
    return 0;
}

int psdk_watch_dog_stop() {
    const int fd = g_watchdogFd.exchange(-1);
    PSDK_INFO("watch_dog_stop %d\n", fd);
    if (fd >= 0) {
        int options = WDIOS_DISABLECARD;
        Board::WatchdogIoctl(fd, WDIOC_SETOPTIONS, &options);
        Board::WatchdogClose(fd);
    }
    return 0;
}

int psdk_watch_keepalive() {
    int dummy = 0;
    return Board::WatchdogIoctl(g_watchdogFd.load(), WDIOC_KEEPALIVE, &dummy);
}

int psdk_watch_dog_set_timeout(int seconds) {
    int value = seconds;
    return Board::WatchdogIoctl(g_watchdogFd.load(), WDIOC_SETTIMEOUT, &value);
}

int psdk_watch_dog_get_timeout(int* seconds) {
    return Board::WatchdogIoctl(g_watchdogFd.load(), WDIOC_GETTIMEOUT, seconds);
}
