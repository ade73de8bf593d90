// The stream manager over sessions of the test's own store: Init's counts,
// the session lookups, the fan-out of settings and lifecycle calls, and the
// routing of client messages, and starts and stops that join every thread
// they made. On the manual clock; no relay is reached.
#include "cloudstream/session/StreamMgr.h"

#include <gtest/gtest.h>

#include <thread>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/sdcard/SDCardP2PBuffer.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_count.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

class StreamMgrTest : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    std::unique_ptr<StreamMgr> Manager() {
        return std::unique_ptr<StreamMgr>(new StreamMgr(config_, cache_, [this] {
            return new RealStream(config_, cache_, &workLog_, faults_);
        }));
    }
    // Two streams of one channel over the fake host's callbacks, with a
    // 64 KiB buffer: what a start and a relay start need (null on a
    // failure, which the check names).
    std::unique_ptr<StreamMgr> HostedManager() {
        TestSupport::CFakeHost::Instance().Reset();
        auto mgr = Manager();
        if (mgr->Init(2, 1) != BROOK_OK) {
            ADD_FAILURE() << "manager init refused";
            return nullptr;
        }
        StreamCallbackParam callbacks = TestSupport::CFakeHost::Instance().Callbacks();
        EXPECT_EQ(2, mgr->SetCallbackParam(&callbacks));
        StreamParam p{};
        mgr->GetStreamParam(&p, 0);
        p.bufferSize = 65536;
        CaptureLog([&] { mgr->SetStreamParam(&p, 0); });
        return mgr;
    }

};

TEST_F(StreamMgrTest, InitRefusesBadCountsAndASecondCall) {
    auto mgr = Manager();
    struct Row {
        int streams, channels, result;
    } rows[] = {{0, 1, BROOK_ERR_STREAM_COUNT}, {3, 1, BROOK_ERR_STREAM_COUNT}, {2, 0, BROOK_ERR_CHANNEL_COUNT}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.streams) + "x" + std::to_string(r.channels));
        std::string log = CaptureLog([&] { EXPECT_EQ(r.result, mgr->Init(r.streams, r.channels)); });
        EXPECT_TRUE(Has(log, "streamnum:" + std::to_string(r.streams))) << log;
        EXPECT_EQ(0, mgr->SessionCount());
        EXPECT_EQ(0, config_.GetSessionCount());
    }
    // Before Init nothing is found and nothing stored.
    StreamCallbackParam callbacks{};
    EXPECT_EQ(0, mgr->SetCallbackParam(&callbacks));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, mgr->GetStreamParam(nullptr, 0));

    EXPECT_EQ(BROOK_OK, mgr->Init(2, 2));
    RealStream* first = mgr->GetStreamByIndex(1, 1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(BROOK_ERR_ALREADY_INIT, mgr->Init(1, 1));
    EXPECT_EQ(first, mgr->GetStreamByIndex(1, 1));
    EXPECT_EQ(4, mgr->SessionCount());
    EXPECT_EQ(4, mgr->SetCallbackParam(&callbacks));
}

TEST_F(StreamMgrTest, LookupsFollowTheTableRule) {
    auto mgr = Manager();
    ASSERT_EQ(BROOK_OK, mgr->Init(2, 2));
    struct Row {
        int stream, channel;
        bool found;
        int wantStream, wantChannel;
    } rows[] = {
        {0, 0, true, 0, 0},  {1, 0, true, 1, 0},   {0, 1, true, 0, 1},  {1, 1, true, 1, 1},
        {0, -1, true, 0, 0}, {1, -1, true, 1, 0},  {0, -2, false, 0, 0}, {0, 2, false, 0, 0},
        {2, 0, false, 0, 0}, {-1, 0, false, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.stream) + "," + std::to_string(r.channel));
        RealStream* s = mgr->GetStreamByIndex(r.stream, r.channel);
        ASSERT_EQ(r.found, s != nullptr);
        if (!s) continue;
        EXPECT_EQ(r.wantStream, s->StreamIndex());
        EXPECT_EQ(r.wantChannel, s->Channel());
    }
    EXPECT_EQ(mgr->GetStreamByIndex(0, 1), mgr->GetStream(1));
    EXPECT_EQ(mgr->GetStreamByIndex(0, 0), mgr->GetStream(-1));
    EXPECT_EQ(nullptr, mgr->GetStream(2));
    EXPECT_EQ(mgr->GetStreamByIndex(1, 0), mgr->GetStreamOnChannel0(1));
    EXPECT_EQ(nullptr, mgr->GetStreamOnChannel0(2));
    EXPECT_EQ(mgr->GetStreamByIndex(0, 0), mgr->GetChannel0Stream());
}

TEST_F(StreamMgrTest, OneStreamHasNoSecondStreamSession) {
    auto mgr = Manager();
    ASSERT_EQ(BROOK_OK, mgr->Init(1, 1));
    EXPECT_EQ(nullptr, mgr->GetStreamOnChannel0(1));
    EXPECT_EQ(nullptr, mgr->GetStreamByIndex(1, 0));
    EXPECT_NE(nullptr, mgr->GetStreamOnChannel0(0));
}

TEST_F(StreamMgrTest, RunningSettingsReachEveryStreamOfTheChannel) {
    auto mgr = Manager();
    ASSERT_EQ(BROOK_OK, mgr->Init(2, 2));
    uint8_t off = 0;
    CaptureLog([&] { EXPECT_EQ(0, mgr->SetRunningConfig(RC_CONNECT_ALLOWED, &off, 1)); });
    EXPECT_FALSE(mgr->GetStreamByIndex(0, 1)->ConnectAllowed());
    EXPECT_FALSE(mgr->GetStreamByIndex(1, 1)->ConnectAllowed());
    EXPECT_TRUE(mgr->GetStreamByIndex(0, 0)->ConnectAllowed());
    // The last session's result: the second stream ignores key 41 (0).
    int value = 0;
    CaptureLog([&] { EXPECT_EQ(0, mgr->SetRunningConfig(RC_THIRD_DOWN_ACK, &value, 0)); });
    EXPECT_EQ(0, mgr->SetRunningConfig(RC_CONNECT_ALLOWED, &off, 5));  // no session: 0

    EXPECT_EQ(4, mgr->AfterApplySetting());
    EXPECT_EQ(1, mgr->GetStreamByIndex(1, 1)->CommandIdCounter());
    mgr->SetRefreshFlags();
    EXPECT_TRUE(mgr->GetChannel0Stream()->RefreshFlagsSet());
    EXPECT_FALSE(mgr->GetStreamByIndex(0, 1)->RefreshFlagsSet());
}

TEST_F(StreamMgrTest, ParametersOfTheChannelsFirstStream) {
    auto mgr = Manager();
    ASSERT_EQ(BROOK_OK, mgr->Init(2, 1));
    StreamParam p{};
    ASSERT_EQ(BROOK_OK, mgr->GetStreamParam(&p, -1));
    EXPECT_EQ(48000, p.dwSamplingRate);
    p.bufDuration = 4;
    CaptureLog([&] { EXPECT_EQ(BROOK_OK, mgr->SetStreamParam(&p, 0)); });
    EXPECT_EQ(4, mgr->GetStreamByIndex(0, 0)->Param().bufDuration);
    EXPECT_EQ(10, mgr->GetStreamByIndex(1, 0)->Param().bufDuration);
    EXPECT_EQ(0, mgr->GetStreamParam(nullptr, 0));  // the live-view count
    EXPECT_EQ(BROOK_ERR_NO_SESSION, mgr->SetStreamParam(&p, 1));
    EXPECT_EQ(BROOK_ERR_BAD_ARG, mgr->SetStreamParam(nullptr, 0));
}

TEST_F(StreamMgrTest, LifecycleStatesAndTheAddressCache) {
    auto mgr = Manager();
    ASSERT_EQ(BROOK_OK, mgr->Init(2, 1));
    StreamParam p{};
    mgr->GetStreamParam(&p, 0);
    p.bufferSize = 65536;
    CaptureLog([&] { mgr->SetStreamParam(&p, 0); });
    StreamAppConfig app{};
    EXPECT_EQ(BROOK_ERR_NOT_STARTED, mgr->StartRelay(&app));
    EXPECT_FALSE(mgr->GetChannel0Stream()->WriteThreadRunning());

    CaptureLog([&] { EXPECT_EQ(BROOK_OK, mgr->Start()); });
    EXPECT_TRUE(mgr->Started());
    AvPacketQueue* queue = mgr->GetChannel0Stream()->AvQueue();
    EXPECT_NE(nullptr, queue);
    EXPECT_EQ(BROOK_OK, mgr->Start());  // a second start changes nothing
    EXPECT_EQ(queue, mgr->GetChannel0Stream()->AvQueue());

    RelayIpEntry entry{};
    std::snprintf(entry.ip, sizeof entry.ip, "192.0.2.1");
    entry.port = 443;
    cache_.AddIpInfo(entry);
    std::vector<RelayIpEntry> list;

    // A disconnect keeps the cache; the queues stay for the next start.
    CaptureLog([&] { EXPECT_EQ(BROOK_OK, mgr->DisConnectServer()); });
    EXPECT_FALSE(mgr->Started());
    cache_.CopyList(list);
    EXPECT_EQ(1u, list.size());
    CaptureLog([&] { EXPECT_EQ(BROOK_OK, mgr->Start()); });
    EXPECT_EQ(queue, mgr->GetChannel0Stream()->AvQueue());

    CaptureLog([&] { EXPECT_EQ(BROOK_OK, mgr->Stop()); });
    EXPECT_FALSE(mgr->Started());
    cache_.CopyList(list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(mgr->GetChannel0Stream()->Started());

    // Stopped already: a second stop does nothing.
    cache_.AddIpInfo(entry);
    EXPECT_EQ(BROOK_OK, mgr->Stop());
    cache_.CopyList(list);
    EXPECT_EQ(1u, list.size());
}

// Start, relay start and stop of every session, over and over, while the
// write threads wait for a relay address the host does not give: each stop
// joins every thread its start made, so the process is left with the
// threads it had before.
TEST_F(StreamMgrTest, EveryStopJoinsTheThreadsOfItsStart) {
    auto mgr = HostedManager();
    ASSERT_TRUE(mgr);
    const int before = TestSupport::ThreadCount();
    ASSERT_GT(before, 0);
    StreamAppConfig app{};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        CaptureLog([&] {
            EXPECT_EQ(BROOK_OK, mgr->Start());
            EXPECT_EQ(BROOK_OK, mgr->StartRelay(&app));
        });
        EXPECT_TRUE(mgr->GetChannel0Stream()->WriteThreadRunning());
        EXPECT_GT(TestSupport::ThreadCount(), before);
        Board::Clock::Advance(2 * 1000000);
        CaptureLog([&] { EXPECT_EQ(BROOK_OK, mgr->Stop()); });
        EXPECT_FALSE(mgr->GetChannel0Stream()->WriteThreadRunning());
        // A joined thread is listed until the kernel has finished its exit.
        EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ThreadCount() == before; }));
    }
    CaptureLog([&] { mgr.reset(); });
    EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ThreadCount() == before; }));
}

// A relay start on one thread while another stops (the core's worker
// logging in as the camera stops): the start comes before the stop, which
// joins its write thread, or after it and is refused; no write thread runs
// on past the stop.
TEST_F(StreamMgrTest, ARelayStartRacingAStopLeavesNoWriteThread) {
    auto mgr = HostedManager();
    ASSERT_TRUE(mgr);
    StreamAppConfig app{};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CaptureLog([&] {
            ASSERT_EQ(BROOK_OK, mgr->Start());
            std::thread login([&] { mgr->StartRelay(&app); });
            EXPECT_EQ(BROOK_OK, mgr->Stop());
            login.join();
        });
        EXPECT_FALSE(mgr->Started());
        EXPECT_FALSE(mgr->GetChannel0Stream()->WriteThreadRunning());
    }
    CaptureLog([&] { mgr.reset(); });
}

TEST_F(StreamMgrTest, TheLiveStreamMarkerNeedsAVideoConfiguration) {
    auto mgr = Manager();
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(BROOK_ERR_NO_SESSION, mgr->GetLiveStreamInfo(out, nullptr, 0));
    ASSERT_EQ(BROOK_OK, mgr->Init(1, 1));
    std::string log = CaptureLog([&] { EXPECT_EQ(0, mgr->GetLiveStreamInfo(out, nullptr, 0)); });
    EXPECT_TRUE(Has(log, "videohdrsize is 0")) << log;
    StreamVideoConfig video{};
    video.paramLen = 8;
    mgr->GetChannel0Stream()->SetVideoConfig(video);
    EXPECT_EQ(4, mgr->GetLiveStreamInfo(out, nullptr, 1));
    uint32_t word = 0;
    std::memcpy(&word, out, sizeof word);
    EXPECT_EQ(0xF8FF0000u, word);
    EXPECT_EQ(BROOK_ERR_BAD_ARG, mgr->GetLiveStreamInfo(nullptr, nullptr, 0));
    EXPECT_EQ(0, mgr->GetChannel0Stream()->GetP2PLiveData(nullptr, out, 4));
}

// P2P signalling goes out on the channel-0 session, for stream 0 only; a
// session that is not sending refuses it.
TEST_F(StreamMgrTest, P2PSignallingGoesOutOnTheFirstSessionOnly) {
    auto mgr = Manager();
    const char* text = R"({"type":1,"chanEncryKey":"k"})";
    EXPECT_EQ(BROOK_ERR_NO_SESSION, mgr->SendP2PMsg("cam", "app", 0, 1, text));
    ASSERT_EQ(BROOK_OK, mgr->Init(1, 1));
    EXPECT_EQ(0, mgr->SendP2PMsg("cam", "app", 1, 1, text));
    std::string log = CaptureLog([&] { EXPECT_EQ(BROOK_ERR_FAIL, mgr->SendP2PMsg("cam", "app", 0, 1, text)); });
    EXPECT_TRUE(Has(log, "SendP2PMsg RETURN_FAIL")) << log;
    // Without a live buffer a live read finds nothing.
    uint8_t out[64];
    EXPECT_EQ(0, mgr->GetP2PData(out, sizeof out, nullptr, 1, nullptr, 0, 1, nullptr));
}

// Card readers: none for a channel the camera lacks, and a listed reader
// goes whatever channel its release names.
TEST_F(StreamMgrTest, CardReadersOnlyForKnownChannelsAndAlwaysDestroyed) {
    auto mgr = Manager();
    ASSERT_EQ(BROOK_OK, mgr->Init(1, 2));
    SDCardP2PBufferList readers(config_);
    mgr->SetPlaybackList(&readers);
    const int64_t start = 1700000000000LL;
    std::string log = CaptureLog([&] {
        for (int channel : {2, 7, -5, -2}) {
            SCOPED_TRACE(channel);
            EXPECT_FALSE(mgr->HasChannel(channel));
            EXPECT_EQ(nullptr, mgr->GetPlayHandle(channel, start, 0, 0));
            EXPECT_EQ(nullptr, mgr->GetPlayHandle(channel, 0, 0, 0));
        }
    });
    EXPECT_TRUE(Has(log, "the camera has no such channel")) << log;
    EXPECT_EQ(0u, readers.Created());
    struct Row {
        int openOn, releaseOn;
    } rows[] = {{0, 0}, {1, 1}, {-1, 0}, {0, 7}, {1, -5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.openOn) + " released on " + std::to_string(r.releaseOn));
        void* reader = mgr->GetPlayHandle(r.openOn, start, 0, 0);
        ASSERT_NE(nullptr, reader);
        ASSERT_EQ(1u, readers.Count());
        EXPECT_EQ(1, mgr->ReleasePlayHandle(reader, r.releaseOn));
        EXPECT_EQ(0u, readers.Count());
    }
}

TEST_F(StreamMgrTest, ClientMessagesAreRoutedByTheirRequestText) {
    auto mgr = Manager();
    ASSERT_EQ(BROOK_OK, mgr->Init(1, 1));
    struct Row {
        const char* name;
        const char* first;
        int request, type, result;
        const char* log;
    } rows[] = {
        {"reply without command id", "{\"deviceid\":\"app-1\"}", 0, 0, 0, "No cmd_id for xmpp response"},
        {"reply not JSON", "deviceid", 0, 0, BROOK_ERR_BAD_ARG, "Parse xmpp response error"},
        {"reply without device id", "{\"cmdid\":3}", 0, 0, BROOK_ERR_BAD_ARG, "Parse xmpp response error"},
        {"reply of type 3 still parsed first", "[1", 0, 3, BROOK_ERR_BAD_ARG, "Parse xmpp response error"},
        {"request of type 3", "app-1", 1, 3, BROOK_ERR_FAIL, ""},
        {"reply of type 3", "{\"deviceid\":\"a\",\"cmdid\":4}", 0, 3, BROOK_ERR_FAIL, ""},
        {"P2P type without viewer", "app-1", 1, 2, BROOK_ERR_BAD_ARG, ""},
        {"reply to a channel without session", "{\"deviceid\":\"a\",\"cmdid\":4,\"channelno\":3}", 0, 0,
         BROOK_ERR_NO_SESSION, ""},
        {"null request text", nullptr, 0, 0, BROOK_ERR_BAD_ARG, ""},
        {"request to a session whose write thread is not running", "app-1", 1, 0, BROOK_ERR_NO_WRITER, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string log = CaptureLog(
            [&] { EXPECT_EQ(r.result, mgr->SendXMPPMessage(r.first, "hello", 0, r.request, r.type)); });
        EXPECT_TRUE(Has(log, r.log)) << log;
    }
}

}  // namespace
