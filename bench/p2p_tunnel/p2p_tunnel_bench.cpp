// Goodput of one tunnel session over pseudo-TCP on the link model (clean,
// 20 ms round trip, the manual clock: a case runs as fast as the processor
// allows and repeats exactly), beside the bare pseudo-TCP stream on the same
// link in the same run, with and without the encrypt flag. The channel's
// 20 ms steps and 20480-byte chunks should not cap it: the ratio near 1.
//
//   p2p_tunnel_bench [--bytes N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bench/support/figure.h"
#include "libjingle/log/p2p_log.h"
#include "libjingle/pseudotcp/pseudo_tcp_channel.h"
#include "libjingle/session/session.h"
#include "libjingle/tunnel/pseudo_tcp_stream.h"
#include "libjingle/tunnel/tunnel_channel.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/support/p2p_channels/p2p_channels.h"
#include "tests/support/p2p_channels/tunnel_pair.h"

namespace {

using namespace RIVU2D;

SimLink::LinkParams BenchLink() {
    SimLink::LinkParams p;
    p.delayUs = 10000;
    p.seed = 7;
    return p;
}


// Two negotiated sessions' pseudo-TCP streams on the calling thread.
struct BenchStreams {
    ZODBase::thread* thread = ZODBase::thread::current();
    P2PTest::LinkedChannelPair pair{BenchLink(), BenchLink(), thread, thread};
    P2PTest::SessionPair links{thread, &pair};
    session* sessions[2] = {nullptr, nullptr};
    pseudoTcpChannel* tcp[2];
    P2PTest::StreamOpenWatch watch;

    BenchStreams() {
        if (!links.Connect(&sessions[0], &sessions[1])) {
            std::fprintf(stderr, "the sessions did not negotiate\n");
            std::exit(1);
        }
        for (int i = 0; i < 2; ++i) {
            tcp[i] = new pseudoTcpChannel(thread, sessions[i]);  // deletes itself once closed
            tcp[i]->eventSignal.connect(&watch, &P2PTest::StreamOpenWatch::onEvent);
        }
    }
    void open() {
        for (auto* t : tcp) t->attachChannel();
        pair.Open(0);
        pair.Open(1);
        const uint64_t end = P2PMonotonicMs() + 10000;
        while (watch.opened < 2 && P2PMonotonicMs() < end) P2PTest::RunUntil(P2PMonotonicMs(), 1);
    }
    ~BenchStreams() {
        for (session* s : sessions) s->destroyChannelProxy();
        P2PTest::RunUntil(P2PMonotonicMs(), 10);
    }
};

const uint64_t kBenchLimitMs = 3600 * 1000;

// Simulated ms to carry `bytes` over the bare stream.
double BenchBare(size_t bytes) {
    BenchStreams s;
    s.open();
    const std::string chunk(65536, 'x');
    size_t sent = 0, got = 0;
    char buf[65536];
    const uint64_t start = P2PMonotonicMs();
    while (got < bytes && P2PMonotonicMs() - start < kBenchLimitMs) {
        size_t n = 0;
        while (sent < bytes &&
               s.tcp[0]->write(chunk.data(), std::min(chunk.size(), bytes - sent), &n, nullptr) ==
                   pseudoTcpChannel::RESULT_SUCCESS) {
            sent += n;
        }
        while (s.tcp[1]->read(buf, sizeof buf, &n, nullptr) == pseudoTcpChannel::RESULT_SUCCESS) got += n;
        if (got < bytes) P2PTest::RunUntil(P2PMonotonicMs(), 1);
    }
    return static_cast<double>(P2PMonotonicMs() - start);
}

// Simulated ms to carry `bytes` in one tunnel session.
double BenchTunnel(size_t bytes, bool encrypt) {
    BenchStreams s;
    P2PTest::TunnelChannelPair tunnel;
    tunnel.Wire(s.tcp, "near", "far");
    auto& clients = tunnel.clients;
    auto& channels = tunnel.channels;
    s.open();
    const uint32_t id = channels[0]->createSession(3);
    const uint64_t end = P2PMonotonicMs() + 10000;
    while (channels[1]->sessionCount(1) == 0 && P2PMonotonicMs() < end) P2PTest::RunUntil(P2PMonotonicMs(), 1);
    const std::string data(bytes, 'y');
    size_t sent = 0;
    const uint64_t start = P2PMonotonicMs();
    while (clients[1].received < bytes && P2PMonotonicMs() - start < kBenchLimitMs) {
        int budget = 0;  // this thread also runs the clock
        const int n = channels[0]->sendSessionData(id, reinterpret_cast<const uint8_t*>(data.data()) + sent,
                                                   bytes - sent, encrypt, &budget);
        if (n < 0) break;
        sent += static_cast<size_t>(n);
        if (clients[1].received < bytes) P2PTest::RunUntil(P2PMonotonicMs(), 1);
    }
    if (clients[1].received < bytes) {
        std::fprintf(stderr, "tunnel session carried %zu of %zu bytes\n", clients[1].received, bytes);
        std::exit(1);
    }
    return static_cast<double>(P2PMonotonicMs() - start);
}

}  // namespace

int main(int argc, char** argv) {
    size_t bytes = 8u << 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--bytes")) bytes = std::max<size_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    }
    initP2PLog();
    // A send that queues part of its data logs a time-out: expected here.
    setP2PLogLevel(ZODBase::kP2PLogFatal);
    Board::Clock::ManualScope clock;
    const double mbits = bytes * 8.0 / 1e6;
    const double bare = BenchBare(bytes);
    for (bool encrypt : {false, true}) {
        const double tunnel = BenchTunnel(bytes, encrypt);
        const char* mode = encrypt ? "encrypt flag" : "plain";
        std::printf("tunnel session (%s) %9.2f Mbit/s   bare pseudo-TCP %9.2f Mbit/s   ratio %.2f\n", mode,
                    mbits / (tunnel / 1e3), mbits / (bare / 1e3), bare / tunnel);
        BenchSupport::PrintFigure(std::string("tunnel session goodput, 20 ms round trip, ") + mode, "Mbit/s",
                                  BenchSupport::Better::kHigher, mbits / (tunnel / 1e3),
                                  "bare pseudo-TCP stream on the same link", mbits / (bare / 1e3));
    }
    shutdownP2PLog();
    return 0;
}
