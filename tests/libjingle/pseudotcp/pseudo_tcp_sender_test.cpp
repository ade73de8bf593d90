// The two sender logics of the pseudo-TCP on the link model, manual clock:
// each against the other in both directions, connect time-outs, the window
// after a loss with and without a queue, and holes behind a time-out.
#include "libjingle/pseudotcp/pseudo_tcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/p2p_channels/pseudo_tcp_pair.h"

namespace {

using P2PTest::StreamTransfer;
using P2PTest::TcpPair;
using P2PTest::TcpSegment;
using RIVU2D::pseudoTcp;

constexpr pseudoTcp::SenderLogic kClassic = pseudoTcp::SENDER_CLASSIC;
constexpr pseudoTcp::SenderLogic kAdaptive = pseudoTcp::SENDER_ADAPTIVE;

const char* LogicName(pseudoTcp::SenderLogic logic) { return logic == kClassic ? "classic" : "adaptive"; }

SimLink::LinkParams Delay(uint32_t ms) {
    SimLink::LinkParams p;
    p.delayUs = ms * 1000;
    return p;
}

bool IsData(const TcpSegment& s) { return !s.data.empty() && (s.flags & pseudoTcp::kFlagControl) == 0; }

TEST(PseudoTcpSenderTest, EachLogicAgainstTheOtherOverALossyLink) {
    struct Row {
        pseudoTcp::SenderLogic a, b;
    } rows[] = {{kClassic, kAdaptive}, {kAdaptive, kClassic}, {kAdaptive, kAdaptive}, {kClassic, kClassic}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << LogicName(r.a) << " with " << LogicName(r.b));
        Board::Clock::ManualScope clock;
        SimLink::LinkParams ab = Delay(25), ba = Delay(25);
        ab.loss = ba.loss = 0.03;
        ab.reorder = ba.reorder = 0.02;
        ab.reorderUs = ba.reorderUs = 6000;
        ab.duplicate = ba.duplicate = 0.01;
        ab.rateBitsPerSec = ba.rateBitsPerSec = 8000000;
        ab.queueBytes = ba.queueBytes = 64 * 1024;
        ab.seed = 31;
        ba.seed = 32;
        TcpPair pair(ab, ba);
        ASSERT_TRUE(pair.a.tcp->setSenderLogic(r.a));
        ASSERT_TRUE(pair.b.tcp->setSenderLogic(r.b));
        pair.a.keepSent = pair.b.keepSent = false;
        ASSERT_TRUE(pair.Connect(20000));
        pair.a.tcp->setMtuAdvice(1400);
        pair.b.tcp->setMtuAdvice(1400);
        StreamTransfer transfer;
        transfer.toB = 1u << 20;
        transfer.toA = 1u << 20;
        EXPECT_TRUE(transfer.Run(pair, 600 * 1000));
        EXPECT_EQ(transfer.readAtB, transfer.toB);
        EXPECT_EQ(transfer.readAtA, transfer.toA);
        EXPECT_FALSE(transfer.corrupt);
        EXPECT_GT(pair.a.tcp->counters().retransmissions, 0u);
        EXPECT_GT(pair.b.tcp->counters().retransmissions, 0u);
        EXPECT_EQ(pair.a.shut + pair.b.shut, 0);
    }
}

TEST(PseudoTcpSenderTest, LostConnectSegmentOrAckCostsLittleWithTheAdaptiveSender) {
    // Round trip 20 ms. The classic sender waits 500 ms for any lost part of
    // the handshake; the adaptive one resends after 100 ms.
    enum Lost { kInitiatorsConnect, kResponderAck };
    struct Row {
        const char* name;
        Lost lost;
        pseudoTcp::SenderLogic logic;
        uint64_t atLeastMs, atMostMs;
    } rows[] = {
        {"initiator's connect, classic", kInitiatorsConnect, kClassic, 500, 700},
        {"initiator's connect, adaptive", kInitiatorsConnect, kAdaptive, 100, 250},
        {"initiator's ACK, classic", kResponderAck, kClassic, 500, 600},
        {"initiator's ACK, adaptive", kResponderAck, kAdaptive, 100, 150},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock;
        TcpPair pair(Delay(10), Delay(10));
        ASSERT_TRUE(pair.a.tcp->setSenderLogic(r.logic));
        ASSERT_TRUE(pair.b.tcp->setSenderLogic(r.logic));
        bool dropped = false;
        pair.dropToB = [&](const TcpSegment& s) {
            const bool match = r.lost == kInitiatorsConnect ? (s.flags & pseudoTcp::kFlagControl) != 0
                                                            : (s.flags & pseudoTcp::kFlagControl) == 0;
            if (dropped || !match) return false;
            dropped = true;
            return true;
        };
        const uint64_t start = P2PMonotonicMs();
        ASSERT_TRUE(pair.Connect(5000));
        EXPECT_TRUE(dropped);
        const uint64_t took = P2PMonotonicMs() - start;
        EXPECT_GE(took, r.atLeastMs);
        EXPECT_LE(took, r.atMostMs);
        // A resent connect segment leaves the window alone.
        EXPECT_EQ(pair.a.tcp->ssthresh(), pseudoTcp::kRcvBufSize);
        EXPECT_EQ(pair.b.tcp->ssthresh(), pseudoTcp::kRcvBufSize);
    }
}

TEST(PseudoTcpSenderTest, WindowAfterOneLossWithAndWithoutAQueue) {
    // One data segment lost early. On a path without a queue the adaptive
    // sender keeps its slow start; behind a queue it cuts the window like
    // the classic sender, which always halves it.
    struct Row {
        const char* name;
        pseudoTcp::SenderLogic logic;
        uint64_t rateBits;
        bool keepsSlowStart;
    } rows[] = {
        {"no queue, classic", kClassic, 0, false},
        {"no queue, adaptive", kAdaptive, 0, true},
        {"queue, classic", kClassic, 4000000, false},
        {"queue, adaptive", kAdaptive, 4000000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock;
        SimLink::LinkParams ab = Delay(20);
        ab.rateBitsPerSec = r.rateBits;
        TcpPair pair(ab, Delay(20), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(pair.a.tcp->setSenderLogic(r.logic));
        ASSERT_TRUE(pair.Connect());
        pair.a.tcp->setMtuAdvice(1400);
        pair.b.tcp->setMtuAdvice(1400);
        // Behind a queue the loss comes once the window is well past what
        // the link carries in a round trip (20 kB at 4 Mbit/s and 40 ms).
        const uint32_t lossAt = pair.a.tcp->sndNxt() + (r.rateBits ? 60 : 20) * 1284;
        bool dropped = false;
        pair.dropToB = [&](const TcpSegment& s) {
            if (dropped || !IsData(s) || s.seq != lossAt) return false;
            dropped = true;
            return true;
        };
        StreamTransfer transfer;
        transfer.toB = 400000;
        ASSERT_TRUE(transfer.Run(pair, 60000));
        EXPECT_TRUE(dropped);
        EXPECT_EQ(pair.a.tcp->counters().retransmissions, 1u);
        if (r.keepsSlowStart) EXPECT_EQ(pair.a.tcp->ssthresh(), pseudoTcp::kRcvBufSize);
        else EXPECT_LT(pair.a.tcp->ssthresh(), pseudoTcp::kRcvBufSize / 2);
        if (r.logic == kAdaptive) EXPECT_GT(pair.a.tcp->bandwidthEstimate(), 0u);
    }
}

TEST(PseudoTcpSenderTest, HolesBehindATimeoutGoOutOnPartialAcks) {
    // Segments 1 and 3 of three are lost: one duplicate ACK, no fast
    // retransmit, so segment 1 waits for the time-out. Its ACK shows the
    // next hole; the adaptive sender resends it at once, the classic one
    // after a second (doubled) time-out.
    for (const auto logic : {kClassic, kAdaptive}) {
        SCOPED_TRACE(LogicName(logic));
        Board::Clock::ManualScope clock;
        TcpPair pair(Delay(20), Delay(20), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(pair.a.tcp->setSenderLogic(logic));
        ASSERT_TRUE(pair.Connect());
        pair.a.tcp->setMtuAdvice(1400);
        pair.b.tcp->setMtuAdvice(1400);
        const uint32_t mss = pair.a.tcp->mss();
        const uint32_t first = pair.a.tcp->sndNxt();
        std::vector<uint32_t> seen;
        pair.dropToB = [&](const TcpSegment& s) {
            if (!IsData(s)) return false;
            const bool again = std::find(seen.begin(), seen.end(), s.seq) != seen.end();
            seen.push_back(s.seq);
            return !again && (s.seq == first || s.seq == first + 2 * mss);
        };
        const std::string data(3 * mss, 'h');
        ASSERT_EQ(pair.a.tcp->send(data.data(), data.size()), static_cast<int>(data.size()));
        const uint64_t start = P2PMonotonicMs();
        const uint32_t rto = pair.a.tcp->rto();
        ASSERT_TRUE(pair.Run([&] { return pair.a.tcp->sndUna() == first + 3 * mss; }, 10000));
        const uint64_t took = P2PMonotonicMs() - start;
        EXPECT_EQ(pair.a.tcp->counters().retransmissions, 2u);
        // One time-out and two round trips, or a second, doubled time-out.
        if (logic == kAdaptive) EXPECT_LE(took, rto + 2 * 40 + 5);
        else EXPECT_GE(took, rto + 2 * rto);
    }
}

}  // namespace
