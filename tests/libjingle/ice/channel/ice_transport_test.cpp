// The transport and the channel proxy on one thread that plays both the
// signalling and the worker thread: the candidate JSON both ways with its
// refusals, channel creation, connection and destruction, the messages
// carried back to the signalling side, and the proxy's forwarding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/ice/transport/transport_channel_proxy.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/ice/channel/ice_fakes.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"

namespace {

using namespace RIVU2D;
using P2PTest::Current;
using P2PTest::FakeChannelTransport;
using P2PTest::Pump;

Json::Value Parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(JsonParseText(text, &v)) << text;
    return v;
}

// What the transport reports on the signalling side.
class TransportEvents : public ZODBase::sigslot::hasSlots<> {
public:
    explicit TransportEvents(transport* t) {
        t->signalBadCandidate.connect(this, &TransportEvents::onBad);
        t->signalCandidatesReady.connect(this, &TransportEvents::onCandidates);
        t->signalWritableState.connect(this, &TransportEvents::onWritable);
        t->signalConnecting.connect(this, &TransportEvents::onConnecting);
        t->signalChannelState.connect(this, &TransportEvents::onState);
        t->signalDirectPath.connect(this, &TransportEvents::onDirect);
    }
    void onBad(transport*, const std::string& why) { bad.push_back(why); }
    void onCandidates(transport*, const std::vector<Json::Value>& batches) { ready.push_back(batches); }
    void onWritable(transport*) { ++writable; }
    void onConnecting(transport*) { ++connecting; }
    void onState(int s) { states.push_back(s); }
    void onDirect(bool d) { direct.push_back(d); }

    std::vector<std::string> bad;
    std::vector<std::vector<Json::Value>> ready;
    int writable = 0;
    int connecting = 0;
    std::vector<int> states;
    std::vector<bool> direct;
};

struct TransportRig {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    FakeChannelTransport transport{{Current(), Current(), nullptr}};
    TransportEvents events{&transport};
};

const char* kGood =
    R"({"address":"203.0.113.9","port":3478,"preference":0.9,"username":"abcDEF0123+/xyzQ",)"
    R"("protocol":"udp","generation":0})";

// One member replaced (or added) in the good candidate.
Json::Value With(const char* member, const Json::Value& value) {
    Json::Value c = Parse(kGood);
    c[member] = value;
    return c;
}

TEST(CandidateJson, RemoteCandidateRules) {
    struct Row {
        const char* name;
        Json::Value element;
        const char* refusal;  // null: accepted
    };
    Json::Value noPort = Parse(kGood);
    noPort.removeMember("port");
    Json::Value objectUser(Json::objectValue);
    objectUser["x"] = 1;
    const Row rows[] = {
        {"public address", Parse(kGood), nullptr},
        {"443 public", With("port", 443), nullptr},
        {"80 public", With("port", 80), nullptr},
        {"443 private", [] { Json::Value c = With("port", 443); c["address"] = "192.168.1.20"; return c; }(),
         "candidate has port of 80 or 443 with private"},
        {"22", With("port", 22), "candidate has port below 1024, but not 80 or 443"},
        {"1023", With("port", 1023), "candidate has port below 1024, but not 80 or 443"},
        {"no port reads 0", noPort, "candidate has port below 1024, but not 80 or 443"},
        {"1024", With("port", 1024), nullptr},
        {"65535", With("port", 65535), nullptr},
        {"0.0.0.0", With("address", "0.0.0.0"), "candidate has address of zero"},
        {"::", With("address", "::"), "candidate has address of zero"},
        {"empty address", With("address", ""), "candidate has address of zero"},
        {"127.0.0.1", With("address", "127.0.0.1"), "candidate has local IP address"},
        {"127.9.9.9", With("address", "127.9.9.9"), "candidate has local IP address"},
        {"::1", With("address", "::1"), "candidate has local IP address"},
        {"private address high port", With("address", "10.1.2.3"), nullptr},
        {"IPv6", With("address", "2001:db8::5"), nullptr},
        {"host name at 2000", [] { Json::Value c = With("address", "peer.example.net"); c["port"] = 2000; return c; }(),
         nullptr},
        {"host name at 443", [] { Json::Value c = With("address", "peer.example.net"); c["port"] = 443; return c; }(),
         nullptr},
        {"= in user name", With("username", "abc="), "candidate username has non-base64 encoded characters"},
        {"blank in user name", With("username", "ab c"), "candidate username has non-base64 encoded characters"},
        {"null element", Json::Value(), "candidate missing required elem"},
        {"array element", Json::Value(Json::arrayValue), "candidate missing required elem"},
        {"text port", With("port", "3478"), "candidate has bad member type"},
        {"port 70000", With("port", 70000), "candidate has bad member type"},
        {"port -1", With("port", -1), "candidate has bad member type"},
        {"port 3478.5", With("port", 3478.5), "candidate has bad member type"},
        {"whole real port", With("port", 3478.0), nullptr},
        {"object user name", With("username", objectUser), "candidate has bad member type"},
        {"number address", With("address", 12), "candidate has bad member type"},
        {"text preference", With("preference", "1"), "candidate has bad member type"},
        {"bool preference", With("preference", true), "candidate has bad member type"},
        {"infinite preference", With("preference", std::numeric_limits<double>::infinity()),
         "candidate has bad member type"},
        {"negative generation", With("generation", -1), "candidate has bad member type"},
        {"text generation", With("generation", "1"), "candidate has bad member type"},
        {"array protocol", With("protocol", Json::Value(Json::arrayValue)), "candidate has bad member type"},
        {"number type", With("type", 1), "candidate has bad member type"},
        {"number password", With("password", 1), "candidate has bad member type"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TransportRig rig;
        candidate out;
        EXPECT_EQ(rig.transport.translateCandidate(r.element, out), r.refusal == nullptr);
        if (r.refusal) {
            ASSERT_EQ(rig.events.bad.size(), 1u);
            EXPECT_EQ(rig.events.bad[0], r.refusal);
        } else {
            EXPECT_TRUE(rig.events.bad.empty());
        }
    }
}

TEST(CandidateJson, ParsedTextsBeyondTheLibraryRanges) {
    struct Row {
        const char* text;
        bool parses;  // false: the JSON entry already refuses the text
    };
    const Row rows[] = {
        {R"({"address":"203.0.113.9","port":3478,"preference":1e999,"username":"a","protocol":"udp","generation":0})",
         false},
        {R"({"address":"203.0.113.9","port":18446744073709551615,"preference":1,"username":"a","protocol":"udp","generation":0})",
         true},
        {R"({"address":"203.0.113.9","port":3478,"preference":1,"username":"a","protocol":"udp","generation":4294967296})",
         true},
        {R"({"address":"203.0.113.9","port":-9223372036854775808,"preference":1,"username":"a","protocol":"udp","generation":0})",
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        Json::Value element;
        ASSERT_EQ(JsonParseText(r.text, &element), r.parses);
        if (!r.parses) continue;
        TransportRig rig;
        candidate out;
        EXPECT_FALSE(rig.transport.translateCandidate(element, out));
        ASSERT_EQ(rig.events.bad.size(), 1u);
        EXPECT_EQ(rig.events.bad[0], "candidate has bad member type");
    }
}

TEST(CandidateJson, FieldsReadAndWritten) {
    TransportRig rig;
    candidate in;
    Json::Value element = Parse(kGood);
    element["generation"] = 7;
    element["password"] = "pw+/";
    element["type"] = "relay";
    ASSERT_TRUE(rig.transport.translateCandidate(element, in));
    EXPECT_EQ(in.address.ipAsString(), "203.0.113.9");
    EXPECT_EQ(in.address.port(), 3478);
    EXPECT_DOUBLE_EQ(in.preference, 0.9);
    EXPECT_EQ(in.username, "abcDEF0123+/xyzQ");
    EXPECT_EQ(in.protocol, "udp");
    EXPECT_EQ(in.generation, 7);
    EXPECT_EQ(in.password, "pw+/");
    EXPECT_EQ(in.type, "relay");

    candidate host;
    ASSERT_TRUE(rig.transport.translateCandidate(With("address", "peer.example.net"), host));
    EXPECT_TRUE(host.address.isUnresolved());
    EXPECT_EQ(host.address.hostname(), "peer.example.net");

    candidate v6 = in;
    v6.address = ZODBase::socketAddress("2001:db8::5", 5000);
    candidate bare = in;
    bare.password.clear();
    bare.type.clear();
    Json::Value array(Json::arrayValue);
    array.append("left alone");
    EXPECT_FALSE(rig.transport.translateCandidates({}, array));
    EXPECT_EQ(array.size(), 1u);
    ASSERT_TRUE(rig.transport.translateCandidates({in, v6, bare}, array));
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0]["address"].asString(), "203.0.113.9");
    EXPECT_EQ(array[0]["type"].asString(), "relay");
    EXPECT_EQ(array[0]["password"].asString(), "pw+/");
    EXPECT_EQ(array[0]["generation"].asUInt(), 7u);
    EXPECT_EQ(array[1]["address"].asString(), "2001:db8::5");
    EXPECT_EQ(array[1]["port"].asInt(), 5000);
    EXPECT_EQ(array[1]["type"].asString(), "relay");
    EXPECT_TRUE(array[1].isMember("password"));
    EXPECT_FALSE(array[2].isMember("password"));
    EXPECT_FALSE(array[2].isMember("type"));
    // What we write, a peer's translation reads back unchanged.
    candidate back;
    ASSERT_TRUE(rig.transport.translateCandidate(array[1], back));
    EXPECT_TRUE(candidatesEquivalent(back, v6));
}

TEST(Transport, RemoteCandidateBatches) {
    TransportRig rig;
    ASSERT_NE(rig.transport.createChannel(false), nullptr);
    Json::Value bad = Parse(kGood);
    bad["port"] = 22;
    Json::Value message(Json::objectValue);
    message["candidates"].append(Parse(kGood));
    message["candidates"].append(bad);
    message["candidates"].append(Parse(kGood));
    EXPECT_FALSE(rig.transport.onRemoteCandidates(message));
    Pump();
    // The first reached the channel; the third was never looked at.
    EXPECT_EQ(rig.transport.fake()->candidates.size(), 1u);
    EXPECT_EQ(rig.events.bad.size(), 1u);

    Json::Value empty(Json::objectValue);
    empty["candidates"] = Json::Value(Json::arrayValue);
    Json::Value notArray(Json::objectValue);
    notArray["candidates"] = "x";
    for (const Json::Value& m : {Json::Value(), Json::Value(Json::objectValue), empty, notArray}) {
        EXPECT_FALSE(rig.transport.onRemoteCandidates(m));
    }
    message["candidates"][1] = Parse(kGood);
    EXPECT_TRUE(rig.transport.onRemoteCandidates(message));
    Pump();
    EXPECT_EQ(rig.transport.fake()->candidates.size(), 4u);
}

TEST(Transport, CandidatesWithoutAChannelAreDropped) {
    TransportRig rig;
    Json::Value message(Json::objectValue);
    message["candidates"].append(Parse(kGood));
    EXPECT_TRUE(rig.transport.onRemoteCandidates(message));
    Pump();  // freed with nothing to give it to (LeakSanitizer checks)
    EXPECT_EQ(rig.transport.channel(), nullptr);
}

TEST(Transport, ChannelCreatedOnceAndDestroyedOnce) {
    TransportRig rig;
    transportChannelImpl* first = rig.transport.createChannel(false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(rig.transport.createChannel(true), first);
    EXPECT_EQ(rig.transport.made, 1);
    rig.transport.destroyChannel();
    rig.transport.destroyChannel();
    EXPECT_EQ(rig.transport.destroyed, 1);
    EXPECT_EQ(rig.log.count("start destroy channel"), 1u);
    EXPECT_EQ(rig.log.count("begin destroyW tarnsort"), 1u);
    // A new channel may be made and destroyed again.
    ASSERT_NE(rig.transport.createChannel(false), nullptr);
    rig.transport.destroyChannel();
    EXPECT_EQ(rig.transport.destroyed, 2);
}

TEST(Transport, NoChannelWhileTheWorkerStops) {
    Board::Clock::ManualScope clock;
    ZODBase::thread worker;
    FakeChannelTransport t({Current(), &worker, nullptr});
    worker.stop();
    EXPECT_EQ(t.createChannel(false), nullptr);
    EXPECT_EQ(t.made, 0);
    // A proxy given no implementation would block every send.
    transportChannelProxy proxy;
    proxy.setImplementation(t.createChannel(false));
    EXPECT_EQ(proxy.sendPacket("x", 1), -1);
    EXPECT_EQ(proxy.getError(), 11);
}

TEST(Transport, ConnectingFlushesPendingBatchesOnce) {
    TransportRig rig;
    ASSERT_NE(rig.transport.createChannel(false), nullptr);
    Json::Value one = Parse(std::string("[") + kGood + "]");
    Json::Value two = Parse(std::string("[") + kGood + "," + kGood + "]");
    rig.transport.fake()->signalCandidateReady(rig.transport.fake(), one);
    rig.transport.fake()->signalCandidateReady(rig.transport.fake(), Json::Value());
    rig.transport.fake()->signalCandidateReady(rig.transport.fake(), two);
    Pump();
    EXPECT_TRUE(rig.events.ready.empty());

    rig.transport.connectChannels();
    rig.transport.connectChannels();
    Pump();
    ASSERT_EQ(rig.events.ready.size(), 1u);
    ASSERT_EQ(rig.events.ready[0].size(), 2u);
    EXPECT_EQ(rig.events.ready[0][1].size(), 2u);
    EXPECT_EQ(rig.transport.fake()->connects, 1);
    EXPECT_EQ(rig.events.connecting, 1);

    // From now on each batch goes out as it comes.
    rig.transport.fake()->signalCandidateReady(rig.transport.fake(), one);
    Pump();
    ASSERT_EQ(rig.events.ready.size(), 2u);
    EXPECT_EQ(rig.events.ready[1].size(), 1u);
}

TEST(Transport, ChannelMadeAfterConnectIsConnectedAtOnce) {
    TransportRig rig;
    rig.transport.connectChannels();
    Pump();
    EXPECT_EQ(rig.events.connecting, 0);
    ASSERT_NE(rig.transport.createChannel(false), nullptr);
    Pump();
    EXPECT_EQ(rig.transport.fake()->connects, 1);
    EXPECT_EQ(rig.events.connecting, 1);
}

TEST(Transport, ChannelEventsReachTheSignallingSide) {
    TransportRig rig;
    ASSERT_NE(rig.transport.createChannel(false), nullptr);
    P2PTest::FakeIceChannel* c = rig.transport.fake();

    c->flags(true, false);
    Pump();
    EXPECT_TRUE(rig.transport.readable());
    EXPECT_EQ(rig.events.writable, 0);  // a readable change never reports writability

    c->flags(true, true);
    Pump();
    EXPECT_TRUE(rig.transport.writable());
    EXPECT_EQ(rig.events.writable, 1);

    c->signalChannelState(1);
    c->signalChannelState(2);
    c->signalChannelState(3);
    c->signalDirectPath(false);
    EXPECT_EQ(rig.events.direct, std::vector<bool>{false});  // at once, on the worker
    EXPECT_TRUE(rig.events.states.empty());
    Pump();
    EXPECT_EQ(rig.events.states, (std::vector<int>{1, 3}));
}

TEST(Proxy, PendingOptionsReachTheImplementationOnceInOrder) {
    TransportRig rig;
    transportChannelProxy proxy;
    EXPECT_EQ(proxy.setOption(ZODBase::socket::OPT_DONTFRAGMENT, 1), 0);
    EXPECT_EQ(proxy.setOption(ZODBase::socket::OPT_DONTFRAGMENT, 0), 0);
    EXPECT_EQ(proxy.setOption(ZODBase::socket::OPT_DONTFRAGMENT, 1), 0);
    proxy.setImplementation(rig.transport.createChannel(false));
    const std::vector<std::pair<int, int>> expected{{0, 1}, {0, 0}, {0, 1}};
    EXPECT_EQ(rig.transport.fake()->options, expected);
    EXPECT_TRUE(proxy.pendingOptions().empty());
    EXPECT_EQ(proxy.setOption(ZODBase::socket::OPT_DONTFRAGMENT, 5), 0);
    EXPECT_EQ(rig.transport.fake()->options.size(), 4u);
    EXPECT_EQ(proxy.sendPacket("abc", 3), 3);
    EXPECT_EQ(rig.transport.fake()->sends, 1);
}

class ProxyEvents : public ZODBase::sigslot::hasSlots<> {
public:
    explicit ProxyEvents(transportChannel* c) {
        c->signalStateChange.connect(this, &ProxyEvents::onState);
        c->signalReadPacket.connect(this, &ProxyEvents::onRead);
        c->signalRouteChange.connect(this, &ProxyEvents::onRoute);
    }
    void onState(transportChannel* c, bool which) { states.emplace_back(c, which); }
    void onRead(transportChannel* c, connection*, const char* data, unsigned int len) {
        reads.emplace_back(c, std::string(data, len));
    }
    void onRoute(transportChannel* c, const ZODBase::socketAddress& a) { routes.emplace_back(c, a); }
    std::vector<std::pair<transportChannel*, bool>> states;
    std::vector<std::pair<transportChannel*, std::string>> reads;
    std::vector<std::pair<transportChannel*, ZODBase::socketAddress>> routes;
};

TEST(Proxy, ImplementationEventsRefiredAsTheProxy) {
    TransportRig rig;
    transportChannelProxy proxy;
    proxy.setImplementation(rig.transport.createChannel(false));
    ProxyEvents events(&proxy);
    P2PTest::FakeIceChannel* c = rig.transport.fake();

    c->flags(true, false);
    // The flag did not change on the implementation's second notice: swallowed.
    c->signalStateChange(c, true);
    c->flags(true, true);
    c->signalReadPacket(c, nullptr, "data", 4);
    c->signalRouteChange(c, ZODBase::socketAddress("203.0.113.9", 3478));
    const std::vector<std::pair<transportChannel*, bool>> states{{&proxy, true}, {&proxy, false}};
    EXPECT_EQ(events.states, states);
    EXPECT_TRUE(proxy.readable());
    EXPECT_TRUE(proxy.writable());
    ASSERT_EQ(events.reads.size(), 1u);
    EXPECT_EQ(events.reads[0].first, &proxy);
    EXPECT_EQ(events.reads[0].second, "data");
    ASSERT_EQ(events.routes.size(), 1u);
    EXPECT_EQ(events.routes[0].first, &proxy);
}

TEST(Proxy, DestructionDestroysTheImplementationThroughItsTransport) {
    TransportRig rig;
    {
        transportChannelProxy proxy;
        proxy.setImplementation(rig.transport.createChannel(false));
        rig.log.clear();
    }
    EXPECT_EQ(rig.transport.destroyed, 1);
    EXPECT_EQ(rig.transport.channel(), nullptr);
    EXPECT_EQ(rig.log.count("begin destroy transport("), 2u);
    // The transport's own destruction later does nothing more.
}

TEST(Proxy, TransportDestroyingTheChannelFirstDetachesIt) {
    TransportRig rig;
    transportChannelProxy proxy;
    proxy.setImplementation(rig.transport.createChannel(false));
    rig.transport.destroyChannel();
    EXPECT_EQ(rig.transport.destroyed, 1);
    EXPECT_EQ(proxy.implementation(), nullptr);
    EXPECT_EQ(proxy.sendPacket("x", 1), -1);
    EXPECT_EQ(proxy.getError(), 11);
}

TEST(Proxy, WithoutImplementation) {
    P2PTest::LogCapture log;
    {
        transportChannelProxy proxy;
        EXPECT_EQ(proxy.sendPacket("x", 1), -1);
        EXPECT_EQ(proxy.getError(), 11);
        log.clear();
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find("begin destroy transportChannelProxy("), std::string::npos);
    EXPECT_NE(lines[1].text.find("end destroy transportChannelProxy("), std::string::npos);
}

}  // namespace
