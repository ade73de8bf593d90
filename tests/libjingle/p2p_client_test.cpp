// The flat C interface on real client threads: arguments it refuses, the
// calling order, the ICE-server request and a channel's offer and
// terminate as the signalling callback hands them out, lookups from any
// thread, stop and restart, and what the log may show.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "libjingle/p2p_client.h"
#include "tests/libjingle/p2p_log_capture.h"

namespace {

struct SignalOut {
    int kind;
    std::string from, to, text;
};

// What the callbacks saw; they run on the client's main thread.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<SignalOut> signals;
    int answer = 0;

    // Waits for the nth message; the limit only stops a hang.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return signals.size() >= n; });
    }
    SignalOut At(size_t i) {
        std::lock_guard<std::mutex> hold(lock);
        return signals.at(i);
    }
};

Seen* g_seen = nullptr;

int RecordSignal(void*, int kind, const char* from, const char* to, const P2PSignalMessage* m, int32_t) {
    std::lock_guard<std::mutex> hold(g_seen->lock);
    g_seen->signals.push_back(SignalOut{kind, from, to, std::string(m->text, m->length)});
    g_seen->changed.notify_all();
    return g_seen->answer;
}
void IgnoreStatus(void*, const char*, int32_t, int32_t, void*) {}
void OtherStatus(void*, const char*, int32_t, int32_t, void*) {}

Json::Value Parse(const std::string& text) {
    Json::Value v;
    EXPECT_TRUE(JsonParseText(text, &v)) << text;
    return v;
}

TEST(P2PClientInterface, RefusedArgumentsAndOrder) {
    P2PTest::LogCapture log;
    RIVU2DClient slot = nullptr;
    // No client in the slot: every call refuses.
    P2PSessionId none{nullptr, 0};
    P2PChannelId id = "x";
    EXPECT_EQ(initP2PClient(&slot, "127.0.0.1", 0, "127.0.0.1", 0), -1);
    EXPECT_EQ(initP2PClient(nullptr, "127.0.0.1", 0, "127.0.0.1", 0), -1);
    EXPECT_EQ(startP2PClient(&slot), -1);
    EXPECT_EQ(handleP2PSignalMsg(&slot, 1, "{}", 2), -1);
    EXPECT_EQ(createP2PChannel(&slot, "a", "b", nullptr, 0, id), -1);
    EXPECT_EQ(destroyP2PSession(&slot, &none), -1);
    EXPECT_EQ(stopP2PClient(&slot, 1), -1);
    destroyP2PClient(&slot);
    destroyP2PClient(nullptr);

    EXPECT_EQ(createP2PClient(&slot, 0, 0), -1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(log.count("max channel should been > 0"), 1u);
    ASSERT_EQ(createP2PClient(&slot, 32, 0), 0);
    ASSERT_NE(slot, nullptr);

    // Before initP2PClient: no signalling task yet.
    EXPECT_EQ(setP2PSignalMsgCallback(&slot, &RecordSignal), -1);
    EXPECT_EQ(handleP2PSignalMsg(&slot, 1, R"({"type":1})", 10), -1);
    EXPECT_EQ(createP2PChannel(&slot, "cam", "viewer", nullptr, 0, id), -1);
    EXPECT_STREQ(id, "");

    EXPECT_EQ(initP2PClient(&slot, "127.0.0.1", 0, "127.0.0.1", 0), 0);
    EXPECT_EQ(initP2PClient(&slot, "127.0.0.2", 1, "127.0.0.2", 1), 0);
    EXPECT_EQ(log.count("client has been initialized"), 1u);
    EXPECT_EQ(setP2PSignalMsgCallback(&slot, nullptr), -1);
    EXPECT_EQ(setP2PChannelStatusCallback(&slot, &IgnoreStatus), 0);
    EXPECT_EQ(setP2PChannelStatusCallback(&slot, &OtherStatus), -1);
    EXPECT_EQ(setP2PChannelStatusCallback(&slot, nullptr), -1);

    struct Row {
        const char* name;
        int kind;
        const char* text;
        int result;
    };
    const Row rows[] = {
        {"not JSON", 1, "{\"type\":", -1},
        {"no object", 1, "[1,2]", -1},
        {"kind 2", 2, R"({"type":1})", 0},
        {"kind 1 dropped by the manager", 1, R"({"type":1,"srcId":""})", 0},
        {"kind 3 reply", 3, R"({"failflag":"1","failmsg":"x"})", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(handleP2PSignalMsg(&slot, row.kind, row.text, static_cast<int32_t>(strlen(row.text))), row.result);
    }

    EXPECT_EQ(getP2PChanInfo(&slot, "abc", &none), -1);
    EXPECT_EQ(getP2PChanInfo(&slot, "", &none), -1);
    EXPECT_EQ(getP2PChanInfo(&slot, "abc", nullptr), -1);
    P2PChannelInfo info{};
    EXPECT_EQ(getChannelInfo(&slot, "", &info), -1);
    EXPECT_EQ(getChannelInfo(&slot, "unknown", &info), 0);
    EXPECT_STREQ(info.channelId, "");
    EXPECT_EQ(destroyP2PChannel(&slot, "unknown"), -1);
    EXPECT_EQ(createP2PSession(&slot, "unknown", 0, 0, &none), -1);

    // Records that name nothing or a session that is gone.
    const uint8_t byte = 1;
    P2PSessionId gone{&slot, 77};
    EXPECT_EQ(sendSessionData(&slot, &none, &byte, 1, 0, 100), -1);
    EXPECT_EQ(sendSessionData(&slot, &gone, &byte, 0, 0, 100), -1);
    EXPECT_EQ(sendSessionData(&slot, &gone, &byte, 1, 0, 100), -1);
    P2PSessionInfo sinfo{};
    EXPECT_EQ(getP2PSessionInfo(&slot, &gone, &sinfo), -1);
    EXPECT_EQ(destroyP2PSession(&slot, &gone), 0);
    EXPECT_EQ(destroyP2PSession(&slot, &gone), -1);

    destroyP2PClient(&slot);
    EXPECT_EQ(slot, nullptr);
}

TEST(P2PClientInterface, OfferTerminateAndLookups) {
    P2PTest::LogCapture log;
    Seen seen;
    g_seen = &seen;
    RIVU2DClient slot = nullptr;
    ASSERT_EQ(createP2PClient(&slot, 1, 0), 0);
    ASSERT_EQ(initP2PClient(&slot, "127.0.0.1", 0, "127.0.0.1", 0), 0);
    ASSERT_EQ(setP2PSignalMsgCallback(&slot, &RecordSignal), 0);
    ASSERT_EQ(startP2PClient(&slot), 0);

    // The start asks the cloud for its ICE servers.
    ASSERT_TRUE(seen.WaitFor(1));
    SignalOut ice = seen.At(0);
    EXPECT_EQ(ice.kind, 3);
    EXPECT_EQ(ice.to, "server");

    P2PChannelId id = "";
    ASSERT_EQ(createP2PChannel(&slot, "camera-1", "viewer-1", nullptr, 0, id), 0);
    EXPECT_EQ(strlen(id), 16u);
    ASSERT_TRUE(seen.WaitFor(2));
    SignalOut offer = seen.At(1);
    EXPECT_EQ(offer.kind, 1);
    EXPECT_EQ(offer.from, "camera-1");
    EXPECT_EQ(offer.to, "viewer-1");
    Json::Value m = Parse(offer.text);
    EXPECT_EQ(m["type"].asInt(), 1);
    EXPECT_EQ(m["transId"].asString(), id);
    EXPECT_EQ(m["timeout"].asInt(), 20000);
    EXPECT_EQ(m["natType"].asString(), "Unknown");
    const std::string key = m["chanEncryKey"].asString();
    EXPECT_EQ(key.size(), 8u);

    // Looked up from this thread while the main thread runs.
    P2PChannelInfo info{};
    ASSERT_EQ(getChannelInfo(&slot, id, &info), 0);
    EXPECT_STREQ(info.channelId, id);
    EXPECT_STREQ(info.localId, "camera-1");
    EXPECT_STREQ(info.remoteId, "viewer-1");
    EXPECT_STREQ(info.localNatType, "Unknown");
    EXPECT_EQ(info.connectionType, -1);

    // The destroy sends a terminate.
    ASSERT_EQ(destroyP2PChannel(&slot, id), 0);
    ASSERT_TRUE(seen.WaitFor(3));
    Json::Value end = Parse(seen.At(2).text);
    EXPECT_EQ(end["type"].asInt(), 5);
    EXPECT_EQ(end["transId"].asString(), id);

    // A refused send is logged, never retried.
    {
        std::lock_guard<std::mutex> hold(seen.lock);
        seen.answer = -1;
    }
    P2PChannelId second = "";
    ASSERT_EQ(createP2PChannel(&slot, "camera-1", "viewer-2", nullptr, 5000, second), 0);
    ASSERT_TRUE(seen.WaitFor(4));
    EXPECT_EQ(Parse(seen.At(3).text)["timeout"].asInt(), 5000);

    // Stop with release, start again: no channel left.
    EXPECT_EQ(stopP2PClient(&slot, 1), 0);
    P2PChannelInfo after{};
    EXPECT_EQ(getChannelInfo(&slot, second, &after), 0);
    EXPECT_STREQ(after.channelId, "");
    EXPECT_EQ(startP2PClient(&slot), 0);
    EXPECT_EQ(destroyP2PChannel(&slot, second), -1);

    destroyP2PClient(&slot);
    g_seen = nullptr;
    // The offer and, at the stop, its terminate: each refused once.
    EXPECT_EQ(log.count("Send P2P Signal Message From camera-1 To viewer-2 Failed"), 2u);
    EXPECT_EQ(log.count(key), 0u);
}

TEST(P2PClientInterface, CyclesOfCreateStartStopDestroy) {
    P2PTest::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RIVU2DClient slot = nullptr;
        ASSERT_EQ(createP2PClient(&slot, 4, 0), 0);
        ASSERT_EQ(initP2PClient(&slot, "127.0.0.1", 3478, "127.0.0.1", 3479), 0);
        ASSERT_EQ(startP2PClient(&slot), 0);
        EXPECT_EQ(stopP2PClient(&slot, 1), 0);
        EXPECT_EQ(stopP2PClient(&slot, 1), 0);
        destroyP2PClient(&slot);
        EXPECT_EQ(slot, nullptr);
    }
}

}  // namespace
