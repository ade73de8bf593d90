// The relay port against coturn, with turnutils_peer echoing behind the
// relay, beside coturn's own client turnutils_uclient against the same
// server in the same run:
//  - allocation latency: the first Allocate until the relay candidate (the
//    reference: turnutils_uclient's first Allocate until coturn's success
//    answer, from a capture of the loopback read by tshark);
//  - relayed UDP goodput: bytes sent through the relay and echoed back per
//    second (the reference: the fastest second of turnutils_uclient's own
//    progress lines, bytes received times two; a run too short for two of
//    them counts its bytes over its whole run).
// Everything runs on the loopback of a user and network namespace of the
// benchmark's own, so it needs neither root nor the host's network.
// One untimed allocation first waits out coturn's start (its listener and
// authentication threads come up after the port is bound); then each round
// runs ours and then the reference, and both sides report the median of
// the rounds with their spread, the figures being the medians.
//
//   p2p_turn_bench [--packets N] [--size BYTES] [--rounds N]
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "bench/support/private_network.h"
#include "libjingle/base/network.h"
#include "libjingle/base/sigslot.h"
#include "libjingle/base/thread.h"
#include "libjingle/ice/port/relay_port.h"
#include "libjingle/log/p2p_log.h"

namespace {

const char* const kUser = "benchuser";
const char* const kPassword = "bench-relay-password";
const char* const kLoopback = "127.0.0.1";
const int kEchoPort = 3480;

std::string g_workdir;
int g_echoed = 0;

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Polls the listening sockets until `port` is bound (the limit stops a hang).
bool WaitListening(int port) {
    const std::string needle = std::string(kLoopback) + ":" + std::to_string(port);
    for (int i = 0; i < 400; ++i) {
        FILE* ss = ::popen("ss -Hlun", "r");
        std::string text;
        char buf[512];
        while (ss && std::fgets(buf, sizeof buf, ss)) text += buf;
        if (ss) ::pclose(ss);
        if (text.find(needle) != std::string::npos) return true;
        ::usleep(50000);
    }
    return false;
}

// Each echoed packet reaches a port without a connection for its sender,
// which logs it: the count of echoes.
void CountEchoes(int, const char* line, uint16_t length) {
    if (std::string(line, length).find("Received non-STUN packet from unknown address") !=
        std::string::npos) {
        ++g_echoed;
    }
}

struct OurRun {
    double allocateS = 0;
    double goodputBytesPerS = 0;
    int lost = 0;
    bool ok = false;
};

// The instant the port announces its relay candidate, so the loop's own
// waiting steps do not add to the allocation time.
struct ReadyClock : ZODBase::sigslot::hasSlots<> {
    double at = -1;
    void onReady(RIVU2D::port*) { at = BenchSupport::Now(); }
};

// packets 0: the allocation only.
OurRun RunOurs(int packets, int size) {
    OurRun run;
    ZODBase::thread* t = ZODBase::thread::current();
    ZODBase::IPAddress ip;
    ZODBase::ipFromString(kLoopback, &ip);
    ZODBase::network net("bench", ip);
    auto* relay = new RIVU2D::relayPort(t, nullptr, &net, ip, kUser, kPassword);
    RIVU2D::protocolAddress server;
    server.address = ZODBase::socketAddress(kLoopback, 3478);
    relay->addServerAddress(server);
    ReadyClock ready;
    relay->signalAddressReady.connect(&ready, &ReadyClock::onReady);
    const double t0 = BenchSupport::Now();
    relay->prepareAddress();
    while (ready.at < 0 && BenchSupport::Now() - t0 < 10) t->processMessages(1);
    run.allocateS = ready.at - t0;
    if (ready.at < 0 || relay->candidates().empty()) {
        delete relay;
        return run;
    }
    if (packets == 0) {
        run.ok = true;
        delete relay;
        t->processMessages(20);
        return run;
    }
    const ZODBase::socketAddress peer(kLoopback, kEchoPort);
    std::string payload(static_cast<size_t>(size), 'p');
    // The first send binds the channel; it is not counted.
    relay->sendTo(payload.data(), payload.size(), peer, true);
    const double b0 = BenchSupport::Now();
    while (g_echoed == 0 && BenchSupport::Now() - b0 < 5) {
        relay->sendTo(payload.data(), payload.size(), peer, true);
        t->processMessages(5);
    }
    g_echoed = 0;
    int sent = 0;
    int lost = 0;
    int seen = 0;
    const double s0 = BenchSupport::Now();
    double lastEcho = s0;
    // A window of packets in flight, so loopback buffers never overflow. A
    // loaded host drops a few datagrams (the reference loses some too):
    // when echoes stop for 50 ms the ones in flight count as lost, and the
    // bytes echoed count over the time until the last echo.
    while (g_echoed + lost < packets && BenchSupport::Now() - s0 < 10) {
        if (g_echoed != seen) {
            seen = g_echoed;
            lastEcho = BenchSupport::Now();
        }
        const int inFlight = sent - g_echoed - lost;
        if (sent < packets && inFlight < 32) {
            relay->sendTo(payload.data(), payload.size(), peer, true);
            ++sent;
            t->processMessages(0);
        } else if (inFlight > 0 && BenchSupport::Now() - lastEcho > 0.05) {
            lost += inFlight;
        } else {
            t->processMessages(1);
        }
    }
    if (g_echoed != seen) lastEcho = BenchSupport::Now();
    run.lost = std::max(0, packets - g_echoed);
    run.goodputBytesPerS = lastEcho > s0 ? 2.0 * g_echoed * size / (lastEcho - s0) : 0;
    run.ok = g_echoed > 0;
    delete relay;
    t->processMessages(20);
    return run;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> UclientArgs(int packets, int size) {
    return {"turnutils_uclient", "-c", "-z", "0", "-m", "1", "-n", std::to_string(packets), "-l",
            std::to_string(size), "-e", kLoopback, "-r", std::to_string(kEchoPort), "-u", kUser,
            "-w", kPassword, kLoopback};
}

// Seconds from the first Allocate to the first Allocate success in a
// capture, or a negative number.
double CapturedAllocateSeconds(const std::string& capture) {
    const std::string out = g_workdir + "/times.txt";
    const std::string cmd = "tshark -r " + capture +
                            " -Y 'stun.type == 0x0003 || stun.type == 0x0103' -T fields -e "
                            "frame.time_relative -e stun.type > " + out + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return -1;
    std::ifstream in(out);
    double t = 0, request = -1;
    std::string type;
    while (in >> t >> type) {
        if (type == "0x0003" && request < 0) request = t;
        if (type == "0x0103" && request >= 0) return t - request;
    }
    return -1;
}

struct ReferenceRun {
    double allocateS = -1;
    double goodputBytesPerS = 0;
};

ReferenceRun RunReference(int packets, int size) {
    ReferenceRun run;
    const std::string capture = g_workdir + "/uclient.pcap";
    ::unlink(capture.c_str());
    const pid_t dump = BenchSupport::SpawnChild(
        {"dumpcap", "-q", "-P", "-i", "lo", "-f", "udp port 3478", "-w", capture},
                             g_workdir + "/dumpcap.log");
    for (int i = 0; i < 200 && ReadFile(capture).empty(); ++i) ::usleep(20000);
    ::usleep(200000);  // dumpcap writes its header just before it captures
    const std::string log = g_workdir + "/uclient.log";
    const double t0 = BenchSupport::Now();
    double cpu = 0;
    long rss = 0;
    const int rc = BenchSupport::RunChildRusage(UclientArgs(packets, size), log, &cpu, &rss);
    const double wall = BenchSupport::Now() - t0;
    ::kill(dump, SIGINT);
    ::waitpid(dump, nullptr, 0);
    if (rc != 0) return run;
    run.allocateS = CapturedAllocateSeconds(capture);
    // Progress lines: "<second>: : start_mclient: msz=.., tot_recv_bytes ~ N".
    std::ifstream in(log);
    std::string line;
    long lastSecond = -1;
    double lastBytes = 0, best = 0, total = 0;
    while (std::getline(in, line)) {
        const size_t at = line.find("tot_recv_bytes ~ ");
        if (at == std::string::npos) continue;
        const long second = std::atol(line.c_str());
        const double bytes = std::atof(line.c_str() + at + 17);
        total = std::max(total, bytes);
        if (line.find("msz=") == std::string::npos) continue;  // the closing total
        if (lastSecond >= 0 && second == lastSecond + 1) best = std::max(best, bytes - lastBytes);
        lastSecond = second;
        lastBytes = bytes;
    }
    run.goodputBytesPerS = best > 0 ? 2.0 * best : 2.0 * total / wall;
    return run;
}

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

template <class Run, class Value>
Spread SpreadOf(const std::vector<Run>& runs, Value value) {
    std::vector<double> v;
    for (const Run& run : runs) v.push_back(value(run));
    std::sort(v.begin(), v.end());
    Spread s;
    if (v.empty()) return s;
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int packets = 20000;
    int size = 1000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--packets")) packets = std::max(2, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--size")) {
            size = std::max(1, std::min(1200, std::atoi(argv[i + 1])));
        }
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!BenchSupport::EnterPrivateNetwork()) {
        std::printf("p2p_turn_bench: no private network namespace here, nothing measured\n");
        // Only the smoke run may end so; a real run would read as complete.
        return std::getenv("PELUX_BENCH_SMOKE") ? 0 : 1;
    }
    char dir[] = "/tmp/p2p_turn_bench.XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    g_workdir = dir;
    const pid_t turn = BenchSupport::SpawnChild(
        {"turnserver", "-n", "--listening-ip", kLoopback, "--relay-ip", kLoopback, "--no-tls",
         "--no-dtls", "--no-cli", "--no-rfc5780", "--allow-loopback-peers", "--lt-cred-mech",
         "--realm=test", std::string("--user=") + kUser + ":" + kPassword, "--userdb",
         g_workdir + "/turndb", "--pidfile", g_workdir + "/turnserver.pid", "--log-file", "stdout",
         "--simple-log"},
        g_workdir + "/turnserver.log");
    const pid_t echo = BenchSupport::SpawnChild(
        {"turnutils_peer", "-L", kLoopback, "-p", std::to_string(kEchoPort)},
                             g_workdir + "/peer.log");
    int rc = 1;
    if (WaitListening(3478) && WaitListening(kEchoPort)) {
        initP2PLog();
        setP2PLogLevel(ZODBase::kP2PLogError);
        setP2PLogCallback(&CountEchoes);
        RunOurs(0, size);  // coturn's start, untimed
        std::vector<OurRun> ours;
        std::vector<ReferenceRun> refs;
        for (int r = 0; r < rounds; ++r) {
            OurRun run = RunOurs(packets, size);
            if (!run.ok) break;
            ReferenceRun ref = RunReference(packets, size);
            if (ref.allocateS < 0 || ref.goodputBytesPerS <= 0) break;
            ours.push_back(run);
            refs.push_back(ref);
        }
        if (static_cast<int>(ours.size()) == rounds) {
            const Spread ourAlloc = SpreadOf(ours, [](const OurRun& x) { return x.allocateS * 1e3; });
            const Spread refAlloc =
                SpreadOf(refs, [](const ReferenceRun& x) { return x.allocateS * 1e3; });
            const Spread ourRate =
                SpreadOf(ours, [](const OurRun& x) { return x.goodputBytesPerS / 1e6; });
            const Spread refRate =
                SpreadOf(refs, [](const ReferenceRun& x) { return x.goodputBytesPerS / 1e6; });
            int lost = 0;
            for (const OurRun& run : ours) lost += run.lost;
            std::printf("%d rounds, median (min .. max); ours lost %d of %d packets\n", rounds,
                        lost, rounds * packets);
            std::printf("allocate to relay candidate %8.2f ms   (%.2f .. %.2f)   "
                        "turnutils_uclient %8.2f ms   (%.2f .. %.2f)\n",
                        ourAlloc.median, ourAlloc.low, ourAlloc.high, refAlloc.median,
                        refAlloc.low, refAlloc.high);
            std::printf("relayed goodput             %8.2f MB/s (%.2f .. %.2f)   "
                        "turnutils_uclient %8.2f MB/s (%.2f .. %.2f)\n",
                        ourRate.median, ourRate.low, ourRate.high, refRate.median, refRate.low,
                        refRate.high);
            std::vector<double> ratios;
            for (size_t i = 0; i < ours.size(); ++i) {
                ratios.push_back(ours[i].allocateS / refs[i].allocateS);
            }
            const Spread ratio = SpreadOf(ratios, [](double x) { return x; });
            std::printf("allocation, ours / reference in the same round: median %.2f (%.2f .. %.2f)\n",
                        ratio.median, ratio.low, ratio.high);
            BenchSupport::PrintFigure("TURN allocation, first request to relay candidate", "ms",
                                      BenchSupport::Better::kLower, ourAlloc.median,
                                      "turnutils_uclient, first Allocate to success",
                                      refAlloc.median);
            BenchSupport::PrintFigure("relayed UDP goodput through coturn and back", "MB/s",
                                      BenchSupport::Better::kHigher, ourRate.median,
                                      "turnutils_uclient", refRate.median);
            rc = 0;
        } else {
            std::printf("p2p_turn_bench: round %zu of %d failed; see %s\n", ours.size() + 1,
                        rounds, dir);
        }
        shutdownP2PLog();
    } else {
        std::printf("p2p_turn_bench: coturn or turnutils_peer did not start; logs in %s\n", dir);
    }
    Stop(echo);
    Stop(turn);
    if (rc == 0) std::system((std::string("rm -rf ") + dir).c_str());
    return rc;
}
