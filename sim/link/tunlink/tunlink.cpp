// tunlink: one TUN device "tl0" in each of two network namespaces (given as
// /proc/PID/ns/net paths the test made), packets carried between them
// through one link model per direction on the real clock. It only ever
// enters the two namespaces it is given; without both it refuses to start.
//
//   tunlink --ns-a PATH --ns-b PATH [--delay-ms N] [--jitter-ms N]
//           [--loss P] [--burst-start P --burst-length N] [--reorder P
//           --reorder-ms N] [--duplicate P] [--rate-bits N] [--queue-bytes N]
//           [--mtu N] [--seed N]
// Prints "ready" once both devices exist; ends on SIGTERM, SIGINT or its
// parent's end, then prints the counters of each direction.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/link/link_model.h"
#include "src/cg/board/clock.h"

namespace {

volatile sig_atomic_t g_tunlinkStop = 0;

void TunlinkOnSignal(int) { g_tunlinkStop = 1; }

// Opens the TUN device inside the namespace at nsPath; the calling thread
// returns to its own namespace afterwards.
int TunlinkOpenIn(const std::string& nsPath, const char* name) {
    const int own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (own < 0 || target < 0) {
        std::fprintf(stderr, "tunlink: cannot open namespace %s: %s\n", nsPath.c_str(), std::strerror(errno));
        if (own >= 0) close(own);
        if (target >= 0) close(target);
        return -1;
    }
    int fd = -1;
    if (setns(target, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "tunlink: cannot enter %s: %s\n", nsPath.c_str(), std::strerror(errno));
    } else {
        fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        ifreq req{};
        req.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::snprintf(req.ifr_name, IFNAMSIZ, "%s", name);
        if (fd < 0 || ioctl(fd, TUNSETIFF, &req) != 0) {
            std::fprintf(stderr, "tunlink: no TUN device in %s: %s\n", nsPath.c_str(), std::strerror(errno));
            if (fd >= 0) close(fd);
            fd = -1;
        }
        if (setns(own, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "tunlink: cannot return to its namespace\n");
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    close(own);
    close(target);
    return fd;
}

bool TunlinkNumber(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(v >= 0)) return false;
    *out = v;
    return true;
}

void TunlinkPrint(const char* name, const SimLink::LinkCounters& c) {
    std::printf("%s offered=%llu lost=%llu queue_drops=%llu too_large=%llu duplicated=%llu delivered=%llu\n", name,
                (unsigned long long)c.offered, (unsigned long long)c.lost, (unsigned long long)c.queueDrops,
                (unsigned long long)c.tooLarge, (unsigned long long)c.duplicated, (unsigned long long)c.delivered);
}

}  // namespace

int main(int argc, char** argv) {
    std::string nsA, nsB;
    SimLink::LinkParams params;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tunlink: %s needs a value\n", key.c_str());
            return 2;
        }
        const char* value = argv[i + 1];
        double v = 0;
        if (key == "--ns-a") { nsA = value; continue; }
        if (key == "--ns-b") { nsB = value; continue; }
        if (!TunlinkNumber(value, &v)) {
            std::fprintf(stderr, "tunlink: bad value for %s: %s\n", key.c_str(), value);
            return 2;
        }
        if (key == "--delay-ms") params.delayUs = static_cast<uint32_t>(v * 1000);
        else if (key == "--jitter-ms") params.jitterUs = static_cast<uint32_t>(v * 1000);
        else if (key == "--loss") params.loss = v;
        else if (key == "--burst-start") params.burstStart = v;
        else if (key == "--burst-length") params.burstLength = static_cast<uint32_t>(v);
        else if (key == "--reorder") params.reorder = v;
        else if (key == "--reorder-ms") params.reorderUs = static_cast<uint32_t>(v * 1000);
        else if (key == "--duplicate") params.duplicate = v;
        else if (key == "--rate-bits") params.rateBitsPerSec = static_cast<uint64_t>(v);
        else if (key == "--queue-bytes") params.queueBytes = static_cast<size_t>(v);
        else if (key == "--mtu") params.mtu = static_cast<size_t>(v);
        else if (key == "--seed") params.seed = static_cast<uint64_t>(v);
        else {
            std::fprintf(stderr, "tunlink: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (nsA.empty() || nsB.empty() || nsA.rfind("/proc/", 0) != 0 || nsB.rfind("/proc/", 0) != 0) {
        std::fprintf(stderr, "tunlink: --ns-a and --ns-b must name /proc/PID/ns/net of test namespaces\n");
        return 2;
    }
    const int fds[2] = {TunlinkOpenIn(nsA, "tl0"), TunlinkOpenIn(nsB, "tl0")};
    if (fds[0] < 0 || fds[1] < 0) return 1;
    signal(SIGTERM, TunlinkOnSignal);
    signal(SIGINT, TunlinkOnSignal);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    SimLink::LinkParams back = params;
    back.seed = params.seed + 1;
    SimLink::LinkModel links[2] = {SimLink::LinkModel(params), SimLink::LinkModel(back)};
    std::printf("ready\n");
    std::fflush(stdout);

    char packet[65536];
    while (!g_tunlinkStop) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        const uint64_t next = std::min(links[0].NextDueUs(), links[1].NextDueUs());
        const int64_t deadline = next == UINT64_MAX ? Board::Clock::MonotonicUs() + 200000 : static_cast<int64_t>(next);
        const int ready = Board::Clock::Poll(p, 2, deadline, false);
        if (ready < 0 && errno != EINTR) break;
        const uint64_t now = static_cast<uint64_t>(Board::Clock::MonotonicUs());
        for (int side = 0; side < 2; ++side) {
            if (ready <= 0 || !(p[side].revents & POLLIN)) continue;
            for (;;) {
                const ssize_t n = read(fds[side], packet, sizeof packet);
                if (n <= 0) break;
                links[side].Offer(now, packet, static_cast<size_t>(n));
            }
        }
        for (int side = 0; side < 2; ++side) {
            for (const std::string& out : links[side].Due(now)) {
                // A full device queue drops the packet, like a congested link.
                (void)!write(fds[1 - side], out.data(), out.size());
            }
        }
    }
    TunlinkPrint("a->b", links[0].Counters());
    TunlinkPrint("b->a", links[1].Counters());
    close(fds[0]);
    close(fds[1]);
    return 0;
}
