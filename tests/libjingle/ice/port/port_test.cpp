// Ports and connections on 127.0.0.1 against a plain UDP peer, on the manual
// clock: check user names, readable/writable states and their time-outs,
// deferred deletion, and the STUN port's binding chain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libjingle/base/byte_buffer.h"
#include "libjingle/base/network.h"
#include "libjingle/ice/port/udp_port.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/ice/port/udp_peer.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/libjingle/stun_fixtures.h"

namespace {

using namespace RIVU2D;
using P2PTest::Current;
using P2PTest::Pump;
using P2PTest::RawAttribute;
using P2PTest::RawFind;
using P2PTest::RawStun;
using P2PTest::RawType;
using P2PTest::UdpPeer;
using ZODBase::socketAddress;

const std::string kRemoteUser = "REMOTEfragment16";
const std::string kId = "0123456789abcdef";

ZODBase::IPAddress Loopback() { return ZODBase::IPAddress(0x7F000001u); }

// What the ports and connections report.
class Events : public ZODBase::sigslot::hasSlots<> {
public:
    void watch(port* p) {
        p->signalUnknownAddress.connect(this, &Events::onUnknown);
        p->signalDestroyed.connect(this, &Events::onPortDestroyed);
        p->signalAddressReady.connect(this, &Events::onReady);
        p->signalAddressError.connect(this, &Events::onError);
    }
    void watch(connection* c) {
        c->signalReadPacket.connect(this, &Events::onData);
        c->signalDestroyed.connect(this, &Events::onConnectionDestroyed);
    }
    void onUnknown(port*, const socketAddress& from, stunMessage* m, const std::string& user) {
        unknownFrom.push_back(from);
        unknownUser.push_back(user);
        delete m;
    }
    void onPortDestroyed(port*) { ++portsDestroyed; }
    void onReady(port*) { ++ready; }
    void onError(port*) { errorTimes.push_back(P2PMonotonicMs()); }
    void onData(connection*, const char* data, size_t size) { data_.emplace_back(data, size); }
    void onConnectionDestroyed(connection*) { ++connectionsDestroyed; }

    std::vector<socketAddress> unknownFrom;
    std::vector<std::string> unknownUser;
    std::vector<std::string> data_;
    std::vector<uint64_t> errorTimes;
    int portsDestroyed = 0;
    int connectionsDestroyed = 0;
    int ready = 0;
};

struct PortRig {
    Board::Clock::ManualScope clock;
    ZODBase::network net{"lo", Loopback()};
    UdpPeer peer;
    Events events;
    udpPort* udp = nullptr;  // deleted by the rig unless the port deleted itself

    PortRig() {
        udp = new udpPort(Current(), nullptr, &net, Loopback());
        events.watch(udp);
        udp->prepareAddress();
    }
    ~PortRig() {
        if (events.portsDestroyed == 0) delete udp;
        Pump();
    }
    socketAddress portAddress() const { return udp->candidates().at(0).address; }
    candidate remote(const std::string& protocol = "udp") const {
        candidate c;
        c.protocol = protocol;
        c.username = kRemoteUser;
        c.type = "local";
        c.address = peer.address();
        return c;
    }
    std::string check(const std::string& user) const {
        return RawStun(STUN_BINDING_REQUEST, kId, {{STUN_ATTR_USERNAME, user}});
    }
    // Sends from the peer and serves the port.
    std::vector<std::string> exchange(const std::string& bytes) {
        peer.sendTo(portAddress(), bytes);
        Pump();
        return peer.drain();
    }
};

std::unique_ptr<stunMessage> Decode(const std::string& wire) {
    ZODBase::byteBuffer buf(wire.data(), wire.size());
    std::unique_ptr<stunMessage> m(new stunMessage());
    if (!m->read(&buf)) return nullptr;
    return m;
}

TEST(Port, LocalCandidateIsTheSocketAddress) {
    PortRig rig;
    ASSERT_EQ(rig.udp->candidates().size(), 1u);
    const candidate& c = rig.udp->candidates()[0];
    EXPECT_EQ(c.type, "local");
    EXPECT_EQ(c.protocol, "udp");
    EXPECT_EQ(c.address.ipAsString(), "127.0.0.1");
    EXPECT_NE(c.address.port(), 0);
    EXPECT_EQ(c.username, rig.udp->usernameFragment());
    EXPECT_EQ(c.username.size(), 16u);
    EXPECT_EQ(c.password.size(), 16u);
    EXPECT_NE(c.username, c.password);
    EXPECT_EQ(c.networkName, "lo");
    EXPECT_EQ(rig.events.ready, 1);
}

TEST(Port, ChecksFromUnknownAddresses) {
    struct Row {
        const char* name;
        bool withUser;
        std::string user;  // "F" stands for the port's fragment
        bool unknown;      // reaches unknownAddress
        bool badRequest;   // answered 0x0111 / 400 "BAD REQUEST"
        const char* logged;
    };
    const Row rows[] = {
        {"valid", true, "F" + kRemoteUser, true, false, nullptr},
        {"shorter than the fragment", true, "abcd", false, true, "Received STUN request with bad username"},
        {"not starting with the fragment", true, kRemoteUser + kRemoteUser, false, true,
         "Received STUN request with bad username"},
        {"no USERNAME", false, "", false, true, "Received STUN request with bad username"},
        {"USERNAME not a multiple of 4", true, "F" + kRemoteUser + "x", false, false,
         "Received non-STUN packet from unknown address"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2PTest::LogCapture log;
        PortRig rig;
        std::string user = r.user;
        if (user.compare(0, 1, "F") == 0) user = rig.udp->usernameFragment() + user.substr(1);
        const std::string request =
            r.withUser ? rig.check(user) : RawStun(STUN_BINDING_REQUEST, kId, {});
        auto replies = rig.exchange(request);
        EXPECT_EQ(rig.events.unknownFrom.size(), r.unknown ? 1u : 0u);
        if (r.unknown) {
            EXPECT_EQ(rig.events.unknownFrom[0], rig.peer.address());
            EXPECT_EQ(rig.events.unknownUser[0], kRemoteUser);
        }
        EXPECT_TRUE(rig.udp->connections().empty());
        if (r.badRequest) {
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(RawType(replies[0]), 0x0111);
            EXPECT_EQ(replies[0].substr(4, 16), kId);
            auto m = Decode(replies[0]);
            ASSERT_NE(m, nullptr);
            ASSERT_NE(m->getErrorCode(), nullptr);
            EXPECT_EQ(m->getErrorCode()->code(), 400);
            EXPECT_EQ(m->getErrorCode()->reason(), "BAD REQUEST");
        } else {
            EXPECT_TRUE(replies.empty());
        }
        if (r.logged) { EXPECT_EQ(log.count(r.logged), 1u); }
    }
}

TEST(Port, UnknownAddressLogsWhatIsNotACheck) {
    struct Row {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    // RFC 5769's sample request carries attributes the codec refuses.
    const std::string rfcRequest = P2PTest::RfcRequest();
    const Row rows[] = {
        {"plain data", "hello", "Received non-STUN packet from unknown address"},
        {"RFC 5769 request", rfcRequest, "Received non-STUN packet from unknown address"},
        {"bytes after the message", RawStun(1, kId, {}) + "xx",
         "Received non-STUN packet from unknown address"},
        {"Binding indication", RawStun(0x0115, kId, {}), "Received STUN packet with invalid type (277)"},
        {"response with a foreign fragment",
         RawStun(0x0101, kId, {{STUN_ATTR_USERNAME, kRemoteUser + kRemoteUser}}),
         "Received STUN response with bad username"},
        {"error response without ERROR-CODE", "", "Received STUN error response with no error code"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2PTest::LogCapture log;
        PortRig rig;
        std::string bytes = r.bytes;
        if (bytes.empty()) {
            bytes = RawStun(0x0111, kId, {{STUN_ATTR_USERNAME, kRemoteUser + rig.udp->usernameFragment()}});
        }
        EXPECT_TRUE(rig.exchange(bytes).empty());
        EXPECT_EQ(log.count(r.logged), 1u);
        EXPECT_TRUE(rig.events.unknownFrom.empty());
    }
    // A well-formed response from nowhere: logged as unexpected.
    P2PTest::LogCapture log;
    PortRig rig;
    rig.exchange(RawStun(0x0101, kId, {{STUN_ATTR_USERNAME, kRemoteUser + rig.udp->usernameFragment()}}));
    EXPECT_EQ(log.count("Received unexpected STUN message type (257) from unknown address"), 1u);
}

TEST(Port, ConnectionBecomesReadableThroughAValidCheck) {
    P2PTest::LogCapture log;
    PortRig rig;
    connection* conn = rig.udp->createConnection(rig.remote(), 2);
    ASSERT_NE(conn, nullptr);
    rig.events.watch(conn);
    EXPECT_EQ(rig.udp->getConnection(rig.peer.address()), conn);
    EXPECT_EQ(conn->readState(), connection::READ_TIMED_OUT);
    EXPECT_EQ(conn->writeState(), connection::WRITE_CONNECTING);

    // Data before a valid check is dropped.
    rig.exchange("early");
    EXPECT_TRUE(rig.events.data_.empty());
    EXPECT_EQ(log.count("Received non-STUN packet from an unreadable connection."), 1u);

    // A check with another user name: 400, still unreadable.
    auto replies = rig.exchange(rig.check(rig.udp->usernameFragment() + "OTHERfragment123"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(RawType(replies[0]), 0x0111);
    EXPECT_EQ(log.count("Received STUN packet on wrong address."), 1u);
    EXPECT_EQ(conn->readState(), connection::READ_TIMED_OUT);

    // The valid check: a Binding response with the user name and the peer's address.
    const std::string user = rig.udp->usernameFragment() + kRemoteUser;
    replies = rig.exchange(rig.check(user));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(RawType(replies[0]), 0x0101);
    EXPECT_EQ(replies[0].substr(4, 16), kId);
    EXPECT_EQ(RawFind(replies[0], STUN_ATTR_USERNAME), user);
    EXPECT_EQ(RawFind(replies[0], STUN_ATTR_MAPPED_ADDRESS), P2PTest::RawMapped(rig.peer.address()));
    EXPECT_EQ(conn->readState(), connection::READABLE);
    EXPECT_EQ(conn->lastPingReceived(), P2PMonotonicMs());

    // Data now passes up; a write-timed-out connection goes back to connecting.
    conn->setWriteState(connection::WRITE_TIMED_OUT);
    rig.exchange("payload");
    ASSERT_EQ(rig.events.data_.size(), 1u);
    EXPECT_EQ(rig.events.data_[0], "payload");
    EXPECT_EQ(conn->writeState(), connection::WRITE_CONNECTING);
    // So does a check-shaped packet the codec refuses (USERNAME of 33 bytes).
    const std::string odd = rig.check(user + "x");
    rig.exchange(odd);
    ASSERT_EQ(rig.events.data_.size(), 2u);
    EXPECT_EQ(rig.events.data_[1], odd);

    // A pruned connection stays write-timed-out whatever arrives.
    conn->prune();
    EXPECT_EQ(conn->writeState(), connection::WRITE_TIMED_OUT);
    rig.exchange("more");
    rig.exchange(rig.check(user));
    EXPECT_EQ(conn->writeState(), connection::WRITE_TIMED_OUT);
}

TEST(Port, MarkerPrefixReachesTheConnectionStripped) {
    PortRig rig;
    connection* conn = rig.udp->createConnection(rig.remote(), 0);
    ASSERT_NE(conn, nullptr);
    const std::string user = rig.udp->usernameFragment() + kRemoteUser;
    auto replies = rig.exchange(stunConfusionPrefix() + rig.check(user));
    ASSERT_EQ(replies.size(), 1u);
    // Answered in the same form: the marker, then the response.
    EXPECT_EQ(replies[0].substr(0, 8), stunConfusionPrefix());
    EXPECT_EQ(RawType(replies[0].substr(8)), 0x0101);
    EXPECT_EQ(conn->readState(), connection::READABLE);
}

TEST(Port, PingsAndTheirAnswers) {
    struct Row {
        const char* name;
        uint16_t type;
        int code;  // ERROR-CODE as ports compare it, 0 for none
        bool foreignUser;
        int writeState;
    };
    const Row rows[] = {
        {"success", 0x0101, 0, false, connection::WRITABLE},
        {"success with a foreign fragment", 0x0101, 0, true, connection::WRITE_CONNECTING},
        {"420 keeps the state", 0x0111, 420, false, connection::WRITE_CONNECTING},
        {"430 keeps the state", 0x0111, 430, false, connection::WRITE_CONNECTING},
        {"487 times writing out", 0x0111, 487, false, connection::WRITE_TIMED_OUT},
        {"error without ERROR-CODE is dropped", 0x0111, 0, false, connection::WRITE_CONNECTING},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PortRig rig;
        connection* conn = rig.udp->createConnection(rig.remote(), 2);
        ASSERT_NE(conn, nullptr);
        // Readable, so a write time-out alone does not delete it.
        conn->notePingReceived();
        const uint64_t mark = P2PMonotonicMs();
        conn->ping(mark);
        Pump();
        std::string request;
        ASSERT_TRUE(rig.peer.receive(&request));
        EXPECT_EQ(RawType(request), 0x0001);
        EXPECT_EQ(request.size(), 20u + 4 + 32);
        EXPECT_EQ(RawFind(request, STUN_ATTR_USERNAME), kRemoteUser + rig.udp->usernameFragment());
        EXPECT_EQ(conn->pingsSinceLastResponse().size(), 1u);

        Board::Clock::Advance(160 * 1000);
        const std::string user =
            r.foreignUser ? kRemoteUser + kRemoteUser : kRemoteUser + rig.udp->usernameFragment();
        stunMessage answer;
        answer.setType(r.type);
        answer.setTransactionId(request.substr(4, 16));
        auto* u = stunAttribute::createByteString(STUN_ATTR_USERNAME);
        u->setString(user);
        answer.addAttribute(u);
        if (r.code) {
            auto* e = stunAttribute::createErrorCode();
            e->setCode(r.code);
            e->setReason("x");
            answer.addAttribute(e);
        }
        ZODBase::byteBuffer buf;
        answer.write(&buf);
        rig.exchange(std::string(buf.data(), buf.length()));
        EXPECT_EQ(conn->writeState(), r.writeState);
        if (r.writeState == connection::WRITABLE) {
            EXPECT_EQ(conn->rtt(), 40u);  // (3 * 0 + 160) / 4
            EXPECT_EQ(conn->rttSamples(), 1u);
            EXPECT_TRUE(conn->pingsSinceLastResponse().empty());
            // A check is sent once: nothing goes out again.
            P2PTest::RunUntil(mark, 10000);
            EXPECT_TRUE(rig.peer.drain().empty());
        }
    }
}

TEST(Port, WriteThresholdsFollowTheRoundTrip) {
    struct Row {
        const char* name;
        std::vector<uint64_t> samples;  // elapsed times of answered checks
        uint64_t threshold;
    };
    const Row rows[] = {
        {"no samples", {}, 3000},
        {"rtt 40", {160}, 100},
        {"rtt 1600", {4000, 3400}, 3000},
        {"rtt 1000", {4000}, 2000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PortRig rig;
        connection* conn = rig.udp->createConnection(rig.remote(), 2);
        stunMessage ok;
        ok.setType(STUN_BINDING_RESPONSE);
        auto* u = stunAttribute::createByteString(STUN_ATTR_USERNAME);
        u->setString(kRemoteUser + rig.udp->usernameFragment());
        ok.addAttribute(u);
        for (uint64_t e : r.samples) conn->onConnectionRequestResponse(&ok, e);
        conn->setWriteState(connection::WRITABLE);
        // The oldest ping long past 5000 ms; the fifth decides.
        const uint64_t t0 = 1000000;
        conn->ping(t0);
        for (int i = 0; i < 4; ++i) conn->ping(t0 + 6000);
        conn->refreshStates(t0 + 6000 + r.threshold);
        EXPECT_EQ(conn->writeState(), connection::WRITABLE);
        // Connecting, and at once timed out as well: the oldest is 8 s past.
        conn->refreshStates(t0 + 6000 + r.threshold + 1);
        EXPECT_NE(conn->writeState(), connection::WRITABLE);
    }
}

TEST(Port, StateTimeouts) {
    PortRig rig;
    connection* conn = rig.udp->createConnection(rig.remote(), 2);
    rig.events.watch(conn);
    // Readable, so a write time-out alone does not delete it.
    conn->notePingReceived();
    // Five pings at 0..400 with no samples.
    const uint64_t t0 = P2PMonotonicMs();
    conn->setWriteState(connection::WRITABLE);
    for (int i = 0; i < 5; ++i) conn->ping(t0 + 100 * i);
    conn->refreshStates(t0 + 5000);
    EXPECT_EQ(conn->writeState(), connection::WRITABLE);
    conn->refreshStates(t0 + 5001);
    EXPECT_EQ(conn->writeState(), connection::WRITE_CONNECTING);
    conn->refreshStates(t0 + 8000);
    EXPECT_EQ(conn->writeState(), connection::WRITE_CONNECTING);
    conn->refreshStates(t0 + 8001);
    EXPECT_EQ(conn->writeState(), connection::WRITE_TIMED_OUT);

    // Readable until exactly 30000 ms after the last check.
    rig.exchange(rig.check(rig.udp->usernameFragment() + kRemoteUser));
    EXPECT_EQ(conn->readState(), connection::READABLE);
    EXPECT_EQ(conn->writeState(), connection::WRITE_CONNECTING);
    const uint64_t last = conn->lastPingReceived();
    conn->refreshStates(last + 29999);
    EXPECT_EQ(conn->readState(), connection::READABLE);
    conn->refreshStates(last + 30000);
    EXPECT_EQ(conn->readState(), connection::READ_TIMED_OUT);

    // Both timed out: deleted through the queue, after the call returns.
    conn->setWriteState(connection::WRITE_TIMED_OUT);
    EXPECT_EQ(rig.events.connectionsDestroyed, 0);
    EXPECT_EQ(rig.udp->getConnection(rig.peer.address()), conn);
    Pump();
    EXPECT_EQ(rig.events.connectionsDestroyed, 1);
    EXPECT_EQ(rig.udp->getConnection(rig.peer.address()), nullptr);
}

TEST(Port, SendAndCompatibility) {
    PortRig rig;
    // Not writable yet: would block.
    connection* conn = rig.udp->createConnection(rig.remote(), 2);
    EXPECT_EQ(conn->send("x", 1), -1);
    EXPECT_EQ(conn->getError(), EWOULDBLOCK);
    conn->setWriteState(connection::WRITABLE);
    EXPECT_EQ(conn->send("data", 4), 4);
    std::string got;
    ASSERT_TRUE(rig.peer.receive(&got));
    EXPECT_EQ(got, "data");

    struct Row {
        const char* name;
        const char* portIp;
        const char* protocol;
        const char* remoteIp;
        bool made;
    };
    const Row rows[] = {
        {"tcp candidate", "127.0.0.1", "tcp", "127.0.0.2", false},
        {"ssltcp candidate", "127.0.0.1", "ssltcp", "127.0.0.2", false},
        {"IPv6 on an IPv4 port", "127.0.0.1", "udp", "::1", false},
        {"IPv4 on an IPv6 port", "::1", "udp", "127.0.0.2", false},
        {"both global IPv6, other first 32 bits", "::1", "udp", "2001:db9::2", true},
        {"global and link-local", "::1", "udp", "fe80::2", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ZODBase::IPAddress ip;
        ASSERT_TRUE(ZODBase::ipFromString(r.portIp, &ip));
        ZODBase::network net("n", ip);
        udpPort p(Current(), nullptr, &net, ip);
        candidate c = rig.remote(r.protocol);
        c.address = socketAddress(r.remoteIp, 5000);
        connection* made = p.createConnection(c, 2);
        EXPECT_EQ(made != nullptr, r.made);
    }
    struct LinkRow {
        const char* portIp;
        const char* remoteIp;
        bool compatible;
    };
    const LinkRow links[] = {
        {"fe80::1", "fe80::2", true},
        {"fe80::1", "2001:db8::2", false},
        {"2001:db8::1", "2001:db9::2", true},
    };
    for (const LinkRow& r : links) {
        SCOPED_TRACE(r.remoteIp);
        ZODBase::IPAddress ip;
        ASSERT_TRUE(ZODBase::ipFromString(r.portIp, &ip));
        ZODBase::network net("n", ip);
        udpPort p(Current(), nullptr, &net, ip);
        EXPECT_EQ(p.isCompatibleAddress(socketAddress(r.remoteIp, 5000)), r.compatible);
    }
}

TEST(Port, LifetimeAndDeferredDeletion) {
    P2PTest::LogCapture log;
    PortRig rig;
    const uint64_t mark = P2PMonotonicMs();
    rig.udp->start();
    rig.udp->start();
    EXPECT_EQ(log.count("port restart attempted"), 1u);
    connection* conn = rig.udp->createConnection(rig.remote(), 2);
    rig.events.watch(conn);
    P2PTest::RunUntil(mark, 9999);
    EXPECT_EQ(rig.udp->lifetimeState(), port::LT_PRETIMEOUT);
    P2PTest::RunUntil(mark, 10000);
    EXPECT_EQ(rig.udp->lifetimeState(), port::LT_TIMED_OUT);
    // Still alive while it holds a connection.
    P2PTest::RunUntil(mark, 60000);
    EXPECT_EQ(rig.events.portsDestroyed, 0);
    conn->destroy();
    EXPECT_EQ(log.count("connection destroyed"), 1u);
    Pump();
    EXPECT_EQ(rig.events.connectionsDestroyed, 1);
    EXPECT_EQ(rig.events.portsDestroyed, 1);
    EXPECT_EQ(log.count("destroy end."), 1u);
    // A port with no connection goes at its time-out.
    udpPort* idle = new udpPort(Current(), nullptr, &rig.net, Loopback());
    Events e;
    e.watch(idle);
    const uint64_t start = P2PMonotonicMs();
    idle->start();
    P2PTest::RunUntil(start, 10000);
    EXPECT_EQ(e.portsDestroyed, 1);
}

// --- STUN port -----------------------------------------------------------------------

struct StunRig {
    Board::Clock::ManualScope clock;
    ZODBase::network net{"lo", Loopback()};
    UdpPeer server;
    Events events;
    stunPort* stun;
    uint64_t mark;

    StunRig() {
        stun = new stunPort(Current(), nullptr, &net, Loopback(), server.address());
        events.watch(stun);
        mark = P2PMonotonicMs();
        stun->prepareAddress();
        Pump();
    }
    ~StunRig() {
        delete stun;
        Pump();
    }
    socketAddress portAddress() const { return stun->socket()->getLocalAddress(); }
    // Requests the server received so far.
    std::vector<std::string> requests() { return server.drain(); }
    void answer(const std::string& request, uint16_t type,
                std::initializer_list<RawAttribute> attributes) {
        server.sendTo(portAddress(), RawStun(type, request.substr(4, 16), attributes));
        Pump();
    }
};

TEST(StunPortTest, KeepAliveReaddsTheMappedAddress) {
    StunRig rig;
    auto sent = rig.requests();
    ASSERT_EQ(sent.size(), 1u);
    // A classic Binding request without attributes.
    EXPECT_EQ(sent[0].size(), 20u);
    EXPECT_EQ(sent[0].substr(0, 4), P2PTest::Bytes({0, 1, 0, 0}));
    const socketAddress mapped("203.0.113.9", 40000);
    rig.answer(sent[0], 0x0101, {{STUN_ATTR_MAPPED_ADDRESS, P2PTest::RawMapped(mapped)}});
    ASSERT_EQ(rig.stun->candidates().size(), 1u);
    EXPECT_EQ(rig.stun->candidates()[0].address, mapped);
    EXPECT_EQ(rig.stun->candidates()[0].type, "stun");
    EXPECT_EQ(rig.events.ready, 1);
    // Nothing more until 10 s later.
    P2PTest::RunUntil(rig.mark, 9999);
    EXPECT_TRUE(rig.requests().empty());
    P2PTest::RunUntil(rig.mark, 10000);
    sent = rig.requests();
    ASSERT_EQ(sent.size(), 1u);
    // IPv6 mapped addresses are accepted too.
    const socketAddress mapped6("2001:db8::9", 40001);
    rig.answer(sent[0], 0x0101, {{STUN_ATTR_MAPPED_ADDRESS, P2PTest::RawMapped(mapped6)}});
    ASSERT_EQ(rig.stun->candidates().size(), 2u);
    EXPECT_EQ(rig.stun->candidates()[1].address, mapped6);
    EXPECT_EQ(rig.events.ready, 2);
}

TEST(StunPortTest, SilentServerKeepsTryingPastFiftySeconds) {
    StunRig rig;
    P2PTest::RunUntil(rig.mark, 61000);
    // 9500 ms per request, the next 50 ms later.
    const std::vector<uint64_t> expected = {9500, 19050, 28600, 38150, 47700, 57250};
    std::vector<uint64_t> errors;
    for (uint64_t t : rig.events.errorTimes) errors.push_back(t - rig.mark);
    EXPECT_EQ(errors, expected);
    // Nine sends per request; the seventh began at 57300 and sent at +0..+3100 by 61000.
    EXPECT_EQ(rig.requests().size(), 6u * 9 + 6);
}

TEST(StunPortTest, ErrorResponsesAndMissingAddresses) {
    struct Row {
        const char* name;
        uint16_t type;
        std::string errorValue;  // ERROR-CODE value, or "" for none
        const char* logged;
        int addressErrors;
    };
    const Row rows[] = {
        {"error response", 0x0111, std::string("\0\0\x04\x01", 4) + "Unauthorized",
         "Binding error response: class=4 number=1 reason=Unauthorized", 1},
        {"error response without a code", 0x0111, "", "Bad allocate response error code", 1},
        {"response without an address", 0x0101, "", "Binding response missing mapped address.", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2PTest::LogCapture log;
        StunRig rig;
        auto sent = rig.requests();
        ASSERT_EQ(sent.size(), 1u);
        if (r.errorValue.empty()) {
            rig.answer(sent[0], r.type, {});
        } else {
            rig.answer(sent[0], r.type, {{STUN_ATTR_ERROR_CODE, r.errorValue}});
        }
        EXPECT_EQ(log.count(r.logged), 1u);
        EXPECT_EQ(rig.events.errorTimes.size(), static_cast<size_t>(r.addressErrors));
        EXPECT_TRUE(rig.stun->candidates().empty());
        // No retransmission; the next request 10 s later.
        P2PTest::RunUntil(rig.mark, 9999);
        EXPECT_TRUE(rig.requests().empty());
        P2PTest::RunUntil(rig.mark, 10000);
        EXPECT_EQ(rig.requests().size(), 1u);
    }
}

TEST(StunPortTest, BindingResponsesNeverReachConnections) {
    StunRig rig;
    candidate c;
    c.protocol = "udp";
    c.username = kRemoteUser;
    c.address = rig.server.address();
    connection* conn = rig.stun->createConnection(c, 2);
    ASSERT_NE(conn, nullptr);
    Events events;
    events.watch(conn);
    conn->notePingReceived();
    auto sent = rig.requests();
    ASSERT_EQ(sent.size(), 1u);
    rig.answer(sent[0], 0x0101,
               {{STUN_ATTR_MAPPED_ADDRESS, P2PTest::RawMapped(socketAddress("203.0.113.9", 1))}});
    EXPECT_EQ(rig.stun->candidates().size(), 1u);
    EXPECT_TRUE(events.data_.empty());
    // Anything else from the server address goes to its connection.
    rig.server.sendTo(rig.portAddress(), "from the server");
    Pump();
    ASSERT_EQ(events.data_.size(), 1u);
    EXPECT_EQ(events.data_[0], "from the server");
}

}  // namespace
