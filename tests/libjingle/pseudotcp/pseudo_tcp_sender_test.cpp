// The two sender logics of the pseudo-TCP on the link model, manual clock:
// each against the other in both directions, connect time-outs, the window
// after a loss with and without a queue, the window through repeated losses
// on a long path, holes behind a time-out, a time-out that a delay spike
// set off, the first window, a second hole of one window, holes of a
// window that a filled hole opened at once, and a fast resend that
// reordering set off.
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

constexpr pseudoTcp::SenderLogic kSenderClassic = pseudoTcp::SENDER_CLASSIC;
constexpr pseudoTcp::SenderLogic kSenderAdaptive = pseudoTcp::SENDER_ADAPTIVE;

const char* SenderLogicName(pseudoTcp::SenderLogic logic) { return logic == kSenderClassic ? "classic" : "adaptive"; }

SimLink::LinkParams SenderDelay(uint32_t ms) {
    SimLink::LinkParams p;
    p.delayUs = ms * 1000;
    return p;
}

// 10 Mbit/s, 50 ms one way, a queue of 256 KiB: the peer's window is about
// one round trip of the link.
SimLink::LinkParams SenderTenMbitLink() {
    SimLink::LinkParams p = SenderDelay(50);
    p.rateBitsPerSec = 10000000;
    p.queueBytes = 256 * 1024;
    return p;
}

bool SenderIsData(const TcpSegment& s) { return !s.data.empty() && (s.flags & pseudoTcp::kFlagControl) == 0; }

// A's logic set and the route known before connecting: the window starts
// at one full segment.
bool SenderConnect(TcpPair& pair, pseudoTcp::SenderLogic logic) {
    if (!pair.a.tcp->setSenderLogic(logic)) return false;
    pair.a.tcp->setMtuAdvice(1400);
    pair.b.tcp->setMtuAdvice(1400);
    return pair.Connect();
}

TEST(PseudoTcpSenderTest, EachLogicAgainstTheOtherOverALossyLink) {
    struct Row {
        pseudoTcp::SenderLogic a, b;
    } rows[] = {{kSenderClassic, kSenderAdaptive}, {kSenderAdaptive, kSenderClassic}, {kSenderAdaptive, kSenderAdaptive}, {kSenderClassic, kSenderClassic}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << SenderLogicName(r.a) << " with " << SenderLogicName(r.b));
        Board::Clock::ManualScope clock;
        SimLink::LinkParams ab = SenderDelay(25), ba = SenderDelay(25);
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
        transfer.toB = 512u << 10;
        transfer.toA = 512u << 10;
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
    // the handshake; the adaptive one resends after 150 ms.
    enum Lost { kInitiatorsConnect, kResponderAck };
    struct Row {
        const char* name;
        Lost lost;
        pseudoTcp::SenderLogic logic;
        uint64_t atLeastMs, atMostMs;
    } rows[] = {
        {"initiator's connect, classic", kInitiatorsConnect, kSenderClassic, 500, 700},
        {"initiator's connect, adaptive", kInitiatorsConnect, kSenderAdaptive, 150, 300},
        {"initiator's ACK, classic", kResponderAck, kSenderClassic, 500, 600},
        {"initiator's ACK, adaptive", kResponderAck, kSenderAdaptive, 150, 200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock;
        TcpPair pair(SenderDelay(10), SenderDelay(10));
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
        // A resent connect segment leaves the adaptive window alone.
        if (r.logic == kSenderAdaptive) {
            EXPECT_GE(pair.a.tcp->ssthresh(), pseudoTcp::kRcvBufSize);
            EXPECT_GE(pair.b.tcp->ssthresh(), pseudoTcp::kRcvBufSize);
        }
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
        {"no queue, classic", kSenderClassic, 0, false},
        {"no queue, adaptive", kSenderAdaptive, 0, true},
        {"queue, classic", kSenderClassic, 4000000, false},
        {"queue, adaptive", kSenderAdaptive, 4000000, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::ManualScope clock;
        SimLink::LinkParams ab = SenderDelay(20);
        ab.rateBitsPerSec = r.rateBits;
        TcpPair pair(ab, SenderDelay(20), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(SenderConnect(pair, r.logic));
        // Behind a queue the loss comes once the window is well past what
        // the link carries in a round trip (20 kB at 4 Mbit/s and 40 ms).
        const uint32_t lossAt = pair.a.tcp->sndNxt() + (r.rateBits ? 60 : 20) * 1284;
        bool dropped = false;
        pair.dropToB = [&](const TcpSegment& s) {
            if (dropped || !SenderIsData(s) || RIVU2D::compareSeq(s.seq, lossAt) < 0) return false;
            dropped = true;
            return true;
        };
        StreamTransfer transfer;
        transfer.toB = 400000;
        ASSERT_TRUE(transfer.Run(pair, 60000));
        EXPECT_TRUE(dropped);
        // The classic time-out may fire while the queue holds the resent
        // segment back; the adaptive one waits for it.
        if (r.logic == kSenderAdaptive) EXPECT_EQ(pair.a.tcp->counters().retransmissions, 1u);
        else EXPECT_GE(pair.a.tcp->counters().retransmissions, 1u);
        if (r.keepsSlowStart) EXPECT_GE(pair.a.tcp->ssthresh(), pseudoTcp::kRcvBufSize);
        else EXPECT_LT(pair.a.tcp->ssthresh(), pseudoTcp::kRcvBufSize / 2);
        if (r.logic == kSenderAdaptive) { EXPECT_GT(pair.a.tcp->bandwidthEstimate(), 0u); }
    }
}

TEST(PseudoTcpSenderTest, WindowThroughRepeatedLossesOnALongPath) {
    // 10 Mbit/s, round trip 100 ms: the peer's 122880-byte window is about
    // what the path carries, so while a hole is filled the sender sits on a
    // full window. Every 100th data segment is lost once. The adaptive
    // sender comes out of each recovery at its threshold and keeps the
    // threshold near the path's capacity; the classic one restarts from
    // what was left in flight and halves its threshold at every loss.
    struct Row {
        pseudoTcp::SenderLogic logic;
        bool keepsWindow;
    } rows[] = {{kSenderClassic, false}, {kSenderAdaptive, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(SenderLogicName(r.logic));
        Board::Clock::ManualScope clock;
        SimLink::LinkParams ab = SenderDelay(50);
        ab.rateBitsPerSec = 10000000;
        ab.queueBytes = 256 * 1024;
        TcpPair pair(ab, SenderDelay(50), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(SenderConnect(pair, r.logic));
        std::vector<uint32_t> seen;
        std::vector<uint32_t> cwndAtLoss;
        pair.dropToB = [&](const TcpSegment& s) {
            if (!SenderIsData(s) || std::find(seen.begin(), seen.end(), s.seq) != seen.end()) return false;
            seen.push_back(s.seq);
            if (seen.size() % 100 != 0) return false;
            cwndAtLoss.push_back(pair.a.tcp->cwnd());
            return true;
        };
        StreamTransfer transfer;
        transfer.toB = 2u << 20;
        ASSERT_TRUE(transfer.Run(pair, 600 * 1000));
        ASSERT_GE(cwndAtLoss.size(), 10u);
        // From the third loss on the window has settled either way.
        const uint32_t least = *std::min_element(cwndAtLoss.begin() + 2, cwndAtLoss.end());
        // Only the lost segments went out twice: no time-out fired.
        if (r.logic == kSenderAdaptive) { EXPECT_EQ(pair.a.tcp->counters().retransmissions, cwndAtLoss.size()); }
        if (r.keepsWindow) {
            EXPECT_GE(least, pseudoTcp::kRcvBufSize * 3 / 4);
            EXPECT_GE(pair.a.tcp->ssthresh(), pseudoTcp::kRcvBufSize * 3 / 4);
        } else {
            EXPECT_LT(least, pseudoTcp::kRcvBufSize / 2);
            EXPECT_LT(pair.a.tcp->ssthresh(), pseudoTcp::kRcvBufSize / 2);
        }
    }
}

TEST(PseudoTcpSenderTest, HolesBehindATimeoutGoOutOnPartialAcks) {
    // Segments 1 and 3 of three are lost: one duplicate ACK, no fast
    // retransmit, so segment 1 waits for the time-out. Its ACK shows the
    // next hole; the adaptive sender resends it at once, the classic one
    // after a second time-out.
    for (const auto logic : {kSenderClassic, kSenderAdaptive}) {
        SCOPED_TRACE(SenderLogicName(logic));
        Board::Clock::ManualScope clock;
        TcpPair pair(SenderDelay(20), SenderDelay(20), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(pair.a.tcp->setSenderLogic(logic));
        ASSERT_TRUE(pair.Connect());
        pair.a.tcp->setMtuAdvice(1400);
        pair.b.tcp->setMtuAdvice(1400);
        const uint32_t mss = pair.a.tcp->mss();
        const uint32_t first = pair.a.tcp->sndNxt();
        std::vector<uint32_t> seen;
        pair.dropToB = [&](const TcpSegment& s) {
            if (!SenderIsData(s)) return false;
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
        // One time-out and two round trips, or a second time-out on top.
        if (logic == kSenderAdaptive) EXPECT_LE(took, rto + 2 * 40 + 5);
        else EXPECT_GE(took, rto + 2 * 40 + 100);
    }
}

TEST(PseudoTcpSenderTest, TimeoutSetOffByADelaySpikeIsUndone) {
    // 20 ms each way. Once the window is open, the path holds every data
    // segment for 600 ms and then hands them all over: nothing is lost,
    // but the time-out fires. The ACKs echo the timestamps of the first
    // transmissions, so the adaptive sender knows the time-out was
    // needless: it takes its window back, resends nothing more and takes
    // the duplicate ACKs its resends bring for no loss. The classic sender
    // starts again from one segment.
    for (const auto logic : {kSenderClassic, kSenderAdaptive}) {
        SCOPED_TRACE(SenderLogicName(logic));
        Board::Clock::ManualScope clock;
        TcpPair pair(SenderDelay(20), SenderDelay(20), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(SenderConnect(pair, logic));
        const uint32_t spikeFrom = pair.a.tcp->sndNxt() + 200000;
        uint64_t spikeEnds = 0;
        uint32_t cwndBefore = 0;
        std::vector<std::string> held;
        pair.dropToB = [&](const TcpSegment& s) {
            if (!SenderIsData(s) || RIVU2D::compareSeq(s.seq, spikeFrom) < 0) return false;
            if (spikeEnds == 0) {
                spikeEnds = P2PMonotonicMs() + 600;
                cwndBefore = pair.a.tcp->cwnd();
            }
            if (P2PMonotonicMs() >= spikeEnds) return false;
            held.push_back(P2PTest::EncodeSegment(s));
            return true;
        };
        StreamTransfer transfer;
        transfer.toB = 400000;
        bool done = false;
        auto pump = [&] {
            transfer.Feed(pair.a, transfer.toB, transfer.sentToB, 11);
            transfer.Drain(pair.b, transfer.readAtB, 11);
            if (spikeEnds != 0 && !held.empty() && P2PMonotonicMs() >= spikeEnds) {
                for (const std::string& p : held) pair.b.tcp->notifyPacket(p.data(), p.size());
                held.clear();
                transfer.Drain(pair.b, transfer.readAtB, 11);
            }
            done = transfer.readAtB == transfer.toB;
        };
        pair.onPacketAtA = pump;
        pair.onPacketAtB = pump;
        // Sequence numbers sent more than once.
        std::vector<uint32_t> sentOnce, resent;
        pair.a.onSend = [&](const std::string& bytes, const char*) {
            const TcpSegment seg = P2PTest::DecodeSegment(bytes);
            if (!SenderIsData(seg)) return;
            if (std::find(sentOnce.begin(), sentOnce.end(), seg.seq) == sentOnce.end()) sentOnce.push_back(seg.seq);
            else resent.push_back(seg.seq);
        };
        pump();
        ASSERT_TRUE(pair.Run([&] { pump(); return done; }, 60000));
        EXPECT_FALSE(transfer.corrupt);
        ASSERT_GT(spikeEnds, 0u);
        ASSERT_GT(cwndBefore, 20u * 1284);
        ASSERT_FALSE(resent.empty());
        if (logic == kSenderAdaptive) {
            // Only the time-out's own resends (it backs off while the path
            // holds everything), all of the oldest segment.
            EXPECT_LE(resent.size(), 3u);
            EXPECT_EQ(std::count(resent.begin(), resent.end(), resent.front()), static_cast<long>(resent.size()));
            // Not cut below the window it had (the threshold never starts
            // above the peer's window).
            EXPECT_GE(pair.a.tcp->ssthresh(), std::min<uint32_t>(cwndBefore, pseudoTcp::kRcvBufSize));
        } else {
            EXPECT_LT(pair.a.tcp->ssthresh(), cwndBefore);
        }
    }
}

TEST(PseudoTcpSenderTest, FirstWindowOfAConnection) {
    // Before its first ACK the adaptive sender has ten segments of 1284
    // bytes out (at most 14600 bytes); the classic one a single segment;
    // each one more for the ACK of its connect segment.
    for (const auto logic : {kSenderClassic, kSenderAdaptive}) {
        SCOPED_TRACE(SenderLogicName(logic));
        Board::Clock::ManualScope clock;
        TcpPair pair(SenderDelay(50), SenderDelay(50), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(SenderConnect(pair, logic));
        const uint32_t first = pair.a.tcp->sndNxt();
        const std::string data(50000, 'w');
        ASSERT_EQ(pair.a.tcp->send(data.data(), data.size()), static_cast<int>(data.size()));
        EXPECT_EQ(pair.a.tcp->sndNxt() - first, (logic == kSenderAdaptive ? 10u : 1u) * 1284 + 1284);
    }
}

TEST(PseudoTcpSenderTest, SecondHoleOfAWindowGoesOutWithinTheFirstRecovery) {
    // 10 Mbit/s, 50 ms each way, a segment acknowledged at a time: two
    // segments of one window are lost, the second 30 segments after the
    // first. The adaptive sender learns from the timestamps the duplicate
    // ACKs echo that the second is missing while the first is still being
    // filled, and resends it then; the classic sender waits for the ACK of
    // the first hole's resend, a round trip later.
    for (const auto logic : {kSenderClassic, kSenderAdaptive}) {
        SCOPED_TRACE(SenderLogicName(logic));
        Board::Clock::ManualScope clock;
        TcpPair pair(SenderTenMbitLink(), SenderDelay(50), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(SenderConnect(pair, logic));
        const uint32_t mss = pair.a.tcp->mss();
        // Well into the transfer, where the window is full and ACK-clocked:
        // the first segments from there and from 30 segments on.
        const uint32_t from1 = pair.a.tcp->sndNxt() + 300 * mss;
        const uint32_t from2 = from1 + 30 * mss;
        uint32_t hole1 = 0, hole2 = 0;
        pair.dropToB = [&](const TcpSegment& s) {
            if (!SenderIsData(s)) return false;
            if (hole1 == 0 && RIVU2D::compareSeq(s.seq, from1) >= 0) {
                hole1 = s.seq;
                return true;
            }
            if (hole2 == 0 && RIVU2D::compareSeq(s.seq, from2) >= 0) {
                hole2 = s.seq;
                return true;
            }
            return false;
        };
        uint64_t resent1 = 0, resent2 = 0;
        std::vector<uint32_t> sentOnce;
        pair.a.onSend = [&](const std::string& bytes, const char*) {
            const TcpSegment seg = P2PTest::DecodeSegment(bytes);
            if (!SenderIsData(seg)) return;
            if (std::find(sentOnce.begin(), sentOnce.end(), seg.seq) == sentOnce.end()) {
                sentOnce.push_back(seg.seq);
                return;
            }
            if (hole1 != 0 && seg.seq == hole1 && resent1 == 0) resent1 = P2PMonotonicMs();
            if (hole2 != 0 && seg.seq == hole2 && resent2 == 0) resent2 = P2PMonotonicMs();
        };
        StreamTransfer transfer;
        transfer.toB = 800000;
        ASSERT_TRUE(transfer.Run(pair, 60000));
        ASSERT_GT(resent1, 0u);
        ASSERT_GT(resent2, 0u);
        if (logic == kSenderAdaptive) {
            // Only the two lost segments went out twice.
            EXPECT_EQ(pair.a.tcp->counters().retransmissions, 2u);
            EXPECT_LT(resent2 - resent1, 100u);
        } else {
            EXPECT_GE(resent2 - resent1, 100u);
        }
    }
}

TEST(PseudoTcpSenderTest, HolesOfAWindowOpenedAtOnceGoOutWithinOneRecovery) {
    // 10 Mbit/s, 50 ms each way: the peer's window is about one round trip
    // of the link, so while a hole is filled the sender waits on it, and
    // the ACK that fills it opens the whole window at once. Two segments of
    // what goes out then are lost, each the first of its millisecond. The
    // adaptive sender paces that window (two new segments a millisecond at
    // this rate), so the timestamps the duplicate ACKs echo tell both holes
    // apart and both go out again within one round trip; the classic sender
    // waits a round trip per hole.
    for (const auto logic : {kSenderClassic, kSenderAdaptive}) {
        SCOPED_TRACE(SenderLogicName(logic));
        Board::Clock::ManualScope clock;
        TcpPair pair(SenderTenMbitLink(), SenderDelay(50), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(SenderConnect(pair, logic));
        const uint32_t mss = pair.a.tcp->mss();
        const uint32_t from = pair.a.tcp->sndNxt() + 300 * mss;
        // The first hole; its resend passing; then the window it opens,
        // counted in new segments, and the two holes in it.
        uint32_t hole0 = 0, hole1 = 0, hole2 = 0, highest = 0, lastTs = 0;
        bool filling = false;
        int opened = 0;
        pair.dropToB = [&](const TcpSegment& s) {
            if (!SenderIsData(s)) return false;
            const bool fresh = highest == 0 || RIVU2D::compareSeq(s.seq, highest) > 0;
            const bool newMs = s.tsval != lastTs;
            lastTs = s.tsval;
            if (fresh) highest = s.seq;
            if (hole0 == 0 && RIVU2D::compareSeq(s.seq, from) >= 0) {
                hole0 = s.seq;
                return true;
            }
            if (hole0 != 0 && s.seq == hole0 && !fresh) filling = true;
            if (!filling || !fresh) return false;
            ++opened;
            if (hole1 == 0 && opened >= 20 && newMs) {
                hole1 = s.seq;
                return true;
            }
            if (hole2 == 0 && opened >= 50 && newMs) {
                hole2 = s.seq;
                return true;
            }
            return false;
        };
        uint64_t resent1 = 0, resent2 = 0, openedAtMs = 0;
        int mostInOneMs = 0, inThisMs = 0;
        std::vector<uint32_t> sentOnce;
        pair.a.onSend = [&](const std::string& bytes, const char*) {
            const TcpSegment seg = P2PTest::DecodeSegment(bytes);
            if (!SenderIsData(seg)) return;
            const uint64_t now = P2PMonotonicMs();
            if (std::find(sentOnce.begin(), sentOnce.end(), seg.seq) == sentOnce.end()) {
                sentOnce.push_back(seg.seq);
                // New segments in each millisecond of the opened window.
                if (filling && hole2 == 0) {
                    inThisMs = now == openedAtMs ? inThisMs + 1 : 1;
                    openedAtMs = now;
                    mostInOneMs = std::max(mostInOneMs, inThisMs);
                }
                return;
            }
            if (hole1 != 0 && seg.seq == hole1 && resent1 == 0) resent1 = now;
            if (hole2 != 0 && seg.seq == hole2 && resent2 == 0) resent2 = now;
        };
        StreamTransfer transfer;
        transfer.toB = 1200000;
        ASSERT_TRUE(transfer.Run(pair, 60000));
        ASSERT_NE(hole2, 0u);
        ASSERT_GT(resent1, 0u);
        ASSERT_GT(resent2, 0u);
        if (logic == kSenderAdaptive) {
            EXPECT_LE(mostInOneMs, 2);
            EXPECT_LT(resent2 - resent1, 100u);
            // The three holes, and no more than one fellow of a hole's
            // millisecond each.
            EXPECT_LE(pair.a.tcp->counters().retransmissions, 5u);
        } else {
            EXPECT_GE(resent2 - resent1, 100u);
        }
    }
}

TEST(PseudoTcpSenderTest, FastResendSetOffByReorderingIsUndone) {
    // 20 ms each way. One data segment is held back until four later ones
    // passed it: three duplicate ACKs, a fast resend, then the segment
    // itself fills the hole. The first ACK that moves on echoes its first
    // transmission, older than the resend: the adaptive sender ends the
    // recovery with the window it had and resends nothing more; the classic
    // one keeps the cut.
    for (const auto logic : {kSenderClassic, kSenderAdaptive}) {
        SCOPED_TRACE(SenderLogicName(logic));
        Board::Clock::ManualScope clock;
        TcpPair pair(SenderDelay(20), SenderDelay(20), pseudoTcp::kNoNagle | pseudoTcp::kNoDelayedAck);
        ASSERT_TRUE(SenderConnect(pair, logic));
        const uint32_t mss = pair.a.tcp->mss();
        const uint32_t from = pair.a.tcp->sndNxt() + 100 * mss;
        uint32_t late = 0;
        std::string held;
        int passed = 0;
        uint32_t cwndBefore = 0, ssthreshBefore = 0;
        pair.dropToB = [&](const TcpSegment& s) {
            if (!SenderIsData(s)) return false;
            if (late == 0 && RIVU2D::compareSeq(s.seq, from) >= 0) {
                late = s.seq;
                held = P2PTest::EncodeSegment(s);
                cwndBefore = pair.a.tcp->cwnd();
                ssthreshBefore = pair.a.tcp->ssthresh();
                return true;
            }
            if (!held.empty() && late != 0 && RIVU2D::compareSeq(s.seq, late) > 0 && ++passed == 4) {
                // Handed over now, behind the four; the resend still travels.
                const std::string bytes = held;
                held.clear();
                pair.b.tcp->notifyPacket(bytes.data(), bytes.size());
            }
            return false;
        };
        StreamTransfer transfer;
        transfer.toB = 400000;
        ASSERT_TRUE(transfer.Run(pair, 60000));
        ASSERT_EQ(passed, 4);
        if (logic == kSenderAdaptive) {
            // The fast resend alone: none per ACK behind the filled hole.
            EXPECT_EQ(pair.a.tcp->counters().retransmissions, 1u);
            EXPECT_GE(pair.a.tcp->ssthresh(), ssthreshBefore);
            EXPECT_GE(pair.a.tcp->cwnd(), cwndBefore);
        } else {
            EXPECT_LT(pair.a.tcp->ssthresh(), ssthreshBefore);
        }
    }
}

}  // namespace
