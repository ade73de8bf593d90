// The cloud session without a relay: start, stops and release, the write
// thread's stop with the seam held still, the clock check, what server
// commands and login responses change, and the camera settings. All on the
// manual clock; the relay address the host assigns refuses.
#include "cloudstream/session/RealStream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host/fake_host.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using TestSupport::CFakeHost;
using TestSupport::Eventually;

// A loopback port nothing listens on: a connect is refused at once.
int RefusingPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

class SessionTest : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    void SetUp() override {
        UseFakeHost();
        RelayAssignResult refused{};
        std::snprintf(refused.ip1, sizeof refused.ip1, "127.0.0.1");
        refused.port1 = RefusingPort();
        CFakeHost::Instance().SetRelayAnswers({refused}, {0});
    }

    std::unique_ptr<RealStream> Session(int streamIndex, int channel, int queueBytes = 65536) {
        std::unique_ptr<RealStream> s(new RealStream(config_, cache_, &workLog_, faults_));
        s->Init(streamIndex, channel);
        StreamParam p = s->Param();
        p.bufferSize = queueBytes;
        s->SetStreamParam(p);
        return s;
    }

    std::vector<TestSupport::HostCall> HostCalls(const std::string& fn, int code) {
        std::vector<TestSupport::HostCall> out;
        for (const auto& c : CFakeHost::Instance().Calls()) {
            if (c.fn == fn && c.code == code) out.push_back(c);
        }
        return out;
    }

    bool WorkLogHas(const std::string& action, const std::string& text) {
        for (const auto& l : workLog_.Lines()) {
            if (l.module == "srel" && l.action == action && l.text == text) return true;
        }
        return false;
    }

    StreamAppConfig app_{};
};

TEST_F(SessionTest, StartNamesTheProtocolVersionOfStreamZeroByItsSwitches) {
    struct Row {
        bool clientId, direct;
        const char* version;
    } rows[] = {{false, false, "5.2"}, {true, false, "5.8"}, {false, true, "6.2"}, {true, true, "6.8"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        int direct = r.direct ? 1 : 0;
        config_.SetConfig(kCfgFwDirect, &direct);
        auto s = Session(0, 0);
        StreamParam p = s->Param();
        p.flags.bClientId = r.clientId ? 1 : 0;
        s->SetStreamParam(p);
        s->Start();
        char version[20] = {};
        config_.GetConfig(kCfgVersion, version);
        EXPECT_STREQ(r.version, version);
        s->StopCommon(true);
    }
    // Stream 1 hands over no version text and sizes its queue from the
    // store's buffer size, which stream 0's parameters set (65536 above).
    char before[20] = "untouched";
    config_.SetConfig(kCfgVersion, before);
    auto second = Session(1, 0, 0);
    std::string log = CaptureLog([&] { second->Start(); });
    EXPECT_TRUE(Has(log, "Use streammgr internal buffer size 65536")) << log;
    char version[20] = {};
    config_.GetConfig(kCfgVersion, version);
    EXPECT_STREQ("untouched", version);
    EXPECT_NE(nullptr, second->AvQueue());
}

TEST_F(SessionTest, LifecycleEdges) {
    auto s = Session(1, 2);
    // The queue's consumer of channel 2, stream index 1.
    std::string log = CaptureLog([&] { s->Start(); });
    EXPECT_TRUE(Has(log, "attach 2-1L"));
    EXPECT_TRUE(s->Started());
    EXPECT_TRUE(s->EventThreadRunning());
    AvPacketQueue* queue = s->AvQueue();
    ASSERT_NE(nullptr, queue);
    // The raw-data saver of the events side cannot start yet.
    EXPECT_TRUE(WorkLogHas("rawsave", "dir,0"));

    // A second start after a write-thread stop keeps its one queue.
    s->StartRelay(app_);
    s->StopWriteProc();
    s->Start();
    EXPECT_EQ(queue, s->AvQueue());

    // Relay start: a profile wait of 30 s, none after a restore.
    s->StartRelay(app_);
    EXPECT_EQ(Board::Clock::MonotonicMs() + 30000, s->ProfileWaitUntil());
    log = CaptureLog([&] { s->StartWriteProc(); });
    EXPECT_TRUE(Has(log, "enter into StartWriteProc"));
    EXPECT_TRUE(s->WriteThreadRunning());
    s->MarkRestored();
    log = CaptureLog([&] { s->StartRelay(app_); });
    EXPECT_TRUE(Has(log, "ignore wait loading profile since restore"));
    EXPECT_EQ(0, s->ProfileWaitUntil());

    log = CaptureLog([&] { s->StopCommon(true); });
    EXPECT_TRUE(Has(log, "detach 2-1L"));
    EXPECT_FALSE(s->Started());
    EXPECT_FALSE(s->WriteThreadRunning());
    EXPECT_FALSE(s->EventThreadRunning());
    EXPECT_EQ(nullptr, s->AvQueue());
    // A second stop finds nothing to stop.
    log = CaptureLog([&] { s->StopCommon(true); });
    EXPECT_FALSE(Has(log, "detach"));
    EXPECT_FALSE(Has(log, "before check m_bQuit"));
}

// The events side's services (doubles here) see the session's start,
// stops and release with the session's own objects.
TEST_F(SessionTest, TheEventsSideFollowsStartStopsAndRelease) {
    struct Row {
        const char* name;
        bool saverStarts, p2pLive, releaseP2p;
    } rows[] = {
        {"saver starts, P2P live buffer, full stop", true, true, true},
        {"saver refuses, no P2P live, stop keeps P2P", false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The saver refuses a device id that is not a plain folder name.
        config_.SetConfig(kCfgDeviceId, r.saverStarts ? "cam-1" : "../x");
        workLog_.Clear();
        auto s = Session(1, 2);
        StreamParam p = s->Param();
        p.flags.bP2pLivePreview = r.p2pLive ? 1 : 0;
        s->SetStreamParam(p);
        s->Start();
        EXPECT_EQ(r.saverStarts, s->RawDataSaver().IsStarted());
        EXPECT_EQ(!r.saverStarts, WorkLogHas("rawsave", "dir,0"));
        // A live buffer with its one ready handle.
        P2pBuffer* live = s->LiveBuffer();
        ASSERT_EQ(r.p2pLive, live != nullptr);
        if (live) { EXPECT_EQ(1, live->HandleCount()); }

        // The full stop takes the P2P service down with it.
        const std::string stopped = CaptureLog([&] { s->StopCommon(r.releaseP2p); });
        EXPECT_EQ(r.releaseP2p, Has(stopped, "p2p Uninit m_bInit == "));
        EXPECT_FALSE(s->RawDataSaver().IsStarted());
    }

    // The resource release stops P2P but never uninitialises it.
    auto s = Session(0, 0);
    s->Start();
    const std::string released = CaptureLog([&] { s->ReleaseStreamResource(); });
    EXPECT_FALSE(Has(released, "p2p Uninit m_bInit == "));
    EXPECT_FALSE(s->EventThreadRunning());
}

// The parameters read back carry the P2P side's live-viewer count.
TEST_F(SessionTest, ReadParametersCarryTheP2PViewerCount) {
    // The product's service, with no viewer in this process.
    for (int viewers : {P2PPlayback::Instance().GetLiveClientCount()}) {
        SCOPED_TRACE(viewers);
        auto s = Session(0, 0);
        StreamParam out{};
        CaptureLog([&] { EXPECT_EQ(viewers, s->GetStreamParam(&out)); });
        EXPECT_EQ(viewers, out.p2pViewers);
    }
}

TEST_F(SessionTest, TheWriteThreadStopsWithTheSeamHeldStill) {
    auto s = Session(0, 0);
    s->Start();
    s->StartRelay(app_);
    // The assigned address refuses; the thread then rests 3 s between tries.
    ASSERT_TRUE(Eventually([&] { return !HostCalls("pfGetRelayServerIpCB", 0).empty(); }));
    const size_t asked = HostCalls("pfGetRelayServerIpCB", 0).size();
    std::string log = CaptureLog([&] { s->StopWriteProc(); });
    EXPECT_TRUE(Has(log, "before check m_bQuit 0"));
    EXPECT_TRUE(Has(log, "after check m_bQuit 1"));
    EXPECT_FALSE(s->WriteThreadRunning());
    // No further try was made while the seam stood still.
    EXPECT_EQ(asked, HostCalls("pfGetRelayServerIpCB", 0).size());

    // A thread that already left its loop is only joined.
    s->StopWriteProc();
    s->StopCommon(true);
}

TEST_F(SessionTest, AClockJumpOverThirtyMinutesDropsTheConnection) {
    auto s = Session(0, 0);
    struct Row {
        int64_t jumpMs;
        int result;
    } rows[] = {{29 * 60000, 0}, {-29 * 60000, 0}, {31 * 60000, -1}, {-31 * 60000, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.jumpMs);
        RelayIpEntry entry{};
        std::snprintf(entry.ip, sizeof entry.ip, "10.1.2.3");
        entry.port = 443;
        entry.ttl = 3600;
        cache_.AddIpInfo(entry);
        CFakeHost::Instance().ClearCalls();
        const int64_t now = Board::Clock::WallMs();
        int64_t reference = now - r.jumpMs;
        EXPECT_EQ(r.result, s->CheckSysTime(&reference));
        std::vector<RelayIpEntry> left;
        cache_.CopyList(left);
        if (r.result == 0) {
            EXPECT_EQ(now, reference);
            EXPECT_FALSE(left.empty());
            EXPECT_TRUE(HostCalls("pfStatusReportCB", 16).empty());
        } else {
            EXPECT_TRUE(left.empty());
            EXPECT_EQ(1u, HostCalls("pfStatusReportCB", 16).size());
            // Stream exception 11 reaches the host before the status report.
            const auto calls = CFakeHost::Instance().Calls();
            auto exception = std::find_if(calls.begin(), calls.end(), [](const TestSupport::HostCall& c) {
                return c.fn == "pfSetConfigCB" && c.code == 69 && c.data == "11";
            });
            auto report = std::find_if(calls.begin(), calls.end(), [](const TestSupport::HostCall& c) {
                return c.fn == "pfStatusReportCB" && c.code == 16;
            });
            EXPECT_TRUE(exception < report);
            EXPECT_TRUE(WorkLogHas("off", "reason,6"));
        }
    }
}

using CloudTest::ServerCommand;

TEST_F(SessionTest, ServerCommandsWithoutOrOfAnUnknownTypeChangeNothing) {
    auto s = Session(0, 0);
    RelayIpEntry entry{};
    std::snprintf(entry.ip, sizeof entry.ip, "10.1.2.3");
    entry.port = 443;
    cache_.AddIpInfo(entry);
    for (const RelayMessage& m : {ServerCommand(false, 20, nullptr), ServerCommand(true, 999, nullptr)}) {
        EXPECT_EQ(0, s->HandleServerCmd(nullptr, m));
    }
    std::vector<RelayIpEntry> left;
    cache_.CopyList(left);
    EXPECT_EQ(1u, left.size());
    EXPECT_TRUE(CFakeHost::Instance().Calls().empty());
}

TEST_F(SessionTest, AddressClearEmptiesTheCacheOrLeavesOthersAndEndsTheConnection) {
    auto s = Session(0, 0);
    struct Row {
        const char* content;
        size_t left;
        size_t forgetLookup;
    } rows[] = {{nullptr, 0, 1}, {"10.9.9.9", 2, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.content ? r.content : "no content");
        cache_.Clear();
        for (const char* ip : {"10.1.2.3", "10.1.2.4"}) {
            RelayIpEntry entry{};
            std::snprintf(entry.ip, sizeof entry.ip, "%s", ip);
            entry.port = 443;
            cache_.AddIpInfo(entry);
        }
        CFakeHost::Instance().ClearCalls();
        std::string content = r.content ? r.content : "";
        RelayMessage m = ServerCommand(true, 20, r.content ? &content[0] : nullptr);
        EXPECT_EQ(-1, s->HandleServerCmd(nullptr, m));
        std::vector<RelayIpEntry> left;
        cache_.CopyList(left);
        EXPECT_EQ(r.left, left.size());
        EXPECT_EQ(r.forgetLookup, HostCalls("pfSetConfigCB", 77).size());
        EXPECT_TRUE(WorkLogHas("svrcmd", "type,20"));
    }
}

TEST_F(SessionTest, ARemovalNoticeBeforeTheLoginIsOnlyLogged) {
    auto s = Session(0, 0);
    RelayMessage m = ServerCommand(true, 7, nullptr);
    m.server_cmd.has_status = true;
    m.server_cmd.status = 44;
    std::string log = CaptureLog([&] { EXPECT_EQ(0, s->HandleServerCmd(nullptr, m)); });
    EXPECT_TRUE(Has(log, "camera still not login, ignore camera remove msg"));
    EXPECT_FALSE(s->CameraRemoved());
}

TEST_F(SessionTest, LoginResponseValues) {
    struct Row {
        const char* name;
        bool supportStatic;
        uint32_t result;
        bool hasKeySpan;
        uint32_t keySpan;
        const char* serverTime;
        bool hasStatus;
        uint32_t status;
        int staticSpan, lastSpan;
        bool saving;
        size_t syncTime;
        bool removed;
    } rows[] = {
        {"key span 60000 enters saving", true, 0, true, 60000, "1700000000123", false, 0, 60000, 60000, true, 1,
         false},
        {"without static support the span is ignored", false, 0, true, 60000, nullptr, false, 0, 0, 0, false, 0,
         false},
        {"a refused login applies only the service status", true, 2026, true, 60000, "1700000000123", true, 44, 0,
         0, false, 0, true},
        {"a paid service reaches the host too", true, 0, false, 0, nullptr, true, 1, 0, 0, false, 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().ClearCalls();
        auto s = Session(0, 0);
        StreamParam p = s->Param();
        p.bSupportStatic = r.supportStatic ? 1 : 0;
        s->SetStreamParam(p);
        LoginResponse response{};
        response.result = r.result;
        response.has_key_span = r.hasKeySpan;
        response.key_span = r.keySpan;
        std::string time = r.serverTime ? r.serverTime : "";
        response.server_time = r.serverTime ? &time[0] : nullptr;
        response.has_service_status = r.hasStatus;
        response.service_status = r.status;
        s->ParseResponseInfo(response);
        EXPECT_EQ(r.staticSpan, s->StaticKeySpan());
        EXPECT_EQ(r.lastSpan, s->LastStaticKeySpan());
        EXPECT_EQ(r.saving, s->StaticSaving());
        EXPECT_EQ(r.syncTime, HostCalls("pfSetConfigCB", 37).size());
        EXPECT_EQ(r.removed, s->CameraRemoved());
        const auto status = HostCalls("pfSetConfigCB", 5);
        ASSERT_EQ(r.hasStatus ? 1u : 0u, status.size());
        if (r.hasStatus) { EXPECT_EQ(std::to_string(r.status), status[0].data); }
    }

    // A span of 0 leaves saving mode and keeps the last span.
    auto s = Session(0, 0);
    StreamParam p = s->Param();
    p.bSupportStatic = 1;
    s->SetStreamParam(p);
    s->SetStaticKeySpan(30000);
    s->SetStaticKeySpan(0);
    EXPECT_FALSE(s->StaticSaving());
    EXPECT_EQ(0, s->StaticKeySpan());
    EXPECT_EQ(30000, s->LastStaticKeySpan());

    // A service status other than 44 gives every slot duration -1 unless
    // the host set the table.
    s->SetDeviceServiceStatus(0, 0);
    EXPECT_EQ(-1, s->RecordDuration(0));
    EXPECT_EQ(-1, s->RecordDuration(RealStream::kEventSlots - 1));
}

// Waiting sends refuse what they cannot queue, and otherwise wait until
// written, timed out or stopped. The relay refuses, so nothing is written.
TEST_F(SessionTest, WaitingSendsRefuseTimeOutOrEndWithTheWriteThread) {
    auto s = Session(0, 0);
    EXPECT_EQ(BROOK_ERR_NO_WRITER, s->SendXMPPMessage("app", "hi", 0, 1, 0, 0));
    EXPECT_EQ(BROOK_ERR_FAIL, s->SendBufferMessage(std::vector<char>(8, 'x').data(), 0, 8));
    EXPECT_EQ(1, s->SendP2PMsg("cam", "peer", 1, "offer"));
    s->Start();
    s->StartRelay(app_);
    ASSERT_TRUE(Eventually([&] { return !HostCalls("pfGetRelayServerIpCB", 0).empty(); }));

    struct Row {
        const char* name;
        const char* to;
        const char* text;
        int request;
        bool control;
        int result;
    } rows[] = {
        {"empty text", "app", "", 1, true, BROOK_ERR_BAD_ARG},
        {"reply without destination", "", "hi", 0, true, BROOK_ERR_BAD_ARG},
        {"neither XMPP nor live control", "app", "hi", 1, false, BROOK_ERR_NO_CONTROL},
        {"request without destination, no time to wait", "", "hi", 1, true, BROOK_ERR_TIMEOUT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StreamParam p = s->Param();
        p.flags.bSupportXMPP = r.control ? 1 : 0;
        p.flags.bSupportLiveCtrl = r.control ? 1 : 0;
        CaptureLog([&] { s->SetStreamParam(p); });
        CaptureLog([&] { EXPECT_EQ(r.result, s->SendXMPPMessage(r.to, r.text, -1, r.request, 0, 0)); });
        EXPECT_EQ(0, s->MsgList().Count());
    }
    EXPECT_EQ(1, s->SendP2PMsg("cam", "peer", 1, nullptr));
    EXPECT_EQ(0, s->SendP2PMsg("cam", "peer", 1, "offer"));
    EXPECT_EQ(1, s->MsgList().Count());

    // A time-out of 0 waits 15000 ms of seam time.
    std::atomic<int> result{1};
    std::thread sender([&] { result = s->SendXMPPMessage("app", "hi", 0, 1, 0, 0); });
    ASSERT_TRUE(Eventually([&] { return s->MsgList().Count() == 2; }));
    Board::Clock::Advance(14900 * 1000LL);
    EXPECT_EQ(1, result.load());
    while (result == 1) {
        Board::Clock::Advance(100 * 1000LL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender.join();
    EXPECT_EQ(BROOK_ERR_TIMEOUT, result.load());
    EXPECT_EQ(1, s->MsgList().Count());  // the P2P message nobody waits for

    // Stopped while waiting: -1, with the seam held still.
    result = 1;
    std::atomic<int> buffered{1};
    char packet[16] = "packet";
    std::thread waiting([&] { result = s->SendXMPPMessage("app", "hi", 60000, 1, 1, 4); });
    std::thread proxy([&] { buffered = s->SendBufferMessage(packet, 60000, 7, "key"); });
    ASSERT_TRUE(Eventually([&] { return s->MsgList().Count() == 2 && s->BufMsgList().Count() == 1; }));
    CaptureLog([&] { s->StopWriteProc(); });
    waiting.join();
    proxy.join();
    EXPECT_EQ(BROOK_ERR_FAIL, result.load());
    // The buffer message gave up at once: the connection was never usable.
    EXPECT_EQ(BROOK_ERR_FAIL, buffered.load());
    EXPECT_EQ(0, s->BufMsgList().Count());
    s->StopCommon(true);
}

// The round's ipcam commands without a connection: every write fails, so
// each attempt shows as a "return false" line.
TEST_F(SessionTest, KeepAliveEveryTenMinutesAndAResolutionUntilItIsSent) {
    auto s = Session(0, 0);
    StreamParam p = s->Param();
    p.flags.bSupportXMPP = 0;
    p.flags.bSupportLiveCtrl = 0;
    CaptureLog([&] { s->SetStreamParam(p); });
    auto attempts = [&] {
        std::string log = CaptureLog([&] { EXPECT_EQ(0, s->CheckSendIPCmd()); });
        size_t n = 0;
        for (size_t at = log.find("return false"); at != std::string::npos; at = log.find("return false", at + 1)) ++n;
        return n;
    };
    // A failed keep-alive still moves its time.
    EXPECT_EQ(1u, attempts());
    const int64_t first = s->LastKeepAliveMs();
    EXPECT_EQ(Board::Clock::WallMs(), first);
    Board::Clock::Advance(600000 * 1000LL);
    EXPECT_EQ(0u, attempts());
    EXPECT_EQ(first, s->LastKeepAliveMs());
    Board::Clock::Advance(1000);
    EXPECT_EQ(1u, attempts());
    EXPECT_EQ(first + 600001, s->LastKeepAliveMs());
    // An earlier clock also counts.
    Board::Clock::SetWallUs((first - 1000) * 1000LL);
    EXPECT_EQ(1u, attempts());

    // A new size whose send failed is tried again in the next round (the
    // write and the round each say so).
    StreamVideoConfig video{};
    video.width = 640;
    video.height = 360;
    s->SetVideoConfig(video);
    EXPECT_EQ(2u, attempts());
    EXPECT_EQ(2u, attempts());
}

// A work log with one pending text whose commits are kept.
class PendingWorkLog : public CloudTest::RecordingWorkLog {
   public:
    std::string pending;
    std::vector<std::pair<int64_t, bool>> commits;
    int GetWorkLog(char* out, int size, int64_t* readId) override {
        if (pending.empty() || size <= 0) return 0;
        std::snprintf(out, static_cast<size_t>(size), "%s", pending.c_str());
        *readId = 42;
        return static_cast<int>(std::strlen(out));
    }
    int CommitWorkLog(int, int64_t readId, bool sent) override {
        commits.push_back({readId, sent});
        if (sent) pending.clear();
        return 1;
    }
};

TEST_F(SessionTest, DeviceLogsStayPendingWhenTheirSendFailsAndAnEmptyLogStillCounts) {
    PendingWorkLog deviceLog;
    std::unique_ptr<RealStream> s(new RealStream(config_, cache_, &workLog_, faults_, &deviceLog));
    s->Init(0, 0);
    // Nothing pending: nothing sent, the time still moves.
    EXPECT_EQ(1, s->CheckSendDeviceLog());
    EXPECT_EQ(Board::Clock::MonotonicMs(), s->LastDeviceLogTick());
    EXPECT_TRUE(deviceLog.commits.empty());

    // A line that cannot be written (no connection) is committed as not
    // sent, so the log hands it out again; the time stays.
    deviceLog.pending = "rid,1@test,12|act,2024|k,v;";
    const int64_t before = s->LastDeviceLogTick();
    Board::Clock::Advance(2000 * 1000LL);
    std::string log = CaptureLog([&] { EXPECT_EQ(0, s->CheckSendDeviceLog()); });
    EXPECT_TRUE(Has(log, "send worklog failed of 0")) << log;
    ASSERT_EQ(1u, deviceLog.commits.size());
    EXPECT_EQ((std::pair<int64_t, bool>{42, false}), deviceLog.commits[0]);
    EXPECT_EQ(before, s->LastDeviceLogTick());
    EXPECT_FALSE(deviceLog.pending.empty());

    // A text no packet can be made of is committed as not sent and skipped.
    deviceLog.pending = ";;;";
    deviceLog.commits.clear();
    CaptureLog([&] { s->CheckSendDeviceLog(); });
    EXPECT_EQ(1u, deviceLog.commits.size());
}

// What server commands 21, 33, 34, 35 and 100 change.
TEST_F(SessionTest, ClientMessagesAndRepliesFromTheServer) {
    struct Row {
        const char* name;
        uint32_t type;
        const char* content;
        const char* deviceId;
        bool hasCmdId;
        bool control, liveOnly, withCallback;
        int calls;  // to pfMessageCB
        const char* sender;
        const char* response;
        int faceEnables;
    } rows[] = {
        {"request from a client", 33, "{\"a\":1}", "app-1", true, true, false, true, 1,
         "{\"cmdid\":5,\"deviceid\":\"app-1\"}", "0", 1},
        {"request on live control only", 33, "{}", nullptr, false, true, true, true, 1, "{}", "0", 1},
        {"request without content", 33, nullptr, "app-1", true, true, false, true, 0, "", "", 0},
        {"request without the host's callback", 33, "{}", "app-1", true, true, false, false, 0, "", "", 1},
        {"request on a session without either switch", 33, "{}", "app-1", true, false, false, true, 0, "", "", 0},
        {"response", 34, "{\"b\":2}", "app-2", true, true, false, true, 1,
         "{\"deviceid\":\"app-2\"}", "1", 0},
        {"response without command id", 34, "{}", "app-2", false, true, false, true, 0, "", "", 0},
        {"response without device id", 34, "{}", nullptr, true, true, false, true, 0, "", "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StreamCallbackParam callbacks = CFakeHost::Instance().Callbacks(
            r.withCallback ? std::vector<std::string>{} : std::vector<std::string>{"pfMessageCB"});
        config_.SetConfig(kCfgCallbacks, &callbacks);
        CFakeHost::Instance().ClearCalls();
        auto s = Session(0, 0);
        StreamParam p = s->Param();
        p.flags.bSupportXMPP = r.control && !r.liveOnly ? 1 : 0;
        p.flags.bSupportLiveCtrl = r.control ? 1 : 0;
        CaptureLog([&] { s->SetStreamParam(p); });
        std::string content = r.content ? r.content : "";
        std::string device = r.deviceId ? r.deviceId : "";
        RelayMessage m = ServerCommand(true, r.type, r.content ? &content[0] : nullptr);
        m.server_cmd.deviceid = r.deviceId ? &device[0] : nullptr;
        m.server_cmd.has_cmdid = r.hasCmdId;
        m.server_cmd.cmdid = 5;
        s->MixedFaces().SetSendEnabled(false);
        CaptureLog([&] { EXPECT_EQ(0, s->HandleServerCmd(nullptr, m)); });
        auto calls = HostCalls("pfMessageCB", r.liveOnly ? 1 : 0);
        ASSERT_EQ(static_cast<size_t>(r.calls), calls.size());
        if (r.calls) {
            EXPECT_EQ(content, calls[0].data);
            // The sender comes as indented JSON text.
            Internal::Json::Value sender;
            ASSERT_TRUE(JsonParseText(calls[0].args["sender"], &sender));
            EXPECT_EQ(r.sender, JsonToString(sender));
            EXPECT_TRUE(Has(calls[0].args["sender"], "\n"));
            EXPECT_EQ(r.response, calls[0].args["response"]);
        }
        // The face packets may go again.
        EXPECT_EQ(r.faceEnables == 1, s->MixedFaces().IsSendEnabled());
    }

    auto s = Session(0, 0);
    // The websocket reply the server handled.
    RelayMessage ws = ServerCommand(true, 21, nullptr);
    ws.server_cmd.has_cmdid = true;
    ws.server_cmd.cmdid = 12;
    CaptureLog([&] { s->HandleServerCmd(nullptr, ws); });
    EXPECT_EQ(12, s->WebsocketReceivedId());
    // The device-log level: 0 stops device logs; bad content changes nothing.
    struct Level {
        const char* text;
        int after;
    } levels[] = {{"{\"log_level\":0}", 0}, {"{\"log_level\":3}", 3}, {"not json", 1}, {"{\"log_level\":\"2\"}", 1}};
    for (const Level& l : levels) {
        SCOPED_TRACE(l.text);
        CaptureLog([&] { s->SetWorkLogLevel(1); });
        std::string content = l.text;
        RelayMessage level = ServerCommand(true, 35, &content[0]);
        CaptureLog([&] { EXPECT_EQ(0, s->HandleServerCmd(nullptr, level)); });
        EXPECT_EQ(l.after, s->SendDeviceLog());
    }
    // A web-interface reply without its key reaches no one.
    std::string reply = "{}";
    RelayMessage keyless = ServerCommand(true, 100, &reply[0]);
    CaptureLog([&] { EXPECT_EQ(0, s->HandleServerCmd(nullptr, keyless)); });
}

TEST_F(SessionTest, CameraSettingsReachTheSession) {
    auto main = Session(0, 0);
    auto second = Session(1, 0);
    int value = 45;
    unsigned level = 2;
    int64_t expiry = 123456;
    const char* action = "{\"abnormalAction\":1}";
    RealStream::IPCameraSetting(0, &value, main.get());
    EXPECT_EQ(45, main->UdpPingSpan());
    RealStream::IPCameraSetting(1, &value, main.get());
    EXPECT_EQ(45, main->TcpPingSpan());
    RealStream::IPCameraSetting(2, &value, main.get());
    EXPECT_EQ(45, main->UploadDelaySpan());
    RealStream::IPCameraSetting(3, &value, main.get());  // nothing
    RealStream::IPCameraSetting(4, &level, main.get());
    EXPECT_EQ(2, main->SendDeviceLog());
    RealStream::IPCameraSetting(5, &expiry, main.get());
    EXPECT_EQ(123456, main->RelayTokenExpiry());
    RealStream::IPCameraSetting(6, const_cast<char*>(action), main.get());
    EXPECT_TRUE(main->HasActionSetting());
    int exception = 3;
    RealStream::IPCameraSetting(7, &exception, second.get());
    EXPECT_TRUE(HostCalls("pfSetConfigCB", 69).empty());
    RealStream::IPCameraSetting(7, &exception, main.get());
    EXPECT_EQ(1u, HostCalls("pfSetConfigCB", 69).size());
    RealStream::IPCameraSetting(0, &value, nullptr);  // no session: nothing

    // A level above 3 is ignored; an empty action setting clears it.
    main->SetWorkLogLevel(7);
    EXPECT_EQ(2, main->SendDeviceLog());
    main->OnActionSetting("");
    EXPECT_FALSE(main->HasActionSetting());
    main->OnActionSetting("{not json");
    EXPECT_FALSE(main->HasActionSetting());

    // Call responses in XMPP bodies.
    std::string log = CaptureLog([&] {
        main->CheckInternalMsg(
            "{\"msgContent\":{\"request\":1793,\"subRequest\":160,\"requestParams\":{\"value\":1}}}");
    });
    EXPECT_TRUE(Has(log, "get call response:1"));
    log = CaptureLog([&] {
        main->CheckInternalMsg(
            "{\"msgContent\":{\"request\":1792,\"subRequest\":160,\"requestParams\":{\"value\":1}}}");
        main->CheckInternalMsg("not json");
        main->CheckInternalMsg(nullptr);
    });
    EXPECT_FALSE(Has(log, "get call response"));
}

TEST_F(SessionTest, DestroyedWhileTheWriteThreadWaitsToReconnectAndTheEventThreadRuns) {
    auto s = Session(0, 0);
    s->Start();
    s->StartRelay(app_);
    ASSERT_TRUE(Eventually([&] { return !HostCalls("pfGetRelayServerIpCB", 0).empty(); }));
    ASSERT_TRUE(s->WriteThreadRunning());
    ASSERT_TRUE(s->EventThreadRunning());
    s.reset();  // no stop first: the destructor ends both threads
}

TEST_F(SessionTest, TheLiveThumbnailKeepsItsLimitsAndSixSecondRule) {
    auto s = Session(0, 0);
    std::vector<uint8_t> picture(261633, 0xA5);
    std::vector<uint8_t> out(261632);
    // Nothing is stored while the write loop does not run.
    EXPECT_EQ(0, s->SetThumbnail(picture.data(), 1000));
    EXPECT_EQ(0, s->GetThumbnail(out.data(), static_cast<int>(out.size())));
    s->StartRelay(app_);
    struct Row {
        const char* name;
        int size;
        int64_t afterMs;  // since the previous row
        int result;
        int stored;  // length then held
    } rows[] = {
        {"one byte too big", 261633, 0, -5992, 0},
        {"the largest", 261632, 0, 0, 261632},
        {"5999 ms later kept out", 100, 5999, 0, 261632},
        {"6000 ms later stored", 100, 1, 0, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::Advance(r.afterMs * 1000);
        picture[0] = static_cast<uint8_t>(r.size);
        EXPECT_EQ(r.result, s->SetThumbnail(picture.data(), r.size));
        EXPECT_EQ(r.stored, s->GetThumbnail(out.data(), static_cast<int>(out.size())));
    }
    EXPECT_EQ(0, s->GetThumbnail(out.data(), 99));  // one byte short
    EXPECT_EQ(100, s->GetThumbnail(out.data(), 100));
    EXPECT_EQ(static_cast<uint8_t>(100), out[0]);
    s->StopWriteProc();
}

TEST_F(SessionTest, AnIdleCameraAsksTheHostAndTellsItOnce) {
    struct Row {
        const char* name;
        int busy;  // the host's answer to query 45
        size_t notices;
    } rows[] = {{"host idle too", 0, 1}, {"host busy", 1, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CFakeHost::Instance().Reset();
        CFakeHost::Instance().SetQueryNumber(45, r.busy);
        auto s = Session(0, 0);
        s->Start();
        s->StartRelay(app_);
        // A minute without a login: idle for the second reason.
        std::string log = CaptureLog([&] {
            for (int i = 0; i < 125; ++i) {
                const int before = s->EventRounds();
                do {
                    Board::Clock::Advance(500000);
                } while (!Eventually([&] { return s->EventRounds() > before; }, std::chrono::milliseconds(50)));
            }
        });
        EXPECT_FALSE(HostCalls("pfGetConfigCB", 45).empty());
        EXPECT_EQ(r.notices ? 4u : 0u, std::min<size_t>(4, HostCalls("pfSetConfigCB", 40).size()));
        size_t lines = 0;
        for (size_t at = log.find("start to notify inactive 2"); at != std::string::npos;
             at = log.find("start to notify inactive 2", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(r.notices, lines);  // code 40 every round, the line once a run
        s.reset();
    }
}

// An uploader's result for one saved file.
RawUploadResult UploadOf(const char* path) {
    RawUploadResult r{};
    std::snprintf(r.rawdatapath, sizeof r.rawdatapath, "%s", path);
    std::snprintf(r.dvrDays, sizeof r.dvrDays, "7");
    return r;
}


TEST_F(SessionTest, TheSaverAsksWhetherToWriteAGopAndFromWhen) {
    constexpr int64_t kGop = 1700000100000LL;
    auto ask = [](RealStream& s, int code, int64_t gopTime) {
        RawGopQuery q{gopTime, -1, -1};
        CaptureLog([&] { RealStream::RawDataCallback(code, &q, &s); });
        return q;
    };
    auto s = Session(0, 0);
    auto second = Session(1, 0);
    // Not connectable yet: nothing is written.
    RawGopQuery q = ask(*s, kRawSaveAskGop, kGop);
    EXPECT_EQ(0, q.write);
    EXPECT_EQ(0, q.startTime);

    s->Start();
    s->StartRelay(app_);
    s->AfterApplySetting();
    second->Start();
    second->StartRelay(app_);
    second->AfterApplySetting();
    // Continuous recording while connectable: write, no start of its own.
    q = ask(*s, kRawSaveAskGop, kGop);
    EXPECT_EQ(1, q.write);
    EXPECT_EQ(0, q.startTime);
    // The second stream's saver never writes.
    EXPECT_EQ(0, ask(*second, kRawSaveAskGop, kGop).write);
    // Event-only recording: inside motion's window, from the episode's start.
    StreamParam p = s->Param();
    p.flags.bOnlyUploadEventStream = 1;
    s->SetStreamParam(p);
    StreamEventDuration motion{10000, 30, 0};
    StreamEventDurations table{&motion, 1};
    s->SetRunningConfig(RC_EVENT_DURATIONS, &table);
    s->SetEventRecordPts(true, kGop - 500);
    RealStream::EventSlot motionSlot = s->Slot(0);
    motionSlot.llstarttime = kGop;
    motionSlot.bActive = 1;
    s->SetSlot(0, motionSlot);
    q = ask(*s, kRawSaveAskGop, kGop + 1000);
    EXPECT_EQ(1, q.write);
    EXPECT_EQ(kGop - 500, q.startTime);
    EXPECT_EQ(0, ask(*s, kRawSaveAskGop, kGop + 3600000).write);  // the 30 s window has closed
    // A start time is never given.
    EXPECT_EQ(0, ask(*s, kRawSaveAskStart, kGop).startTime);
    // Back to continuous recording, but sending switched off: nothing.
    p.flags.bOnlyUploadEventStream = 0;
    s->SetStreamParam(p);
    ASSERT_EQ(1, ask(*s, kRawSaveAskGop, kGop).write);
    CaptureLog([&] { s->StartSendStreamData(0); });
    EXPECT_EQ(0, ask(*s, kRawSaveAskGop, kGop + 1000).write);
    s->StopWriteProc();
    second->StopWriteProc();
}

TEST_F(SessionTest, UploadResultsAreIndexedOrSentOverTheRawDataRelay) {
    auto s = Session(0, 0);
    CRawDataSave& saver = s->RawDataSaver();
    // The saver knows no file by this path: the upload result names it alone.
    struct Row {
        const char* name;
        int code;
        bool indexed;         // a storage-index entry is kept
        const char* removed;  // the saver's log of the result, or null
        const char* relayed;  // the file the raw-data relay was handed, or null
    } rows[] = {
        {"uploaded and indexed", kRawUploadDone, true, "remove file /data/a.raw after upload, res 1", nullptr},
        {"failed upload", kRawUploadFailed, false, nullptr, "/data/a.raw"},
    };
    int relayed = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RawUploadResult upload = UploadOf("/data/a.raw");
        std::string log = CaptureLog([&] { RealStream::RawDataCallback(r.code, &upload, s.get()); });
        EXPECT_TRUE(Has(log, "please check why cannot get file info"));
        uint8_t entry[2048];
        EXPECT_EQ(r.indexed, saver.CopyHeadIndexInfo(entry, sizeof entry) > 0);
        if (r.indexed) {
            // Keyed by the file's start time, which an unknown file lacks.
            EXPECT_TRUE(saver.HeadIndexInfoSended(0, 0));
        }
        EXPECT_EQ(r.removed != nullptr, r.removed && Has(log, r.removed));
        EXPECT_EQ(r.relayed != nullptr, Has(log, "filepath="));
        if (r.relayed) {
            EXPECT_TRUE(Has(log, std::string("filepath=") + r.relayed)) << log;
            ++relayed;
        }
        EXPECT_EQ(relayed, s->RawRelayFileCount());
    }

    // The raw-data relay's answer marks the file uploaded or not.
    RawFileInfo file{};
    std::snprintf(file.path, sizeof file.path, "/data/b.raw");
    std::string log = CaptureLog([&] {
        RealStream::RawDataCallback(kRawRelaySent, &file, s.get());
        RealStream::RawDataCallback(kRawRelayFailed, &file, s.get());
    });
    EXPECT_TRUE(Has(log, "remove file /data/b.raw after upload, res 1"));
    EXPECT_TRUE(Has(log, "remove file /data/b.raw after upload, res 0"));
}

TEST_F(SessionTest, TheOtherRawDataCodes) {
    auto s = Session(0, 0);
    auto second = Session(1, 0);
    // A closed file goes to the direct uploader (none here: it ignores it).
    int record = 0;
    EXPECT_FALSE(Has(CaptureLog([&] { RealStream::RawDataCallback(kRawSaveFileReady, &record, s.get()); }),
                     "raw path:"));

    // The storage checks wait for the round, each on its own.
    EXPECT_FALSE(s->StorageInfoPending(true));
    CaptureLog([&] { RealStream::RawDataCallback(kRawUploadCheckSecond, nullptr, s.get()); });
    EXPECT_FALSE(s->StorageInfoPending(true));
    EXPECT_TRUE(s->StorageInfoPending(false));
    CaptureLog([&] { RealStream::RawDataCallback(kRawUploadCheckFirst, nullptr, s.get()); });
    EXPECT_TRUE(s->StorageInfoPending(true));

    // A failed file write is stream exception 19, told by stream 0 only.
    CFakeHost::Instance().ClearCalls();
    CaptureLog([&] {
        RealStream::RawDataCallback(kRawSaveWriteFailed, nullptr, s.get());
        RealStream::RawDataCallback(kRawSaveWriteFailed, nullptr, second.get());
    });
    auto exceptions = HostCalls("pfSetConfigCB", 69);
    ASSERT_EQ(1u, exceptions.size());
    EXPECT_EQ("19", exceptions[0].data);

    // Pictures, unknown codes and records that are missing change nothing.
    std::string log = CaptureLog([&] {
        RealStream::RawDataCallback(301, &record, s.get());
        RealStream::RawDataCallback(77, &record, s.get());
        RealStream::RawDataCallback(kRawUploadDone, nullptr, s.get());
        RealStream::RawDataCallback(kRawSaveAskGop, nullptr, s.get());
        RealStream::RawDataCallback(kRawSaveAskStart, nullptr, s.get());
        RealStream::RawDataCallback(kRawUploadDone, &record, nullptr);
    });
    EXPECT_TRUE(Has(log, "type 301, not support now"));
    EXPECT_FALSE(Has(log, "after upload"));
    EXPECT_FALSE(Has(log, "filepath="));
    EXPECT_FALSE(Has(log, "get info of file"));
}

}  // namespace
