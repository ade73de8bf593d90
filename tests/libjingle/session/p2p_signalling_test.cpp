// Signalling sessions, the session manager and the signal task: two
// managers back to back on one thread (manual clock), their messages
// carried as text between them, transports that make stand-in ICE channels
// the test drives. Offer and answer, candidates both ways and before the
// accept, refusals, errors, time-outs and what the log may show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/ice/transport/p2p_transport.h"
#include "libjingle/session/session.h"
#include "libjingle/session/session_manager.h"
#include "libjingle/session/signal_task.h"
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

struct Sent {
    int kind;
    std::string from, to;
    Json::Value message;
};

// One side: its manager, what it sends, the channels it was told of, and
// what its sessions report.
class Side : public sessionClient, public ZODBase::sigslot::hasSlots<ZODBase::sigslot::multiThreadedLocal> {
public:
    Side()
        : manager(Current(), Current(), nullptr, [this](const transportLinks& m) {
              auto t = std::make_unique<FakeChannelTransport>(m);
              transports.push_back(t.get());
              return std::unique_ptr<transport>(std::move(t));
          }) {
        manager.setSessionClient(this);
        manager.signalOutgoingMessage.connect(this, &Side::onSent);
    }
    void onCreateChannel(session* s, bool incoming) override {
        created.push_back(incoming);
        s->signalState.connect(this, &Side::onState);
        s->signalConnectionState.connect(this, &Side::onConnection);
    }
    void onDestroyChannel(session*) override { ++destroyed; }
    // Every message goes out as text, like the cloud carries it.
    void onSent(int kind, const std::string& from, const std::string& to, const Json::Value& m) {
        sent.push_back(Sent{kind, from, to, Parse(m.toStyledString())});
    }
    void onState(session*, int state, const Json::Value& m) {
        states.push_back(state);
        stateMessages.push_back(m);
    }
    void onConnection(session*, int state) { connection.push_back(state); }
    FakeChannelTransport* lastTransport() { return transports.empty() ? nullptr : transports.back(); }

    std::vector<FakeChannelTransport*> transports;
    sessionManager manager;
    std::vector<Sent> sent;
    std::vector<bool> created;
    int destroyed = 0;
    std::vector<int> states, connection;
    std::vector<Json::Value> stateMessages;
};

struct Rig {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    Side viewer, camera;

    // Hands what one side sent so far to the other, in order.
    static void Carry(Side& from, Side& to) {
        std::vector<Sent> out;
        out.swap(from.sent);
        for (const Sent& s : out) to.manager.onIncomingMessage(s.message);
        Pump();
    }
    // Viewer offers under "T1", the camera accepts.
    session* viewerSession = nullptr;
    session* cameraSession = nullptr;
    void Handshake(const std::string& viewerKey = "vKey0001", const std::string& cameraKey = "cKey0001") {
        viewerSession = viewer.manager.createSignalSession("viewer", "T1", 20000);
        ASSERT_NE(viewerSession, nullptr);
        ASSERT_TRUE(viewerSession->initiate("camera", viewerKey));
        Carry(viewer, camera);
        cameraSession = camera.manager.findSession("T1");
        ASSERT_NE(cameraSession, nullptr);
        ASSERT_TRUE(cameraSession->accept(cameraKey));
        Pump();
        Carry(camera, viewer);
    }
};

Json::Value Candidate(const std::string& address, int port) {
    Json::Value c(Json::objectValue);
    c["address"] = address;
    c["port"] = port;
    c["preference"] = 0.9;
    c["username"] = "abcDEF0123+/xyzQ";
    c["password"] = "pw-secret-0001";
    c["protocol"] = "udp";
    c["generation"] = 0;
    c["type"] = "local";
    return c;
}

Json::Value Candidates(const std::vector<Json::Value>& list) {
    Json::Value a(Json::arrayValue);
    for (const auto& c : list) a.append(c);
    return a;
}

TEST(Signalling, OfferAnswerCandidatesAndConnection) {
    Rig r;
    r.Handshake();

    // The offer as it left the viewer and reached the camera.
    ASSERT_EQ(r.camera.created, std::vector<bool>{true});
    ASSERT_GE(r.camera.stateMessages.size(), 1u);
    const Json::Value& offer = r.camera.stateMessages[0];
    EXPECT_EQ(offer["type"].asInt(), 1);
    EXPECT_EQ(offer["srcId"].asString(), "viewer");
    EXPECT_EQ(offer["dstId"].asString(), "camera");
    EXPECT_EQ(offer["transId"].asString(), "T1");
    EXPECT_EQ(offer["timeout"].asInt(), 20000);
    EXPECT_TRUE(offer["ipv6Support"].asBool());
    EXPECT_EQ(offer["natType"].asString(), "Unknown");
    EXPECT_EQ(offer["chanEncryKey"].asString(), "vKey0001");
    EXPECT_EQ(r.camera.states, (std::vector<int>{session::sessInitiateReceived, session::sessAcceptSent}));
    EXPECT_EQ(r.cameraSession->remoteId(), "viewer");
    EXPECT_EQ(r.cameraSession->localId(), "camera");
    EXPECT_EQ(r.cameraSession->timeoutMs(), 20000);
    EXPECT_FALSE(r.cameraSession->isInitiator());

    // The answer reached the viewer with the camera's key.
    EXPECT_EQ(r.viewer.states, (std::vector<int>{session::sessInitiateSent, session::sessAcceptReceived}));
    EXPECT_EQ(r.viewer.stateMessages.back()["chanEncryKey"].asString(), "cKey0001");
    EXPECT_TRUE(r.viewerSession->isInitiator());
    EXPECT_TRUE(r.viewerSession->peerIpv6Support());

    // Both transports made one channel and were asked to connect.
    FakeChannelTransport* vt = r.viewer.lastTransport();
    FakeChannelTransport* ct = r.camera.lastTransport();
    ASSERT_TRUE(vt && ct && vt->fake() && ct->fake());
    EXPECT_EQ(vt->made, 1);
    EXPECT_EQ(ct->fake()->connects, 1);

    // Candidates the camera gathers reach the viewer's channel.
    Json::Value batch = Candidates({Candidate("198.51.100.7", 40000), Candidate("198.51.100.7", 40001)});
    ct->fake()->signalCandidateReady(ct->fake(), batch);
    Pump();
    ASSERT_EQ(r.camera.sent.size(), 1u);
    EXPECT_EQ(r.camera.sent[0].message["type"].asInt(), 4);
    Rig::Carry(r.camera, r.viewer);
    EXPECT_EQ(vt->fake()->candidates.size(), 2u);

    // Connected, then writable: 1 then 5; the time-out no longer fires.
    vt->fake()->signalChannelState(1);
    Pump();
    vt->fake()->flags(true, true);
    Pump();
    EXPECT_EQ(r.viewer.connection, (std::vector<int>{session::connConnected, session::connEstablished}));
    P2PTest::RunUntil(P2PMonotonicMs(), 30000);
    EXPECT_EQ(r.viewerSession->connectionState(), session::connEstablished);

    // Every connection times out: 5 again. Then writability is lost: the
    // time-out is armed and fires.
    vt->fake()->signalChannelState(3);
    Pump();
    EXPECT_EQ(r.viewer.connection.back(), session::connEstablished);
    EXPECT_EQ(r.viewer.connection.size(), 3u);
    vt->fake()->flags(true, false);
    Pump();
    P2PTest::RunUntil(P2PMonotonicMs(), 20001);
    EXPECT_EQ(r.viewerSession->connectionState(), session::connFailed);

    // The proxy reaches the transport's channel.
    transportChannel* proxy = r.cameraSession->getChannelProxy();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy, r.cameraSession->getChannelProxy());
    EXPECT_EQ(ct->fake()->sends, 0);
    EXPECT_EQ(proxy->sendPacket("x", 1), 1);
    EXPECT_EQ(ct->fake()->sends, 1);

    // The rtt report is kept and passed on.
    EXPECT_EQ(r.cameraSession->rtt(), -1);
    ct->fake()->signalRttReport(42, "local udp -> stun udp");
    Pump();
    EXPECT_EQ(r.cameraSession->rtt(), 42);
    EXPECT_EQ(r.cameraSession->connectionText(), "local udp -> stun udp");

    // Destroyed through the manager: the client hears of it first.
    r.camera.manager.destroySession("T1");
    EXPECT_EQ(r.camera.destroyed, 1);
    EXPECT_EQ(r.camera.manager.findSession("T1"), nullptr);
}

TEST(Signalling, IncomingMessagesTheManagerRefuses) {
    struct Row {
        const char* name;
        const char* text;
        int replies;            // messages the manager sends back
        bool sessionMade;
        const char* logged;     // a line that must be there, or null
    };
    const Row rows[] = {
        {"empty srcId", R"({"type":1,"srcId":"","dstId":"cam","transId":"T9"})", 0, false,
         "incoming message illegality!!"},
        {"missing dstId", R"({"type":1,"srcId":"v","transId":"T9"})", 0, false, "incoming message illegality!!"},
        {"numeric transId", R"({"type":1,"srcId":"v","dstId":"cam","transId":7})", 0, false,
         "incoming message illegality!!"},
        {"not an object", R"([1,2])", 0, false, "incoming message illegality!!"},
        {"no type", R"({"srcId":"v","dstId":"cam","transId":"T9"})", 0, false, nullptr},
        {"unknown candidates", R"({"type":4,"srcId":"v","dstId":"cam","transId":"T9","candidates":[]})", 0, false,
         nullptr},
        {"unknown terminate", R"({"type":5,"srcId":"v","dstId":"cam","transId":"T9"})", 0, false, nullptr},
        {"unknown accept", R"({"type":2,"srcId":"v","dstId":"cam","transId":"T9"})", 1, false, nullptr},
        {"initiate", R"({"type":1,"srcId":"v","dstId":"cam","transId":"T9","timeout":15000})", 0, true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        r.camera.manager.onIncomingMessage(Parse(row.text));
        Pump();
        ASSERT_EQ(r.camera.sent.size(), static_cast<size_t>(row.replies));
        EXPECT_EQ(r.camera.manager.findSession("T9") != nullptr, row.sessionMade);
        if (row.logged) { EXPECT_EQ(r.log.count(row.logged), 1u); }
        if (row.replies) {
            const Sent& reply = r.camera.sent[0];
            EXPECT_EQ(reply.kind, 1);
            EXPECT_EQ(reply.message["type"].asInt(), 3);
            EXPECT_EQ(reply.message["error"].asString(), "p2p signal message error");
            EXPECT_EQ(reply.message["srcId"].asString(), "cam");
            EXPECT_EQ(reply.message["dstId"].asString(), "v");
            EXPECT_EQ(reply.message["transId"].asString(), "T9");
            EXPECT_EQ(reply.from, "cam");
            EXPECT_EQ(reply.to, "v");
        }
        if (row.sessionMade) { EXPECT_EQ(r.camera.manager.findSession("T9")->timeoutMs(), 15000); }
    }
}

TEST(Signalling, SecondInitiateFailsTheSession) {
    Rig r;
    const char* offer = R"({"type":1,"srcId":"v","dstId":"cam","transId":"T2","timeout":9000})";
    r.camera.manager.onIncomingMessage(Parse(offer));
    r.camera.manager.onIncomingMessage(Parse(offer));
    Pump();
    EXPECT_EQ(r.camera.created.size(), 1u);
    session* s = r.camera.manager.findSession("T2");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state(), session::sessInitiateReceived);
    EXPECT_EQ(s->connectionState(), session::connFailed);
    EXPECT_EQ(r.log.count("p2p channel[T2] not allowed in current state(2)"), 1u);
    // A second session under a stored id is refused; the first stays.
    EXPECT_EQ(r.camera.manager.createSignalSession("cam", "T2", 100), nullptr);
    EXPECT_EQ(r.camera.manager.findSession("T2"), s);
}

TEST(Signalling, CandidatesBeforeTheAcceptAreCachedUpToTheLimit) {
    Rig r;
    session* s = r.viewer.manager.createSignalSession("viewer", "T3", 20000);
    ASSERT_TRUE(s->initiate("camera", ""));
    r.viewer.sent.clear();
    auto early = [&](int base) {
        Json::Value m = Parse(R"({"type":4,"srcId":"camera","dstId":"viewer","transId":"T3"})");
        std::vector<Json::Value> list;
        for (int i = 0; i < 4; ++i) list.push_back(Candidate("198.51.100.9", 41000 + base + i));
        m["candidates"] = Candidates(list);
        r.viewer.manager.onIncomingMessage(m);
    };
    early(0);
    early(10);
    early(20);
    EXPECT_EQ(s->cachedCandidates(), 12u);
    early(30);
    EXPECT_EQ(s->cachedCandidates(), 12u);
    EXPECT_EQ(r.log.count("session(T3) max cache 10 candidates"), 1u);
    EXPECT_EQ(r.viewer.transports.size(), 0u);

    // The accept hands all twelve over and empties the cache.
    r.viewer.manager.onIncomingMessage(
        Parse(R"({"type":2,"srcId":"camera","dstId":"viewer","transId":"T3","ipv6Support":true})"));
    Pump();
    ASSERT_NE(r.viewer.lastTransport(), nullptr);
    ASSERT_NE(r.viewer.lastTransport()->fake(), nullptr);
    EXPECT_EQ(r.viewer.lastTransport()->fake()->candidates.size(), 12u);
    EXPECT_EQ(s->cachedCandidates(), 0u);
    EXPECT_EQ(s->state(), session::sessAcceptReceived);

    // An empty list after the transport exists goes to it: it has none to take.
    r.viewer.manager.onIncomingMessage(
        Parse(R"({"type":4,"srcId":"camera","dstId":"viewer","transId":"T3","candidates":[]})"));
    Pump();
    EXPECT_EQ(r.viewer.lastTransport()->fake()->candidates.size(), 12u);
}

TEST(Signalling, IpV6CandidatesOnlyForPeersThatTakeThem) {
    struct Row {
        const char* name;
        bool peerV6;
        std::vector<const char*> gathered;
        size_t sent;  // candidates in the message, 0: no message
    };
    const Row rows[] = {
        {"v6 peer gets both", true, {"198.51.100.1", "2001:db8::1"}, 2},
        {"v4 peer gets v4", false, {"198.51.100.1", "2001:db8::1"}, 1},
        {"v4 peer and only v6", false, {"2001:db8::1", "2001:db8::2"}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        Json::Value offer = Parse(R"({"type":1,"srcId":"v","dstId":"cam","transId":"T4"})");
        if (row.peerV6) offer["ipv6Support"] = true;
        r.camera.manager.onIncomingMessage(offer);
        session* s = r.camera.manager.findSession("T4");
        ASSERT_TRUE(s->accept(""));
        Pump();
        EXPECT_FALSE(r.camera.sent[0].message.isMember("chanEncryKey"));
        r.camera.sent.clear();
        std::vector<Json::Value> list;
        for (const char* a : row.gathered) list.push_back(Candidate(a, 40000));
        auto* fake = r.camera.lastTransport()->fake();
        fake->signalCandidateReady(fake, Candidates(list));
        Pump();
        if (row.sent == 0) {
            EXPECT_TRUE(r.camera.sent.empty());
        } else {
            ASSERT_EQ(r.camera.sent.size(), 1u);
            EXPECT_EQ(r.camera.sent[0].message["candidates"].size(), row.sent);
        }
    }
}

TEST(Signalling, RefusalsEndingsAndErrors) {
    Rig r;
    // Reject without a reason: no "reason" member, the receiver logs "unknow".
    session* v = r.viewer.manager.createSignalSession("viewer", "T5", 20000);
    ASSERT_TRUE(v->initiate("camera", "vKey0001"));
    Rig::Carry(r.viewer, r.camera);
    session* c = r.camera.manager.findSession("T5");
    ASSERT_TRUE(c->reject(""));
    EXPECT_FALSE(c->terminate("late"));
    EXPECT_FALSE(c->accept("x"));
    ASSERT_EQ(r.camera.sent.size(), 1u);
    EXPECT_FALSE(r.camera.sent[0].message.isMember("reason"));
    Rig::Carry(r.camera, r.viewer);
    EXPECT_EQ(r.log.count("p2p channel[T5] receive reject msg,reason: unknow"), 1u);
    EXPECT_EQ(v->state(), session::sessRejectReceived);
    EXPECT_EQ(v->connectionState(), session::connFailed);
    EXPECT_EQ(c->connectionState(), session::connFailed);
    EXPECT_FALSE(v->terminate("x"));
    EXPECT_FALSE(v->initiate("camera", ""));

    struct Row {
        const char* name;
        const char* extra;  // members added to a type-6 message
        const char* logged;
    };
    const Row rows[] = {
        {"failflag 1", R"({"failflag":"1","failmsg":"x"})", "p2p channel[T6] receive error msg,reason: x"},
        {"failflag 0", R"({"failflag":"0","failmsg":"x"})", "p2p channel[T6] receive unknow msg"},
        {"no failflag", R"({})", "p2p channel[T6] receive unknow msg"},
        {"terminate", nullptr, "p2p channel[T6] receive terminate msg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig q;
        session* s = q.viewer.manager.createSignalSession("viewer", "T6", 20000);
        ASSERT_TRUE(s->initiate("camera", ""));
        Json::Value m = Parse(R"({"srcId":"camera","dstId":"viewer","transId":"T6"})");
        m["type"] = row.extra ? 6 : 5;
        if (row.extra) {
            Json::Value add = Parse(row.extra);
            for (const auto& name : add.getMemberNames()) m[name] = add[name];
        }
        q.viewer.manager.onIncomingMessage(m);
        Pump();
        EXPECT_EQ(q.log.count(row.logged), 1u);
        EXPECT_EQ(s->state(), session::sessTerminateReceived);
        EXPECT_EQ(s->connectionState(), session::connFailed);
        // Candidates after the end are ignored.
        m = Parse(R"({"type":4,"srcId":"camera","dstId":"viewer","transId":"T6","candidates":[]})");
        q.viewer.manager.onIncomingMessage(m);
        EXPECT_EQ(q.log.count("session(T6) status 8,can not handle candidates message."), 1u);
    }
}

TEST(Signalling, UnansweredOfferTimesOut) {
    Rig r;
    session* s = r.viewer.manager.createSignalSession("viewer", "T7", 5000);
    ASSERT_TRUE(s->initiate("camera", ""));
    const uint64_t mark = P2PMonotonicMs();
    P2PTest::RunUntil(mark, 4999);
    EXPECT_EQ(s->connectionState(), session::connIdle);
    P2PTest::RunUntil(mark, 5000);
    EXPECT_EQ(s->connectionState(), session::connFailed);
    EXPECT_EQ(r.viewer.connection, std::vector<int>{session::connFailed});
}

TEST(Signalling, NoChannelWhileTheWorkerStops) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    ZODBase::thread worker;
    worker.stop();
    sessionManager manager(Current(), &worker, nullptr,
                           [](const transportLinks& m) { return std::make_unique<FakeChannelTransport>(m); });
    manager.onIncomingMessage(Parse(R"({"type":1,"srcId":"v","dstId":"cam","transId":"T8"})"));
    session* s = manager.findSession("T8");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->accept(""));
    Pump();
    EXPECT_EQ(s->connectionState(), session::connFailed);
}

TEST(Signalling, KeysAndPasswordsStayOutOfTheLog) {
    Rig r;
    r.Handshake("vSecr3t1", "cSecr3t2");
    FakeChannelTransport* ct = r.camera.lastTransport();
    ct->fake()->signalCandidateReady(ct->fake(), Candidates({Candidate("198.51.100.7", 40000)}));
    Pump();
    Rig::Carry(r.camera, r.viewer);
    EXPECT_GE(r.log.count("incoming message Handler"), 3u);
    for (const char* secret : {"vSecr3t1", "cSecr3t2", "pw-secret-0001", "abcDEF0123+/xyzQ"}) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(r.log.count(secret), 0u);
    }
}

TEST(SignalTask, QueuesPeerMessagesAndReportsFailedSends) {
    Board::Clock::ManualScope clock;
    P2PTest::LogCapture log;
    Side camera;
    signalTask task(&camera, &camera.manager);
    // Only peer signalling is queued.
    EXPECT_EQ(task.handleIncoming(3, Parse(R"({"failflag":"1"})")), 1);
    EXPECT_EQ(task.queued(), 0u);
    EXPECT_EQ(task.handleIncoming(1, Parse(R"({"type":1,"srcId":"v","dstId":"cam","transId":"A"})")), 1);
    EXPECT_EQ(task.handleIncoming(1, Parse(R"({"type":1,"srcId":"v","dstId":"cam","transId":"B"})")), 1);
    EXPECT_EQ(task.queued(), 2u);
    Pump();
    EXPECT_EQ(task.queued(), 0u);
    EXPECT_NE(camera.manager.findSession("A"), nullptr);
    EXPECT_NE(camera.manager.findSession("B"), nullptr);

    // Outgoing: written as text for the callback; a refusal is logged.
    std::vector<std::string> texts;
    int answer = 0;
    task.setCallback([&](void* user, int kind, const std::string& from, const std::string& to, const char* text,
                         size_t length) {
        EXPECT_EQ(user, &camera);
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(from, "cam");
        EXPECT_EQ(to, "v");
        texts.emplace_back(text, length);
        return answer;
    });
    camera.manager.signalOutgoingMessage.connect(&task, &signalTask::onOutgoingMessage);
    ASSERT_TRUE(camera.manager.findSession("A")->accept(""));
    Pump();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(Parse(texts[0])["type"].asInt(), 2);
    EXPECT_EQ(log.count("Send P2P Signal Message From cam To v Failed"), 0u);
    answer = -1;
    ASSERT_TRUE(camera.manager.findSession("B")->reject("busy"));
    EXPECT_EQ(log.count("############Send P2P Signal Message From cam To v Failed"), 1u);
    EXPECT_EQ(Parse(texts.back())["reason"].asString(), "busy");
}

}  // namespace
