// The host's settings of a cloud session without a relay: the stream
// parameters and what they store, the keyed running settings, the profile
// and lost-login notices, the login message's pairs in the log, and the
// suspend and restore around low-power sleep.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/test_board.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

class SettingsTest : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    void SetUp() override { config_.CreateStreamConfigList(2, 1); }

    std::unique_ptr<RealStream> Session(int streamIndex = 0) {
        std::unique_ptr<RealStream> s(new RealStream(config_, cache_, &workLog_, faults_));
        s->Init(streamIndex, 0);
        return s;
    }

};

TEST_F(SettingsTest, AnUnchangedRecordLogsNoFieldButStoresTheEventSpan) {
    auto s = Session();
    StreamParam p = s->Param();
    p.eventSpan = 20;
    std::string log = CaptureLog([&] { EXPECT_EQ(0, s->SetStreamParam(p)); });
    for (const char* field : {"bufDuration:", "bMute:", "bConfigDirect:", "streambuf duration"}) {
        EXPECT_FALSE(Has(log, field)) << field << "\n" << log;
    }
    int span = 0;
    config_.GetConfig(kCfgEventSpan, &span);
    EXPECT_EQ(20, span);
}

TEST_F(SettingsTest, ParametersReachTheStoreWhenTheyChange) {
    auto s = Session();
    StreamParam p = s->Param();
    p.bufDuration = 4;
    p.value6 = 7;
    p.rateLimit = 300;
    p.bufferSize = 131072;
    std::snprintf(p.deviceId, sizeof p.deviceId, "dev-1");
    std::snprintf(p.fwVersion, sizeof p.fwVersion, "2.3.0");
    std::string log = CaptureLog([&] { s->SetStreamParam(p); });
    EXPECT_TRUE(Has(log, "bufDuration:4.")) << log;
    EXPECT_TRUE(Has(log, "streambuf duration is set to 4000(ms).")) << log;
    int value6 = 0;
    config_.GetConfig(kCfgValue6, &value6);
    EXPECT_EQ(7, value6);
    EXPECT_EQ(300, config_.RateLimit());
    EXPECT_EQ(131072, config_.BufferSize());
    EXPECT_EQ("dev-1", config_.DeviceId());
    char fw[64] = {};
    config_.GetConfig(kCfgFwVersion, fw);
    EXPECT_STREQ("2.3.0", fw);
    EXPECT_EQ(4, s->Param().bufDuration);

    // A text field filled to its last byte is no text: nothing is read past
    // it and the store keeps its value.
    std::memset(p.deviceId, 'x', sizeof p.deviceId);
    CaptureLog([&] { s->SetStreamParam(p); });
    EXPECT_EQ("dev-1", config_.DeviceId());
}

TEST_F(SettingsTest, ANewIniPathGivesTheRelayDomainAndTheAuthServer) {
    TestSupport::WriteBoardFile("/etc/conf/cloud.ini",
                                "relay_server_domain_name=relay.example.com\n"
                                "cloud_auth_server_name = auth.example.cn/path\n");
    auto s = Session();
    StreamParam p = s->Param();
    std::snprintf(p.iniPath, sizeof p.iniPath, "/etc/conf/cloud.ini");
    CaptureLog([&] { s->SetStreamParam(p); });
    char domain[260] = {};
    char auth[260] = {};
    config_.GetConfig(kCfgRelayDomain, domain);
    config_.GetConfig(kCfgAuthServer, auth);
    EXPECT_STREQ("relay.example.com", domain);
    EXPECT_STREQ("https://auth.example.cn", auth);

    // The same path again is not read again.
    TestSupport::WriteBoardFile("/etc/conf/cloud.ini", "relay_server_domain_name=other.com\n");
    CaptureLog([&] { s->SetStreamParam(p); });
    config_.GetConfig(kCfgRelayDomain, domain);
    EXPECT_STREQ("relay.example.com", domain);
}

TEST_F(SettingsTest, DeviceTypeAndUploadMode) {
    struct Row {
        const char* type;
        bool lowPower;
    } rows[] = {{"Doorbell", true}, {"LowPowerCam", true}, {"doorbell", false}, {"", false}};
    auto s = Session();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        StreamParam p = s->Param();
        std::snprintf(p.deviceType, sizeof p.deviceType, "%s", r.type);
        CaptureLog([&] { s->SetStreamParam(p); });
        EXPECT_EQ(r.lowPower, config_.IsLowPowerDevice());
    }

    StreamParam p = s->Param();
    p.flags.bConfigDirect = 1;
    std::string log = CaptureLog([&] {
        s->SetStreamParam(p);
        s->SetStreamParam(p);
    });
    EXPECT_EQ(log.find("var upload mode is direct now"), log.rfind("var upload mode is direct now"));
    EXPECT_TRUE(Has(log, "var upload mode is direct now")) << log;
    EXPECT_EQ(2, s->UploadMode());
    p.flags.bConfigDirect = 0;
    log = CaptureLog([&] { s->SetStreamParam(p); });
    EXPECT_TRUE(Has(log, "var upload mode is relay now")) << log;
    EXPECT_EQ(1, s->UploadMode());
}

TEST_F(SettingsTest, ReadingParametersFillsTheLiveViewerCount) {
    auto s = Session();
    StreamParam p = s->Param();
    p.p2pViewers = 9;
    CaptureLog([&] { s->SetStreamParam(p); });
    StreamParam out;
    std::memset(&out, 0x5a, sizeof out);
    EXPECT_EQ(0, s->GetStreamParam(&out));
    EXPECT_EQ(0, out.p2pViewers);  // no P2P viewers in this build
    EXPECT_EQ(48000, out.dwSamplingRate);
    EXPECT_EQ(0, s->GetStreamParam(nullptr));
}

TEST_F(SettingsTest, LogSpansRoundUpToTenMinutes) {
    struct Row {
        int key, seconds;
        int64_t ms;
    } rows[] = {{RC_QOS_LOG_SPAN, 1, 600000},        {RC_QOS_LOG_SPAN, 0, 0},
                {RC_QOS_LOG_SPAN, 700, 700000},      {RC_QOS_LOG_SPAN, 599, 600000},
                {RC_EXCEPTION_LOG_SPAN, -5, 0},      {RC_EXCEPTION_LOG_SPAN, 600, 600000},
                {RC_STREAM_LOG_SPAN, 3600, 3600000}, {RC_STREAM_LOG_SPAN, 2, 600000}};
    auto s = Session();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.key) + ":" + std::to_string(r.seconds));
        int value = r.seconds;
        CaptureLog([&] { EXPECT_EQ(0, s->SetRunningConfig(r.key, &value)); });
        const int64_t got = r.key == RC_QOS_LOG_SPAN         ? s->QosLogSpan()
                            : r.key == RC_EXCEPTION_LOG_SPAN ? s->ExceptionLogSpan()
                                                             : s->StreamLogSpan();
        EXPECT_EQ(r.ms, got);
    }
}

TEST_F(SettingsTest, TheSecondStreamAppliesOnlyTheSharedKeys) {
    auto second = Session(1);
    uint8_t off = 0;
    std::string log = CaptureLog([&] {
        EXPECT_EQ(0, second->SetRunningConfig(RC_CONNECT_ALLOWED, &off));
        EXPECT_EQ(0, second->SetRunningConfig(RC_VIDEO_RECORD, &off));
        EXPECT_EQ(0, second->SetRunningConfig(RC_HIGH_PRIO, &off));
    });
    EXPECT_TRUE(Has(log, "[stream-1]: type 19")) << log;
    EXPECT_FALSE(second->ConnectAllowed());
    EXPECT_TRUE(second->VideoRecord());  // key 6 is the first stream's
    EXPECT_FALSE(Has(log, "m_bVideoRecord:")) << log;
    EXPECT_FALSE(Has(log, "high prio status")) << log;

    auto first = Session(0);
    uint8_t on = 1;
    CaptureLog([&] {
        first->SetRunningConfig(RC_VIDEO_RECORD, &off);
        first->SetRunningConfig(RC_HIGH_PRIO, &on);
    });
    EXPECT_FALSE(first->VideoRecord());
    EXPECT_TRUE(first->HighPriority());
}

TEST_F(SettingsTest, SwitchesThatChangeTheRelayChoiceArmAQuickReconnect) {
    struct Row {
        const char* name;
        int key;
        uint8_t value;
        bool clears, arms;
    } rows[] = {
        {"quick reconnect clearing", RC_QUICK_RECONNECT, 1, true, true},
        {"quick reconnect keeping", RC_QUICK_RECONNECT, 0, false, true},
        {"token switch off", RC_RELAY_TOKEN, 0, true, true},  // the store forgets the addresses too
        {"token switch unchanged", RC_RELAY_TOKEN, 1, false, false},
        {"directional on", RC_DIRECTIONAL, 1, true, true},
        {"directional unchanged", RC_DIRECTIONAL, 0, false, false},
        {"device added", RC_DEVICE_ADDED, 0, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        RelayIpMgr cache;
        ConfigData config(cache, &workLog_);
        config.CreateStreamConfigList(1, 1);
        RealStream s(config, cache, &workLog_, faults_);
        s.Init(0, 0);
        RelayIpEntry entry{};
        std::snprintf(entry.ip, sizeof entry.ip, "192.0.2.1");
        entry.port = 443;
        cache.AddIpInfo(entry);
        uint8_t value = r.value;
        CaptureLog([&] { EXPECT_EQ(0, s.SetRunningConfig(r.key, &value)); });
        std::vector<RelayIpEntry> list;
        cache.CopyList(list);
        EXPECT_EQ(r.clears, list.empty());
        EXPECT_EQ(r.arms, s.QuickReconnectArmed());
        // Offline, the deadline stays 0: the next round drops at once.
        EXPECT_EQ(0, s.QuickReconnectDeadline());
    }
}

TEST_F(SettingsTest, TheMaximumFrameLengthRestartsOnlyARunningWriteThread) {
    auto s = Session();
    const int before = config_.MaxFrameLen();
    int same = before;
    std::string log = CaptureLog([&] { s->SetRunningConfig(RC_MAX_FRAME_LEN, &same); });
    EXPECT_TRUE(Has(log, "update max frame len to " + std::to_string(before))) << log;
    EXPECT_FALSE(Has(log, "set max frame len")) << log;

    int bigger = before + 1024;
    log = CaptureLog([&] { s->SetRunningConfig(RC_MAX_FRAME_LEN, &bigger); });
    EXPECT_EQ(bigger, config_.MaxFrameLen());
    EXPECT_FALSE(s->WriteThreadRunning());
}

TEST_F(SettingsTest, EventDurationsFillTheSlots) {
    auto s = Session();
    CaptureLog([&] { s->SetRunningConfig(RC_EVENT_DURATIONS, nullptr); });
    for (int slot = 0; slot < RealStream::kEventSlots; ++slot) ASSERT_EQ(-1, s->RecordDuration(slot));
    EXPECT_FALSE(s->SpecialAlarmStorage());
    EXPECT_TRUE(s->EventDurTableSet());

    // A code that maps to a slot, and one mapping to none.
    int code = 0;
    while (code < 200000 && ConvertEventCodeToLocalEvent(static_cast<uint32_t>(code)) >= RealStream::kEventSlots) ++code;
    int unmapped = 0;
    while (unmapped < 200000 && ConvertEventCodeToLocalEvent(static_cast<uint32_t>(unmapped)) < RealStream::kEventSlots) ++unmapped;
    const int slot = ConvertEventCodeToLocalEvent(static_cast<uint32_t>(code));
    ASSERT_LT(slot, RealStream::kEventSlots);
    ASSERT_GE(slot, 0);
    const StreamEventDuration entries[] = {{unmapped, 40, 6}, {code, 30, 5}, {code, 50, 7}};
    StreamEventDurations table{entries, 3};
    std::string log = CaptureLog([&] { s->SetRunningConfig(RC_EVENT_DURATIONS, &table); });
    EXPECT_TRUE(s->SpecialAlarmStorage());
    EXPECT_EQ(30, s->RecordDuration(slot));  // the first entry of the slot
    EXPECT_EQ(5, s->RecordInterval(slot));
    for (int other = 0; other < RealStream::kEventSlots; ++other) {
        if (other == slot) continue;
        ASSERT_EQ(0, s->RecordDuration(other)) << other;
    }
    EXPECT_TRUE(Has(log, "##event:" + std::to_string(slot) + ", record dur:30, interval:5")) << log;
}

TEST_F(SettingsTest, KeysOfLaterFeaturesAnswerTheirIdleResults) {
    struct Row {
        int key, result;
    } rows[] = {{46, 0}, {47, 0}, {51, 0}, {2, 0}};
    auto s = Session();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        int value = 1;
        CaptureLog([&] { EXPECT_EQ(r.result, s->SetRunningConfig(r.key, &value)); });
    }
}

TEST_F(SettingsTest, WiredAddMarksTheLoginMessageAndTheProfileNoticeCounts) {
    auto s = Session();
    uint8_t on = 1;
    std::string log = CaptureLog([&] { s->SetRunningConfig(RC_WIRED_ADD, &on); });
    EXPECT_TRUE(Has(log, "m_bInWiredAddProc:1")) << log;
    EXPECT_TRUE(s->LoginMessagePending());

    const int before = s->CommandIdCounter();
    log = CaptureLog([&] { s->AfterApplySetting(); });
    EXPECT_EQ(0, s->ProfileWaitUntil());
    EXPECT_EQ(1, s->WebsocketFlag());  // client messages are on by default
    EXPECT_EQ(before + 1, s->CommandIdCounter());
    EXPECT_TRUE(Has(log, "loaded profile")) << log;
    EXPECT_TRUE(Has(log, "websocket=1, cmdid=" + std::to_string(before + 1) + ", recved_cmdid=0"))
        << log;

    EXPECT_FALSE(s->RefreshFlagsSet());
    s->SetRefreshFlags();
    EXPECT_TRUE(s->RefreshFlagsSet());
}

TEST(LoginMessagePairs, SecretValuesAreHeldBackInTheLog) {
    const std::map<std::string, std::string> pairs = {
        {"addToken", "TOKEN-MARKER-77"}, {"device_id", "dev-9"}, {"product_key", "PK-MARKER-55"}};
    uint8_t out[1024];
    int length = sizeof out;
    std::string log = CaptureLog([&] { EXPECT_EQ(1, GetMessageCmdProtobuf(100, 1, pairs, out, &length)); });
    EXPECT_FALSE(Has(log, "TOKEN-MARKER-77")) << log;
    EXPECT_FALSE(Has(log, "PK-MARKER-55")) << log;
    EXPECT_TRUE(Has(log, "addToken:***")) << log;
    EXPECT_TRUE(Has(log, "device_id:dev-9")) << log;
    EXPECT_TRUE(Has(log, "build msgcmd, cmd:100,type:1,outlen:" + std::to_string(length))) << log;
}


// --- low-power sleep and restore ------------------------------------------------

// A loopback UDP socket standing in for the relay's notification port.
class WakeupListener {
   public:
    WakeupListener() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~WakeupListener() { ::close(fd_); }
    int Port() const { return port_; }
    // The datagrams that arrived (they are sent before Restore returns).
    std::vector<std::string> Drain() {
        std::vector<std::string> got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) break;
            got.emplace_back(buffer, static_cast<size_t>(n));
        }
        return got;
    }

   private:
    int fd_ = -1;
    int port_ = 0;
};

StreamAppConfig WakeupLogin(const std::string& lastRelay, int port) {
    StreamAppConfig app{};
    std::snprintf(app.unifiedid, sizeof app.unifiedid, "uid-7");
    std::snprintf(app.product_key, sizeof app.product_key, "PK1");
    std::snprintf(app.product_secret, sizeof app.product_secret, "Secret9");
    std::snprintf(app.last_relay_addr, sizeof app.last_relay_addr, "%s", lastRelay.c_str());
    app.notify_port = port;
    return app;
}

TEST_F(SettingsTest, SuspendReportsTheKeepAliveSpans) {
    auto s = Session();
    EXPECT_EQ(BROOK_ERR_BAD_ARG, s->Suspend(nullptr));
    StreamSuspendInfo info{};
    EXPECT_EQ(0, s->Suspend(&info));
    EXPECT_EQ(30, info.tcpPingSpan);
    EXPECT_EQ(30, info.udpPingSpan);
}

TEST_F(SettingsTest, RestoreReturnsToTheLastRelayAndSendsTheBacklog) {
    struct Row {
        const char* last;
        const char* host;  // the relay kept for the reconnect
        int port;
        bool cached;
    } rows[] = {
        {"192.0.2.5:443", "192.0.2.5", 443, true},
        // Only the last colon splits: the port is what follows it.
        {"relay.example:80:8443", "relay.example:80", 8443, true},
        {"192.0.2.5", "", 0, false},
        {"", "", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.last);
        cache_.Clear();
        workLog_.Clear();
        auto s = Session();
        EXPECT_FALSE(s->RefreshFlagsSet());
        CaptureLog([&] { EXPECT_EQ(0, s->Restore(2, 7, WakeupLogin(r.last, 0), 0)); });
        const RelayIpEntry kept = s->RestoreRelay();
        EXPECT_STREQ(r.host, kept.ip);
        EXPECT_EQ(r.port, kept.port);
        EXPECT_EQ(0, kept.ttl);
        RelayIpEntry tail{};
        EXPECT_EQ(r.cached ? 1 : 0, cache_.GetTailRelayIp(tail));
        if (r.cached) { EXPECT_STREQ(r.host, tail.ip); }
        EXPECT_TRUE(s->RefreshFlagsSet());
        bool wakeLine = false;
        for (const auto& line : workLog_.Lines()) {
            if (line.module == "dfsm" && line.action == "wakeup") {
                wakeLine = true;
                EXPECT_EQ(8, line.level);
                EXPECT_EQ("type,2|reason,7", line.text);
            }
        }
        EXPECT_TRUE(wakeLine);
    }

    // A host longer than the record's field is cut, terminated.
    auto s = Session();
    CaptureLog([&] { s->Restore(1, 0, WakeupLogin(std::string(150, 'h') + ":443", 0), 0); });
    EXPECT_EQ(std::string(63, 'h'), s->RestoreRelay().ip);
    EXPECT_EQ(443, s->RestoreRelay().port);

    // Woken by an event while the new events are on.
    for (int type : {1, 3}) {
        auto t = Session();
        uint8_t on = 1;
        t->SetRunningConfig(RC_NEW_EVENT, &on);
        CaptureLog([&] { t->Restore(type, 0, WakeupLogin("", 0), 0); });
        EXPECT_EQ(type == 3, t->WakeupByEvent()) << type;
    }
}

TEST_F(SettingsTest, TheWakeupNotificationIsSignedAndSentThreeTimes) {
    const char* id = "xxxxS_aabbcc000001";
    config_.SetConfig(kCfgDeviceId, const_cast<char*>(id));
    Board::Clock::SetWallUs(1700000000000LL * 1000);
    struct Row {
        int type, notify;
        const char* typeText;
        const char* sig;  // MD5 of the signing text, worked out apart
        size_t members;
    } rows[] = {
        {1, 0, "1", "bab14257ec8f0d03e0135d6c444a93a4", 6},
        {7, 2, "3", "b9f9361fcaa69bf139e5c37d53da254a", 8},
        {2, 1, "2", "bcad174963cead44b7bb16ae64607b6b", 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        WakeupListener relay;
        auto s = Session();
        std::string log = CaptureLog([&] {
            EXPECT_EQ(0, s->Restore(r.type, 4, WakeupLogin("127.0.0.1:443", relay.Port()), r.notify));
        });
        const std::vector<std::string> got = relay.Drain();
        ASSERT_EQ(3u, got.size());
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(got[0], got[2]);
        Internal::Json::Value body;
        ASSERT_TRUE(JsonParseText(got[0], &body)) << got[0];
        EXPECT_EQ(r.members, body.getMemberNames().size()) << got[0];
        EXPECT_EQ("aabbcc000001", body["id"].asString());
        EXPECT_EQ("10836", body["mid"].asString());
        EXPECT_EQ("PK1", body["pk"].asString());
        EXPECT_EQ("uid-7", body["uid"].asString());
        EXPECT_EQ(r.typeText, body["type"].asString());
        EXPECT_EQ(r.sig, body["sig"].asString());
        if (r.notify != 0) {
            EXPECT_EQ(r.notify == 1, body["notify"].asBool());
            EXPECT_EQ(16, body["messageType"].asInt());
        }
        // Styled: one member per line.
        EXPECT_NE(std::string::npos, got[0].find("\n   \"id\" : \"aabbcc000001\",\n")) << got[0];
        EXPECT_EQ(10836, s->WakeupEventId());
        EXPECT_EQ(r.type, s->WakeupType());
        EXPECT_EQ(0, s->RestoreTick());
        EXPECT_TRUE(Has(log, "finish notify server, eventid:10836")) << log;
        // The signing key is the device's secret.
        EXPECT_FALSE(Has(log, "Secret9")) << log;
    }
}

TEST_F(SettingsTest, AWakeupNotificationNeedsAnIpv4RelayAndAPort) {
    struct Row {
        const char* last;
        int port;
    } rows[] = {{"relay.example:443", 5000}, {"::1", 5000}, {"127.0.0.1:443", 0}, {"127.0.0.1:443", 70000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.last) + " " + std::to_string(r.port));
        auto s = Session();
        std::string log;
        log = CaptureLog([&] { EXPECT_EQ(0, s->WakeupNotify(1, 0, WakeupLogin(r.last, r.port), 0)); });
        EXPECT_TRUE(Has(log, "UDP address invalid.")) << log;
        // The restore stays marked for the first key frame's work-log line.
        log = CaptureLog([&] { EXPECT_EQ(0, s->Restore(1, 0, WakeupLogin(r.last, r.port), 0)); });
        EXPECT_NE(0, s->RestoreTick());
        EXPECT_FALSE(Has(log, "finish notify server")) << log;
    }
}

TEST_F(SettingsTest, PartnerMessagesNeedARecordAndAnOnlineSession) {
    auto s = Session();
    ThirdpartyMessage m{};
    m.msg = "ok";
    m.length = 2;
    std::snprintf(m.session, sizeof m.session, "s1");
    struct Row {
        int key;
        const ThirdpartyMessage* record;
        int result;
    } rows[] = {
        {RC_THIRD_DOWN_ACK, nullptr, BROOK_ERR_NO_RECORD},
        {RC_THIRD_UP_MESSAGE, nullptr, BROOK_ERR_NO_RECORD},
        {RC_THIRD_DOWN_ACK, &m, BROOK_ERR_TCP_CONNECT},
        {RC_THIRD_UP_MESSAGE, &m, BROOK_ERR_TCP_CONNECT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        std::string log = CaptureLog([&] {
            EXPECT_EQ(r.result, s->SetRunningConfig(r.key, const_cast<ThirdpartyMessage*>(r.record)));
        });
        if (r.record) { EXPECT_TRUE(Has(log, "relay disconnect now, drop third message")) << log; }
        EXPECT_TRUE(Has(log, "end, ret=" + std::to_string(r.result))) << log;
    }
    EXPECT_EQ(0, s->PendingPacketBytes());
}

}  // namespace
