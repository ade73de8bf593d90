// Two tunnel channels over pseudo-TCP streams of negotiated sessions whose
// transport channels are joined through the link model (1 % loss each way,
// manual clock, one thread): sessions opened from both sides, 1 MiB each way, enciphered or
// not, arriving whole and in order (SHA-256 of both ends compared).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libjingle/pseudotcp/pseudo_tcp_channel.h"
#include "libjingle/session/session.h"
#include "libjingle/tunnel/tunnel_channel.h"
#include "src/common/src/crypto_core.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/support/p2p_channels/p2p_channels.h"

namespace {

using namespace RIVU2D;

class StreamClient : public tunnelClientSink {
public:
    void chanStatusHandler(const std::string&, int event, int, bool) override { events.push_back(event); }
    void sessionStatus(const std::string&, uint32_t id, int status) override {
        statuses.push_back(status);
        lastId = id;
    }
    void sessionData(const std::string&, uint32_t id, const uint8_t* data, size_t length) override {
        received[id].append(reinterpret_cast<const char*>(data), length);
    }
    std::vector<int> events, statuses;
    uint32_t lastId = 0;
    std::map<uint32_t, std::string> received;
};

SimLink::LinkParams LossyLink(uint64_t seed) {
    SimLink::LinkParams p;
    p.delayUs = 10000;
    p.loss = 0.01;
    p.seed = seed;
    return p;
}

struct TunnelEnds {
    ZODBase::thread* thread = ZODBase::thread::current();
    P2PTest::LinkedChannelPair pair{LossyLink(11), LossyLink(12), thread, thread};
    P2PTest::SessionPair links{thread, &pair};
    session* sessions[2] = {nullptr, nullptr};
    StreamClient clients[2];
    std::unique_ptr<tunnelChannel> channels[2];

    TunnelEnds() {
        // The negotiation as the client runs it: the far channel is made for
        // the offer and accepts with its key; the near one offers its own.
        links.onIncoming = [this](session* s) {
            sessions[1] = s;
            channels[1].reset(new tunnelChannel(&clients[1], "far", s));
        };
        sessions[0] = links.Manager(0)->createSignalSession(P2PTest::SessionPair::Id(0), "tunnel-1", 60000);
        channels[0].reset(new tunnelChannel(&clients[0], "near", sessions[0]));
        sessions[0]->initiate(P2PTest::SessionPair::Id(1), channels[0]->localKey());
        run(1000, [this] { return pair.Channel(0) != nullptr && pair.Channel(1) != nullptr; });
        pair.Open(0);
        pair.Open(1);
        run(5000, [this] { return channels[0]->state() == 2 && channels[1] && channels[1]->state() == 2; });
    }
    ~TunnelEnds() {
        for (session* s : sessions) {
            if (s) s->destroyChannelProxy();
        }
        P2PTest::RunUntil(P2PMonotonicMs(), 10);
    }
    template <class Done>
    void run(uint64_t limitMs, Done done) {
        const uint64_t end = P2PMonotonicMs() + limitMs;
        while (!done() && P2PMonotonicMs() < end) P2PTest::RunUntil(P2PMonotonicMs(), 1);
    }
};

std::string Digest(const std::string& bytes) {
    uint8_t out[32];
    Crypto::Core::Sha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    return std::string(reinterpret_cast<char*>(out), 32);
}

std::string Payload(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    return s;
}

TEST(TunnelOverPseudoTcp, SessionsFromBothSidesCarryAMegabyteEachWay) {
    Board::Clock::ManualScope clock;
    TunnelEnds t;
    ASSERT_EQ(t.channels[0]->state(), tunnelChannel::CHAN_CONNECTED);
    ASSERT_EQ(t.channels[1]->state(), tunnelChannel::CHAN_CONNECTED);
    EXPECT_EQ(t.clients[0].events, std::vector<int>{0x20});
    EXPECT_EQ(t.clients[1].events, std::vector<int>{0x10});

    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt);
        // One session opened by each side.
        const uint32_t ids[2] = {t.channels[0]->createSession(3), t.channels[1]->createSession(3)};
        t.run(5000, [&] { return t.channels[0]->sessionCount(1) == 2 && t.channels[1]->sessionCount(1) == 2; });
        ASSERT_EQ(t.channels[0]->sessionCount(1), 2u);
        const size_t size = 1 << 20;
        const std::string data[2] = {Payload(size, encrypt ? 1 : 3), Payload(size, encrypt ? 2 : 4)};
        size_t sent[2][2] = {{0, 0}, {0, 0}};  // [side][session]
        auto done = [&] {
            for (int side = 0; side < 2; ++side) {
                for (int k = 0; k < 2; ++k) {
                    if (t.clients[1 - side].received[ids[k]].size() < size) return false;
                }
            }
            return true;
        };
        const uint64_t end = P2PMonotonicMs() + 600000;  // manual clock; stops a hang only
        while (!done() && P2PMonotonicMs() < end) {
            for (int side = 0; side < 2; ++side) {
                for (int k = 0; k < 2; ++k) {
                    size_t& at = sent[side][k];
                    if (at >= size) continue;
                    int budget = 0;  // never wait: this thread also runs the clock
                    const int n = t.channels[side]->sendSessionData(
                        ids[k], reinterpret_cast<const uint8_t*>(data[side].data()) + at, size - at, encrypt, &budget);
                    ASSERT_GE(n, 0);
                    at += static_cast<size_t>(n);
                }
            }
            P2PTest::RunUntil(P2PMonotonicMs(), 5);
        }
        for (int side = 0; side < 2; ++side) {
            for (int k = 0; k < 2; ++k) {
                SCOPED_TRACE(testing::Message() << "side " << side << " session " << k);
                EXPECT_EQ(Digest(t.clients[1 - side].received[ids[k]]), Digest(data[side]));
            }
        }
        for (int side = 0; side < 2; ++side) t.clients[side].received.clear();
        for (int k = 0; k < 2; ++k) t.channels[k == 0 ? 0 : 1]->destorySession(ids[k]);
        t.run(1000, [&] { return t.channels[0]->sessionCount(1) == 0 && t.channels[1]->sessionCount(1) == 0; });
    }
}

}  // namespace
