// The relay port against a scripted TURN server (a plain UDP socket that
// builds RFC 5389/5766 messages byte by byte) on 127.0.0.1, and the channel
// bindings, on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libjingle/base/network.h"
#include "libjingle/base/text_helpers.h"
#include "libjingle/ice/port/relay_port.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/ice/port/udp_peer.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/libjingle/stun_fixtures.h"

namespace {

using namespace RIVU2D;
using P2PTest::Current;
using P2PTest::Pump;
using P2PTest::PutU16;
using P2PTest::RawAttribute;
using P2PTest::UdpPeer;
using ZODBase::socketAddress;

const std::string kUser = "mbzjxhePqbEt";
const std::string kPassword = "Q7m2Xv9Lr4Tz8Kp3Wn6B";

// --- channel bindings -------------------------------------------------------------------

TEST(TurnChannels, NumbersWrapAndBindingsExpireLazily) {
    Board::Clock::ManualScope clock;
    turnChannelManager manager(0x7FFE);
    EXPECT_EQ(manager.nextChannelNumber(), 0x7FFF);
    EXPECT_EQ(manager.nextChannelNumber(), 0x4000);
    const socketAddress peer("203.0.113.10", 3480);
    remotePeer* bound = manager.createChannelBinding(peer);
    EXPECT_EQ(bound->channelNumber, 0x4001);
    EXPECT_EQ(bound->bound, 0);
    Board::Clock::Advance(600LL * 1000000);
    EXPECT_EQ(manager.findRemotePeerByPeerAddress(peer), bound);
    EXPECT_EQ(manager.findRemotePeerByChannelNumber(0x4001), bound);
    Board::Clock::Advance(1LL * 1000000);
    EXPECT_EQ(manager.findRemotePeerByChannelNumber(0x4001), nullptr);
    EXPECT_EQ(manager.findRemotePeerByPeerAddress(peer), nullptr);
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_EQ(manager.createChannelBinding(peer)->channelNumber, 0x4002);
    // The random start stays in the channel range.
    for (int i = 0; i < 8; ++i) {
        turnChannelManager fresh;
        const uint16_t n = fresh.nextChannelNumber();
        EXPECT_GE(n, 0x4000);
        EXPECT_LE(n, 0x7FFF);
    }
}

// --- scripted server ---------------------------------------------------------------------

struct TurnMessage {
    uint16_t type = 0;
    std::string id;
    std::vector<RawAttribute> attributes;
    std::string get(uint16_t t, bool* found = nullptr) const {
        for (const auto& a : attributes) {
            if (a.type == t) {
                if (found) *found = true;
                return a.value;
            }
        }
        if (found) *found = false;
        return "";
    }
};

TurnMessage ParseTurn(const std::string& wire) {
    TurnMessage m;
    m.type = P2PTest::RawType(wire);
    m.id = wire.substr(4, 16);
    size_t at = 20;
    while (at + 4 <= wire.size()) {
        const uint16_t t = P2PTest::RawType(wire.substr(at));
        const uint16_t n = P2PTest::RawType(wire.substr(at + 2));
        m.attributes.push_back({t, wire.substr(at + 4, n)});
        at += 4 + n + (4 - n % 4) % 4;
    }
    return m;
}

// RFC 5389 layout with padding; MESSAGE-INTEGRITY last under key when given.
std::string BuildTurn(uint16_t type, const std::string& id, std::vector<RawAttribute> attributes,
                      const std::string& key = "") {
    auto encode = [&](size_t extra) {
        std::string body;
        for (const auto& a : attributes) {
            PutU16(&body, a.type);
            PutU16(&body, static_cast<uint16_t>(a.value.size()));
            body += a.value;
            body.append((4 - a.value.size() % 4) % 4, '\0');
        }
        std::string out;
        PutU16(&out, type);
        PutU16(&out, static_cast<uint16_t>(body.size() + extra));
        return out + id + body;
    };
    if (key.empty()) return encode(0);
    const std::string covered = encode(24);
    uint8_t mac[20];
    ZODBase::hmacSha1(mac, covered.data(), covered.size(), key.data(), key.size());
    attributes.push_back({STUN_ATTR_MESSAGE_INTEGRITY, std::string(reinterpret_cast<char*>(mac), 20)});
    return encode(0);
}

std::string XorAddress(const std::string& ip, uint16_t port) {
    std::string v(1, '\0');
    v.push_back(1);
    PutU16(&v, port ^ 0x2112);
    const uint32_t a = ZODBase::IPAddress(socketAddress(ip, 0).ip()).hostOrderV4() ^ 0x2112A442u;
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<char>((a >> s) & 0xFF));
    return v;
}

std::string U32(uint32_t v) {
    std::string out;
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
    return out;
}

std::string ErrorCode(int cls, int number, const std::string& reason) {
    return std::string("\0\0", 2) + static_cast<char>(cls) + static_cast<char>(number) + reason;
}

struct RelayRig {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    ZODBase::network net{"lo", ZODBase::IPAddress(0x7F000001u)};
    UdpPeer server;
    relayPort* relay;
    uint64_t mark;
    std::string key;

    RelayRig() {
        relay = new relayPort(Current(), nullptr, &net, net.ip(), kUser, kPassword);
        protocolAddress a;
        a.address = server.address();
        relay->addServerAddress(a);
        mark = P2PMonotonicMs();
        relay->prepareAddress();
        Pump();
        key = ZODBase::md5Raw(kUser + ":test:" + kPassword);
    }
    ~RelayRig() {
        delete relay;
        Pump();
    }
    socketAddress portAddress() const { return relay->firstEntry()->socket()->getLocalAddress(); }
    std::vector<TurnMessage> received() {
        std::vector<TurnMessage> out;
        for (const std::string& w : server.drain()) out.push_back(ParseTurn(w));
        return out;
    }
    void reply(const std::string& bytes) {
        server.sendTo(portAddress(), bytes);
        Pump();
    }
    // 401, then success with LIFETIME; returns the second Allocate.
    TurnMessage allocate(uint32_t lifetime = 600) {
        auto first = received();
        reply(BuildTurn(0x0113, first.at(0).id,
                        {{STUN_ATTR_ERROR_CODE, ErrorCode(4, 1, "Unauthorized")},
                         {STUN_ATTR_REALM, "test"},
                         {STUN_ATTR_NONCE, "n0nce"}}));
        auto second = received();
        reply(BuildTurn(0x0103, second.at(0).id,
                        {{STUN_ATTR_XOR_RELAYED_ADDRESS, XorAddress("203.0.113.12", 50000)},
                         {STUN_ATTR_LIFETIME, U32(lifetime)}},
                        key));
        return second.at(0);
    }
};

TEST(RelayPort, FirstAllocateAndTheCredentialRound) {
    RelayRig rig;
    auto first = rig.received();
    ASSERT_EQ(first.size(), 1u);
    const TurnMessage& a = first[0];
    EXPECT_EQ(a.type, 0x0003);
    EXPECT_EQ(a.id.substr(0, 4), P2PTest::Bytes({0x21, 0x12, 0xA4, 0x42}));
    std::vector<uint16_t> types;
    for (const auto& attr : a.attributes) types.push_back(attr.type);
    EXPECT_EQ(types, (std::vector<uint16_t>{0x0006, 0x8600, 0x8601, 0x8022, 0x000D, 0x0019}));
    EXPECT_EQ(a.get(0x0006), kUser);
    EXPECT_EQ(a.get(0x8600), "");
    EXPECT_EQ(a.get(0x8022), "RIVU2D");
    EXPECT_EQ(a.get(0x000D), U32(900));
    EXPECT_EQ(a.get(0x0019), U32(0x11000000));

    rig.reply(BuildTurn(0x0113, a.id,
                        {{STUN_ATTR_ERROR_CODE, ErrorCode(4, 1, "Unauthorized")},
                         {STUN_ATTR_REALM, "test"},
                         {STUN_ATTR_NONCE, "n0nce"}}));
    auto second = rig.received();
    ASSERT_EQ(second.size(), 1u);
    std::vector<uint16_t> withCredentials;
    for (const auto& attr : second[0].attributes) withCredentials.push_back(attr.type);
    EXPECT_EQ(withCredentials, (std::vector<uint16_t>{0x0006, 0x8600, 0x8601, 0x8022, 0x000D, 0x0019,
                                                      0x0014, 0x0015, 0x0008}));
    EXPECT_NE(second[0].id, a.id);
    // The old request is gone: nothing more of it at its retransmission times.
    P2PTest::RunUntil(rig.mark, 150);
    EXPECT_TRUE(rig.received().empty());

    // A second 401 ends that Allocate: no third.
    rig.reply(BuildTurn(0x0113, second[0].id,
                        {{STUN_ATTR_ERROR_CODE, ErrorCode(4, 1, "Unauthorized")},
                         {STUN_ATTR_REALM, "test"},
                         {STUN_ATTR_NONCE, "n0nce2"}},
                        rig.key));
    P2PTest::RunUntil(rig.mark, 10000);
    EXPECT_TRUE(rig.received().empty());
    EXPECT_FALSE(rig.relay->ready());
    EXPECT_EQ(rig.log.count("Allocate response missing mapped address."), 1u);
    for (const auto& line : rig.log.lines()) {
        EXPECT_EQ(line.text.find(kPassword), std::string::npos);
    }
}

// On the port's own thread the Allocate with credentials leaves while the
// 401 is read: serving the socket alone sends it, and nothing for it is
// left queued.
TEST(RelayPort, CredentialAllocateLeavesWithinTheRead) {
    RelayRig rig;
    auto first = rig.received();
    ASSERT_EQ(first.size(), 1u);
    rig.server.sendTo(rig.portAddress(),
                      BuildTurn(0x0113, first[0].id,
                                {{STUN_ATTR_ERROR_CODE, ErrorCode(4, 1, "Unauthorized")},
                                 {STUN_ATTR_REALM, "test"},
                                 {STUN_ATTR_NONCE, "n0nce"}}));
    Current()->socketserver()->wait(0, true);
    auto second = rig.received();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].type, 0x0003);
    EXPECT_EQ(second[0].get(0x0015), "n0nce");
    EXPECT_NE(Current()->getDelay(), 0);
    // Its retransmission keeps the schedule: the first at 200 ms.
    const uint64_t sent = P2PMonotonicMs();
    P2PTest::RunUntil(sent, 199);
    EXPECT_TRUE(rig.received().empty());
    P2PTest::RunUntil(sent, 200);
    auto again = rig.received();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, second[0].id);
}

TEST(RelayPort, SilentServerAndLifetimes) {
    {
        RelayRig rig;
        P2PTest::RunUntil(rig.mark, 3199);
        EXPECT_EQ(rig.received().size(), 5u);
        EXPECT_EQ(rig.log.count("Allocate request timed out"), 0u);
        P2PTest::RunUntil(rig.mark, 3200);
        EXPECT_EQ(rig.log.count("Allocate request timed out"), 1u);
        EXPECT_FALSE(rig.relay->ready());
    }
    {
        RelayRig rig;
        rig.allocate(600);
        EXPECT_TRUE(rig.relay->ready());
        EXPECT_EQ(rig.relay->refreshDeadline(), P2PMonotonicMs() / 1000 + 375);
        ASSERT_EQ(rig.relay->candidates().size(), 1u);
        EXPECT_EQ(rig.relay->candidates()[0].type, "relay");
        EXPECT_EQ(rig.relay->candidates()[0].address, socketAddress("203.0.113.12", 50000));
    }
    {
        RelayRig rig;
        auto first = rig.received();
        rig.reply(BuildTurn(0x0103, first.at(0).id,
                            {{STUN_ATTR_XOR_RELAYED_ADDRESS, XorAddress("203.0.113.12", 50000)}}));
        EXPECT_FALSE(rig.relay->ready());
        EXPECT_FALSE(rig.relay->allocated());
    }
}

TEST(RelayPort, IntegrityIsCheckedOverTheReceivedBytes) {
    // RFC 5769 2.2 (FINGERPRINT cut off): padding not zero, keyed with its password.
    const std::string rfc = P2PTest::RfcResponseV4();
    EXPECT_TRUE(turnIntegrityMatches(rfc.data(), rfc.size(), P2PTest::RfcPassword()));
    EXPECT_FALSE(turnIntegrityMatches(rfc.data(), rfc.size(), "another password"));

    RelayRig rig;
    auto first = rig.received();
    rig.reply(BuildTurn(0x0113, first.at(0).id,
                        {{STUN_ATTR_ERROR_CODE, ErrorCode(4, 1, "Unauthorized")},
                         {STUN_ATTR_REALM, "test"},
                         {STUN_ATTR_NONCE, "n0nce"}}));
    auto second = rig.received();
    rig.reply(BuildTurn(0x0103, second.at(0).id,
                        {{STUN_ATTR_XOR_RELAYED_ADDRESS, XorAddress("203.0.113.12", 50000)},
                         {STUN_ATTR_LIFETIME, U32(600)}},
                        "wrong key"));
    EXPECT_EQ(rig.log.count("Stun response message integrity is bad!"), 1u);
    EXPECT_FALSE(rig.relay->ready());
    // An attribute the codec refuses drops the message.
    rig.reply(BuildTurn(0x0103, second.at(0).id, {{0x8028, U32(1)}}));
    EXPECT_EQ(rig.log.count("Incoming packet not a valid stun packet"), 2u);
}

TEST(RelayPort, ChannelsAndChannelData) {
    RelayRig rig;
    rig.allocate();
    rig.received();
    connection* conn = nullptr;
    std::vector<std::string> delivered;
    struct Sink : ZODBase::sigslot::hasSlots<> {
        std::vector<std::string>* out;
        void onData(connection*, const char* d, size_t n) { out->emplace_back(d, n); }
    } sink;
    sink.out = &delivered;
    const socketAddress peer("203.0.113.10", 3480);
    candidate remote;
    remote.protocol = "udp";
    remote.username = "PEERfragment0016";
    remote.address = peer;
    conn = rig.relay->createConnection(remote, 2);
    ASSERT_NE(conn, nullptr);
    conn->notePingReceived();
    conn->signalReadPacket.connect(&sink, &Sink::onData);
    // Sends go out through the thread's queue (requests) or at once (data).
    auto send = [&](const std::string& text) {
        const int sent = rig.relay->sendTo(text.data(), text.size(), peer, true);
        Pump();
        return sent;
    };

    // ChannelData before any bind succeeded, also a 23-byte packet with the cookie.
    std::string early = P2PTest::Bytes({0x40, 0x00, 0x00, 0x13});
    early += std::string("\x21\x12\xA4\x42", 4) + std::string(15, 'x');
    ASSERT_EQ(early.size(), 23u);
    rig.reply(early);
    EXPECT_EQ(rig.log.count("Dropping packet: entry not locked"), 1u);

    // The first send binds and reports the size.
    EXPECT_EQ(send("hello"), 5);
    auto bind = rig.received();
    ASSERT_EQ(bind.size(), 1u);
    EXPECT_EQ(bind[0].type, 0x0009);
    const std::string number = bind[0].get(STUN_ATTR_CHANNEL_NUMBER);
    ASSERT_EQ(number.size(), 4u);
    EXPECT_EQ(number.substr(2), std::string(2, '\0'));
    EXPECT_EQ(bind[0].get(STUN_ATTR_PEER_ADDRESS), XorAddress("203.0.113.10", 3480));
    // No answer: the allocation stays, the next send binds the same number.
    P2PTest::RunUntil(rig.mark, 10000);
    EXPECT_EQ(rig.log.count("channel bind request timed out"), 1u);
    EXPECT_EQ(rig.received().size(), 4u);  // the retransmissions
    EXPECT_TRUE(rig.relay->allocated());
    EXPECT_EQ(send("again"), 5);
    auto rebind = rig.received();
    ASSERT_EQ(rebind.size(), 1u);
    EXPECT_EQ(rebind[0].get(STUN_ATTR_CHANNEL_NUMBER), number);
    rig.reply(BuildTurn(0x0109, rebind[0].id, {}, rig.key));

    // Bound: ChannelData out, channel number and length in its header.
    EXPECT_EQ(send("data!"), 5);
    auto data = rig.server.drain();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0], number.substr(0, 2) + P2PTest::Bytes({0, 5}) + "data!");

    struct Row {
        const char* name;
        std::string bytes;
        const char* delivered;  // null: dropped
    };
    const std::string ch = number.substr(0, 2);
    const Row rows[] = {
        {"exact", ch + P2PTest::Bytes({0, 3}) + "abc", "abc"},
        {"padded", ch + P2PTest::Bytes({0, 3}) + "abc" + std::string(1, '\0'), "abc"},
        {"length beyond the datagram", ch + P2PTest::Bytes({0, 9}) + "abc", nullptr},
        {"unknown channel", P2PTest::Bytes({0x7f, 0x7f, 0, 3}) + "abc", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        delivered.clear();
        rig.reply(r.bytes);
        if (r.delivered) {
            ASSERT_EQ(delivered.size(), 1u);
            EXPECT_EQ(delivered[0], r.delivered);
        } else {
            EXPECT_TRUE(delivered.empty());
        }
    }
    // A Data indication from the peer.
    delivered.clear();
    rig.reply(BuildTurn(0x0017, std::string("\x21\x12\xA4\x42", 4) + "indication12",
                        {{STUN_ATTR_PEER_ADDRESS, XorAddress("203.0.113.10", 3480)},
                         {STUN_ATTR_DATA, "via indication"}}));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], "via indication");
    rig.reply(BuildTurn(0x0017, std::string("\x21\x12\xA4\x42", 4) + "indication13",
                        {{STUN_ATTR_DATA, "x"}}));
    EXPECT_EQ(rig.log.count("Data indication has no source address"), 1u);

    // Past the refresh deadline (375 s) a send also refreshes, without
    // REQUESTED-TRANSPORT, and moves the deadline on.
    Board::Clock::Advance(376LL * 1000000);
    send("late");
    // The channel's renewal (240 s) is due as well.
    auto late = rig.server.drain();
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0], ch + P2PTest::Bytes({0, 4}) + "late");
    const TurnMessage refresh = ParseTurn(late[1]);
    EXPECT_EQ(refresh.type, 0x0004);
    EXPECT_EQ(ParseTurn(late[2]).type, 0x0009);
    EXPECT_EQ(ParseTurn(late[2]).get(STUN_ATTR_CHANNEL_NUMBER), number);
    bool found = true;
    refresh.get(STUN_ATTR_REQUESTED_TRANSPORT, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(refresh.get(STUN_ATTR_LIFETIME), U32(600));
    EXPECT_GT(rig.relay->refreshDeadline(), P2PMonotonicMs() / 1000);
    send("later");
    EXPECT_EQ(rig.server.drain().size(), 1u);
}

// 438 (stale nonce) takes the answer's nonce and repeats the request once:
// ChannelBind binds the same number again, Refresh refreshes once.
TEST(RelayPort, StaleNonceRepeatsBindAndRefresh) {
    RelayRig rig;
    rig.allocate();
    rig.received();
    const socketAddress peer("203.0.113.10", 3480);
    auto send = [&](const std::string& text) {
        rig.relay->sendTo(text.data(), text.size(), peer, true);
        Pump();
    };
    auto stale = [&](uint16_t type, const std::string& id, const std::string& nonce) {
        rig.reply(BuildTurn(type, id,
                            {{STUN_ATTR_ERROR_CODE, ErrorCode(4, 38, "Stale Nonce")},
                             {STUN_ATTR_REALM, "test"},
                             {STUN_ATTR_NONCE, nonce}}));
    };

    send("bind");
    auto bind = rig.received();
    ASSERT_EQ(bind.size(), 1u);
    stale(0x0119, bind[0].id, "fresh-one");
    auto again = rig.received();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].type, 0x0009);
    EXPECT_NE(again[0].id, bind[0].id);
    EXPECT_EQ(again[0].get(STUN_ATTR_CHANNEL_NUMBER), bind[0].get(STUN_ATTR_CHANNEL_NUMBER));
    EXPECT_EQ(again[0].get(STUN_ATTR_NONCE), "fresh-one");
    rig.reply(BuildTurn(0x0109, again[0].id, {}, rig.key));
    EXPECT_TRUE(rig.received().empty());

    Board::Clock::Advance(376LL * 1000000);
    send("late");
    std::string refreshId;
    for (const std::string& w : rig.server.drain()) {
        if (P2PTest::RawType(w) == 0x0004) refreshId = ParseTurn(w).id;
    }
    ASSERT_FALSE(refreshId.empty());
    stale(0x0114, refreshId, "fresh-two");
    auto refresh = rig.received();
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(refresh[0].type, 0x0004);
    EXPECT_EQ(refresh[0].get(STUN_ATTR_NONCE), "fresh-two");
    rig.reply(BuildTurn(0x0104, refresh[0].id, {{STUN_ATTR_LIFETIME, U32(600)}}, rig.key));
    EXPECT_TRUE(rig.received().empty());
    EXPECT_TRUE(rig.relay->allocated());
}

// Malformed Data indications are dropped with their log line.
TEST(RelayPort, MalformedDataIndications) {
    RelayRig rig;
    rig.allocate();
    rig.received();
    std::string family3 = XorAddress("203.0.113.10", 3480);
    family3[1] = 3;
    struct Row {
        const char* name;
        std::vector<RawAttribute> attributes;
        const char* line;
    };
    const Row rows[] = {
        {"no source address", {{STUN_ATTR_DATA, "x"}}, "Data indication has no source address"},
        // The codec already refuses an address of family 3.
        {"family 3", {{STUN_ATTR_PEER_ADDRESS, family3}, {STUN_ATTR_DATA, "x"}},
         "Incoming packet not a valid stun packet"},
        {"no data", {{STUN_ATTR_PEER_ADDRESS, XorAddress("203.0.113.10", 3480)}},
         "Data indication has no data"},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        rig.reply(BuildTurn(0x0017, std::string("\x21\x12\xA4\x42", 4) + "indication" +
                                        std::to_string(10 + n++),
                            r.attributes));
        EXPECT_EQ(rig.log.count(r.line), 1u);
        EXPECT_EQ(rig.log.count("Received non-STUN packet"), 0u);
    }
}

}  // namespace
