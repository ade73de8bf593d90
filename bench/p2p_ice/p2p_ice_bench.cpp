// The ICE engine on the real clock, pairs of channels on 127.0.0.1 in one
// process (local UDP ports only), each figure beside a reference measured
// in the same run:
//  - time from connecting to both channels writable, against the path's own
//    round trip (a datagram echoed between two plain sockets on 127.0.0.1);
//  - processor time per channel pair with 32 pairs connecting at once,
//    against one pair connecting alone.
//
//   p2p_ice_bench [--pairs N] [--rounds N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/figure.h"
#include "libjingle/ice/channel/p2p_transport_channel.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/p2p_log.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/injected_networks.h"

namespace {

using namespace RIVU2D;

double BenchCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One side: local UDP ports on the injected 127.0.0.1 network.
struct BenchSide {
    P2PTest::InjectedNetworks nets{false};
    ZODBase::networkManager networks{nets.manager()};
    basicPortAllocator allocator{&networks, ZODBase::socketAddress(), {}};
    sessionManager manager{ZODBase::thread::current(), ZODBase::thread::current(), &allocator};
    p2pTransport transport{&manager};
    p2pTransportChannel* channel = nullptr;
    std::vector<candidate> announced;

    BenchSide() {
        allocator.setFlags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY);
        channel = static_cast<p2pTransportChannel*>(transport.createChannel(false));
        transport.connectChannels();
    }
    // Local candidates, once the ports have them.
    std::vector<candidate> take() {
        std::vector<candidate> out;
        for (port* p : channel->ports()) {
            for (const candidate& c : p->candidates()) out.push_back(c);
        }
        std::vector<candidate> fresh;
        for (const candidate& c : out) {
            bool known = false;
            for (const candidate& k : announced) known = known || candidatesEquivalent(k, c);
            if (!known) fresh.push_back(c);
        }
        announced.insert(announced.end(), fresh.begin(), fresh.end());
        return fresh;
    }
};

struct BenchPair {
    BenchSide a, b;
};

void BenchServe(int ms) { ZODBase::thread::current()->processMessages(ms); }

// Connects every pair, serving the thread, until all are writable; seconds.
double BenchConnect(std::vector<std::unique_ptr<BenchPair>>& pairs) {
    const int64_t start = Board::Clock::MonotonicUs();
    BenchServe(0);
    for (auto& p : pairs) {
        for (portAllocatorSession* s : p->a.channel->allocatorSessions()) s->startGettingPorts();
    }
    const int64_t limit = start + 30 * 1000000LL;  // stops a hang only
    for (;;) {
        bool all = true;
        for (auto& p : pairs) {
            for (const candidate& c : p->a.take()) p->b.channel->addRemoteCandidate(c);
            for (const candidate& c : p->b.take()) p->a.channel->addRemoteCandidate(c);
            all = all && p->a.channel->writable() && p->b.channel->writable();
        }
        if (all) break;
        if (Board::Clock::MonotonicUs() > limit) {
            std::fprintf(stderr, "channels never became writable\n");
            std::exit(1);
        }
        BenchServe(1);
    }
    return (Board::Clock::MonotonicUs() - start) / 1e6;
}

// Best round trip of one datagram echoed between two sockets on 127.0.0.1.
double BenchLoopbackRoundTrip(int rounds) {
    int s1 = ::socket(AF_INET, SOCK_DGRAM, 0), s2 = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{}, b{};
    a.sin_family = b.sin_family = AF_INET;
    a.sin_addr.s_addr = b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s1, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::bind(s2, reinterpret_cast<sockaddr*>(&b), sizeof b);
    socklen_t len = sizeof a;
    ::getsockname(s1, reinterpret_cast<sockaddr*>(&a), &len);
    len = sizeof b;
    ::getsockname(s2, reinterpret_cast<sockaddr*>(&b), &len);
    double best = 1e9;
    char buf[64] = "ping";
    for (int i = 0; i < rounds * 100; ++i) {
        const int64_t t0 = Board::Clock::MonotonicUs();
        ::sendto(s1, buf, 20, 0, reinterpret_cast<sockaddr*>(&b), sizeof b);
        ::recv(s2, buf, sizeof buf, 0);
        ::sendto(s2, buf, 20, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::recv(s1, buf, sizeof buf, 0);
        best = std::min(best, (Board::Clock::MonotonicUs() - t0) / 1e6);
    }
    ::close(s1);
    ::close(s2);
    return best;
}

double BenchPairsCpu(int count, double* wall) {
    std::vector<std::unique_ptr<BenchPair>> pairs;
    for (int i = 0; i < count; ++i) pairs.emplace_back(new BenchPair);
    const double cpu0 = BenchCpuSeconds();
    *wall = BenchConnect(pairs);
    const double cpu = BenchCpuSeconds() - cpu0;
    pairs.clear();
    BenchServe(0);
    return cpu;
}

}  // namespace

int main(int argc, char** argv) {
    int many = 32;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--pairs")) many = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    initP2PLog();
    setP2PLogLevel(ZODBase::kP2PLogError);
    double connect = 1e9, oneCpu = 1e9, manyCpu = 1e9, wall = 0;
    for (int r = 0; r < rounds; ++r) {
        double w = 0;
        oneCpu = std::min(oneCpu, BenchPairsCpu(1, &w));
        connect = std::min(connect, w);
        manyCpu = std::min(manyCpu, BenchPairsCpu(many, &wall) / many);
    }
    const double rtt = BenchLoopbackRoundTrip(rounds);
    std::printf("connect to writable   %9.3f ms   loopback round trip %9.3f ms   ratio %.1f\n",
                connect * 1e3, rtt * 1e3, connect / rtt);
    std::printf("cpu per pair, %d at once %8.3f ms   one alone %9.3f ms   ratio %.2f\n", many,
                manyCpu * 1e3, oneCpu * 1e3, manyCpu / std::max(oneCpu, 1e-9));
    BenchSupport::PrintFigure("ICE connect to writable, local path on 127.0.0.1", "ms",
                              BenchSupport::Better::kLower, connect * 1e3,
                              "UDP round trip on the same path", rtt * 1e3);
    BenchSupport::PrintFigure("ICE processor time per channel pair, " + std::to_string(many) +
                                  " pairs connecting at once",
                              "ms", BenchSupport::Better::kLower, manyCpu * 1e3,
                              "one pair connecting alone", oneCpu * 1e3);
    shutdownP2PLog();
    return 0;
}
