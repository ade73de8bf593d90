// The ICE engine on the manual clock: two channels connecting over local
// UDP ports on 127.0.0.1, and one channel against plain UDP peers that
// answer (or stop answering) its checks byte by byte, to see the ping
// cadence, the rtt reports, time-out and recovery, unknown user names and
// the candidate memory. The order of connections is checked as a table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "libjingle/ice/channel/p2p_transport_channel.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/log/p2p_random.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/ice/port/udp_peer.h"
#include "tests/libjingle/injected_networks.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"

namespace {

using namespace RIVU2D;
using P2PTest::Current;
using P2PTest::Pump;
using P2PTest::RawFind;
using P2PTest::RawStun;
using P2PTest::RawType;
using P2PTest::UdpPeer;
using ZODBase::socketAddress;

const std::string kPeerUser = "PEERfragment0016";

TEST(IceOrder, RanksAndSwitching) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* name;
        connectionRank a, b;
        bool aFirst;      // a sorts before b
        bool switchToB;   // current a, top b
    };
    const Row rows[] = {
        {"writable before connecting", {0, 0.1, 900}, {1, 1.0, 1}, true, false},
        {"connecting before timed out", {1, 0.1, 900}, {2, 1.0, 1}, true, false},
        {"higher preference first", {0, 0.9, 500}, {0, 0.5, 1}, true, false},
        {"lower preference never displaces", {0, 0.5, 500}, {0, 0.9, 500}, false, true},
        {"equal preference, lower rtt first", {0, 0.5, 40}, {0, 0.5, 50}, true, true},
        {"equal, candidate 10 ms slower still switches", {0, 0.5, 100}, {0, 0.5, 110}, true, true},
        {"equal, candidate 11 ms slower does not", {0, 0.5, 100}, {0, 0.5, 111}, true, false},
        {"worse write state switches away", {1, 0.9, 10}, {0, 0.1, 900}, false, true},
        {"NaN preference compares equal", {0, nan, 20}, {0, 0.5, 30}, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(rankLess(r.a, r.b), r.aFirst);
        EXPECT_FALSE(rankLess(r.a, r.a));
        EXPECT_EQ(rankShouldSwitch(r.a, r.b), r.switchToB);
    }
}

TEST(IceOrder, PairingRules) {
    struct Row {
        const char* port;
        const char* remote;
        bool pairs;
    };
    const Row rows[] = {
        {"local", "local", true},  {"local", "stun", false}, {"local", "relay", false},
        {"stun", "local", false},  {"stun", "stun", true},   {"stun", "relay", true},
        {"relay", "local", false}, {"relay", "stun", true},  {"relay", "relay", false},
        {"tcp", "relay", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.port) + " port, " + r.remote + " candidate");
        EXPECT_EQ(typesCompatible(r.port, r.remote), r.pairs);
    }
}

// What one channel reported.
class ChannelEvents : public ZODBase::sigslot::hasSlots<> {
public:
    void watch(p2pTransportChannel* c) {
        c->signalChannelState.connect(this, &ChannelEvents::onState);
        c->signalRouteChange.connect(this, &ChannelEvents::onRoute);
        c->signalDirectPath.connect(this, &ChannelEvents::onDirect);
        c->signalRttReport.connect(this, &ChannelEvents::onRtt);
        c->signalReadPacket.connect(this, &ChannelEvents::onRead);
        c->signalCandidateReady.connect(this, &ChannelEvents::onCandidates);
    }
    void onState(int s) { states.push_back(s); }
    void onRoute(transportChannel*, const socketAddress& a) { routes.push_back(a); }
    void onDirect(bool d) { direct.push_back(d); }
    void onRtt(int, std::string text) {
        rttTimes.push_back(P2PMonotonicMs());
        rttTexts.push_back(text);
    }
    void onRead(transportChannel*, connection*, const char* data, unsigned int len) {
        reads.emplace_back(data, len);
    }
    void onCandidates(transportChannelImpl*, const Json::Value& array) {
        for (const Json::Value& c : array) batches.push_back(c);
    }
    std::vector<int> states;
    std::vector<socketAddress> routes;
    std::vector<bool> direct;
    std::vector<uint64_t> rttTimes;
    std::vector<std::string> rttTexts;
    std::vector<std::string> reads;
    std::vector<Json::Value> batches;
};

// One side: local UDP ports only, on the injected 127.0.0.1 network.
struct IceSide {
    P2PTest::InjectedNetworks nets{false};
    ZODBase::networkManager networks{nets.manager()};
    basicPortAllocator allocator{&networks, socketAddress(), {}};
    p2pTransport transport{{Current(), Current(), &allocator}};
    p2pTransportChannel* channel = nullptr;
    ChannelEvents events;

    IceSide() {
        allocator.setFlags(PORTALLOCATOR_DISABLE_STUN | PORTALLOCATOR_DISABLE_RELAY);
        channel = static_cast<p2pTransportChannel*>(transport.createChannel(false));
        events.watch(channel);
        transport.connectChannels();
        Pump();
    }
    // What a first remote candidate does: every session gathers all ports.
    void gather() {
        for (portAllocatorSession* s : channel->allocatorSessions()) s->startGettingPorts();
        P2PTest::RunUntil(P2PMonotonicMs(), 100);
    }
    std::string fragment() const { return channel->ports().at(0)->usernameFragment(); }
    socketAddress portAddress() const { return channel->ports().at(0)->candidates().at(0).address; }
};

// A candidate the other side announced (loopback passes no translation,
// so the test reads it itself).
candidate FromJson(const Json::Value& v) {
    candidate c;
    c.address = socketAddress(v["address"].asString(), v["port"].asInt());
    c.preference = v["preference"].asDouble();
    c.username = v["username"].asString();
    c.protocol = v["protocol"].asString();
    c.generation = static_cast<int32_t>(v["generation"].asUInt());
    c.password = v.get("password", "").asString();
    c.type = v.get("type", "").asString();
    return c;
}

candidate PeerCandidate(const UdpPeer& peer, const std::string& user = kPeerUser,
                        const std::string& type = "local", int32_t generation = 0) {
    candidate c;
    c.address = peer.address();
    c.preference = 1.0;
    c.username = user;
    c.protocol = "udp";
    c.type = type;
    c.generation = generation;
    return c;
}

// Runs ms of the manual clock in 1 ms steps, serving the channel's thread.
template <class Each>
void Tick(int ms, Each each) {
    for (int i = 0; i < ms; ++i) {
        Board::Clock::Advance(1000);
        Pump();
        each();
    }
}

TEST(IceEngine, TwoChannelsConnectOverLocalPorts) {
    Board::Clock::ManualScope clock;
    IceSide a, b;
    a.gather();
    ASSERT_FALSE(a.events.batches.empty());
    for (const Json::Value& c : a.events.batches) b.channel->addRemoteCandidate(FromJson(c));
    // B's first remote candidate started its gathering.
    P2PTest::RunUntil(P2PMonotonicMs(), 100);
    ASSERT_FALSE(b.events.batches.empty());
    for (const Json::Value& c : b.events.batches) a.channel->addRemoteCandidate(FromJson(c));
    P2PTest::RunUntil(P2PMonotonicMs(), 500);

    for (IceSide* side : {&a, &b}) {
        SCOPED_TRACE(side == &a ? "a" : "b");
        EXPECT_TRUE(side->channel->writable());
        EXPECT_TRUE(side->channel->readable());
        EXPECT_EQ(side->events.states, std::vector<int>{1});
        ASSERT_FALSE(side->events.routes.empty());
        ASSERT_FALSE(side->events.direct.empty());
        EXPECT_TRUE(side->events.direct.back());
        ASSERT_NE(side->channel->bestConnection(), nullptr);
        EXPECT_EQ(side->channel->bestConnection()->localCandidate().type, "local");
        // Writable reported the rtt of the best path once.
        ASSERT_FALSE(side->events.rttTexts.empty());
        EXPECT_EQ(side->events.rttTexts[0].rfind("Conn[", 0), 0u);
    }
    EXPECT_EQ(a.events.routes.back(), b.portAddress());
    EXPECT_EQ(b.events.routes.back(), a.portAddress());

    const std::string one = "datagram 1", two = "datagram 2";
    EXPECT_EQ(a.channel->sendPacket(one.data(), one.size()), static_cast<int>(one.size()));
    EXPECT_EQ(b.channel->sendPacket(two.data(), two.size()), static_cast<int>(two.size()));
    Pump();
    EXPECT_EQ(b.events.reads, std::vector<std::string>{one});
    EXPECT_EQ(a.events.reads, std::vector<std::string>{two});
}

// A plain UDP peer playing the remote side of a channel's checks.
struct CheckPeer {
    UdpPeer socket;
    bool answering = false;
    std::vector<uint64_t> requestTimes;

    void serve() {
        std::string msg;
        socketAddress from;
        while (socket.receive(&msg, &from)) {
            if (RawType(msg) != STUN_BINDING_REQUEST || msg.size() < 20) continue;
            requestTimes.push_back(P2PMonotonicMs());
            if (!answering) continue;
            const std::string user = RawFind(msg, STUN_ATTR_USERNAME);
            socket.sendTo(from, RawStun(STUN_BINDING_RESPONSE, msg.substr(4, 16),
                                        {{STUN_ATTR_USERNAME, user},
                                         {STUN_ATTR_MAPPED_ADDRESS, P2PTest::RawMapped(from)}}));
        }
    }
    // A check of the peer's own, so that the channel reads it as readable.
    void poke(const IceSide& side, const std::string& user = kPeerUser) {
        socket.sendTo(side.portAddress(),
                      RawStun(STUN_BINDING_REQUEST, "poke0123456789ab",
                              {{STUN_ATTR_USERNAME, side.fragment() + user}}));
    }
};

std::vector<uint64_t> Gaps(const std::vector<uint64_t>& times, size_t from) {
    std::vector<uint64_t> gaps;
    for (size_t i = from + 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    return gaps;
}

TEST(IceEngine, PingCadenceRttReportsTimeOutAndRecovery) {
    Board::Clock::ManualScope clock;
    IceSide side;
    side.gather();
    CheckPeer peer;
    side.channel->addRemoteCandidate(PeerCandidate(peer.socket));
    ASSERT_EQ(side.channel->connections().size(), 1u);
    auto serve = [&] { peer.serve(); };

    // Not writable: a check every 28 ms.
    Tick(300, serve);
    ASSERT_GE(peer.requestTimes.size(), 5u);
    for (uint64_t gap : Gaps(peer.requestTimes, 0)) EXPECT_EQ(gap, 28u);
    EXPECT_FALSE(side.channel->writable());

    // Answered: writable, connected once, then a check every 480 ms.
    peer.answering = true;
    peer.poke(side);
    Tick(40, serve);
    ASSERT_TRUE(side.channel->writable());
    EXPECT_EQ(side.events.states, std::vector<int>{1});
    const size_t writableAt = peer.requestTimes.size();
    const size_t reportsAtWritable = side.events.rttTimes.size();
    EXPECT_EQ(reportsAtWritable, 1u);  // handleWritable's own report
    Tick(15000, serve);
    const std::vector<uint64_t> slow = Gaps(peer.requestTimes, writableAt);
    ASSERT_GE(slow.size(), 20u);
    for (uint64_t gap : slow) EXPECT_EQ(gap, 480u);
    // The periodic reports, 5000 ms apart.
    const std::vector<uint64_t> reports = Gaps(side.events.rttTimes, reportsAtWritable);
    ASSERT_GE(reports.size(), 2u);
    for (uint64_t gap : reports) EXPECT_EQ(gap, 5000u);

    // Silence: not writable, then every connection timed out: 3 once.
    peer.answering = false;
    peer.poke(side);
    Tick(20000, serve);
    EXPECT_FALSE(side.channel->writable());
    EXPECT_EQ(side.events.states, (std::vector<int>{1, 3}));
    ASSERT_EQ(side.channel->connections().size(), 1u);
    EXPECT_EQ(side.channel->connections()[0]->writeState(), connection::WRITE_TIMED_OUT);

    // Answers again: connected again.
    peer.answering = true;
    Tick(100, serve);
    EXPECT_TRUE(side.channel->writable());
    EXPECT_EQ(side.events.states, (std::vector<int>{1, 3, 1}));
}

TEST(IceEngine, NoConnectionsSortsToTimedOutSilently) {
    Board::Clock::ManualScope clock;
    IceSide side;
    side.channel->sortConnections();
    EXPECT_FALSE(side.channel->writable());
    EXPECT_TRUE(side.events.states.empty());
    EXPECT_EQ(side.channel->bestConnection(), nullptr);
    char byte = 'x';
    EXPECT_EQ(side.channel->sendPacket(&byte, 1), -1);
    EXPECT_EQ(side.channel->getError(), 11);
}

TEST(IceEngine, ChecksFromUnknownAddresses) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    IceSide side;
    side.gather();
    CheckPeer known;
    side.channel->addRemoteCandidate(PeerCandidate(known.socket));
    // Remembered, but no local port pairs with a "stun" candidate.
    side.channel->addRemoteCandidate(PeerCandidate(known.socket, "STUNfragment0016", "stun"));
    ASSERT_EQ(side.channel->connections().size(), 1u);

    struct Row {
        const char* name;
        std::string user;
        uint16_t answer;
        int code;
        const char* reason;
    };
    const Row rows[] = {
        {"unknown user name", "NOBODYfragment16", STUN_BINDING_ERROR_RESPONSE, 430, "STALE CREDENTIALS"},
        {"known but unpairable", "STUNfragment0016", STUN_BINDING_ERROR_RESPONSE, 500, "SERVER ERROR"},
        {"known user from a new address", kPeerUser, STUN_BINDING_RESPONSE, 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CheckPeer stranger;
        stranger.poke(side, r.user);
        Pump();
        std::string reply;
        ASSERT_TRUE(stranger.socket.receive(&reply));
        EXPECT_EQ(RawType(reply), r.answer);
        if (r.reason) {
            const std::string error = RawFind(reply, STUN_ATTR_ERROR_CODE);
            ASSERT_GE(error.size(), 4u);
            // The code travels as one 16-bit value in class and number.
            EXPECT_EQ(((error[2] & 7) << 8) | static_cast<uint8_t>(error[3]), r.code);
            EXPECT_EQ(error.substr(4), r.reason);
        } else {
            // Learnt: a readable connection to the new address.
            ASSERT_EQ(side.channel->connections().size(), 2u);
            bool found = false;
            for (connection* c : side.channel->connections()) {
                if (c->remoteCandidate().address == stranger.socket.address()) {
                    found = true;
                    EXPECT_TRUE(c->readable());
                }
            }
            EXPECT_TRUE(found);
        }
    }
}

TEST(IceEngine, RemoteCandidateMemory) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    IceSide side;
    side.gather();
    CheckPeer first, second;
    side.channel->addRemoteCandidate(PeerCandidate(first.socket));
    side.channel->addRemoteCandidate(PeerCandidate(first.socket));  // same again: nothing new
    ASSERT_EQ(side.channel->remoteCandidates().size(), 1u);
    EXPECT_EQ(side.channel->connections().size(), 1u);

    // A changed password for an address that has a connection is refused.
    candidate changed = PeerCandidate(first.socket);
    changed.password = "other";
    side.channel->addRemoteCandidate(changed);
    EXPECT_EQ(log.count("attempt to change a remote candidate"), 1u);

    // A newer generation drops every older one first.
    side.channel->addRemoteCandidate(PeerCandidate(second.socket, kPeerUser, "local", 1));
    ASSERT_EQ(side.channel->remoteCandidates().size(), 1u);
    EXPECT_EQ(side.channel->remoteCandidates()[0].value.generation, 1);
    EXPECT_EQ(log.count("pruning candidate from old generation"), 2u);
    // An older one arriving late is kept beside it.
    side.channel->addRemoteCandidate(PeerCandidate(first.socket, "OLDfragment00016"));
    EXPECT_EQ(side.channel->remoteCandidates().size(), 2u);
}

// Watches the best connection's destruction after the channel has seen it.
class LossWatch : public ZODBase::sigslot::hasSlots<> {
public:
    explicit LossWatch(p2pTransportChannel* c) : m_channel(c) {}
    void onDestroyed(connection*) {
        bestAtLoss = m_channel->bestConnection();
        seen = true;
    }
    connection* bestAtLoss = reinterpret_cast<connection*>(1);
    bool seen = false;

private:
    p2pTransportChannel* m_channel;
};

TEST(IceEngine, LosingTheBestConnection) {
    Board::Clock::ManualScope clock;
    IceSide side;
    side.gather();
    CheckPeer one, two;
    one.answering = two.answering = true;
    side.channel->addRemoteCandidate(PeerCandidate(one.socket));
    side.channel->addRemoteCandidate(PeerCandidate(two.socket, "TWOfragment00016"));
    auto serve = [&] {
        one.serve();
        two.serve();
    };
    // Both readable: a pruned connection that is also unread would go by itself.
    one.poke(side);
    two.poke(side, "TWOfragment00016");
    Tick(200, serve);
    ASSERT_TRUE(side.channel->writable());
    connection* best = side.channel->bestConnection();
    ASSERT_NE(best, nullptr);
    const size_t routes = side.events.routes.size();
    LossWatch watch(side.channel);
    best->signalDestroyed.connect(&watch, &LossWatch::onDestroyed);
    best->destroy();
    Pump();
    ASSERT_TRUE(watch.seen);
    EXPECT_EQ(watch.bestAtLoss, nullptr);
    // The next sort picks the other one and says so.
    ASSERT_NE(side.channel->bestConnection(), nullptr);
    EXPECT_NE(side.channel->bestConnection(), best);
    EXPECT_EQ(side.events.routes.size(), routes + 1);
    EXPECT_EQ(side.channel->connections().size(), 1u);
}

// A port that only counts the options set on it.
class OptionPort : public port {
public:
    OptionPort(ZODBase::network* net, int result)
        : port(Current(), "local", nullptr, net, ZODBase::IPAddress(0x7F000001u)), m_result(result) {}
    void prepareAddress() override {}
    connection* createConnection(const candidate&, int) override { return nullptr; }
    int sendTo(const void*, size_t, const socketAddress&, bool) override { return -1; }
    int setOption(ZODBase::socket::option opt, int value) override {
        calls.emplace_back(static_cast<int>(opt), value);
        return m_result;
    }
    int getError() override { return 99; }
    std::vector<std::pair<int, int>> calls;

private:
    int m_result;
};

// An allocator session that hands the channel the given ports at once.
class OptionSession : public basicPortAllocatorSession {
public:
    OptionSession(basicPortAllocator* owner, std::vector<port*> ports)
        : basicPortAllocatorSession(owner, 0), m_given(std::move(ports)) {}
    void gatherInitialPorts() override {
        for (port* p : m_given) signalPortReady(this, p);
    }

private:
    std::vector<port*> m_given;
};

class OptionAllocator : public basicPortAllocator {
public:
    explicit OptionAllocator(std::vector<port*> ports)
        : basicPortAllocator(nullptr, socketAddress(), {}), m_ports(std::move(ports)) {}
    basicPortAllocatorSession* createSession() override { return new OptionSession(this, m_ports); }

private:
    std::vector<port*> m_ports;
};

TEST(IceEngine, OptionsReachEveryPortOncePerValue) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    ZODBase::network net("eth0", ZODBase::IPAddress(0x7F000001u));
    OptionPort good(&net, 0), failing(&net, -1);
    OptionAllocator allocator({&good, &failing});
    p2pTransport transport({Current(), Current(), &allocator});
    auto* channel = static_cast<p2pTransportChannel*>(transport.createChannel(false));
    const auto opt = ZODBase::socket::OPT_DONTFRAGMENT;
    // Set before any port: applied to each as it becomes ready.
    EXPECT_EQ(channel->setOption(opt, 1), 0);
    transport.connectChannels();
    Pump();
    ASSERT_EQ(channel->ports().size(), 2u);
    EXPECT_EQ(good.calls, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(log.count("setOption(0,1) failed: 99"), 1u);

    EXPECT_EQ(channel->setOption(opt, 1), 0);  // the same value touches no port
    EXPECT_EQ(good.calls.size(), 1u);
    EXPECT_EQ(channel->setOption(opt, 2), 0);  // a failing port does not stop the others
    EXPECT_EQ(good.calls.size(), 2u);
    EXPECT_EQ(failing.calls.size(), 2u);
    EXPECT_EQ(log.count("setOption(0,2) failed: 99"), 1u);
    transport.destroyChannel();
}

}  // namespace
