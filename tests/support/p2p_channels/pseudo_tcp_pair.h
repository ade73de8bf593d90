// Two pseudo-TCP instances joined by one link model per direction on the
// manual clock: the tests' and the benchmark's in-process peers. The pump
// delivers what the links hand over, runs each side's clock when it asks,
// and jumps the clock to the next of those instants.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "libjingle/log/p2p_random.h"
#include "libjingle/pseudotcp/pseudo_tcp.h"
#include "sim/link/link_model.h"
#include "src/cg/board/clock.h"

namespace P2PTest {

// Header fields of one pseudo-TCP datagram.
struct TcpSegment {
    uint32_t conv = 0, seq = 0, ack = 0;
    uint8_t flags = 0;
    uint16_t wnd = 0;
    uint32_t tsval = 0, tsecr = 0;
    std::string data;
};

inline uint32_t SegmentWord(const std::string& b, size_t at) {
    return (uint32_t{static_cast<uint8_t>(b[at])} << 24) | (uint32_t{static_cast<uint8_t>(b[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(b[at + 2])} << 8) | static_cast<uint8_t>(b[at + 3]);
}

inline TcpSegment DecodeSegment(const std::string& b) {
    TcpSegment s;
    if (b.size() < 24) return s;
    s.conv = SegmentWord(b, 0);
    s.seq = SegmentWord(b, 4);
    s.ack = SegmentWord(b, 8);
    s.flags = static_cast<uint8_t>(b[13]);
    s.wnd = static_cast<uint16_t>((static_cast<uint8_t>(b[14]) << 8) | static_cast<uint8_t>(b[15]));
    s.tsval = SegmentWord(b, 16);
    s.tsecr = SegmentWord(b, 20);
    s.data = b.substr(24);
    return s;
}

inline std::string EncodeSegment(const TcpSegment& s) {
    std::string b(24, '\0');
    auto put = [&b](size_t at, uint32_t v) {
        b[at] = static_cast<char>(v >> 24);
        b[at + 1] = static_cast<char>(v >> 16);
        b[at + 2] = static_cast<char>(v >> 8);
        b[at + 3] = static_cast<char>(v);
    };
    put(0, s.conv);
    put(4, s.seq);
    put(8, s.ack);
    b[13] = static_cast<char>(s.flags);
    b[14] = static_cast<char>(s.wnd >> 8);
    b[15] = static_cast<char>(s.wnd);
    put(16, s.tsval);
    put(20, s.tsecr);
    return b + s.data;
}

// Byte i of a stream of the given seed: both ends can check without keeping it.
inline char StreamByte(uint64_t seed, uint64_t i) {
    uint64_t x = (i / 8 + 1) * 0x9E3779B97F4A7C15ull ^ seed;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<char>(x >> ((i % 8) * 8));
}

class TcpEnd : public RIVU2D::ipseudoTcpNotify {
public:
    explicit TcpEnd(int noDelay = 0, uint32_t sequenceStart = 0)
        : tcp(new RIVU2D::pseudoTcp(this, 0, noDelay, sequenceStart)) {}

    void onTcpOpened(RIVU2D::pseudoTcp*) override { ++opened; }
    void onTcpReadReady(RIVU2D::pseudoTcp*) override { ++readReady; }
    void onTcpWriteReady(RIVU2D::pseudoTcp*) override {
        ++writeReady;
        queuedAtWriteReady = tcp->queued();
    }
    void onTcpShut(RIVU2D::pseudoTcp*, int error) override {
        ++shut;
        shutError = error;
    }
    WriteResult tcpWritePacket(RIVU2D::pseudoTcp*, const char* bytes, size_t length) override {
        if (failWith != WRITE_OK) return failWith;
        const char* fate = "kept";
        if (link) {
            const SimLink::LinkCounters before = link->Counters();
            if (link->Offer(P2PMonotonicNs() / 1000, bytes, length) == EMSGSIZE) return WRITE_TOO_LARGE;
            const SimLink::LinkCounters& after = link->Counters();
            fate = after.lost != before.lost ? "lost" : after.queueDrops != before.queueDrops ? "queue drop" : "sent";
        }
        if (onSend) onSend(std::string(bytes, length), fate);
        if (keepSent) sent.emplace_back(bytes, length);
        return WRITE_OK;
    }

    // Runs the instance's clock if it is due; recomputes when it is next.
    void Tick(uint64_t nowMs) {
        if (clockArmed && nowMs >= clockAt) tcp->clockTick(nowMs);
        Reschedule(nowMs);
    }
    void Reschedule(uint64_t nowMs) {
        long delay = 0;
        clockArmed = tcp->nextClockDelay(nowMs, &delay);
        clockAt = nowMs + static_cast<uint64_t>(delay < 0 ? 0 : delay);
    }

    std::unique_ptr<RIVU2D::pseudoTcp> tcp;
    SimLink::LinkModel* link = nullptr;  // where its datagrams go; null: kept in `sent` only
    WriteResult failWith = WRITE_OK;
    std::vector<std::string> sent;
    bool keepSent = true;  // off for long transfers that never look at `sent`
    // Every datagram written, with what the link did to it (a trace).
    std::function<void(const std::string& bytes, const char* fate)> onSend;
    bool clockArmed = false;
    uint64_t clockAt = 0;
    int opened = 0, readReady = 0, writeReady = 0, shut = 0, shutError = 0;
    uint32_t queuedAtWriteReady = 0;
};

// Two ends over two links; Run moves from event to event until a test holds.
class TcpPair {
public:
    TcpPair(const SimLink::LinkParams& aToB, const SimLink::LinkParams& bToA, int noDelay = 0,
            uint32_t sequenceStart = 0)
        : a(noDelay, sequenceStart), b(noDelay, sequenceStart), ab(aToB), ba(bToA) {
        a.link = &ab;
        b.link = &ba;
        const uint64_t now = P2PMonotonicMs();
        a.Reschedule(now);
        b.Reschedule(now);
    }

    // Delivers due packets and runs due clocks.
    void Deliver() {
        const uint64_t nowMs = P2PMonotonicMs();
        const uint64_t nowUs = P2PMonotonicNs() / 1000;
        for (const std::string& p : ab.Due(nowUs)) {
            if (dropToB && dropToB(DecodeSegment(p))) continue;
            b.tcp->notifyPacket(p.data(), p.size());
            if (onPacketAtB) onPacketAtB();
        }
        for (const std::string& p : ba.Due(nowUs)) {
            if (dropToA && dropToA(DecodeSegment(p))) continue;
            a.tcp->notifyPacket(p.data(), p.size());
            if (onPacketAtA) onPacketAtA();
        }
        a.Tick(nowMs);
        b.Tick(nowMs);
    }

    // Moves the clock to the next packet or clock (never past limitMs).
    // False when nothing is left to happen.
    bool Advance(uint64_t limitMs) {
        const uint64_t nowUs = P2PMonotonicNs() / 1000;
        uint64_t nextUs = std::min(ab.NextDueUs(), ba.NextDueUs());
        if (a.clockArmed) nextUs = std::min(nextUs, a.clockAt * 1000);
        if (b.clockArmed) nextUs = std::min(nextUs, b.clockAt * 1000);
        if (nextUs == std::numeric_limits<uint64_t>::max()) return false;
        // A clock due now already ran: move on to the next millisecond.
        if (nextUs <= nowUs) nextUs = nowUs + 1000 - nowUs % 1000;
        nextUs = std::min(nextUs, limitMs * 1000);
        if (nextUs > nowUs) Board::Clock::Advance(static_cast<int64_t>(nextUs - nowUs));
        return true;
    }

    // Runs until done() holds or `limitMs` of library time pass.
    bool Run(const std::function<bool()>& done, uint64_t limitMs) {
        const uint64_t end = P2PMonotonicMs() + limitMs;
        for (;;) {
            Deliver();
            if (done()) return true;
            if (P2PMonotonicMs() >= end || !Advance(end)) return false;
        }
    }

    bool Connect(uint64_t limitMs = 5000) {
        a.tcp->connect();
        a.Reschedule(P2PMonotonicMs());
        return Run([this] { return a.tcp->state() == 3 && b.tcp->state() == 3; }, limitMs);
    }

    TcpEnd a, b;
    SimLink::LinkModel ab, ba;
    std::function<bool(const TcpSegment&)> dropToB, dropToA;
    std::function<void()> onPacketAtB, onPacketAtA;
};

// Moves `total` bytes of a seeded stream from one end to the other while
// the other reads everything; checks every byte read. Both directions at
// once when both totals are set.
struct StreamTransfer {
    uint64_t toB = 0, toA = 0;
    uint64_t sentToB = 0, sentToA = 0, readAtB = 0, readAtA = 0;
    bool corrupt = false;

    void Feed(TcpEnd& from, uint64_t total, uint64_t& sent, uint64_t seed) {
        char chunk[4096];
        while (sent < total) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, total - sent));
            for (size_t i = 0; i < n; ++i) chunk[i] = StreamByte(seed, sent + i);
            const int taken = from.tcp->send(chunk, n);
            if (taken <= 0) break;
            sent += static_cast<uint64_t>(taken);
        }
        from.Reschedule(P2PMonotonicMs());
    }
    void Drain(TcpEnd& to, uint64_t& read, uint64_t seed) {
        char chunk[8192];
        for (;;) {
            const int n = to.tcp->recv(chunk, sizeof chunk);
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) corrupt |= chunk[i] != StreamByte(seed, read + static_cast<uint64_t>(i));
            read += static_cast<uint64_t>(n);
        }
        to.Reschedule(P2PMonotonicMs());
    }
    bool Run(TcpPair& pair, uint64_t limitMs) {
        auto pump = [&] {
            Feed(pair.a, toB, sentToB, 11);
            Feed(pair.b, toA, sentToA, 22);
            Drain(pair.b, readAtB, 11);
            Drain(pair.a, readAtA, 22);
        };
        pair.onPacketAtB = pump;
        pair.onPacketAtA = pump;
        pump();
        const bool done = pair.Run([&] { pump(); return readAtB == toB && readAtA == toA; }, limitMs);
        pair.onPacketAtB = nullptr;
        pair.onPacketAtA = nullptr;
        return done && !corrupt;
    }
};

}  // namespace P2PTest
