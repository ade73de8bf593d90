// One pseudo-TCP end over a UDP socket to a fixed peer, on the real clock,
// for pytest across two namespaces joined by tunlink. Sends a seeded
// stream, reads the peer's, and prints one JSON line: bytes each way, the
// SHA-256 of what it sent and of what it read, retransmissions, and the
// datagrams its namespace dropped for a full receive buffer. With
// --capture every datagram in and out is written as a JSON line (the clock
// in microseconds, hex, and for those sent the free receive space and the
// sender's window state when built).
//
//   p2p_pseudotcp_udp_probe --bind IP:PORT --peer IP:PORT [--connect]
//       --bytes N --seed N [--expect N] [--capture FILE] [--limit-s N]
// --expect: bytes to read from the peer (default: as many as sent).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libjingle/log/p2p_log.h"
#include "libjingle/log/p2p_random.h"
#include "libjingle/pseudotcp/pseudo_tcp.h"
#include "src/cg/board/clock.h"
#include "src/common/src/crypto_core.h"
#include "tests/support/p2p_channels/pseudo_tcp_pair.h"

namespace {

bool UdpProbeAddress(const std::string& text, sockaddr_in* out) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    const int port = std::atoi(text.c_str() + colon + 1);
    if (port <= 0 || port > 65535) return false;
    out->sin_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out->sin_addr) == 1;
}

std::string UdpProbeHex(const void* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

double UdpProbeCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class UdpProbeEnd : public RIVU2D::ipseudoTcpNotify {
public:
    UdpProbeEnd(int fd, const sockaddr_in& peer, FILE* capture) : tcp(this, 0, 0), m_fd(fd), m_peer(peer), m_capture(capture) {}
    void onTcpOpened(RIVU2D::pseudoTcp*) override {}
    void onTcpReadReady(RIVU2D::pseudoTcp*) override {}
    void onTcpWriteReady(RIVU2D::pseudoTcp*) override {}
    void onTcpShut(RIVU2D::pseudoTcp*, int error) override { shutError = error; }
    WriteResult tcpWritePacket(RIVU2D::pseudoTcp*, const char* bytes, size_t length) override {
        if (m_capture) {
            std::fprintf(m_capture,
                         "{\"d\":\"out\",\"t_us\":%lld,\"free\":%u,\"una\":%u,\"nxt\":%u,\"cwnd\":%u,"
                         "\"ssthresh\":%u,\"rto\":%u,\"hex\":\"%s\"}\n",
                         static_cast<long long>(Board::Clock::MonotonicUs()), RIVU2D::pseudoTcp::kRcvBufSize - tcp.unread(),
                         tcp.sndUna(), tcp.sndNxt(), tcp.cwnd(), tcp.ssthresh(), tcp.rto(), UdpProbeHex(bytes, length).c_str());
        }
        const ssize_t n = sendto(m_fd, bytes, length, 0, reinterpret_cast<const sockaddr*>(&m_peer), sizeof m_peer);
        if (n >= 0) return WRITE_OK;
        if (errno == EMSGSIZE) return WRITE_TOO_LARGE;
        // Would-block and passing errors: retransmission covers them.
        return (errno == EAGAIN || errno == ENOBUFS || errno == ECONNREFUSED) ? WRITE_OK : WRITE_FAILED;
    }
    void Received(const char* bytes, size_t n) {
        if (m_capture) {
            std::fprintf(m_capture, "{\"d\":\"in\",\"t_us\":%lld,\"hex\":\"%s\"}\n",
                         static_cast<long long>(Board::Clock::MonotonicUs()), UdpProbeHex(bytes, n).c_str());
        }
        tcp.notifyPacket(bytes, n);
    }

    RIVU2D::pseudoTcp tcp;
    int shutError = 0;

private:
    int m_fd;
    sockaddr_in m_peer;
    FILE* m_capture;
};

// UDP datagrams this network namespace dropped for a full receive buffer
// (the probe's socket is the only one in it); -1 when unknown.
long long UdpProbeReceiveBufferDrops() {
    FILE* f = std::fopen("/proc/self/net/snmp", "r");
    if (!f) return -1;
    char names[1024], values[1024];
    long long drops = -1;
    while (std::fgets(names, sizeof names, f) && std::fgets(values, sizeof values, f)) {
        if (std::strncmp(names, "Udp:", 4) != 0) continue;
        char* nameSave = nullptr;
        char* valueSave = nullptr;
        char* name = strtok_r(names, " \n", &nameSave);
        char* value = strtok_r(values, " \n", &valueSave);
        while (name && value) {
            if (std::strcmp(name, "RcvbufErrors") == 0) drops = std::atoll(value);
            name = strtok_r(nullptr, " \n", &nameSave);
            value = strtok_r(nullptr, " \n", &valueSave);
        }
        break;
    }
    std::fclose(f);
    return drops;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bind, peer, capturePath;
    bool initiator = false;
    uint64_t bytes = 0, seed = 1, limitS = 60;
    int64_t expect = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (key == "--connect") { initiator = true; continue; }
        ++i;
        if (key == "--bind") bind = value;
        else if (key == "--peer") peer = value;
        else if (key == "--bytes") bytes = std::strtoull(value, nullptr, 10);
        else if (key == "--expect") expect = static_cast<int64_t>(std::strtoull(value, nullptr, 10));
        else if (key == "--seed") seed = std::strtoull(value, nullptr, 10);
        else if (key == "--capture") capturePath = value;
        else if (key == "--limit-s") limitS = std::strtoull(value, nullptr, 10);
        else { std::fprintf(stderr, "unknown option %s\n", key.c_str()); return 2; }
    }
    const uint64_t toRead = expect < 0 ? bytes : static_cast<uint64_t>(expect);
    sockaddr_in local{}, remote{};
    if (!UdpProbeAddress(bind, &local) || !UdpProbeAddress(peer, &remote)) {
        std::fprintf(stderr, "--bind and --peer take IPv4:PORT\n");
        return 2;
    }
    setP2PLogLevel(5);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "cannot bind %s: %s\n", bind.c_str(), std::strerror(errno));
        return 1;
    }
    FILE* capture = capturePath.empty() ? nullptr : std::fopen(capturePath.c_str(), "w");
    UdpProbeEnd end(fd, remote, capture);
    end.tcp.setMtuAdvice(1400);
    if (initiator) end.tcp.connect();

    Crypto::Sha256Context sentSha{}, readSha{};
    Crypto::Core::Sha256Init(&sentSha);
    Crypto::Core::Sha256Init(&readSha);
    uint64_t sent = 0, read = 0;
    const int64_t start = Board::Clock::MonotonicUs();
    int64_t doneAt = -1, openedAt = -1;
    char buf[65536];
    for (;;) {
        const int64_t now = Board::Clock::MonotonicUs();
        if (now - start > int64_t(limitS) * 1000000) break;
        if (openedAt < 0 && end.tcp.state() == RIVU2D::pseudoTcp::TCP_ESTABLISHED) openedAt = now;
        while (sent < bytes && end.tcp.state() == RIVU2D::pseudoTcp::TCP_ESTABLISHED) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(8192, bytes - sent));
            for (size_t i = 0; i < n; ++i) buf[i] = P2PTest::StreamByte(seed, sent + i);
            const int taken = end.tcp.send(buf, n);
            if (taken <= 0) break;
            Crypto::Core::Sha256Update(&sentSha, buf, static_cast<size_t>(taken));
            sent += static_cast<uint64_t>(taken);
        }
        int n;
        while ((n = end.tcp.recv(buf, sizeof buf)) > 0) {
            Crypto::Core::Sha256Update(&readSha, buf, static_cast<size_t>(n));
            read += static_cast<uint64_t>(n);
        }
        if (end.tcp.state() == RIVU2D::pseudoTcp::TCP_CLOSED) break;
        // Done both ways: stay a while to acknowledge the peer's repeats.
        if (doneAt < 0 && sent == bytes && read == toRead && end.tcp.queued() == 0) doneAt = now;
        if (doneAt >= 0 && now - doneAt > 1500000) break;
        long delay = 0;
        const bool clocked = end.tcp.nextClockDelay(P2PMonotonicMs(), &delay);
        pollfd p{fd, POLLIN, 0};
        const int64_t wait = clocked ? std::max<long>(delay, 0) * 1000 : 100000;
        if (Board::Clock::Poll(&p, 1, now + std::min<int64_t>(wait, 100000)) > 0) {
            ssize_t got;
            while ((got = recv(fd, buf, sizeof buf, 0)) >= 0) end.Received(buf, static_cast<size_t>(got));
        }
        end.tcp.clockTick(P2PMonotonicMs());
    }
    uint8_t sentDigest[32], readDigest[32];
    Crypto::Core::Sha256Final(&sentSha, sentDigest);
    Crypto::Core::Sha256Final(&readSha, readDigest);
    std::printf("{\"sent\":%llu,\"received\":%llu,\"sent_sha256\":\"%s\",\"received_sha256\":\"%s\","
                "\"retransmissions\":%llu,\"window_probes\":%llu,\"mss\":%u,\"error\":%d,"
                "\"connect_ms\":%.1f,\"transfer_s\":%.4f,\"cpu_s\":%.4f,\"rcvbuf_drops\":%lld}\n",
                (unsigned long long)sent, (unsigned long long)read, UdpProbeHex(sentDigest, 32).c_str(),
                UdpProbeHex(readDigest, 32).c_str(), (unsigned long long)end.tcp.counters().retransmissions,
                (unsigned long long)end.tcp.counters().windowProbes, end.tcp.mss(), end.shutError,
                openedAt < 0 ? -1.0 : double(openedAt - start) / 1000.0,
                doneAt < 0 || openedAt < 0 ? -1.0 : double(doneAt - openedAt) / 1e6, UdpProbeCpu(),
                UdpProbeReceiveBufferDrops());
    if (capture) std::fclose(capture);
    close(fd);
    return sent == bytes && read == toRead ? 0 : 1;
}
