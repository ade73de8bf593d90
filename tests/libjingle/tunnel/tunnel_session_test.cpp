// Tunnel sessions between two channel doubles that queue each other's
// signal frames: the handshake with its key exchange and cipher choice,
// the state table's other rows, closing per state, packing of sends and the
// handling of enciphered payloads a session cannot hold.
#include "libjingle/tunnel/tunnel_session.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/libjingle/p2p_log_capture.h"

namespace {

using namespace RIVU2D;
using Bytes = std::vector<uint8_t>;

// A channel as its sessions see it; frames it is asked to send are kept,
// and handed to the other side's session when the test delivers them.
class ChannelDouble : public tunnelSessionHost {
public:
    ChannelDouble(std::string local, std::string remote) : m_local(std::move(local)), m_remote(std::move(remote)) {}
    int sendSignalMessage(tunnelSession*, const uint8_t* frame, size_t length, int timeoutMs) override {
        EXPECT_EQ(timeoutMs, 5000);
        sent.emplace_back(frame, frame + length);
        if (failSends) return 0;
        pending.emplace_back(frame, frame + length);
        return static_cast<int>(length);
    }
    std::string channelLocalKey() override { return m_local; }
    std::string channelRemoteKey() override { return m_remote; }
    void onSessionStatus(tunnelSession*, int status) override { statuses.push_back(status); }
    void onSessionData(tunnelSession*, const uint8_t* data, size_t length) override {
        received.append(reinterpret_cast<const char*>(data), length);
    }
    uint16_t sentType(size_t i) const { return static_cast<uint16_t>(sent.at(i)[4] << 8 | sent.at(i)[5]); }

    std::vector<Bytes> sent;
    std::deque<Bytes> pending;
    std::vector<int> statuses;
    std::string received;
    bool failSends = false;

private:
    std::string m_local, m_remote;
};

// Hands every queued frame of `from` to `to`'s session until both are quiet.
void Deliver(ChannelDouble& a, tunnelSession& sa, ChannelDouble& b, tunnelSession& sb) {
    for (bool moved = true; moved;) {
        moved = false;
        for (auto [from, to] : {std::make_pair(&a, &sb), std::make_pair(&b, &sa)}) {
            while (!from->pending.empty()) {
                Bytes frame = from->pending.front();
                from->pending.pop_front();
                signalHeader header;
                std::vector<signalAttribute> attributes;
                ASSERT_GT(handleSessionSignal(frame.data(), frame.size(), &header, &attributes), 0);
                to->handleSignalMsg(header, &attributes);
                moved = true;
            }
        }
    }
}

struct SessionPair {
    ChannelDouble hostA{"chanKeyA", "chanKeyB"}, hostB{"chanKeyB", "chanKeyA"};
    tunnelSession a{&hostA, 1}, b{&hostB, 3};
    SessionPair() { a.setSessionId(0x01020304); }
    void open() {
        ASSERT_TRUE(a.sendSyn());
        Deliver(hostA, a, hostB, b);
    }
};

const signalAttribute* Find(const std::vector<signalAttribute>& list, uint8_t type) {
    for (const auto& a : list) {
        if (a.type == type) return &a;
    }
    return nullptr;
}

std::vector<size_t> PayloadSizes(const Bytes& frames, std::vector<bool>* enciphered = nullptr) {
    std::vector<size_t> sizes;
    for (size_t at = 0; at + kDataHeaderSize <= frames.size();) {
        dataHeader h;
        readDataHeader(frames.data() + at, &h);
        sizes.push_back(h.length);
        if (enciphered) enciphered->push_back(isEncrypted(h));
        at += kDataHeaderSize + h.length;
    }
    return sizes;
}

// The frames of one whole send: the first as the session builds it, the rest plain.
Bytes Pack(tunnelSession& s, const Bytes& data, bool encrypt) {
    Bytes out;
    int n = s.buildDataPacket(data.data(), data.size(), encrypt, &out);
    EXPECT_GT(n, 0);
    for (size_t done = static_cast<size_t>(n); n > 0 && done < data.size(); done += static_cast<size_t>(n)) {
        n = s.buildPlainPacket(data.data() + done, data.size() - done, &out);
    }
    return out;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
    return b;
}

// Feeds packed frames to a session as its channel would.
void Receive(tunnelSession& s, const Bytes& frames) {
    for (size_t at = 0; at + kDataHeaderSize <= frames.size();) {
        dataHeader h;
        readDataHeader(frames.data() + at, &h);
        s.handleDataPacket(h, frames.data() + at + kDataHeaderSize);
        at += kDataHeaderSize + h.length;
    }
}

TEST(TunnelSession, HandshakeExchangesKeysAndCiphers) {
    P2PTest::LogCapture log;
    SessionPair p;
    p.open();
    EXPECT_EQ(p.a.currentState(), tunnelSession::STATE_ESTABLISHED);
    EXPECT_EQ(p.b.currentState(), tunnelSession::STATE_ESTABLISHED);
    EXPECT_EQ(p.hostA.statuses, std::vector<int>{tunnelSession::STATUS_CONNECTED});
    EXPECT_EQ(p.hostB.statuses, std::vector<int>{tunnelSession::STATUS_ACCEPTED});
    EXPECT_EQ(p.b.sessionId(), 0x01020304u);
    EXPECT_EQ(p.b.pathPolicy(), 1);
    EXPECT_TRUE(p.a.initiator());
    EXPECT_FALSE(p.b.initiator());
    // A sends enciphered; B's own ACK names no cipher, so B sends plain.
    EXPECT_EQ(p.a.sendCipher(), tunnelSession::CIPHER_AES);
    EXPECT_EQ(p.b.receiveCipher(), tunnelSession::CIPHER_AES);
    EXPECT_EQ(p.b.sendCipher(), tunnelSession::CIPHER_NONE);
    EXPECT_EQ(p.b.remoteKeyLength(), 8u);
    ASSERT_EQ(p.hostA.sent.size(), 2u);
    EXPECT_EQ(p.hostA.sentType(0), SIGNAL_SYN);
    EXPECT_EQ(p.hostA.sentType(1), SIGNAL_SYN_ACK);
    EXPECT_EQ(p.hostB.sentType(0), SIGNAL_SYN_WITH_ACK);
    // Keys appear in the log by length only.
    EXPECT_EQ(log.count("local encrypt key of 8 bytes"), 2u);
    EXPECT_EQ(log.count("remote encrypt key of 8 bytes"), 2u);

    // 300 bytes, enciphered head: 144 (128 plain) and 172; both send.
    const Bytes data = Pattern(300);
    std::vector<bool> enciphered;
    const Bytes frames = Pack(p.a, data, true);
    EXPECT_EQ(PayloadSizes(frames, &enciphered), (std::vector<size_t>{144, 172}));
    EXPECT_EQ(enciphered, (std::vector<bool>{true, false}));
    Receive(p.b, frames);
    Receive(p.b, Pack(p.a, data, true));  // chained over sends
    EXPECT_EQ(p.hostB.received, std::string(data.begin(), data.end()) + std::string(data.begin(), data.end()));
    EXPECT_EQ(PayloadSizes(Pack(p.a, data, false)), std::vector<size_t>{300});
    EXPECT_EQ(PayloadSizes(Pack(p.b, data, true)), std::vector<size_t>{300});
}

TEST(TunnelSession, PackingAndStates) {
    SessionPair p;
    Bytes out;
    EXPECT_EQ(p.a.buildDataPacket(Pattern(10).data(), 10, false, &out), -1);  // not open
    p.open();
    EXPECT_EQ(PayloadSizes(Pack(p.a, Pattern(50000), false)), (std::vector<size_t>{20480, 20480, 9040}));
    EXPECT_EQ(PayloadSizes(Pack(p.a, Pattern(21504), false)), std::vector<size_t>{21504});
    EXPECT_EQ(PayloadSizes(Pack(p.a, Pattern(21505), false)), (std::vector<size_t>{20480, 1025}));
    p.a.markClosing();
    EXPECT_EQ(p.a.buildDataPacket(Pattern(10).data(), 10, false, &out), -1);
}

// A cipher list attribute offering "none" only.
signalAttribute PlainOnlyList() {
    signalAttribute list;
    list.type = tunnelSession::ATTR_CIPHER_LIST;
    list.length = 1;
    list.value[0] = 0x01;
    return list;
}

TEST(TunnelSession, PeerSynWithoutAesOrPolicy) {
    ChannelDouble host("k1", "k2");
    tunnelSession s(&host, 3);
    signalHeader h;
    h.type = SIGNAL_SYN;
    h.sessionId = 77;
    const signalAttribute list = PlainOnlyList();
    signalAttribute badKey;  // not one 16-byte block: ignored
    badKey.type = tunnelSession::ATTR_ENCIPHERED_KEY;
    badKey.length = 15;
    std::vector<signalAttribute> attributes{list, badKey};
    s.handleSignalMsg(h, &attributes);
    EXPECT_EQ(s.currentState(), tunnelSession::STATE_SYN_ACK_SENT);
    EXPECT_EQ(s.receiveCipher(), tunnelSession::CIPHER_NONE);
    EXPECT_EQ(s.pathPolicy(), 3);
    EXPECT_EQ(s.remoteKeyLength(), 0u);
    ASSERT_EQ(host.sent.size(), 1u);
    signalHeader rh;
    std::vector<signalAttribute> reply;
    ASSERT_GT(handleSessionSignal(host.sent[0].data(), host.sent[0].size(), &rh, &reply), 0);
    EXPECT_EQ(rh.type, SIGNAL_SYN_WITH_ACK);
    EXPECT_EQ(rh.sessionId, 77u);
    const signalAttribute* chosen = Find(reply, tunnelSession::ATTR_CHOSEN_CIPHER);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->value[0], 0x01);
    ASSERT_NE(Find(reply, tunnelSession::ATTR_ENCIPHERED_KEY), nullptr);
    EXPECT_EQ(Find(reply, tunnelSession::ATTR_ENCIPHERED_KEY)->length, 16);

    // An ACK whose chosen cipher is empty changes nothing.
    signalAttribute empty;
    empty.type = tunnelSession::ATTR_CHOSEN_CIPHER;
    std::vector<signalAttribute> ack{empty};
    h.type = SIGNAL_SYN_ACK;
    s.handleSignalMsg(h, &ack);
    EXPECT_EQ(s.sendCipher(), tunnelSession::CIPHER_NONE);
    EXPECT_EQ(host.statuses, std::vector<int>{tunnelSession::STATUS_ACCEPTED});
}

// A session brought to a state: 0 fresh, 1 SYN sent, 2 SYN+ACK sent, 4 open, 6 closed.
struct StagedSession {
    SessionPair p;
    explicit StagedSession(int state) {
        if (state == 1) { EXPECT_TRUE(p.a.sendSyn()); }
        if (state == 2) {
            EXPECT_TRUE(p.a.sendSyn());
            Bytes syn = p.hostA.pending.front();
            p.hostA.pending.clear();
            signalHeader h;
            std::vector<signalAttribute> attributes;
            handleSessionSignal(syn.data(), syn.size(), &h, &attributes);
            p.b.handleSignalMsg(h, &attributes);
            p.hostB.pending.clear();
        }
        if (state >= 4) p.open();
        if (state == 6) p.a.stopSession();
        p.hostA.statuses.clear();
        p.hostB.statuses.clear();
        p.hostA.sent.clear();
        p.hostB.sent.clear();
    }
    tunnelSession& session(int state) { return state == 2 ? p.b : p.a; }
    ChannelDouble& host(int state) { return state == 2 ? p.hostB : p.hostA; }
};

TEST(TunnelSession, OtherRowsOfTheHandshakeTable) {
    struct Row {
        int state;
        uint16_t type;
        int newState;
        std::vector<int> statuses;
    };
    const Row rows[] = {
        {2, SIGNAL_FIN, 6, {3}},        {0, SIGNAL_RESET, 6, {3}},      {1, SIGNAL_REJECT, 6, {3}},
        {1, SIGNAL_SYN_ACK, 6, {3}},    {4, SIGNAL_FIN, 6, {5}},        {4, SIGNAL_RESET, 6, {5}},
        {4, SIGNAL_SYN, 6, {5}},        {6, SIGNAL_RESET, 6, {}},       {6, SIGNAL_FIN, 6, {}},
        {4, 0x7777, 6, {5}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "state " << r.state << " type " << r.type);
        StagedSession staged(r.state);
        signalHeader h;
        h.type = r.type;
        h.sessionId = staged.session(r.state).sessionId();
        std::vector<signalAttribute> none;
        staged.session(r.state).handleSignalMsg(h, &none);
        EXPECT_EQ(staged.session(r.state).currentState(), r.newState);
        EXPECT_EQ(staged.host(r.state).statuses, r.statuses);
        EXPECT_TRUE(staged.host(r.state).sent.empty());
    }
}

TEST(TunnelSession, StopSessionPerState) {
    struct Row {
        int state;
        int sentType;  // 0: nothing sent
    };
    const Row rows[] = {{4, SIGNAL_FIN}, {1, SIGNAL_RESET}, {0, SIGNAL_RESET}, {2, SIGNAL_RESET}, {6, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        StagedSession staged(r.state);
        staged.session(r.state).stopSession();
        EXPECT_EQ(staged.session(r.state).currentState(), tunnelSession::STATE_CLOSED);
        if (r.sentType == 0) {
            EXPECT_TRUE(staged.host(r.state).sent.empty());
        } else {
            ASSERT_EQ(staged.host(r.state).sent.size(), 1u);
            EXPECT_EQ(staged.host(r.state).sentType(0), r.sentType);
        }
    }
}

TEST(TunnelSession, FailedSendsReportFailure) {
    SessionPair p;
    p.hostA.failSends = true;
    EXPECT_FALSE(p.a.sendSyn());
    EXPECT_EQ(p.a.currentState(), tunnelSession::STATE_IDLE);
    StagedSession staged(1);
    staged.p.hostB.failSends = true;
    Deliver(staged.p.hostA, staged.p.a, staged.p.hostB, staged.p.b);
    EXPECT_EQ(staged.p.hostB.statuses, std::vector<int>{tunnelSession::STATUS_FAILED});
}

// A peer's session opened with the cipher list {none}: it receives plain only.
void OpenWithoutReceiveCipher(tunnelSession& s) {
    signalHeader h;
    h.type = SIGNAL_SYN;
    h.sessionId = 9;
    std::vector<signalAttribute> attributes{PlainOnlyList()};
    s.handleSignalMsg(h, &attributes);
    h.type = SIGNAL_SYN_ACK;
    attributes.clear();
    s.handleSignalMsg(h, &attributes);
}

TEST(TunnelSession, EncipheredPayloadsItCannotHoldResetTheSession) {
    struct Row {
        const char* name;
        bool receiverHasAes;
        uint16_t length;
    };
    const Row rows[] = {
        {"257 bytes on an AES session", true, 257},
        {"272 bytes on an AES session", true, 272},
        {"16 bytes on a session without a receive cipher", false, 16},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SessionPair p;
        ChannelDouble plainHost("k1", "k2");
        tunnelSession plain(&plainHost, 3);
        if (r.receiverHasAes) p.open();
        else OpenWithoutReceiveCipher(plain);
        tunnelSession& receiver = r.receiverHasAes ? p.b : plain;
        ChannelDouble& host = r.receiverHasAes ? p.hostB : plainHost;
        ASSERT_EQ(receiver.currentState(), tunnelSession::STATE_ESTABLISHED);
        host.sent.clear();
        const Bytes payload(r.length, 0xAB);
        dataHeader h;
        h.sessionId = receiver.sessionId();
        h.flags = 0x01;
        h.length = r.length;
        EXPECT_FALSE(receiver.handleDataPacket(h, payload.data()));
        EXPECT_TRUE(host.received.empty());
        EXPECT_EQ(receiver.currentState(), tunnelSession::STATE_CLOSED);
        ASSERT_EQ(host.sent.size(), 1u);
        EXPECT_EQ(host.sentType(0), SIGNAL_RESET);
        EXPECT_EQ(host.statuses.back(), tunnelSession::STATUS_CLOSED);
    }
    // A payload that fits but does not decipher (not whole blocks) is
    // dropped; the session stays.
    SessionPair p;
    p.open();
    const Bytes junk(20, 0xAB);
    dataHeader h;
    h.sessionId = p.b.sessionId();
    h.flags = 0x01;
    h.length = 20;
    EXPECT_FALSE(p.b.handleDataPacket(h, junk.data()));
    EXPECT_EQ(p.b.currentState(), tunnelSession::STATE_ESTABLISHED);
}

TEST(TunnelSession, IdsAreNeverTheMagic) {
    for (int i = 0; i < 1000; ++i) EXPECT_NE(tunnelSession::newSessionId(), 0x5A554445u);
}

}  // namespace
