// The tunnel client on the test's thread and the manual clock: the ICE-server
// fetch and its retry and refresh delays, the NAT check, the channel table
// (limits, incoming channels, status rules, release), and a channel released
// while an application thread sends on it.
#include "libjingle/tunnel/tunnel_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"
#include "tests/libjingle/tunnel/tunnel_doubles.h"
#include "tests/support/eventually.h"

namespace {

using namespace RIVU2D;
using P2PTest::Pump;
using P2PTest::SignallingDouble;
using Json = Internal::Json::Value;

struct Sent {
    int kind;
    std::string from, to;
    Json message;
};

// The client with recording links on the calling thread.
class TunnelClientTest : public ::testing::Test {
protected:
    std::unique_ptr<tunnelClient> Make(uint16_t maxChannels, bool start = true) {
        tunnelClient::links l;
        l.mainThread = ZODBase::thread::current();
        l.makeTransport = [this](const ZODBase::socketAddress& stun, const ZODBase::socketAddress& turn) {
            transport = {stun.port(), turn.port()};
        };
        l.setIceServers = [this](const std::vector<IceServerEntry>& list) { iceLists.push_back(list); };
        l.sendSignal = [this](int kind, const std::string& from, const std::string& to, const Json& m) {
            sent.push_back({kind, from, to, m});
        };
        l.connectSignalling = [this](bool on) { connected.push_back(on); };
        l.createSignalSession = [this](const std::string& localId, const std::string& id, int timeoutMs) -> session* {
            created.push_back(localId + " " + id + " " + std::to_string(timeoutMs));
            signalling.emplace_back(new SignallingDouble);
            return signalling.back().get();
        };
        l.sendInitiate = [this](session* s, const std::string& peer, const std::string& key) {
            initiates.push_back(peer + " " + key);
            // What the offer leaving tells the channel.
            s->signalState(s, 1, Json());
        };
        l.destroySignalSession = [this](const std::string& id) {
            destroyed.push_back(id);
            if (client) client->onDestroyChannel(id);
        };
        l.natCheck = [this](const std::string& address, int port) {
            natChecks.push_back(address + ":" + std::to_string(port));
            return NatTypePortRestrictedCone;
        };
        auto c = std::make_unique<tunnelClient>(&user, maxChannels, l);
        client = c.get();
        if (start) {
            c->initTunnelClient("stun.example", 0, "turn.example", 3478);
            c->startTunnelClient();
            Pump();
        }
        return c;
    }
    // Moves the clock by ms and serves what fell due.
    void After(int ms) {
        Board::Clock::Advance(static_cast<int64_t>(ms) * 1000);
        Pump();
    }
    // Milliseconds until the next ICE-server request goes out (at most limitMs).
    int NextFetchMs(int limitMs) {
        const size_t before = sent.size();
        for (int ms = 0; ms <= limitMs; ms += 1000) {
            if (sent.size() > before) return ms;
            After(1000);
        }
        return -1;
    }
    Json Reply(std::vector<std::vector<std::string>> uris) {
        Json r(Internal::Json::objectValue);
        Json& list = r["uris"] = Json(Internal::Json::arrayValue);
        for (const auto& u : uris) {  // type, address, port, lifetime ("" absent)
            Json e(Internal::Json::objectValue);
            e["type"] = std::stoi(u[0]);
            e["proto"] = 17;
            e["address"] = u[1];
            e["port"] = std::stoi(u[2]);
            e["username"] = "relayuser";
            e["password"] = "relaysecret";
            if (!u[3].empty()) e["lifetime"] = std::stoi(u[3]);
            list.append(e);
        }
        return r;
    }

    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    int user = 0;
    tunnelClient* client = nullptr;
    std::vector<int> transport;
    std::vector<std::vector<IceServerEntry>> iceLists;
    std::vector<Sent> sent;
    std::vector<bool> connected;
    std::vector<std::string> created, initiates, destroyed, natChecks;
    std::vector<std::unique_ptr<SignallingDouble>> signalling;
};

TEST_F(TunnelClientTest, IceServerFetchRetriesAndRefreshes) {
    auto c = Make(4);
    EXPECT_EQ(transport, (std::vector<int>{tunnelClient::kDefaultStunPort, 3478}));
    EXPECT_EQ(connected, std::vector<bool>{true});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 3);
    EXPECT_EQ(sent[0].from, "");
    EXPECT_EQ(sent[0].to, "server");
    EXPECT_EQ(sent[0].message["serverType"].asInt(), 3);
    EXPECT_EQ(sent[0].message["userId"].asString().size(), 6u);

    // No answer within 10 s: a failure named "timeout", an empty list, then
    // retries 12, 14 .. 22 s apart, 22 s from the sixth on.
    After(tunnelClient::kIceFetchTimeoutMs - 1000);
    EXPECT_EQ(log.count("get ice server error: timeout"), 0u);
    After(1000);
    EXPECT_EQ(log.count("get ice server error: timeout"), 1u);
    ASSERT_EQ(iceLists.size(), 1u);
    EXPECT_TRUE(iceLists[0].empty());
    Json failed(Internal::Json::objectValue);
    failed["failflag"] = "1";
    failed["failmsg"] = "x";
    EXPECT_EQ(NextFetchMs(30000), 12000);
    for (int expected : {14000, 16000, 18000, 20000, 22000, 22000}) {
        SCOPED_TRACE(expected);
        c->queueIceServerReply(failed);
        Pump();
        EXPECT_EQ(NextFetchMs(30000), expected);
    }
    EXPECT_EQ(log.count("get ice server error: x"), 6u);
    EXPECT_EQ(c->iceRetryCount(), tunnelClient::kMaxIceRetries);

    struct Row {
        const char* name;
        std::vector<std::vector<std::string>> uris;
        int nextMs;  // when the next request goes out
        int retries;
    } rows[] = {
        {"lifetimes 600 and 300: 80 % of the shortest", {{"1", "stun.example", "3478", "600"}, {"2", "203.0.113.5", "3478", "300"}}, 240000, 0},
        {"lifetimes 600 then 0: the retry delay", {{"2", "203.0.113.5", "3478", "600"}, {"2", "203.0.113.6", "3478", "0"}}, 12000, 1},
        {"no lifetime", {{"2", "203.0.113.5", "3478", ""}}, 14000, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t lists = iceLists.size();
        c->queueIceServerReply(Reply(row.uris));
        Pump();
        ASSERT_EQ(iceLists.size(), lists + 1);
        EXPECT_EQ(iceLists.back().size(), row.uris.size());
        EXPECT_EQ(iceLists.back()[0].password, "relaysecret");
        EXPECT_EQ(c->iceRetryCount(), row.retries);
        // The timer of the request answered is gone: no "timeout" follows.
        const size_t timeouts = log.count("timeout");
        EXPECT_EQ(NextFetchMs(row.nextMs + 1000), row.nextMs);
        EXPECT_EQ(log.count("timeout"), timeouts);
        c->queueIceServerReply(Json());  // a null reply is dropped
        Pump();
    }
    // A STUN entry named by host does not make a NAT check; the relay
    // account never reaches the log.
    EXPECT_TRUE(natChecks.empty());
    EXPECT_EQ(log.count("relaysecret"), 0u);
    EXPECT_EQ(log.count("relayuser"), 0u);
    EXPECT_GT(log.count("get ice servers delay:"), 0u);
}

TEST_F(TunnelClientTest, IpStunServerRunsTheNatCheck) {
    auto c = Make(4);
    c->queueIceServerReply(Reply({{"1", "203.0.113.10", "3478", "600"}, {"1", "203.0.113.11", "3479", "600"}}));
    Pump();
    EXPECT_EQ(natChecks, std::vector<std::string>{"203.0.113.11:3479"});  // the last wins
    EXPECT_EQ(log.count("nat type is PortRestrictedConeNat"), 1u);
}

TEST_F(TunnelClientTest, StatesGateTheWork) {
    auto c = Make(4, false);
    EXPECT_EQ(c->createTunnel("me", "peer", 0), "");
    EXPECT_EQ(log.count("client has not been started"), 1u);
    c->startTunnelClient();
    EXPECT_EQ(log.count("p2p client is not initialization status"), 1u);
    c->initTunnelClient("a", 1, "b", 2);
    c->initTunnelClient("a", 1, "b", 2);
    EXPECT_EQ(log.count("client has been initialized"), 1u);
    c->startTunnelClient();
    EXPECT_EQ(c->state(), tunnelClient::CLIENT_STARTED);
    c->stopTunnelClient(false);
    EXPECT_EQ(c->state(), tunnelClient::CLIENT_INITIALISED);
    EXPECT_EQ(connected, (std::vector<bool>{true, false}));
    // A failure while stopped still schedules the next fetch.
    Pump();
    After(tunnelClient::kIceFetchTimeoutMs);
    const size_t requests = sent.size();
    After(12000);
    EXPECT_EQ(sent.size(), requests + 1);
}

TEST_F(TunnelClientTest, ChannelTableLimitsAndRelease) {
    SignallingDouble theirs;
    auto c = Make(1);
    // With at most one channel, creating works at counts 0 and 1, not at 2.
    const std::string first = c->createTunnel("me", "peer1", 0);
    EXPECT_EQ(first.size(), 16u);
    Pump();
    EXPECT_EQ(created, std::vector<std::string>{"me " + first + " 20000"});
    ASSERT_NE(c->holdChannel(first), nullptr);
    EXPECT_EQ(initiates, std::vector<std::string>{"peer1 " + c->holdChannel(first)->localKey()});
    EXPECT_TRUE(c->canTakeChannel());
    const std::string second = c->createTunnel("me", "peer2", 5000);
    EXPECT_FALSE(second.empty());
    Pump();
    EXPECT_EQ(c->channelCount(), 2);
    EXPECT_FALSE(c->canTakeChannel());
    EXPECT_EQ(c->createTunnel("me", "peer3", 0), "");
    EXPECT_EQ(log.count("create channel failed: maxChan(1) < curChan(2)"), 1u);

    // The peer's channels: only incoming sessions make one.
    c->onCreateChannel(&theirs, "incoming0", false);
    EXPECT_EQ(c->holdChannel("incoming0"), nullptr);
    c->onCreateChannel(&theirs, "incoming1", true);
    EXPECT_NE(c->holdChannel("incoming1"), nullptr);
    EXPECT_EQ(c->channelCount(), 3);

    // One channel destroyed: its session terminated, then the manager's.
    c->destroyChannel(first);
    Pump();
    EXPECT_EQ(signalling[0]->terminated, std::vector<std::string>{""});
    EXPECT_EQ(destroyed, std::vector<std::string>{first});
    EXPECT_EQ(c->holdChannel(first), nullptr);
    c->onDestroyChannel("nobody");  // unknown: nothing
    EXPECT_EQ(c->channelCount(), 2);

    // Stopping with release empties the table; a new start begins at 0.
    c->stopTunnelClient(true);
    EXPECT_EQ(c->channelCount(), 0);
    EXPECT_EQ(theirs.terminated, std::vector<std::string>{""});
    EXPECT_EQ(destroyed.size(), 3u);
    c->startTunnelClient();
    EXPECT_EQ(c->channelCount(), 0);
    EXPECT_FALSE(c->createTunnel("me", "peer4", 0).empty());
}

TEST_F(TunnelClientTest, ChannelStatusRules) {
    struct Row {
        const char* name;
        bool callback, initiator;
        int event, path;
        bool told, released;
    } rows[] = {
        {"peer's channel failed: released untold", true, false, 0x50, 1, false, true},
        {"ours failed, callback set: told", true, true, 0x50, 2, true, false},
        {"connected, callback set: told", true, false, 0x20, 1, true, false},
        {"no callback, failed: released", false, true, 0x50, 1, false, true},
        {"no callback, lost: released", false, true, 0x60, 1, false, true},
        {"no callback, connected: dropped", false, true, 0x10, 1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignallingDouble theirs;
        auto c = Make(4);
        std::vector<std::vector<int>> told;
        if (row.callback) {
            c->setChannelStatusCallback([&](void* u, const std::string&, int status, int path, tunnelClient* from) {
                EXPECT_EQ(u, &user);
                EXPECT_EQ(from, c.get());
                told.push_back({status, path});
            });
        }
        c->onCreateChannel(&theirs, "chan", true);
        destroyed.clear();
        c->chanStatusHandler("chan", row.event, row.path, row.initiator);
        Pump();
        EXPECT_EQ(told.empty(), !row.told);
        if (row.told) { EXPECT_EQ(told[0], (std::vector<int>{row.event | row.path, row.path})); }
        EXPECT_EQ(destroyed.size(), row.released ? 1u : 0u);
        EXPECT_EQ(c->holdChannel("chan") == nullptr, row.released);
    }
}

TEST_F(TunnelClientTest, SessionEventsReachTheApplication) {
    auto c = Make(4);
    std::vector<std::string> seen;
    c->sessionStatus("chan", 7, 1);  // no callbacks: nothing
    c->setSessionStatusCallback([&](void*, const std::string& id, uint32_t s, int status) {
        seen.push_back(id + " status " + std::to_string(s) + " " + std::to_string(status));
    });
    c->setSessionDataCallback([&](void*, const std::string& id, uint32_t s, const uint8_t* d, size_t n) {
        seen.push_back(id + " data " + std::to_string(s) + " " + std::string(reinterpret_cast<const char*>(d), n));
    });
    c->setChannelReportCallback([&](void*, const std::string& id, int type) {
        seen.push_back(id + " report " + std::to_string(type));
    });
    c->sessionStatus("chan", 7, 1);
    c->sessionData("chan", 7, reinterpret_cast<const uint8_t*>("hi"), 2);
    c->connectionReport("chan", 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"chan status 7 1", "chan data 7 hi", "chan report 2"}));
}

// An application thread sends on a channel it holds while the main thread
// destroys it: the sender returns, and the channel goes when it lets go.
TEST_F(TunnelClientTest, ChannelReleasedUnderAWaitingSender) {
    SignallingDouble theirs;
    auto c = Make(4);
    c->onCreateChannel(&theirs, "chan", true);
    std::shared_ptr<tunnelChannel> ours = c->holdChannel("chan");
    ASSERT_NE(ours, nullptr);
    P2PTest::ClientDouble peerClient;
    P2PTest::StreamDouble ourStream, peerStream;
    tunnelChannel peer(&peerClient, "chan", true);
    peer.setStream(&peerStream);
    ours->setStream(&ourStream);
    ours->setRemoteKey(peer.localKey());
    peer.setRemoteKey(ours->localKey());
    for (tunnelChannel* ch : {ours.get(), &peer}) {
        ch->onConnectState(1);
        ch->onConnectState(2);
    }
    const uint32_t id = peer.createSession(3);
    P2PTest::Flow(peerStream, peer, ourStream, *ours);
    ASSERT_NE(ours->findSession(id, false), nullptr);

    std::weak_ptr<tunnelChannel> watch = ours;
    ourStream.blockWrites = true;
    std::atomic<int> result{-99};
    const P2PTest::TunnelBytes data = P2PTest::Pattern(100000, 2);
    std::thread sender([&, held = std::move(ours)]() mutable {
        int budget = 60000;
        result = held->sendSessionData(id, data.data(), data.size(), false, &budget);
        held.reset();
    });
    c->destroyChannel("chan");
    Pump();
    EXPECT_EQ(c->holdChannel("chan"), nullptr);
    EXPECT_TRUE(TestSupport::Eventually([&] {
        Board::Clock::Advance(20 * 1000);
        return result != -99;
    }));
    sender.join();
    EXPECT_LT(result.load(), static_cast<int>(data.size()));
    EXPECT_TRUE(watch.expired());
}

}  // namespace
