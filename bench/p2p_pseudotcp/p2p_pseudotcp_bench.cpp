// Pseudo-TCP between two instances in process over the link model, for a
// set of links: goodput beside the link's ceiling (its rate, and one send
// buffer of 92160 bytes per round trip, whichever is lower), connect time
// beside the round trip, retransmissions, zero-window probes and processor
// time per MB. Time on the link is the manual clock, so each case runs as
// fast as the processor allows and repeats exactly from its seed.
//
//   p2p_pseudotcp_bench [--bytes N] [--cases N]
#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/support/figure.h"
#include "libjingle/p2p_log.h"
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

void RunCase(const BenchCase& c, uint64_t bytes) {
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

    const uint64_t start = P2PMonotonicMs();
    if (!pair.Connect(60000)) {
        std::printf("%s: no connection\n", c.name);
        return;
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
        std::printf("%s: transfer did not finish (%llu of %llu bytes)\n", c.name, (unsigned long long)read,
                    (unsigned long long)bytes);
        return;
    }
    const double goodput = double(bytes) * 8 / seconds / 1e6;
    const double windowCeiling = 92160.0 * 8 / (c.rttMs / 1000.0) / 1e6;
    double ceiling = std::min(double(c.rateBits) / 1e6, windowCeiling);
    if (c.readerBytesPerSec) ceiling = std::min(ceiling, double(c.readerBytesPerSec) * 8 / 1e6);
    const auto& counters = pair.a.tcp->counters();
    const double megabytes = double(bytes) / (1 << 20);
    std::printf("%s: %.2f Mbit/s of %.2f ceiling, connect %llu ms, %llu retransmissions, %llu zero-window probes, "
                "%.4f s processor per MB\n",
                c.name, goodput, ceiling, (unsigned long long)connectMs, (unsigned long long)counters.retransmissions,
                (unsigned long long)counters.windowProbes, cpu / megabytes);
    BenchSupport::PrintFigure(std::string("pseudo-TCP goodput, ") + c.name, "Mbit/s", BenchSupport::Better::kHigher,
                              goodput, "link ceiling", ceiling);
    BenchSupport::PrintFigure(std::string("pseudo-TCP connect time, ") + c.name, "ms", BenchSupport::Better::kLower,
                              double(connectMs), "one round trip", double(c.rttMs));
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t bytes = 4u << 20;
    size_t cases = sizeof kBenchCases / sizeof kBenchCases[0];
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--bytes") == 0) bytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--cases") == 0) cases = std::strtoul(argv[i + 1], nullptr, 10);
    }
    if (bytes == 0) bytes = 1;
    if (!std::getenv("BENCH_P2P_LOG")) setP2PLogLevel(7);
    const size_t total = sizeof kBenchCases / sizeof kBenchCases[0];
    for (size_t i = 0; i < cases && i < total; ++i) RunCase(kBenchCases[i], bytes);
    return 0;
}
