// The ICE engine on the real clock, each figure beside a reference
// measured in the same run:
//  - pairs of channels on 127.0.0.1 in one process (local UDP ports only):
//    time from connecting to both channels writable, against the path's own
//    round trip (a datagram echoed between two plain sockets on 127.0.0.1);
//  - processor time per channel pair with 32 pairs connecting at once,
//    against one pair connecting alone;
//  - two channels in the two host namespaces of the P2P topology
//    (sim/pylib/p2p_topology.py, stund and coturn on its server), each side
//    on a thread of its own inside its namespace: time from connecting to
//    both writable on the routed path, behind MASQUERADE and through the
//    relay (UDP dropped between the routers), against ping's round trip of
//    that path (host to host; host to the other site's outside address;
//    both hosts to the relay).
// The namespaces are made inside a user and network namespace of the
// benchmark's own; where the system refuses one, only the local figures.
//
//   p2p_ice_bench [--pairs N] [--rounds N] [--local-only]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "bench/support/private_network.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/channel/p2p_transport_channel.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/log/p2p_log.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/injected_networks.h"

namespace {

using namespace RIVU2D;

// The channel's local candidates not announced yet.
std::vector<candidate> BenchTakeCandidates(p2pTransportChannel* channel, std::vector<candidate>* announced) {
    std::vector<candidate> fresh;
    for (port* p : channel->ports()) {
        for (const candidate& c : p->candidates()) {
            bool known = false;
            for (const candidate& k : *announced) known = known || candidatesEquivalent(k, c);
            for (const candidate& k : fresh) known = known || candidatesEquivalent(k, c);
            if (!known) fresh.push_back(c);
        }
    }
    announced->insert(announced->end(), fresh.begin(), fresh.end());
    return fresh;
}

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
    p2pTransport transport{{ZODBase::thread::current(), ZODBase::thread::current(), &allocator}};
    p2pTransportChannel* channel = nullptr;
    std::vector<candidate> announced;

    BenchSide() {
        allocator.setFlags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY);
        channel = static_cast<p2pTransportChannel*>(transport.createChannel(false));
        transport.connectChannels();
    }
    std::vector<candidate> take() { return BenchTakeCandidates(channel, &announced); }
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

// ---- paths between the topology's namespaces ---------------------------------

const char* const kBenchStun = "203.0.113.10";
const char* const kBenchTurn = "203.0.113.12";
const char* const kBenchHost2 = "198.51.100.10";
const char* const kBenchOutside2 = "203.0.113.22";
const char* const kBenchTurnUser = "benchuser";
const char* const kBenchTurnPassword = "bench-relay-password";

// The relay account, as a board's product settings give it, in a board
// folder of the run's own (*root, removed by the caller).
bool BenchBoardWithRelayAccount(std::string* root) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/p2p_ice_bench.XXXXXX";
    if (!::mkdtemp(&pattern[0])) return false;
    *root = pattern;
    if (std::system(("mkdir -p '" + *root + "/opt/pelux'").c_str()) != 0) return false;
    std::ofstream(*root + "/opt/pelux/product.conf")
        << "turn_username = " << kBenchTurnUser << "\nturn_password = " << kBenchTurnPassword << "\n";
    return ::setenv("PELUX_ROOT", root->c_str(), 1) == 0;
}

// The topology held by its Python builder: its input open keeps it.
struct BenchTopology {
    pid_t pid = -1;
    int keep = -1;  // the builder's input
    std::string host1, host2;

    bool start(const char* mode) {
        const char* source = std::getenv("PELUX_SOURCE");
        if (!source) return false;
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string script = std::string(source) + "/sim/pylib/p2p_topology.py";
            // coturn's files go in the run's board folder, removed at the end.
            const char* board = std::getenv("PELUX_ROOT");
            const char* tmp = std::getenv("TMPDIR");
            const char* work = board && *board ? board : tmp && *tmp ? tmp : "/tmp";
            ::execl("/usr/bin/python3", "python3", script.c_str(), mode, mode, kBenchTurnUser, kBenchTurnPassword, work,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        keep = in[1];
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // {"host1": "/proc/N/ns/net", "host2": "/proc/M/ns/net"}
        char a[64] = {}, b[64] = {};
        if (std::sscanf(line.c_str(), "{\"host1\": \"%63[^\"]\", \"host2\": \"%63[^\"]\"}", a, b) != 2) return false;
        host1 = a;
        host2 = b;
        return true;
    }
    ~BenchTopology() {
        if (keep >= 0) ::close(keep);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
};

// Best round trip ping measures from a namespace to an address, seconds.
double BenchPing(const std::string& ns, const char* address) {
    const std::string cmd = "nsenter --net=" + ns + " ping -n -q -c 5 -i 0.2 -W 2 " + address + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[256];
    double best = -1;
    while (std::fgets(line, sizeof line, p)) {
        const char* at = std::strstr(line, " = ");
        if (std::strstr(line, "min/avg/max") && at) best = std::atof(at + 3) / 1e3;
    }
    ::pclose(p);
    return best;
}

// One side of a path: a thread inside its host's namespace.
struct BenchPathSide {
    std::string ns;
    std::mutex mutex;
    std::vector<candidate> outbox;  // for the other side
    std::atomic<bool> writable{false};
    std::atomic<bool> failed{false};
};

void BenchPathLoop(BenchPathSide* me, BenchPathSide* other, std::atomic<int>* ready, const std::atomic<bool>* go,
                   const std::atomic<bool>* stop) {
    const int fd = ::open(me->ns.c_str(), O_RDONLY);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        me->failed = true;
        ++*ready;
        if (fd >= 0) ::close(fd);
        return;
    }
    ::close(fd);
    {
        ZODBase::autoThread thread;
        ZODBase::networkManager networks;
        basicPortAllocator allocator(&networks, ZODBase::socketAddress(kBenchStun, 3478),
                                     {ZODBase::socketAddress(kBenchTurn, 3478)});
        p2pTransport transport({&thread, &thread, &allocator});
        auto* channel = static_cast<p2pTransportChannel*>(transport.createChannel(false));
        transport.connectChannels();
        std::vector<candidate> announced;
        ++*ready;
        while (!*go && !*stop) std::this_thread::sleep_for(std::chrono::microseconds(100));
        for (portAllocatorSession* s : channel->allocatorSessions()) s->startGettingPorts();
        while (!*stop) {
            std::vector<candidate> fresh = BenchTakeCandidates(channel, &announced);
            if (!fresh.empty()) {
                std::lock_guard<std::mutex> lock(me->mutex);
                me->outbox.insert(me->outbox.end(), fresh.begin(), fresh.end());
            }
            std::vector<candidate> incoming;
            {
                std::lock_guard<std::mutex> lock(other->mutex);
                incoming.swap(other->outbox);
            }
            for (const candidate& c : incoming) channel->addRemoteCandidate(c);
            me->writable = channel->writable();
            thread.processMessages(1);
        }
    }
}

// Seconds from both sides starting to gather until both are writable;
// negative when they never are.
double BenchPathConnect(const BenchTopology& topo) {
    BenchPathSide one, two;
    one.ns = topo.host1;
    two.ns = topo.host2;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::thread a(BenchPathLoop, &one, &two, &ready, &go, &stop);
    std::thread b(BenchPathLoop, &two, &one, &ready, &go, &stop);
    while (ready < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double t0 = BenchSupport::Now();
    go = true;
    double seconds = -1;
    while (!one.failed && !two.failed && BenchSupport::Now() - t0 < 30) {  // the limit stops a hang only
        if (one.writable && two.writable) {
            seconds = BenchSupport::Now() - t0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    a.join();
    b.join();
    return seconds;
}

struct BenchPath {
    const char* mode;
    const char* name;
    const char* reference;
};

// Every path's figure; false when one could not be measured.
bool BenchPaths(int rounds) {
    const BenchPath paths[] = {
        {"none", "routed between the sites (local pairs)", "ping round trip host to host"},
        {"masquerade", "both sites behind MASQUERADE", "ping round trip host to the other site's outside address"},
        {"between", "relayed (UDP dropped between the routers)", "ping round trips of both hosts to the relay"},
    };
    bool ok = true;
    for (const BenchPath& path : paths) {
        BenchTopology topo;
        if (!topo.start(path.mode)) {
            std::printf("p2p_ice_bench: topology %s did not come up\n", path.mode);
            return false;
        }
        double ping = 0;
        if (!std::strcmp(path.mode, "none")) {
            ping = BenchPing(topo.host1, kBenchHost2);
        } else if (!std::strcmp(path.mode, "masquerade")) {
            ping = BenchPing(topo.host1, kBenchOutside2);
        } else {
            const double one = BenchPing(topo.host1, kBenchTurn), two = BenchPing(topo.host2, kBenchTurn);
            ping = one > 0 && two > 0 ? one + two : -1;
        }
        double best = 1e9;
        for (int r = 0; r < rounds; ++r) {
            const double s = BenchPathConnect(topo);
            if (s > 0) best = std::min(best, s);
        }
        if (best >= 1e9 || ping <= 0) {
            std::printf("p2p_ice_bench: %s: connect %s, ping %s\n", path.name, best < 1e9 ? "ok" : "failed",
                        ping > 0 ? "ok" : "failed");
            ok = false;
            continue;
        }
        std::printf("%-45s connect to writable %9.3f ms   %s %9.3f ms   ratio %.1f\n", path.name, best * 1e3,
                    path.reference, ping * 1e3, best / ping);
        BenchSupport::PrintFigure(std::string("ICE connect to writable, ") + path.name, "ms",
                                  BenchSupport::Better::kLower, best * 1e3, path.reference, ping * 1e3);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int many = 32;
    int rounds = 3;
    bool localOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--local-only")) localOnly = true;
        if (i + 1 >= argc) continue;
        if (!std::strcmp(argv[i], "--pairs")) many = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    // Before any thread: a user namespace wants a process of one thread.
    std::string board;
    const bool paths = !localOnly && BenchBoardWithRelayAccount(&board) && BenchSupport::EnterPrivateNetwork();
    // Outside the smoke run the path figures are part of the run: without
    // them it fails rather than read as complete.
    const bool pathsMissing = !localOnly && !paths;
    if (pathsMissing) std::printf("p2p_ice_bench: no private network namespace here, local path only\n");
    const bool mustHavePaths = pathsMissing && std::getenv("PELUX_BENCH_SMOKE") == nullptr;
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
    const bool pathsOk = !paths || BenchPaths(rounds);
    shutdownP2PLog();
    if (!board.empty()) std::system(("rm -rf '" + board + "'").c_str());
    return pathsOk && !mustHavePaths ? 0 : 1;
}
