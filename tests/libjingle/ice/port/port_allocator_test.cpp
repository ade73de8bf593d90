// The port allocator on the manual clock, its networks injected (one IPv4
// network on 127.0.0.1, one IPv6 on ::1), its STUN and TURN servers plain
// sockets of the test: configurations, the ports each flag leaves out, the
// relay phase's step, the shaker.
#include <arpa/inet.h>
#include <net/if.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libjingle/ice/port/port_allocator.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/product_settings.h"
#include "tests/libjingle/ice/port/udp_peer.h"
#include "tests/libjingle/injected_networks.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"

namespace {

using namespace RIVU2D;
using P2PTest::Pump;
using ZODBase::socketAddress;
using P2PTest::InjectedNetworks;

struct AllocatorRig {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    P2PTest::UdpPeer stun, turn;
    InjectedNetworks nets;
    ZODBase::networkManager manager;
    basicPortAllocator allocator;
    explicit AllocatorRig(bool withV6 = false)
        : nets(withV6), manager(nets.manager()),
          allocator(&manager, stun.address(), {turn.address()}) {}
    std::unique_ptr<basicPortAllocatorSession> session(uint32_t flags = 0) {
        allocator.setFlags(flags);
        std::unique_ptr<basicPortAllocatorSession> s(allocator.createSession());
        s->gatherInitialPorts();
        Pump();
        return s;
    }
};

std::vector<std::string> Types(const basicPortAllocatorSession& s) {
    std::vector<std::string> out;
    for (port* p : s.ports()) out.push_back(p->type() + "@" + p->ip().toString());
    return out;
}

TEST(PortAllocator, DefaultConfigurationCarriesTheSettingsAccount) {
    AllocatorRig rig;
    auto s = rig.session();
    ASSERT_EQ(s->configurations().size(), 1u);
    const portConfiguration& c = *s->configurations()[0];
    EXPECT_EQ(c.username, Board::ProductSetting("turn_username"));
    EXPECT_EQ(c.password, Board::ProductSetting("turn_password"));
    EXPECT_FALSE(c.username.empty());
    ASSERT_EQ(c.stunServers.size(), 1u);
    EXPECT_EQ(c.stunServers[0], rig.stun.address());
    ASSERT_EQ(c.relays.size(), 1u);
    EXPECT_EQ(c.relays[0].addresses.at(0).address, rig.turn.address());
    // No log line holds the password.
    for (const auto& line : rig.log.lines()) EXPECT_EQ(line.text.find(c.password), std::string::npos);
}

TEST(PortAllocator, IceServerLists) {
    struct Row {
        const char* name;
        std::vector<IceServerEntry> list;
        const char* user;  // null: the default account
        size_t relays;
        bool defaultStun;
    };
    IceServerEntry stunA{1, 0, 3478, "198.51.100.7", "", ""};
    IceServerEntry turnA{2, 0, 3478, "198.51.100.8", "first", "pw1"};
    IceServerEntry turnB{2, 0, 3479, "198.51.100.9", "second", "pw2"};
    const Row rows[] = {
        {"empty list", {}, nullptr, 1, true},
        {"STUN only", {stunA}, nullptr, 1, true},
        {"two TURN records", {stunA, turnA, turnB}, "first", 2, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        AllocatorRig rig;
        rig.allocator.setIceServers(r.list);
        auto s = rig.session();
        ASSERT_EQ(s->configurations().size(), 1u);
        const portConfiguration& c = *s->configurations()[0];
        EXPECT_EQ(c.username, r.user ? std::string(r.user) : Board::ProductSetting("turn_username"));
        EXPECT_EQ(c.relays.size(), r.relays);
        EXPECT_EQ(c.stunServers.at(0), r.defaultStun ? rig.stun.address() : socketAddress("198.51.100.7", 3478));
    }
}

TEST(PortAllocator, FlagsAndPhases) {
    struct Row {
        const char* name;
        uint32_t flags;
        std::vector<std::string> atFirstStep;
        std::vector<std::string> afterSteps;
    };
    const Row rows[] = {
        {"all", 0, {"local@127.0.0.1", "stun@127.0.0.1"},
         {"local@127.0.0.1", "stun@127.0.0.1", "relay@127.0.0.1"}},
        {"no UDP", 0x01, {"stun@127.0.0.1"}, {"stun@127.0.0.1", "relay@127.0.0.1"}},
        {"no STUN", 0x02, {"local@127.0.0.1"}, {"local@127.0.0.1", "relay@127.0.0.1"}},
        {"no relay", 0x04, {"local@127.0.0.1", "stun@127.0.0.1"}, {"local@127.0.0.1", "stun@127.0.0.1"}},
        {"TCP flag changes nothing", 0x08, {"local@127.0.0.1", "stun@127.0.0.1"},
         {"local@127.0.0.1", "stun@127.0.0.1", "relay@127.0.0.1"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        AllocatorRig rig;
        auto s = rig.session(r.flags);
        EXPECT_EQ(Types(*s), r.atFirstStep);
        s->startGettingPorts();
        P2PTest::RunUntil(P2PMonotonicMs(), 50);
        EXPECT_EQ(Types(*s), r.afterSteps);
        EXPECT_TRUE(s->isGettingPorts());
        EXPECT_EQ(s->sequenceCount(), 1u);
    }
    // Once a relay candidate was writable, a new session makes the relay port at step 0.
    AllocatorRig rig;
    rig.allocator.addWritablePhase(PHASE_RELAY);
    auto s = rig.session();
    EXPECT_EQ(Types(*s), (std::vector<std::string>{"local@127.0.0.1", "stun@127.0.0.1", "relay@127.0.0.1"}));
    rig.allocator.addWritablePhase(PHASE_UDP);
    EXPECT_EQ(rig.allocator.bestWritablePhase(), PHASE_UDP);
    auto later = rig.session();
    EXPECT_EQ(Types(*later), (std::vector<std::string>{"local@127.0.0.1", "stun@127.0.0.1"}));
}

TEST(PortAllocator, OtherFamilyServersAndCandidates) {
    AllocatorRig rig(true);
    std::vector<std::vector<candidate>> batches;
    struct Sink : ZODBase::sigslot::hasSlots<> {
        std::vector<std::vector<candidate>>* out;
        int portsReady = 0;
        void onCandidates(portAllocatorSession*, const std::vector<candidate>& c) { out->push_back(c); }
        void onPort(portAllocatorSession*, port*) { ++portsReady; }
    } sink;
    sink.out = &batches;
    std::unique_ptr<basicPortAllocatorSession> s(rig.allocator.createSession());
    s->signalCandidatesReady.connect(&sink, &Sink::onCandidates);
    s->signalPortReady.connect(&sink, &Sink::onPort);
    s->gatherInitialPorts();
    Pump();
    // The IPv6 network gets only its UDP port: the servers are IPv4.
    EXPECT_EQ(Types(*s), (std::vector<std::string>{"local@127.0.0.1", "stun@127.0.0.1", "local@::1"}));
    EXPECT_EQ(rig.log.count("::1 has no compatible stunserver found!"), 1u);
    EXPECT_EQ(sink.portsReady, 2);  // the two local ports
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].at(0).type, "local");
    EXPECT_EQ(batches[0].at(0).preference, 1.0);
    // A second allocation round makes no second sequence.
    ZODBase::message again;
    again.messageId = basicPortAllocatorSession::MSG_ALLOCATE_PORTS;
    s->onMessage(&again);
    EXPECT_EQ(s->sequenceCount(), 2u);
}

TEST(PortAllocator, ShakerDestroysConnectionsEveryFortyFiveToNinetySeconds) {
    AllocatorRig rig;
    auto s = rig.session(PORTALLOCATOR_ENABLE_SHAKER);
    s->startGettingPorts();
    Pump();
    port* local = s->ports().at(0);
    candidate remote;
    remote.protocol = "udp";
    remote.username = "PEERfragment0016";
    remote.address = socketAddress("127.0.0.1", 9);
    connection* conn = local->createConnection(remote, 2);
    ASSERT_NE(conn, nullptr);
    conn->notePingReceived();
    const uint64_t mark = P2PMonotonicMs();
    P2PTest::RunUntil(mark, 44999);
    EXPECT_EQ(rig.log.count("SHAKE"), 0u);
    P2PTest::RunUntil(mark, 90000);
    EXPECT_EQ(rig.log.count(">>>>> SHAKE <<<<< >>>>> SHAKE <<<<< >>>>> SHAKE <<<<<"), 1u);
    EXPECT_EQ(rig.log.count(">>>>> destroying 1  ports and 1 connections"), 1u);
    // The connection goes; its port, timed out and now idle, goes with it
    // (the STUN and relay ports went at their 10 s time-out).
    EXPECT_EQ(rig.log.count("connection destroyed"), 1u);
    EXPECT_EQ(rig.log.count("connection deleted"), 1u);
    EXPECT_EQ(rig.log.count("removed port from allocator"), 3u);
    EXPECT_TRUE(s->ports().empty());
    // The next shakes come 45 to 90 s apart: by 180 s one or two more.
    P2PTest::RunUntil(mark, 180000);
    EXPECT_GE(rig.log.count(">>>>> SHAKE"), 2u);
    EXPECT_LE(rig.log.count(">>>>> SHAKE"), 3u);
}

}  // namespace
