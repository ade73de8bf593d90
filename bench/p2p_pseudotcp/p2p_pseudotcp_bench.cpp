// Pseudo-TCP over the link model, for a set of links. In process (two
// instances, the manual clock, so each case runs as fast as the processor
// allows and repeats exactly from its seed), once with the classic and once
// with the adaptive sender: goodput beside the link's ceiling (its rate, and
// the most the sender may have in flight per round trip: its send buffer or
// the receiver's 122880-byte window, whichever is lower), connect time
// beside the round trip, retransmissions, zero-window probes and processor
// time per MB. Then on
// the real clock across tunlink between two namespaces of its own: ours
// over UDP sockets beside kernel TCP (iperf3 with 120 KiB socket buffers,
// the window ours has; kernel TCP with its own buffers is printed beside)
// through the same model and seed, as ratios. A side that gives no figure
// fails the run.
//
//   p2p_pseudotcp_bench [--bytes N] [--cases N] [--from N] [--tunlink-bytes N]
//                       [--trace N] [--capture DIR]
//   (--cases N runs the cases up to N, --from N those from N on, both
//   counted from 1;
//   --tunlink-bytes 0 leaves the namespaces out; --trace prints every
//   datagram of in-process case N, counted from 1, adaptive sender;
//   --capture keeps every datagram of ours across tunlink, case N's ends
//   in DIR/case-N-a.jsonl and DIR/case-N-b.jsonl, a the sender)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "libjingle/log/p2p_log.h"
#include "tests/support/p2p_channels/pseudo_tcp_pair.h"

namespace {

struct BenchCase {
    const char* name;
    uint32_t rttMs;
    double loss;
    uint64_t rateBits;
    uint64_t readerBytesPerSec;  // 0: the reader takes everything at once
};

const BenchCase kBenchCases[] = {
    {"10 Mbit/s, RTT 20 ms, no loss", 20, 0.0, 10000000, 0},
    {"10 Mbit/s, RTT 20 ms, 1% loss", 20, 0.01, 10000000, 0},
    {"10 Mbit/s, RTT 20 ms, 3% loss", 20, 0.03, 10000000, 0},
    {"10 Mbit/s, RTT 100 ms, no loss", 100, 0.0, 10000000, 0},
    {"10 Mbit/s, RTT 100 ms, 1% loss", 100, 0.01, 10000000, 0},
    {"10 Mbit/s, RTT 100 ms, 3% loss", 100, 0.03, 10000000, 0},
    {"50 Mbit/s, RTT 20 ms, no loss", 20, 0.0, 50000000, 0},
    {"10 Mbit/s, RTT 20 ms, reader at 1 MiB/s", 20, 0.0, 10000000, 1 << 20},
};

double BenchCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One line per datagram written: time, side, header, length, what the link
// did with it, and the writer's window state.
void BenchTrace(char side, const P2PTest::TcpEnd& end, const std::string& bytes, const char* fate) {
    const P2PTest::TcpSegment s = P2PTest::DecodeSegment(bytes);
    const RIVU2D::pseudoTcp& t = *end.tcp;
    std::printf("trace %8.3f %c seq=%u ack=%u len=%zu wnd=%u flags=%u %-10s una=%u nxt=%u cwnd=%u ssthresh=%u bwe=%u rto=%u\n",
                double(P2PMonotonicNs() / 1000) / 1000.0, side, s.seq, s.ack, s.data.size(), s.wnd, s.flags, fate,
                t.sndUna(), t.sndNxt(), t.cwnd(), t.ssthresh(), t.bandwidthEstimate(), t.rto());
}

struct CaseResult {
    double goodput = -1, connectMs = -1, ceiling = 0;
};

CaseResult RunCase(const BenchCase& c, uint64_t bytes, RIVU2D::pseudoTcp::SenderLogic logic, bool trace) {
    CaseResult result;
    const char* logicName = logic == RIVU2D::pseudoTcp::SENDER_CLASSIC ? "classic" : "adaptive";
    Board::Clock::ManualScope clock;
    SimLink::LinkParams link;
    link.delayUs = c.rttMs * 500;
    link.rateBitsPerSec = c.rateBits;
    link.queueBytes = 256 * 1024;
    link.loss = c.loss;
    link.seed = 17;
    SimLink::LinkParams back = link;
    back.seed = 18;
    P2PTest::TcpPair pair(link, back);
    pair.a.tcp->setMtuAdvice(1400);
    pair.b.tcp->setMtuAdvice(1400);
    pair.a.tcp->setSenderLogic(logic);
    pair.b.tcp->setSenderLogic(logic);
    pair.a.keepSent = pair.b.keepSent = false;
    if (trace) {
        pair.a.onSend = [&pair](const std::string& p, const char* fate) { BenchTrace('a', pair.a, p, fate); };
        pair.b.onSend = [&pair](const std::string& p, const char* fate) { BenchTrace('b', pair.b, p, fate); };
    }

    const uint64_t start = P2PMonotonicMs();
    if (!pair.Connect(60000)) {
        std::printf("%s, %s sender: no connection\n", c.name, logicName);
        return result;
    }
    const uint64_t connectMs = P2PMonotonicMs() - start;

    const double cpuStart = BenchCpuSeconds();
    const uint64_t sendStart = P2PMonotonicMs();
    uint64_t sent = 0, read = 0;
    char chunk[16384];
    std::memset(chunk, 'b', sizeof chunk);
    auto pump = [&] {
        while (sent < bytes) {
            const int n = pair.a.tcp->send(chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, bytes - sent)));
            if (n <= 0) break;
            sent += static_cast<uint64_t>(n);
        }
        pair.a.Reschedule(P2PMonotonicMs());
        uint64_t allowed = bytes;
        if (c.readerBytesPerSec) allowed = (P2PMonotonicMs() - sendStart) * c.readerBytesPerSec / 1000;
        while (read < allowed) {
            const int n = pair.b.tcp->recv(chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, allowed - read)));
            if (n <= 0) break;
            read += static_cast<uint64_t>(n);
        }
        pair.b.Reschedule(P2PMonotonicMs());
    };
    pair.onPacketAtA = pump;
    pair.onPacketAtB = pump;
    pump();
    // The slow reader reads on its own schedule too, not only on packets.
    const bool done = pair.Run([&] { pump(); return read == bytes; }, 3600 * 1000);
    const double seconds = double(P2PMonotonicMs() - sendStart) / 1000.0;
    const double cpu = BenchCpuSeconds() - cpuStart;
    if (!done || seconds <= 0) {
        std::printf("%s, %s sender: transfer did not finish (%llu of %llu bytes)\n", c.name, logicName,
                    (unsigned long long)read, (unsigned long long)bytes);
        return result;
    }
    const double goodput = double(bytes) * 8 / seconds / 1e6;
    const double inFlight = std::min(pair.a.tcp->sendBufferSize(), RIVU2D::pseudoTcp::kRcvBufSize);
    const double windowCeiling = inFlight * 8 / (c.rttMs / 1000.0) / 1e6;
    double ceiling = std::min(double(c.rateBits) / 1e6, windowCeiling);
    if (c.readerBytesPerSec) ceiling = std::min(ceiling, double(c.readerBytesPerSec) * 8 / 1e6);
    const auto& counters = pair.a.tcp->counters();
    const double megabytes = double(bytes) / (1 << 20);
    std::printf("%s, %s sender: %.2f Mbit/s of %.2f ceiling, connect %llu ms, %llu retransmissions, "
                "%llu zero-window probes, %.4f s processor per MB\n",
                c.name, logicName, goodput, ceiling, (unsigned long long)connectMs, (unsigned long long)counters.retransmissions,
                (unsigned long long)counters.windowProbes, cpu / megabytes);
    result.goodput = goodput;
    result.connectMs = double(connectMs);
    result.ceiling = ceiling;
    return result;
}

// False when either sender did not finish.
bool RunCaseBoth(const BenchCase& c, uint64_t bytes, bool trace) {
    const CaseResult classic = RunCase(c, bytes, RIVU2D::pseudoTcp::SENDER_CLASSIC, false);
    const CaseResult adaptive = RunCase(c, bytes, RIVU2D::pseudoTcp::SENDER_ADAPTIVE, trace);
    if (adaptive.goodput < 0 || classic.goodput < 0) return false;
    BenchSupport::PrintFigure(std::string("pseudo-TCP goodput, ") + c.name, "Mbit/s", BenchSupport::Better::kHigher,
                              adaptive.goodput, "link ceiling", adaptive.ceiling);
    BenchSupport::PrintFigure(std::string("pseudo-TCP connect time, ") + c.name, "ms", BenchSupport::Better::kLower,
                              adaptive.connectMs, "one round trip", double(c.rttMs));
    BenchSupport::PrintFigure(std::string("pseudo-TCP goodput, adaptive beside classic sender, ") + c.name, "Mbit/s",
                              BenchSupport::Better::kHigher, adaptive.goodput, "classic sender", classic.goodput);
    return true;
}


#ifndef PSEUDOTCP_BENCH_TUNLINK
#define PSEUDOTCP_BENCH_TUNLINK "tunlink"
#define PSEUDOTCP_BENCH_PROBE "p2p_pseudotcp_udp_probe"
#endif

const char* const kBenchAddrA = "10.78.0.1";
const char* const kBenchAddrB = "10.78.0.2";

std::string BenchSlurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A number after "key": in a JSON text; -1 when missing.
double BenchJsonNumber(const std::string& text, const std::string& key) {
    const size_t at = text.rfind("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

void BenchSleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&t, nullptr);
}

// A network namespace held by a sleeping child.
struct BenchSpace {
    pid_t pid = -1;
    std::string path;
    bool Make(const std::string& log) {
        pid = BenchSupport::SpawnChild({"unshare", "--net", "sleep", "infinity"}, log);
        if (pid < 0) return false;
        path = "/proc/" + std::to_string(pid) + "/ns/net";
        char own[64] = {}, theirs[64] = {};
        readlink("/proc/self/ns/net", own, sizeof own - 1);
        for (int i = 0; i < 200; ++i) {
            std::memset(theirs, 0, sizeof theirs);
            if (readlink(path.c_str(), theirs, sizeof theirs - 1) > 0 && std::strcmp(own, theirs) != 0) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return false;
            BenchSleepMs(10);
        }
        return false;
    }
    std::vector<std::string> In(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), "--net=" + path);
        argv.insert(argv.begin(), "nsenter");
        return argv;
    }
    void Close() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

int BenchRun(const std::vector<std::string>& argv, const std::string& log) {
    double cpu = 0;
    long rss = 0;
    return BenchSupport::RunChildRusage(argv, log, &cpu, &rss);
}

void BenchStop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

struct TunlinkFigures {
    double ours = -1, oursCpuPerMb = -1, oursRetrans = -1, oursProbes = -1;
    // Datagrams the sender's and the receiver's sockets dropped, full.
    double oursDropsA = -1, oursDropsB = -1;
    double kernel = -1, kernelSmall = -1;
};

// One link case across tunlink: ours, then kernel TCP twice, in that order.
TunlinkFigures RunTunlinkCase(const BenchCase& c, uint64_t bytes, const std::string& dir, const std::string& captureA,
                              const std::string& captureB) {
    TunlinkFigures f;
    BenchSpace a, b;
    if (!a.Make(dir + "/ns-a.log") || !b.Make(dir + "/ns-b.log")) {
        std::printf("tunlink cases left out: no network namespace here\n");
        a.Close();
        b.Close();
        return f;
    }
    char number[64];
    std::vector<std::string> link = {PSEUDOTCP_BENCH_TUNLINK, "--ns-a", a.path, "--ns-b", b.path, "--seed", "17"};
    std::snprintf(number, sizeof number, "%g", c.rttMs / 2.0);
    link.insert(link.end(), {"--delay-ms", number});
    std::snprintf(number, sizeof number, "%g", c.loss);
    link.insert(link.end(), {"--loss", number, "--rate-bits", std::to_string(c.rateBits), "--queue-bytes", "262144"});
    // The last case's log says "ready" too, and the child truncates it only
    // once it runs: without the unlink a slow start reads as ready before
    // tl0 exists, and the addresses below go nowhere.
    const std::string linkLog = dir + "/tunlink.log";
    unlink(linkLog.c_str());
    const pid_t tun = BenchSupport::SpawnChild(link, linkLog);
    for (int i = 0; i < 500 && BenchSlurp(linkLog).find("ready") == std::string::npos; ++i) BenchSleepMs(10);
    if (BenchSlurp(linkLog).find("ready") == std::string::npos) {
        std::printf("tunlink cases left out: tunlink not ready: %s\n", BenchSlurp(linkLog).c_str());
        BenchStop(tun);
        a.Close();
        b.Close();
        return f;
    }
    for (const auto& side : {std::make_pair(&a, kBenchAddrA), std::make_pair(&b, kBenchAddrB)}) {
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "addr", "add", std::string(side.second) + "/24", "dev", "tl0"},
            {"ip", "link", "set", "tl0", "up"},
            {"ip", "link", "set", "lo", "up"}};
        for (const auto& step : steps) {
            if (BenchRun(side.first->In(step), dir + "/ip.log") != 0) {
                std::printf("tunlink case left out: %s %s %s failed in its namespace: %s\n", step[0].c_str(),
                            step[1].c_str(), step[2].c_str(), BenchSlurp(dir + "/ip.log").c_str());
                BenchStop(tun);
                a.Close();
                b.Close();
                return f;
            }
        }
    }
    const std::string peerB = std::string(kBenchAddrB) + ":4700", peerA = std::string(kBenchAddrA) + ":4700";
    std::vector<std::string> passiveArgs = {PSEUDOTCP_BENCH_PROBE, "--bind", peerB, "--peer", peerA, "--bytes", "0",
                                            "--expect", std::to_string(bytes), "--seed", "2", "--limit-s", "600"};
    std::vector<std::string> activeArgs = {PSEUDOTCP_BENCH_PROBE, "--bind", peerA, "--peer", peerB, "--connect",
                                           "--bytes", std::to_string(bytes), "--expect", "0", "--seed", "1",
                                           "--limit-s", "600"};
    if (!captureA.empty()) {
        passiveArgs.insert(passiveArgs.end(), {"--capture", captureB});
        activeArgs.insert(activeArgs.end(), {"--capture", captureA});
    }
    const pid_t passive = BenchSupport::SpawnChild(b.In(passiveArgs), dir + "/ours-b.log");
    const std::string oursLog = dir + "/ours-a.log";
    if (BenchRun(a.In(activeArgs), oursLog) == 0) {
        const std::string out = BenchSlurp(oursLog);
        const double seconds = BenchJsonNumber(out, "transfer_s");
        if (seconds > 0) f.ours = double(bytes) * 8 / seconds / 1e6;
        f.oursCpuPerMb = BenchJsonNumber(out, "cpu_s") / (double(bytes) / (1 << 20));
        f.oursRetrans = BenchJsonNumber(out, "retransmissions");
        f.oursProbes = BenchJsonNumber(out, "window_probes");
        f.oursDropsA = BenchJsonNumber(out, "rcvbuf_drops");
    } else {
        std::printf("ours across tunlink failed: %s\n", BenchSlurp(oursLog).c_str());
    }
    // The receiver ends on its own shortly after it read everything, with
    // its figures; then it is stopped whatever it does.
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(passive, nullptr, WNOHANG) == passive;
        if (!ended) BenchSleepMs(10);
    }
    if (!ended) BenchStop(passive);
    f.oursDropsB = BenchJsonNumber(BenchSlurp(dir + "/ours-b.log"), "rcvbuf_drops");

    for (int small = 0; small < 2; ++small) {
        const pid_t server = BenchSupport::SpawnChild(b.In({"iperf3", "-s", "-1", "-B", kBenchAddrB}), dir + "/iperf-s.log");
        BenchSleepMs(300);
        std::vector<std::string> client = {"iperf3", "-c", kBenchAddrB, "-n", std::to_string(bytes), "-J"};
        if (small) client.insert(client.end(), {"-w", "120K"});
        const std::string clientLog = dir + "/iperf-c.log";
        // The receiver's rate: the sender's own ends when its buffers took the data.
        if (BenchRun(a.In(client), clientLog) == 0) {
            (small ? f.kernelSmall : f.kernel) = BenchJsonNumber(BenchSlurp(clientLog), "bits_per_second") / 1e6;
        }
        BenchStop(server);
    }
    BenchStop(tun);
    a.Close();
    b.Close();
    return f;
}

// False when a case could not be measured on either side.
bool RunTunlinkCases(uint64_t bytes, size_t from, size_t cases, const std::string& captureDir) {
    char dirTemplate[] = "/tmp/pseudotcp-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) return false;
    bool ok = true;
    const size_t total = sizeof kBenchCases / sizeof kBenchCases[0];
    for (size_t i = from; i < cases && i < total; ++i) {
        const BenchCase& c = kBenchCases[i];
        if (c.readerBytesPerSec) continue;  // the slow reader runs in process only
        std::string captureA, captureB;
        if (!captureDir.empty()) {
            captureA = captureDir + "/case-" + std::to_string(i + 1) + "-a.jsonl";
            captureB = captureDir + "/case-" + std::to_string(i + 1) + "-b.jsonl";
        }
        const TunlinkFigures f = RunTunlinkCase(c, bytes, dir, captureA, captureB);
        if (f.ours <= 0 || f.kernel <= 0 || f.kernelSmall <= 0) {
            std::fprintf(stderr, "p2p_pseudotcp_bench: across tunlink, %s: a side gave no figure\n", c.name);
            ok = false;
            if (f.ours < 0 && f.kernel < 0) break;
            continue;
        }
        std::printf("across tunlink, %s: ours %.2f Mbit/s (%.0f retransmissions, %.0f zero-window probes, "
                    "%.4f s processor per MB, %.0f/%.0f datagrams dropped by full socket buffers at sender/receiver), "
                    "kernel TCP %.2f Mbit/s, with 120 KiB buffers %.2f Mbit/s\n",
                    c.name, f.ours, f.oursRetrans, f.oursProbes, f.oursCpuPerMb, f.oursDropsA, f.oursDropsB, f.kernel,
                    f.kernelSmall);
        // Beside kernel TCP with the same window: its own buffers grow past
        // what ours may ever have in flight (printed above).
        BenchSupport::PrintFigure(std::string("pseudo-TCP across tunlink, ") + c.name, "Mbit/s",
                                  BenchSupport::Better::kHigher, f.ours,
                                  "kernel TCP with the same window (iperf3, 120 KiB buffers)", f.kernelSmall);
    }
    std::string cleanup = std::string(dir);
    BenchRun({"rm", "-rf", cleanup}, "/dev/null");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t bytes = 4u << 20;
    uint64_t tunlinkBytes = 4u << 20;
    size_t cases = sizeof kBenchCases / sizeof kBenchCases[0];
    size_t from = 0;
    size_t traceCase = 0;
    std::string captureDir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bytes") == 0) bytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--cases") == 0) cases = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--from") == 0) from = std::max<size_t>(std::strtoul(argv[i + 1], nullptr, 10), 1) - 1;
        else if (std::strcmp(argv[i], "--tunlink-bytes") == 0) tunlinkBytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--trace") == 0) traceCase = std::strtoul(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--capture") == 0) captureDir = argv[i + 1];
    }
    if (bytes == 0) bytes = 1;
    if (!std::getenv("BENCH_P2P_LOG")) setP2PLogLevel(7);
    const size_t total = sizeof kBenchCases / sizeof kBenchCases[0];
    bool ok = true;
    for (size_t i = from; i < cases && i < total; ++i) ok = RunCaseBoth(kBenchCases[i], bytes, traceCase == i + 1) && ok;
    if (tunlinkBytes > 0) ok = RunTunlinkCases(tunlinkBytes, from, cases, captureDir) && ok;
    return ok ? 0 : 1;
}
