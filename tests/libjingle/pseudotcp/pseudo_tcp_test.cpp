// The pseudo-TCP stream between two instances on the link model, on the
// manual clock: connect, send and receive, loss and recovery, timers,
// sequence wrap and long transfers; segments checked on the wire.
#include "libjingle/pseudotcp/pseudo_tcp.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/libjingle/p2p_log_capture.h"
#include "tests/support/p2p_channels/pseudo_tcp_pair.h"

namespace {

using P2PTest::DecodeSegment;
using P2PTest::EncodeSegment;
using P2PTest::StreamTransfer;
using P2PTest::TcpEnd;
using P2PTest::TcpPair;
using P2PTest::TcpSegment;
using RIVU2D::pseudoTcp;

SimLink::LinkParams Delay(uint32_t ms) {
    SimLink::LinkParams p;
    p.delayUs = ms * 1000;
    return p;
}

// Connects, gives both ends the route's MTU and opens A's window with a
// transfer acknowledged to its last byte.
bool ConnectAndWarm(TcpPair& pair) {
    if (!pair.Connect()) return false;
    pair.a.tcp->setMtuAdvice(1400);
    pair.b.tcp->setMtuAdvice(1400);
    StreamTransfer warm;
    warm.toB = 60000;
    return warm.Run(pair, 10000) &&
           pair.Run([&] { return pair.a.tcp->sndUna() == pair.a.tcp->sndNxt(); }, 1000);
}

size_t ControlSegments(const std::vector<std::string>& sent) {
    size_t n = 0;
    for (const auto& s : sent) n += (DecodeSegment(s).flags & pseudoTcp::kFlagControl) != 0;
    return n;
}

TEST(PseudoTcpTest, CompareSeqIsSerial) {
    struct Row {
        uint32_t a, b;
        int want;
    } rows[] = {
        {5, 5, 0},          {0xFFFFFFF0u, 0x10, -1}, {0x10, 0xFFFFFFF0u, 1},
        {0, 0x80000000u, 2}, {0x80000000u, 0, 2},     {1, 2, -1},
        {0x7FFFFFFFu, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.a << " vs " << r.b);
        EXPECT_EQ(RIVU2D::compareSeq(r.a, r.b), r.want);
    }
}

TEST(PseudoTcpTest, ConnectTakesOneControlSegmentEachWay) {
    Board::Clock::ManualScope clock;
    TcpPair pair(Delay(10), Delay(10));
    std::vector<int> responderStates;
    pair.onPacketAtB = [&] { responderStates.push_back(pair.b.tcp->state()); };
    ASSERT_TRUE(pair.Connect());

    ASSERT_FALSE(pair.a.sent.empty());
    const TcpSegment first = DecodeSegment(pair.a.sent[0]);
    EXPECT_EQ(first.flags, pseudoTcp::kFlagControl);
    EXPECT_EQ(first.data, std::string("\x00\x03\x01\x01", 4));
    EXPECT_EQ(first.wnd, 122880 >> 1);
    EXPECT_EQ(ControlSegments(pair.a.sent), 1u);
    EXPECT_EQ(ControlSegments(pair.b.sent), 1u);
    EXPECT_EQ(pair.a.opened, 1);
    EXPECT_EQ(pair.b.opened, 1);
    // The responder waits in SYN_RECEIVED for the ACK of a plain segment.
    ASSERT_GE(responderStates.size(), 2u);
    EXPECT_EQ(responderStates[0], pseudoTcp::TCP_SYN_RECEIVED);
    EXPECT_EQ(responderStates.back(), pseudoTcp::TCP_ESTABLISHED);
    EXPECT_EQ(DecodeSegment(pair.b.sent[0]).data, std::string("\x00\x03\x01\x01", 4));
    // A second connect is refused.
    EXPECT_EQ(pair.a.tcp->connect(), -1);
    EXPECT_EQ(pair.a.tcp->getError(), EINVAL);
}

TEST(PseudoTcpTest, PeerWindowScaleFromItsOptions) {
    struct Row {
        const char* name;
        std::string options;
        uint32_t scale, window;
        const char* log;
    } rows[] = {
        {"scale 2", std::string("\x03\x01\x02", 3), 2, 4000, nullptr},
        {"no option", "", 0, 1000, "peer doesn't support window scaling"},
        {"no-op then scale", std::string("\x01\x03\x01\x01", 4), 1, 2000, nullptr},
        {"bad scale length", std::string("\x03\x02\x01\x01", 4), 0, 1000, "Invalid window scale option received."},
        {"length past the end", std::string("\x03\x05\x01", 3), 0, 1000, "Invalid option length received."},
        {"MSS option", std::string("\x02\x02\x05\xb4\x03\x01\x02", 7), 2, 4000,
         "peer specified MSS option which is not supported."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock;
        P2PTest::LogCapture log;
        TcpEnd end;
        TcpSegment connect;
        connect.flags = pseudoTcp::kFlagControl;
        connect.wnd = 1000;
        connect.data = std::string(1, '\0') + r.options;
        const std::string bytes = EncodeSegment(connect);
        EXPECT_TRUE(end.tcp->notifyPacket(bytes.data(), bytes.size()));
        EXPECT_EQ(end.tcp->state(), pseudoTcp::TCP_SYN_RECEIVED);
        EXPECT_EQ(end.tcp->peerWindowScale(), r.scale);
        EXPECT_EQ(end.tcp->sendWindow(), r.window);
        if (r.log) { EXPECT_EQ(log.count(r.log), 1u); }
    }
}

TEST(PseudoTcpTest, BadDatagramsAreDropped) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    TcpPair pair(Delay(5), Delay(5));
    ASSERT_TRUE(pair.Connect());
    const std::string big(65536, '\0');
    const std::string shortOne(23, '\0');
    EXPECT_FALSE(pair.b.tcp->notifyPacket(big.data(), big.size()));
    EXPECT_EQ(log.count("packet too large"), 1u);
    EXPECT_FALSE(pair.b.tcp->notifyPacket(shortOne.data(), shortOne.size()));
    EXPECT_FALSE(pair.b.tcp->notifyPacket(nullptr, 30));

    struct Row {
        const char* name;
        TcpSegment seg;
        const char* log;
    } rows[] = {
        {"other conversation", [] { TcpSegment s; s.conv = 7; return s; }(), "wrong conversation"},
        {"control without code", [] { TcpSegment s; s.flags = 2; return s; }(), "missing control code"},
        {"unknown control code", [] { TcpSegment s; s.flags = 2; s.data = "Z"; return s; }(),
         "Unknown control code:Z"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string bytes = EncodeSegment(r.seg);
        EXPECT_FALSE(pair.b.tcp->notifyPacket(bytes.data(), bytes.size()));
        EXPECT_EQ(log.count(r.log), 1u);
        EXPECT_EQ(pair.b.tcp->state(), pseudoTcp::TCP_ESTABLISHED);
    }

    TcpSegment reset;
    reset.flags = pseudoTcp::kFlagReset;
    const std::string bytes = EncodeSegment(reset);
    EXPECT_FALSE(pair.b.tcp->notifyPacket(bytes.data(), bytes.size()));
    EXPECT_EQ(pair.b.tcp->state(), pseudoTcp::TCP_CLOSED);
    EXPECT_EQ(pair.b.shut, 1);
    EXPECT_EQ(pair.b.shutError, ECONNRESET);
    char buf[4];
    EXPECT_EQ(pair.b.tcp->recv(buf, sizeof buf), -1);
    EXPECT_EQ(pair.b.tcp->getError(), ENOTCONN);
    long delay = 0;
    EXPECT_TRUE(pair.b.tcp->nextClockDelay(P2PMonotonicMs(), &delay));
    EXPECT_EQ(delay, 60000);
}

TEST(PseudoTcpTest, SendBufferFillsAndWritableFiresOnce) {
    // A short write already says the buffer is full: a writer that stops
    // there, holding the rest until it hears the stream is writable again,
    // must hear it without first being refused.
    struct Row {
        pseudoTcp::SenderLogic logic;
        bool refusedToo;
        uint32_t buffer;
    } rows[] = {
        {pseudoTcp::SENDER_CLASSIC, true, 92160},   {pseudoTcp::SENDER_CLASSIC, false, 92160},
        {pseudoTcp::SENDER_ADAPTIVE, true, 184320}, {pseudoTcp::SENDER_ADAPTIVE, false, 184320},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.logic == pseudoTcp::SENDER_CLASSIC ? "classic, " : "adaptive, ")
                                        << (r.refusedToo ? "short write, then refused" : "short write only"));
        const bool refusedToo = r.refusedToo;
        Board::Clock::ManualScope clock;
        TcpPair pair(Delay(10), Delay(10));
        ASSERT_TRUE(pair.a.tcp->setSenderLogic(r.logic));
        EXPECT_EQ(pair.a.tcp->sendBufferSize(), r.buffer);
        char buf[pseudoTcp::kSndBufSize];
        EXPECT_EQ(pair.a.tcp->send(buf, 10), -1);
        EXPECT_EQ(pair.a.tcp->getError(), ENOTCONN);
        ASSERT_TRUE(pair.Connect());
        EXPECT_FALSE(pair.a.tcp->setSenderLogic(pseudoTcp::SENDER_CLASSIC));

        std::string data(r.buffer + 10000, 'x');
        EXPECT_EQ(pair.a.tcp->send(data.data(), data.size()), static_cast<int>(r.buffer));
        if (refusedToo) {
            EXPECT_EQ(pair.a.tcp->send(data.data(), 1), -1);
            EXPECT_EQ(pair.a.tcp->getError(), EWOULDBLOCK);
        }
        EXPECT_EQ(pair.a.writeReady, 0);

        uint64_t readAtB = 0;
        pair.onPacketAtB = [&] {
            int n;
            while ((n = pair.b.tcp->recv(buf, sizeof buf)) > 0) readAtB += static_cast<uint64_t>(n);
        };
        ASSERT_TRUE(pair.Run([&] { return readAtB == r.buffer; }, 20000));
        EXPECT_EQ(pair.a.writeReady, 1);
        EXPECT_LT(pair.a.queuedAtWriteReady, r.buffer / 4 * 3);
    }
}

TEST(PseudoTcpTest, ReadNotificationAndWindowUpdate) {
    Board::Clock::ManualScope clock;
    TcpPair pair(Delay(10), Delay(10));
    ASSERT_TRUE(pair.Connect());
    char buf[64];
    // Armed from the start: an empty read writes nothing.
    size_t before = pair.b.sent.size();
    EXPECT_EQ(pair.b.tcp->recv(buf, sizeof buf), -1);
    EXPECT_EQ(pair.b.tcp->getError(), EWOULDBLOCK);
    EXPECT_EQ(pair.b.sent.size(), before);

    ASSERT_EQ(pair.a.tcp->send("hello", 5), 5);
    ASSERT_TRUE(pair.Run([&] { return pair.b.readReady == 1; }, 1000));
    EXPECT_EQ(pair.b.tcp->recv(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    before = pair.b.sent.size();
    EXPECT_EQ(pair.b.tcp->recv(buf, sizeof buf), -1);
    ASSERT_EQ(pair.b.sent.size(), before + 1);
    const TcpSegment update = DecodeSegment(pair.b.sent.back());
    EXPECT_TRUE(update.data.empty());
    EXPECT_EQ(update.wnd, 122880 >> 1);
    EXPECT_EQ(pair.b.tcp->recv(buf, sizeof buf), -1);
    EXPECT_EQ(pair.b.sent.size(), before + 1);
}

TEST(PseudoTcpTest, ThreeDuplicateAcksRetransmitOnce) {
  for (const auto logic : {pseudoTcp::SENDER_CLASSIC, pseudoTcp::SENDER_ADAPTIVE}) {
    SCOPED_TRACE(logic == pseudoTcp::SENDER_CLASSIC ? "classic" : "adaptive");
    Board::Clock::ManualScope clock;
    TcpPair pair(Delay(10), Delay(10), pseudoTcp::kNoNagle);
    ASSERT_TRUE(pair.a.tcp->setSenderLogic(logic));
    ASSERT_TRUE(pair.Connect());
    pair.a.tcp->setMtuAdvice(1400);
    // Hold the peer's answers so the test plays them.
    pair.dropToA = [](const TcpSegment&) { return true; };
    std::string data(20000, 'd');
    ASSERT_GT(pair.a.tcp->send(data.data(), data.size()), 0);
    const uint32_t una = pair.a.tcp->sndUna();
    ASSERT_NE(pair.a.tcp->sndNxt(), una);
    const uint32_t mss = pair.a.tcp->mss();

    TcpSegment dup;
    dup.seq = DecodeSegment(pair.b.sent.back()).seq;
    dup.ack = una;
    dup.wnd = 60000;
    const std::string bytes = EncodeSegment(dup);
    uint32_t cwnd = 0;
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        // The duplicates come late: the time-out has partly run.
        Board::Clock::Advance(20 * 1000);
        const uint32_t inFlight = pair.a.tcp->sndNxt() - una;
        ASSERT_TRUE(pair.a.tcp->notifyPacket(bytes.data(), bytes.size()));
        EXPECT_EQ(pair.a.tcp->counters().retransmissions, i >= 3 ? 1u : 0u);
        if (logic == pseudoTcp::SENDER_CLASSIC) {
            if (i == 3) { EXPECT_EQ(pair.a.tcp->cwnd(), std::max(inFlight / 2, 2 * mss) + 3 * mss); }
        }
        if (i == 3) {
            // The adaptive sender gives the resent segment a whole time-out.
            long delay = 0;
            ASSERT_TRUE(pair.a.tcp->nextClockDelay(P2PMonotonicMs(), &delay));
            if (logic == pseudoTcp::SENDER_ADAPTIVE) EXPECT_EQ(delay, static_cast<long>(pair.a.tcp->rto()));
            else EXPECT_LT(delay, static_cast<long>(pair.a.tcp->rto()));
        }
        if (i > 3) { EXPECT_EQ(pair.a.tcp->cwnd(), cwnd + mss); }
        cwnd = pair.a.tcp->cwnd();
    }
  }
}

TEST(PseudoTcpTest, AckOfASegmentBeyondAHoleEchoesThatSegment) {
    Board::Clock::ManualScope clock;
    TcpPair pair(Delay(10), Delay(10), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
    ASSERT_TRUE(ConnectAndWarm(pair));
    const uint32_t first = pair.a.tcp->sndNxt();
    const size_t answered = pair.b.sent.size();
    pair.dropToB = [&](const TcpSegment& s) { return !s.data.empty() && s.seq == first; };
    // Three segments, each built a millisecond after the one before; the
    // first is lost.
    const std::string piece(pair.a.tcp->mss(), 'e');
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pair.a.tcp->send(piece.data(), piece.size()), static_cast<int>(piece.size()));
        Board::Clock::Advance(1000);
    }
    ASSERT_TRUE(pair.Run([&] { return pair.b.sent.size() >= answered + 2; }, 1000));
    std::vector<uint32_t> sentTs;
    for (const std::string& bytes : pair.a.sent) {
        const TcpSegment s = DecodeSegment(bytes);
        if (!s.data.empty() && RIVU2D::compareSeq(s.seq, first) > 0) sentTs.push_back(s.tsval);
    }
    ASSERT_EQ(sentTs.size(), 2u);
    std::vector<uint32_t> echoes;
    for (size_t i = answered; i < answered + 2; ++i) {
        const TcpSegment ack = DecodeSegment(pair.b.sent[i]);
        EXPECT_EQ(ack.ack, first);
        echoes.push_back(ack.tsecr);
    }
    // Each duplicate ACK names the segment that raised it.
    EXPECT_EQ(echoes, sentTs);
    EXPECT_NE(sentTs[0], sentTs[1]);
}

TEST(PseudoTcpTest, RepeatedWindowAcksAreNoDuplicatesOncePeerEchoesArrivals) {
    // A peer that echoes what arrives beyond a hole shows it with its first
    // such echo. From then on the adaptive sender counts a repeated ACK
    // that echoes a segment from before the hole (a window update after a
    // read) as no duplicate; the classic sender counts every one.
    for (const auto logic : {pseudoTcp::SENDER_CLASSIC, pseudoTcp::SENDER_ADAPTIVE}) {
        SCOPED_TRACE(logic == pseudoTcp::SENDER_CLASSIC ? "classic" : "adaptive");
        Board::Clock::ManualScope clock;
        TcpPair pair(Delay(10), Delay(10), pseudoTcp::kNoNagle);
        ASSERT_TRUE(pair.a.tcp->setSenderLogic(logic));
        ASSERT_TRUE(ConnectAndWarm(pair));
        pair.dropToA = [](const TcpSegment&) { return true; };  // the test plays the peer's answers
        const uint64_t resentBefore = pair.a.tcp->counters().retransmissions;
        auto sendPiece = [&](char c) {
            const std::string piece(pair.a.tcp->mss(), c);
            ASSERT_EQ(pair.a.tcp->send(piece.data(), piece.size()), static_cast<int>(piece.size()));
            Board::Clock::Advance(2000);
        };
        auto play = [&](uint32_t ack, uint32_t echo) {
            TcpSegment answer;
            answer.seq = DecodeSegment(pair.b.sent.back()).seq;
            answer.ack = ack;
            answer.wnd = 60000;
            answer.tsecr = echo;
            const std::string bytes = EncodeSegment(answer);
            ASSERT_TRUE(pair.a.tcp->notifyPacket(bytes.data(), bytes.size()));
        };
        auto tsOf = [&](uint32_t seq) {
            for (const std::string& bytes : pair.a.sent) {
                const TcpSegment s = DecodeSegment(bytes);
                if (!s.data.empty() && s.seq == seq) return s.tsval;
            }
            return 0u;
        };
        // A first stretch, acknowledged with an arrival echo on the way:
        // segment 1 of it was late, segment 2 arrived beyond it.
        const uint32_t start = pair.a.tcp->sndNxt();
        sendPiece('a');
        sendPiece('b');
        const uint32_t mss = pair.a.tcp->mss();
        play(start, tsOf(start + mss));
        play(start + 2 * mss, tsOf(start + mss));
        ASSERT_EQ(pair.a.tcp->sndUna(), start + 2 * mss);
        // A second stretch: three repeated ACKs echo the segment before it.
        const uint32_t hole = pair.a.tcp->sndNxt();
        sendPiece('c');
        sendPiece('d');
        const uint32_t before = tsOf(start + mss);
        for (int i = 0; i < 3; ++i) play(hole, before);
        EXPECT_EQ(pair.a.tcp->counters().retransmissions - resentBefore,
                  logic == pseudoTcp::SENDER_CLASSIC ? 1u : 0u);
        if (logic == pseudoTcp::SENDER_CLASSIC) continue;
        // Echoes of what arrived beyond the hole count as they always did.
        for (int i = 0; i < 3; ++i) play(hole, tsOf(hole + mss));
        EXPECT_EQ(pair.a.tcp->counters().retransmissions - resentBefore, 1u);
    }
}

TEST(PseudoTcpTest, RtoFromRttSamplesKeepsItsFloor) {
    // Round trip 40 ms: the classic time-out settles on its 150 ms floor;
    // the adaptive one keeps 100 ms over the smoothed RTT.
    struct Row {
        pseudoTcp::SenderLogic logic;
        uint32_t rtt, low, high;
    } rows[] = {
        {pseudoTcp::SENDER_CLASSIC, 40, 150, 200},
        {pseudoTcp::SENDER_ADAPTIVE, 40, 150, 200},
        {pseudoTcp::SENDER_CLASSIC, 200, 200, 300},
        {pseudoTcp::SENDER_ADAPTIVE, 200, 300, 400},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.logic << " at " << r.rtt << " ms");
        Board::Clock::ManualScope clock;
        TcpPair pair(Delay(r.rtt / 2), Delay(r.rtt / 2), pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(pair.a.tcp->setSenderLogic(r.logic));
        ASSERT_TRUE(pair.Connect());
        StreamTransfer transfer;
        transfer.toB = 200000;
        ASSERT_TRUE(transfer.Run(pair, 60000));
        EXPECT_GE(pair.a.tcp->rto(), r.low);
        EXPECT_LE(pair.a.tcp->rto(), r.high);
    }
}

TEST(PseudoTcpTest, RetransmissionLimits) {
    struct Row {
        const char* name;
        bool established;
        size_t transmissions;
        uint32_t maxRto;
    } rows[] = {
        {"connecting", false, 30, 500},
        {"established", true, 15, 20000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock;
        TcpPair pair(Delay(10), Delay(10));
        if (r.established) { ASSERT_TRUE(pair.Connect()); }
        pair.dropToB = [](const TcpSegment&) { return true; };
        size_t before = pair.a.sent.size();
        uint32_t highestRto = 0;
        if (r.established) {
            ASSERT_EQ(pair.a.tcp->send("abc", 3), 3);
        } else {
            pair.a.tcp->connect();
            pair.a.Reschedule(P2PMonotonicMs());
        }
        pair.onPacketAtB = nullptr;
        ASSERT_TRUE(pair.Run(
            [&] {
                highestRto = std::max(highestRto, pair.a.tcp->rto());
                return pair.a.shut == 1;
            },
            600000));
        EXPECT_EQ(pair.a.shutError, ECONNABORTED);
        size_t carrying = 0;
        for (size_t i = before; i < pair.a.sent.size(); ++i) carrying += !DecodeSegment(pair.a.sent[i]).data.empty();
        EXPECT_EQ(carrying, r.transmissions);
        EXPECT_LE(highestRto, r.maxRto);
    }
}

TEST(PseudoTcpTest, ZeroWindowProbesThenGivesUp) {
    Board::Clock::ManualScope clock;
    TcpPair pair(Delay(10), Delay(10));
    ASSERT_TRUE(pair.Connect());
    // Nobody reads at b: its window closes; a keeps its buffer full.
    StreamTransfer transfer;
    transfer.toB = 0;
    uint64_t sent = 0;
    auto feed = [&] { transfer.Feed(pair.a, 10 * 1000 * 1000, sent, 1); };
    pair.onPacketAtA = feed;
    feed();
    ASSERT_TRUE(pair.Run([&] { return pair.a.tcp->sendWindow() == 0; }, 60000));
    pair.onPacketAtA = nullptr;

    std::vector<uint64_t> probeTimes;
    size_t seen = pair.a.sent.size();
    auto probes = [&] {
        for (; seen < pair.a.sent.size(); ++seen) {
            const TcpSegment s = DecodeSegment(pair.a.sent[seen]);
            EXPECT_TRUE(s.data.empty());
            // The rest are ACKs of what b says meanwhile.
            if (s.seq == pair.a.tcp->sndNxt() - 1) probeTimes.push_back(P2PMonotonicMs());
        }
    };
    // Answers to probes alone go quiet for longer than the 15 s limit once
    // the interval passes it, so b also says something every 5 s.
    uint64_t lastWord = P2PMonotonicMs();
    ASSERT_TRUE(pair.Run(
        [&] {
            probes();
            if (P2PMonotonicMs() - lastWord >= 5000) {
                lastWord = P2PMonotonicMs();
                EXPECT_EQ(pair.b.tcp->send("w", 1), 1);
                pair.b.Reschedule(lastWord);
            }
            return probeTimes.size() >= 10;
        },
        600000));
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < probeTimes.size(); ++i) gaps.push_back(probeTimes[i] - probeTimes[i - 1]);
    for (size_t i = 1; i < gaps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gaps[i], std::min<uint64_t>(2 * gaps[i - 1], 20000));
    }
    EXPECT_EQ(gaps.back(), 20000u);
    EXPECT_GT(pair.a.tcp->counters().windowProbes, 9u);

    // b falls silent: 15 s after its last word the stream is given up.
    pair.dropToA = [](const TcpSegment&) { return true; };
    ASSERT_TRUE(pair.Run([&] { return pair.a.shut == 1; }, 120000));
    EXPECT_EQ(pair.a.shutError, ECONNABORTED);
    EXPECT_EQ(pair.b.shut, 0);
}

TEST(PseudoTcpTest, MssFromAdviceAndFromRefusedSizes) {
    Board::Clock::ManualScope clock;
    TcpPair pair(Delay(5), Delay(5));
    ASSERT_TRUE(pair.Connect());
    pair.a.tcp->setMtuAdvice(1400);
    EXPECT_EQ(pair.a.tcp->mss(), 1284u);

    // A link refusing datagrams above 600 bytes steps the MSS down to 392.
    SimLink::LinkParams narrow = Delay(5);
    narrow.mtu = 600;
    narrow.seed = 3;
    TcpPair small(narrow, narrow);
    ASSERT_TRUE(small.Connect());
    P2PTest::LogCapture log;
    StreamTransfer transfer;
    transfer.toB = 50000;
    ASSERT_TRUE(transfer.Run(small, 60000));
    EXPECT_EQ(small.a.tcp->mss(), 508u - 116u);
    EXPECT_EQ(log.count("mss reduced to 392"), 1u);
}

TEST(PseudoTcpTest, ForcefulCloseStopsTheClockGracefulDrains) {
    Board::Clock::ManualScope clock;
    TcpPair pair(Delay(5), Delay(5));
    ASSERT_TRUE(pair.Connect());
    long delay = 0;
    ASSERT_EQ(pair.a.tcp->send("abc", 3), 3);
    pair.a.tcp->close(false);
    EXPECT_TRUE(pair.a.tcp->nextClockDelay(P2PMonotonicMs(), &delay));
    pair.a.tcp->close(true);
    EXPECT_FALSE(pair.a.tcp->nextClockDelay(P2PMonotonicMs(), &delay));
}

struct TransferRow {
    const char* name;
    double loss, reorder, duplicate;
    uint64_t bytes;
    uint32_t sequenceStart;  // 0: as peers start
    int64_t clockStartMs;
};

TEST(PseudoTcpTest, TransfersBothWaysOverADifficultLink) {
    const TransferRow rows[] = {
        {"1% loss, reordering, duplicates", 0.01, 0.02, 0.01, 10u << 20, 0, 1000000},
        {"sequence spaces wrap", 0.01, 0.02, 0.01, 1u << 20, 0xFFFFFFFFu - 65535u, 1000000},
        {"clock crosses 2^32 ms", 0.01, 0.0, 0.0, 1u << 20, 0, (int64_t{1} << 32) - 3000},
    };
    for (const TransferRow& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock(r.clockStartMs * 1000);
        SimLink::LinkParams ab = Delay(15), ba = Delay(15);
        ab.loss = ba.loss = r.loss;
        ab.reorder = ba.reorder = r.reorder;
        ab.reorderUs = ba.reorderUs = 7000;
        ab.duplicate = ba.duplicate = r.duplicate;
        ab.jitterUs = ba.jitterUs = 2000;
        ab.seed = 101;
        ba.seed = 202;
        TcpPair pair(ab, ba, 0, r.sequenceStart);
        ASSERT_TRUE(pair.Connect(20000));
        pair.a.tcp->setMtuAdvice(1400);
        pair.b.tcp->setMtuAdvice(1400);
        StreamTransfer transfer;
        transfer.toB = r.bytes;
        transfer.toA = r.bytes;
        EXPECT_TRUE(transfer.Run(pair, 3600 * 1000));
        EXPECT_EQ(transfer.readAtB, r.bytes);
        EXPECT_EQ(transfer.readAtA, r.bytes);
        EXPECT_FALSE(transfer.corrupt);
        if (r.loss > 0) { EXPECT_GT(pair.a.tcp->counters().retransmissions, 0u); }
        EXPECT_EQ(pair.a.shut + pair.b.shut, 0);
    }
}

TEST(PseudoTcpTest, FailedWriteClosesTheStream) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    TcpPair pair(Delay(5), Delay(5));
    ASSERT_TRUE(pair.Connect());
    pair.a.failWith = RIVU2D::ipseudoTcpNotify::WRITE_FAILED;
    EXPECT_EQ(pair.a.tcp->send("abc", 3), 3);
    EXPECT_EQ(pair.a.tcp->state(), pseudoTcp::TCP_CLOSED);
    EXPECT_EQ(pair.a.shut, 1);
    EXPECT_EQ(pair.a.shutError, ECONNABORTED);
    EXPECT_EQ(log.count("transmit failed"), 1u);
}

}  // namespace
