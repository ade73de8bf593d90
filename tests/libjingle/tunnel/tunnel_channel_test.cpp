// Tunnel channels over stream doubles on one thread: the connection-state
// table (state 5 acting on nothing), path events, two channels opening
// sessions and moving data both ways, session limits, unknown and repeated
// ids, frames cut across reads, send failures, releases, and a sender the
// stream holds back going on when it has room.
#include "libjingle/tunnel/tunnel_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/libjingle/tunnel/tunnel_doubles.h"
#include "tests/support/eventually.h"

namespace {

using namespace RIVU2D;
using Bytes = std::vector<uint8_t>;
using P2PTest::Pump;
using P2PTest::StreamDouble;
using P2PTest::ClientDouble;
using P2PTest::SignallingDouble;
using P2PTest::Pattern;

struct ChannelSide {
    ClientDouble client;
    StreamDouble stream;
    tunnelChannel channel;
    explicit ChannelSide(bool initiator) : channel(&client, initiator ? "chanA" : "chanB", initiator) {
        channel.setStream(&stream);
    }
};

// Two connected channels; frames move when Flow runs.
struct ChannelPair {
    ChannelSide a{true}, b{false};
    ChannelPair() {
        a.channel.setRemoteKey(b.channel.localKey());
        b.channel.setRemoteKey(a.channel.localKey());
        for (ChannelSide* s : {&a, &b}) {
            s->channel.onConnectState(1);
            s->channel.onConnectState(2);
            s->client.events.clear();
        }
    }
    void flow() { P2PTest::Flow(a.stream, a.channel, b.stream, b.channel); }
    uint32_t open() {
        const uint32_t id = a.channel.createSession(3);
        flow();
        return id;
    }
};

Bytes Signal(uint16_t type, uint32_t id) {
    const tunnelFrame f = buildControlFrame(id, type);
    return Bytes(f.bytes.get(), f.bytes.get() + f.length);
}

Bytes Data(uint32_t id, const Bytes& payload) {
    Bytes out(kDataHeaderSize);
    writeDataHeader(out.data(), static_cast<uint16_t>(payload.size()), id, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint16_t> WrittenSignals(const Bytes& written) {
    std::vector<uint16_t> types;
    walkFrames(written.data(), written.size(),
               [&](const signalHeader& h, std::vector<signalAttribute>*, const uint8_t*, size_t) {
                   types.push_back(h.type);
                   return true;
               },
               [](const dataHeader&, const uint8_t*) { return true; });
    return types;
}

TEST(TunnelChannel, ConnectionStates) {
    struct Row {
        const char* name;
        bool initiator;
        std::vector<int> states;
        std::vector<int> events;
        int finalState;
    };
    const Row rows[] = {
        {"connecting then failed", true, {1, 4}, {0x50}, 4},
        {"open then lost", true, {1, 2, 4}, {0x20, 0x60}, 4},
        {"5 between connecting and open", true, {1, 5, 2}, {0x20}, 2},
        {"5 after open changes nothing", true, {1, 2, 5}, {0x20}, 2},
        {"5 alone changes nothing", false, {5}, {}, 0},
        {"the peer's channel opens", false, {1, 2}, {0x10}, 2},
        {"closed stays closed", true, {4, 2, 1}, {0x50}, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ChannelSide side(r.initiator);
        for (int s : r.states) side.channel.onConnectState(s);
        EXPECT_EQ(side.client.events, r.events);
        EXPECT_EQ(side.channel.state(), r.finalState);
    }
}

TEST(TunnelChannel, PathChangesReportedOnceConnected) {
    ChannelSide side(true);
    side.channel.onPathChange(false);
    EXPECT_TRUE(side.client.events.empty());
    side.channel.onConnectState(2);
    EXPECT_EQ(side.client.paths.back(), 2);  // the connected event carries the path
    side.channel.onPathChange(true);
    side.channel.onPathChange(true);
    EXPECT_EQ(side.client.events, (std::vector<int>{0x20, 0x00}));
    EXPECT_EQ(side.client.paths.back(), 1);
}

TEST(TunnelChannel, SessionsBothWays) {
    Board::Clock::ManualScope clock;
    ChannelPair p;
    const uint32_t id = p.open();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(p.a.client.statuses, std::vector<int>{tunnelSession::STATUS_CONNECTED});
    EXPECT_EQ(p.b.client.statuses, std::vector<int>{tunnelSession::STATUS_ACCEPTED});
    EXPECT_EQ(p.a.channel.sessionCount(1), 1u);
    EXPECT_EQ(p.b.channel.sessionCount(1), 1u);

    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt);
        const Bytes data = Pattern(50000, encrypt ? 1 : 2);
        int budget = 5000;
        EXPECT_EQ(p.a.channel.sendSessionData(id, data.data(), data.size(), encrypt, &budget), 50000);
        p.flow();
        EXPECT_EQ(p.b.client.received, std::string(data.begin(), data.end()));
        p.b.client.received.clear();
    }
    const Bytes back = Pattern(3000, 9);
    int budget = 5000;
    EXPECT_EQ(p.b.channel.sendSessionData(id, back.data(), back.size(), true, &budget), 3000);
    p.flow();
    EXPECT_EQ(p.a.client.received, std::string(back.begin(), back.end()));

    // Released by this side: FIN to the peer, both close.
    EXPECT_TRUE(p.a.channel.destorySession(id));
    p.flow();
    EXPECT_EQ(p.a.channel.sessionCount(2), 0u);
    EXPECT_EQ(p.b.client.statuses.back(), tunnelSession::STATUS_CLOSED);
    EXPECT_EQ(p.b.channel.sessionCount(1), 0u);
    EXPECT_EQ(p.a.channel.sendSessionData(id, back.data(), back.size(), false, &budget), -1);
}

TEST(TunnelChannel, PeerSessionLimitAndRepeatedIds) {
    Board::Clock::ManualScope clock;
    ChannelPair p;
    p.b.channel.setMaxSessions(2);
    const uint32_t first = p.open();
    const uint32_t second = p.open();
    ASSERT_EQ(p.b.channel.sessionCount(1), 2u);
    const uint32_t third = p.a.channel.createSession(3);
    ASSERT_NE(third, 0u);
    p.flow();
    EXPECT_EQ(p.b.channel.sessionCount(1) + p.b.channel.sessionCount(0), 2u);
    EXPECT_EQ(p.a.client.statuses.back(), tunnelSession::STATUS_FAILED);  // rejected

    // A SYN repeating an id in use is refused; the session holding it goes on.
    p.b.channel.setMaxSessions(20);
    std::vector<signalAttribute> attributes;
    const tunnelFrame syn = buildSignalFrame(attributes, first);
    p.b.stream.inbox.assign(syn.bytes.get(), syn.bytes.get() + syn.length);
    p.b.channel.onStreamEvent(tunnelStream::STREAM_READ, 0);
    EXPECT_EQ(WrittenSignals(p.b.stream.written), std::vector<uint16_t>{SIGNAL_REJECT});
    p.b.stream.written.clear();
    const Bytes data = Pattern(100, 3);
    int budget = 5000;
    EXPECT_EQ(p.a.channel.sendSessionData(first, data.data(), data.size(), false, &budget), 100);
    p.flow();
    EXPECT_EQ(p.b.client.received, std::string(data.begin(), data.end()));
    (void)second;
}

TEST(TunnelChannel, UnknownIds) {
    Board::Clock::ManualScope clock;
    struct Row {
        const char* name;
        Bytes frame;
        std::vector<uint16_t> replies;
    };
    const Row rows[] = {
        {"data", Data(0x4242, Pattern(10, 1)), {SIGNAL_RESET}},
        {"FIN", Signal(SIGNAL_FIN, 0x4242), {}},
        {"ACK", Signal(SIGNAL_SYN_ACK, 0x4242), {SIGNAL_REJECT}},
        {"SYN+ACK", Signal(SIGNAL_SYN_WITH_ACK, 0x4242), {SIGNAL_REJECT}},
        {"reset", Signal(SIGNAL_RESET, 0x4242), {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ChannelPair p;
        p.b.stream.inbox = r.frame;
        p.b.channel.onStreamEvent(tunnelStream::STREAM_READ, 0);
        EXPECT_EQ(WrittenSignals(p.b.stream.written), r.replies);
    }
}

TEST(TunnelChannel, FramesCutAcrossReads) {
    Board::Clock::ManualScope clock;
    ChannelPair p;
    const uint32_t id = p.open();
    const Bytes one = Data(id, Pattern(100, 1)), two = Data(id, Pattern(200, 2)), three = Data(id, Pattern(300, 3));
    Bytes stream = one;
    stream.insert(stream.end(), two.begin(), two.end());
    stream.insert(stream.end(), three.begin(), three.begin() + 150);
    p.b.stream.inbox = stream;
    p.b.channel.onStreamEvent(tunnelStream::STREAM_READ, 0);
    EXPECT_EQ(p.b.client.received.size(), 300u);
    p.b.stream.inbox.assign(three.begin() + 150, three.end());
    p.b.channel.onStreamEvent(tunnelStream::STREAM_READ, 0);
    EXPECT_EQ(p.b.client.received.size(), 600u);
    const Bytes tail = Pattern(300, 3);
    EXPECT_EQ(p.b.client.received.substr(300), std::string(tail.begin(), tail.end()));
}

TEST(TunnelChannel, SendFailures) {
    Board::Clock::ManualScope clock;
    ChannelSide connecting(true);
    connecting.channel.onConnectState(1);
    int budget = 5000;
    const Bytes data = Pattern(10, 1);
    EXPECT_EQ(connecting.channel.sendSessionData(1, data.data(), data.size(), false, &budget), -1);

    ChannelPair p;
    const uint32_t id = p.open();
    p.a.stream.writeFails = true;
    EXPECT_EQ(p.a.channel.sendSessionData(id, data.data(), data.size(), false, &budget), -1);
    EXPECT_EQ(p.a.channel.sendSessionData(id, data.data(), data.size(), false, &budget), -1);
    Pump();
    EXPECT_EQ(p.a.client.events, std::vector<int>{0x60});

    // A receive error closes the channel too.
    p.b.stream.readFails = true;
    p.b.channel.onStreamEvent(tunnelStream::STREAM_READ, 0);
    Pump();
    EXPECT_EQ(p.b.client.events, std::vector<int>{0x60});
    // Sessions of a closed channel stay until the channel goes.
    EXPECT_TRUE(p.b.channel.destorySession(id));
    Pump();
    EXPECT_EQ(p.b.channel.sessionCount(1), 1u);
}

TEST(TunnelChannel, DrivenByItsSignallingSession) {
    Board::Clock::ManualScope clock;
    for (bool room : {true, false}) {
        SCOPED_TRACE(room);
        SignallingDouble signalling;
        ClientDouble client;
        client.roomForChannel = room;
        tunnelChannel channel(&client, "chan", &signalling);
        Json::Value initiate(Json::objectValue);
        initiate["chanEncryKey"] = "peerKey1";
        signalling.signalState(&signalling, 2, initiate);
        Pump();
        EXPECT_EQ(channel.channelRemoteKey(), "peerKey1");
        if (room) {
            EXPECT_EQ(signalling.accepted, std::vector<std::string>{channel.localKey()});
            EXPECT_TRUE(signalling.rejected.empty());
        } else {
            EXPECT_TRUE(signalling.accepted.empty());
            EXPECT_EQ(signalling.rejected, std::vector<std::string>{"too more channels"});
        }
        // Connection states, path and reports arrive through the session's signals.
        signalling.signalConnectionState(&signalling, 1);
        signalling.signalConnectionState(&signalling, 5);
        signalling.signalDirectPath(&signalling, true);
        signalling.signalRttReport(&signalling, 2);
        EXPECT_EQ(channel.state(), tunnelChannel::CHAN_CONNECTING);
        EXPECT_EQ(channel.path(), 1);
        EXPECT_EQ(client.reports, std::vector<int>{2});
        channel.terminate();
        EXPECT_EQ(signalling.terminated, std::vector<std::string>{""});
    }
}

TEST(TunnelChannel, ReleaseLetsGoOfEverything) {
    Board::Clock::ManualScope clock;
    ChannelPair p;
    const uint32_t id = p.open();
    ASSERT_NE(p.a.channel.findSession(id, false), nullptr);
    std::shared_ptr<tunnelSession> held = p.a.channel.findSession(id, false);
    p.a.channel.releaseChannel();
    EXPECT_TRUE(p.a.stream.written.empty());  // no FIN or reset
    EXPECT_EQ(p.a.channel.findSession(id, false), nullptr);
    EXPECT_EQ(held->currentState(), tunnelSession::STATE_CLOSED);
    int budget = 0;
    EXPECT_EQ(p.a.channel.sendSessionData(id, reinterpret_cast<const uint8_t*>("x"), 1, false, &budget), -1);
    // The peer's session lookup can take it out of its table.
    EXPECT_NE(p.b.channel.findSession(id, true), nullptr);
    EXPECT_EQ(p.b.channel.findSession(id, false), nullptr);
}

TEST(TunnelChannel, ReleaseEndsAWaitingSender) {
    Board::Clock::ManualScope clock;
    ChannelPair p;
    const uint32_t id = p.open();
    p.a.stream.blockWrites = true;
    std::atomic<int> result{-99};
    const Bytes data = Pattern(100000, 4);
    std::thread sender([&] {
        int budget = 60000;
        result = p.a.channel.sendSessionData(id, data.data(), data.size(), false, &budget);
    });
    // The sender waits for room in the stream; the session's end wakes it
    // (or, had the release come first, it finds no session).
    EXPECT_TRUE(p.a.channel.destorySession(id));
    Pump();
    EXPECT_TRUE(TestSupport::Eventually([&] { return result != -99; }));
    sender.join();
    EXPECT_LT(result.load(), static_cast<int>(data.size()));
    EXPECT_EQ(p.a.channel.sessionCount(2), 0u);
}

// The clock stands still: a sender held back by a full stream goes on
// because the stream says it has room, not because a wait ran out.
TEST(TunnelChannel, HeldBackSenderGoesOnWhenTheStreamHasRoom) {
    Board::Clock::ManualScope clock;
    ChannelPair p;
    const uint32_t id = p.open();
    p.a.stream.blockWrites = true;
    std::atomic<int> result{-99};
    const Bytes data = Pattern(100000, 5);
    std::thread sender([&] {
        int budget = 60000;
        result = p.a.channel.sendSessionData(id, data.data(), data.size(), false, &budget);
    });
    ASSERT_TRUE(TestSupport::Eventually([&] { return p.a.stream.blockedWrites.load() > 0; }));
    p.a.stream.blockWrites = false;
    p.a.channel.onStreamEvent(tunnelStream::STREAM_WRITE, 0);
    ASSERT_TRUE(TestSupport::Eventually([&] { return result != -99; }));
    sender.join();
    EXPECT_EQ(result.load(), static_cast<int>(data.size()));
    p.flow();
    EXPECT_EQ(p.b.client.received, std::string(data.begin(), data.end()));
}

}  // namespace
