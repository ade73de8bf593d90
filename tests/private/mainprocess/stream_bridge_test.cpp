// The bridge to the cloud library: its one-time initialisation, login,
// suspend and restore, the notices and queries the library sends, SD-card
// playback and event snapshots, over the cloud session, product and
// recorder doubles.
#include "private/mainprocess/StreamProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "private/mainprocess/store/ConfigCipher.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/StreamCallbacks.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_recorder/recording_recorder.h"

namespace {

// What the bridge hands to the rest of the core, in order: notices to the
// state machine ("notice 5 pay"), event-filter calls, server messages.
std::mutex g_bridgeMutex;
std::vector<std::string> g_bridgeStory;

void BridgeTell(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_bridgeMutex);
    g_bridgeStory.push_back(line);
}

std::vector<std::string> BridgeStory() {
    std::lock_guard<std::mutex> lock(g_bridgeMutex);
    std::vector<std::string> out;
    out.swap(g_bridgeStory);
    return out;
}

int BridgeNotice(int subtype, const void* data, int length) {
    std::string line = "notice " + std::to_string(subtype);
    if (subtype == 6 && data) {
        int flag = 0;
        std::memcpy(&flag, data, sizeof flag);
        line += " " + std::to_string(flag);
    } else if (data && length > 0) {
        line += " " + std::string(static_cast<const char*>(data), static_cast<size_t>(length));
    }
    BridgeTell(line);
    return 0;
}

int BridgeThumb(int type, int action, void* picture) {
    const auto* snapshot = static_cast<const StreamSnapshot*>(picture);
    BridgeTell("filter thumb " + std::to_string(type) + " " + std::to_string(action) + " " +
               std::string(reinterpret_cast<const char*>(snapshot->data), static_cast<size_t>(snapshot->length)));
    return 0;
}

int BridgeMessage(const char* source, const char* text, int type, int isResponse) {
    BridgeTell(std::string("message ") + source + " " + text + " " + std::to_string(type) + " " +
               std::to_string(isResponse));
    return 0;
}

// The cloud session the bridge last started the event filter on.
std::atomic<const CloudSessionFace*> g_filterCloud{nullptr};

// The core modules the bridge hands to, as story lines, and the case's
// faces.
CStreamBridge::Links BridgeLinks(const CloudSessionFace& cloud, const SDCardRecorderFace& recorder) {
    CStreamBridge::Links links;
    links.cloud = std::make_shared<const CloudSessionFace>(cloud);
    links.recorder = std::make_shared<const SDCardRecorderFace>(recorder);
    links.coreNotice = BridgeNotice;
    links.filterStart = [](std::shared_ptr<const CloudSessionFace> cloud) {
        g_filterCloud.store(cloud.get());
        BridgeTell("filter start");
    };
    links.filterStop = [] { BridgeTell("filter stop"); };
    links.filterStopCombined = [] { BridgeTell("filter stop combined"); };
    links.filterThumb = BridgeThumb;
    links.serverMessage = BridgeMessage;
    return links;
}

// A Core whose bridge is handed `bridge`, its faces the bridge's.
Core::Links BridgeCore(const CStreamBridge::Links& bridge) {
    Core::Links links = Core::ProductLinks();
    links.bridge = bridge;
    links.cloud = *bridge.cloud;
    links.recorder = *bridge.recorder;
    return links;
}

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::CloudCall;
using TestSupport::ProductTableDouble;
using TestSupport::kSlotDevice;
using Lines = std::vector<std::string>;

// The library calls of the table's first fetch in the process. Other cases
// of the program fetch the table too, so the first fetch is made before any
// case runs, with the modules a case has.
std::vector<CloudCall>& FirstFetchCalls() {
    static std::vector<CloudCall> calls;
    return calls;
}

class FirstFetchEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        CoreTest::CCoreCloud cloud;
        TestSupport::CRecordingRecorder recorder;
        CoreTest::MemorySettings settings;
        const Core core{BridgeCore(BridgeLinks(cloud.Face(), recorder.Face()))};
        cloud.Reset();
        StreamProcessGetOps();
        FirstFetchCalls() = cloud.Lib().Calls();
        BridgeStory();
    }
};

::testing::Environment* const g_firstFetch = ::testing::AddGlobalTestEnvironment(new FirstFetchEnvironment);

std::string Joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) out += (out.empty() ? "" : ",") + arg;
    return out;
}

class StreamBridgeTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The recorder the modules reach, made first and dropped last.
    TestSupport::CRecordingRecorder m_recorder;
    // The Core whose bridge hands to the core modules below (its device
    // record the module reads).
    const Core m_core{BridgeCore(BridgeLinks(cloud.Face(), m_recorder.Face()))};

    void SetUp() override {
        cc_set_device(&product.table);
        cloud.Reset();
        m_recorder.Reset();
        BridgeStory();
        info_set_device_type("IPC");
        Features({});
        ops = StreamProcessGetOps();
    }
    void TearDown() override {
        // Back to a logged-out library with login enabled.
        int offline[4] = {0, 0, 0, 0};
        SetConfigCb(22, offline);
        ops->SetLoginStatus(1);
        Features({});
    }
    static void Features(std::vector<int> ids) {
        ids.push_back(0);  // a list, even an empty one
        ASSERT_EQ(0, info_set_device_features(ids.data(), static_cast<int>(ids.size()) - 1));
    }

    const StreamProcessOps* ops = nullptr;
    ProductTableDouble product;
    CoreTest::MemorySettings settings;
};

TEST_F(StreamBridgeTest, FirstFetchInitialisesOnce) {
    Lines fns;
    for (const CloudCall& call : FirstFetchCalls()) fns.push_back(call.fn);
    ASSERT_GE(fns.size(), 4u);
    EXPECT_EQ("Brook_Stream_Init", fns[0]);
    EXPECT_EQ(std::to_string(info_get_stream_count()) + ",1", Joined(FirstFetchCalls()[0].args));
    EXPECT_EQ((Lines{"Brook_Stream_SetCallbackParam", "Brook_Stream_GetStreamParam", "Brook_Stream_SetStreamParam"}),
              Lines(fns.begin() + 1, fns.begin() + 4));

    // The registered slots: 0 to 8 and 12 to 23 set, 9 to 11 and 24 empty.
    cloud.Reset();
    StreamRegisterCallbacks();
    StreamCallbackParam cb = cloud.Lib().HostCallbacks();
    void* const* slots = reinterpret_cast<void* const*>(&cb);
    for (int slot = 0; slot < 25; ++slot) {
        SCOPED_TRACE(slot);
        const bool empty = (slot >= 9 && slot <= 11) || slot == 24;
        EXPECT_EQ(empty, slots[slot] == nullptr);
    }

    cloud.Reset();
    StreamProcessGetOps();
    StreamProcessGetOps();
    EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_Init").empty());
}

TEST_F(StreamBridgeTest, StreamParameters) {
    ASSERT_EQ(0, info_set_max_frame_len(327680));
    ASSERT_EQ(0, info_set_device_id("a0:b1:c2:d3:e4:f5"));
    ASSERT_EQ(0, info_set_serial_number("SN0123456789"));
    ASSERT_EQ(0, info_set_model_id("model-7"));
    ASSERT_EQ(0, info_set_firmware_version("2.4.1"));
    ASSERT_EQ(0, info_set_app_version("5.0.3"));
    ASSERT_EQ(0, info_set_config_path("/etc/conf"));
    struct Row {
        const char* name;
        const char* maxFrameKey;   // null: unreadable
        const char* recordTime;    // null: unreadable
        const char* deviceType;
        int maxFrame, eventSpan;
        bool relayPlayback;
    };
    const int defaultSpan = info_get_default_record_duration();
    const Row rows[] = {
        {"nothing stored", nullptr, nullptr, "IPC", 327680, defaultSpan, true},
        {"frame length 0 kept", "0", "30", "IPC", 327680, 30, true},
        {"frame length at the limit kept", "1048576", "14", "IPC", 327680, defaultSpan, true},
        {"frame length replaced", "2048", "60", "IPC", 2048, 60, true},
        {"record time above the range", "-1", "61", "IPC", 327680, defaultSpan, true},
        {"doorbell", nullptr, "15", "Doorbell", 327680, 15, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.params.clear();
        if (row.maxFrameKey) settings.params[CONFIG_MAXFRAMELEN] = row.maxFrameKey;
        if (row.recordTime) settings.params[CONFIG_RECORDTIME] = row.recordTime;
        ASSERT_EQ(0, info_set_device_type(row.deviceType));
        cloud.Reset();
        const std::string log = LogOf([] { StreamProcessInit::ApplyStreamParams(); });
        const StreamParam given = cloud.Lib().GivenStreamParam();
        EXPECT_EQ(row.maxFrame, given.maxFrameLen);
        EXPECT_EQ(row.eventSpan, given.eventSpan);
        EXPECT_EQ(info_get_buffer_size(), given.bufferSize);
        EXPECT_STREQ(info_get_device_id(), given.deviceId);
        EXPECT_STREQ("SN0123456789", given.serial);
        EXPECT_STREQ("model-7", given.moduleId);
        EXPECT_STREQ("2.4.1", given.fwVersion);
        EXPECT_STREQ("5.0.3", given.appVersion);
        EXPECT_STREQ(row.deviceType, given.deviceType);
        // The cloud ini file that names the relay's domain.
        EXPECT_STREQ("/etc/conf/cloud_sdk.ini", given.iniPath);
        EXPECT_EQ(row.relayPlayback, log.find("support relay playback") != std::string::npos);
        EXPECT_EQ(row.relayPlayback ? 1 : 0, given.flags.bClientId);
        EXPECT_NE(std::string::npos, log.find("set max frame len:" + std::to_string(row.maxFrame)));
    }
}

TEST_F(StreamBridgeTest, PartnerEventSwitchFollowsItsFeature) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        Features(on ? std::vector<int>{586} : std::vector<int>{});
        cloud.Reset();
        StreamProcessInit::ApplyStreamParams();
        EXPECT_EQ(on ? 1 : 0, cloud.Lib().GivenStreamParam().flags.bCommonThirdEvent);
    }
}

TEST_F(StreamBridgeTest, RunningSettingsInOrder) {
    ASSERT_EQ(0, info_set_raw_data_folder("/tmp/stream_raw"));
    ASSERT_EQ(0, info_set_raw_data_space(8388608));
    const int defines[] = {12, 16};
    ASSERT_EQ(0, info_set_device_product_define(defines, 2));
    struct Row {
        const char* name;
        const char* relayToken;
        std::vector<int> features;
        const char* deviceType;
        Lines settings;
    };
    const Row rows[] = {
        {"everything readable", "1", {575, 588}, "IPC",
         {"13=60", "15=10", "40=1", "14=1", "1=1", "17=1", "18=1", "43=1", "20=1", "23=1", "29=1",
          "38=" + std::string(info_get_raw_data_folder()), "39=8388608"}},
        {"relay token -1, low power, no features", "-1", {}, "LowPowerCam",
         {"13=60", "15=10", "14=1", "1=0", "17=1", "18=1", "43=1", "20=0", "23=1", "29=0",
          "38=" + std::string(info_get_raw_data_folder()), "39=8388608"}},
        {"relay token 0", "0", {}, "IPC",
         {"13=60", "15=10", "40=0", "14=1", "1=1", "17=1", "18=1", "43=1", "20=0", "23=1", "29=0",
          "38=" + std::string(info_get_raw_data_folder()), "39=8388608"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.params = {{CONFIG_HDTRANSFERFREQ, "60"},
                           {CONFIG_HDPACKFREQ, "10"},
                           {CONFIG_RELAYTOKEN, row.relayToken},
                           {CONFIG_DIRECTIONALDATA, "1"}};
        settings.items = {{"faceInStream", 1}};
        Features(row.features);
        ASSERT_EQ(0, info_set_device_type(row.deviceType));
        cloud.Reset();
        StreamProcessInit::ApplyRunningSettings();
        Lines applied;
        for (const CloudCall& call : cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig")) {
            EXPECT_EQ("0", call.args[2]);
            applied.push_back(call.args[0] + "=" + call.args[1]);
        }
        EXPECT_EQ(row.settings, applied);
    }
    ASSERT_EQ(0, info_set_device_type("IPC"));
    info_set_device_product_define(nullptr, 0);
}

// The account as the store keeps it, the secret enciphered.
void StoreAccount(CoreTest::MemorySettings& settings, const std::string& secret) {
    std::string magic;
    ASSERT_TRUE(ConfigCipherEncipherValue(secret, &magic));
    settings.params[CONFIG_USERNAME] = "alice@example.org";
    settings.params[CONFIG_UNIFIEDID] = "uid-42";
    settings.params[CONFIG_CLOUDTOKEN] = "tok-secret-99";
    settings.params[CONFIG_NEWPRODUCTKEY] = "pk-7";
    settings.params[CONFIG_NEWSECRET] = magic.substr(kConfigCipherPrefix.size());
    settings.params[CONFIG_LASTRELAYIPPORT] = "10.0.0.7:443";
    settings.params[CONFIG_RELAYUDPPORT] = "50020";
}

TEST_F(StreamBridgeTest, LoginRecordAndSecretHandling) {
    StoreAccount(settings, "Cl0udSecret-42");
    sdk_log_set_level(1);
    const std::string log = LogOf([&] { EXPECT_EQ(1, ops->Login()); });
    auto relays = cloud.Lib().CallsOf("Brook_Stream_StartRelay");
    ASSERT_EQ(1u, relays.size());
    const Lines expected = {"alice@example.org", "",     "camera", "tok-secret-99", "uid-42", "pk-7",
                            "Cl0udSecret-42",    info_get_ca_file_path(), "", "0"};
    EXPECT_EQ(expected, relays[0].args);
    EXPECT_EQ((Lines{"filter start"}), BridgeStory());
    EXPECT_NE(std::string::npos, log.find("certificatepath="));
    EXPECT_EQ(std::string::npos, log.find("Cl0udSecret-42"));
    EXPECT_EQ(std::string::npos, log.find("tok-secret-99"));

    // The library refusing the login does not change the answer.
    cloud.Lib().ScriptResults("Brook_Stream_StartRelay", {-5997});
    EXPECT_EQ(1, ops->Login());

    // Login disabled: no relay start; enabling it logs in again.
    cloud.Reset();
    EXPECT_EQ(1, ops->SetLoginStatus(0));
    EXPECT_EQ(1, ops->Login());
    EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_StartRelay").empty());
    EXPECT_EQ(1u, cloud.Lib().CallsOf("Brook_Stream_SetRefreshFlags").size());
    EXPECT_EQ(1, ops->SetLoginStatus(1));
    EXPECT_EQ(1u, cloud.Lib().CallsOf("Brook_Stream_StartRelay").size());

    // Proxy: only the CA path.
    cloud.Reset();
    EXPECT_EQ(1, ops->StartProxy());
    auto proxy = cloud.Lib().CallsOf("Brook_Stream_StartProxy");
    ASSERT_EQ(1u, proxy.size());
    EXPECT_EQ((Lines{"", "", "", "", "", "", "", info_get_ca_file_path(), "", "0"}), proxy[0].args);
}

TEST_F(StreamBridgeTest, SuspendFillsKeepAliveRecord) {
    const std::string ping = "cGluZy1ieXRlcw==";     // "ping-bytes"
    const std::string wakeup = "d2FrZQ==";           // "wake"
    const std::string longAddress(200, 'a');
    struct Row {
        const char* name;
        const char* ping;    // null: not stored
        const char* wakeup;
        std::string servers;
        int libraryResult;
        int result, interval;
        Lines addresses;
    };
    const Row rows[] = {
        {"five servers, four used", ping.c_str(), wakeup.c_str(),
         "a.example:1,b.example:2,c.example:3,d.example:4,e.example:5", 0, 0, 25,
         {"a.example:1", "b.example:2", "c.example:3", "d.example:4"}},
        {"address cut at its last colon", ping.c_str(), wakeup.c_str(), "[fe80::1]:8080", 0, 0, 25,
         {"[fe80::1]:8080"}},
        {"ports out of range skipped", ping.c_str(), wakeup.c_str(), "a:0,b:70000,c:x,d:65535", 0, 0, 25,
         {"d:65535"}},
        {"long address cut", ping.c_str(), wakeup.c_str(), longAddress + ":9", 0, 0, 25,
         {std::string(63, 'a') + ":9"}},
        {"no server", ping.c_str(), wakeup.c_str(), "nocolon", 0, -1, 25, {}},
        {"library failure", ping.c_str(), wakeup.c_str(), "a:1", -5996, 0, 60, {"a:1"}},
        {"no ping data", nullptr, wakeup.c_str(), "a:1", 0, -1, 25, {}},
        {"no wake-up data", ping.c_str(), nullptr, "a:1", 0, -1, 25, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.params.clear();
        if (row.ping) settings.params[CONFIG_PINGDATA] = row.ping;
        if (row.wakeup) settings.params[CONFIG_WAKEUPDATA] = row.wakeup;
        settings.params[CONFIG_KEEPLIVESERVER] = row.servers;
        cloud.Lib().SetSuspendInfo(StreamSuspendInfo{25, 30});
        cloud.Lib().ScriptResults("Brook_Stream_Suspend", {row.libraryResult});
        StreamKeepAlive record{};
        std::string log = LogOf([&] { EXPECT_EQ(row.result, ops->Suspend(&record)); });
        EXPECT_EQ(row.interval, record.interval);
        if (!row.ping) {
            EXPECT_NE(std::string::npos, log.find("can not get ping data!!!"));
            continue;
        }
        EXPECT_EQ("ping-bytes", std::string(reinterpret_cast<char*>(record.pingData), record.pingLength));
        if (!row.wakeup) {
            EXPECT_NE(std::string::npos, log.find("can not get wakeup data!!!"));
            continue;
        }
        EXPECT_EQ("wake", std::string(reinterpret_cast<char*>(record.wakeupData), record.wakeupLength));
        Lines addresses;
        for (int i = 0; i < record.serverCount; ++i)
            addresses.push_back(std::string(record.servers[i].address) + ":" + std::to_string(record.servers[i].port));
        EXPECT_EQ(row.addresses, addresses);
    }
}

TEST_F(StreamBridgeTest, RestoreNotifyModeAndSecret) {
    Board::Clock::ManualScope clock;
    const long long now = Board::Clock::WallMs() / 1000;
    StoreAccount(settings, "ab-c!1");
    struct Row {
        const char* name;
        bool feature;
        long long start, stop;
        int notify;
    };
    const Row rows[] = {
        {"silent period running", true, now - 10, now + 10, 2},
        {"silent period over", true, now - 20, now - 10, 1},
        {"silent period ahead", true, now + 10, now + 20, 1},
        {"no start", true, -1, now + 10, 1},
        {"without the feature", false, now - 10, now + 10, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Features(row.feature ? std::vector<int>{567} : std::vector<int>{});
        settings.params[CONFIG_SILENTSTART] = std::to_string(row.start);
        settings.params[CONFIG_SILENTSTOP] = std::to_string(row.stop);
        cloud.Reset();
        int32_t wakeType = 5;
        EXPECT_EQ(0, ops->Restore(&wakeType, 3));
        auto calls = cloud.Lib().CallsOf("Brook_Stream_Restore");
        ASSERT_EQ(1u, calls.size());
        const Lines& a = calls[0].args;
        EXPECT_EQ("5", a[0]);
        EXPECT_EQ("3", a[1]);
        EXPECT_EQ(std::to_string(row.notify), a[2]);
        EXPECT_EQ("abc1", a[9]);
        EXPECT_EQ("10.0.0.7:443", a[11]);
        EXPECT_EQ("50020", a[12]);
    }
}

TEST_F(StreamBridgeTest, ServiceAndOnlineNotices) {
    Board::Clock::ManualScope clock;
    const long long now = Board::Clock::WallMs();
    struct Row {
        const char* name;
        int type, value;
        int service;
        Lines story;
    };
    const Row services[] = {
        {"paid 0", 5, 0, kStreamServicePaid, {"notice 5 pay"}},
        {"paid 1", 5, 1, kStreamServicePaid, {"notice 5 pay"}},
        {"paid 3", 5, 3, kStreamServicePaid, {"notice 5 pay"}},
        {"no service", 5, 2, kStreamServiceNoService, {"notice 5 no_service"}},
        {"removed", 5, 44, kStreamServiceRemoved, {"notice 5 delete"}},
    };
    for (const Row& row : services) {
        SCOPED_TRACE(row.name);
        StreamOnlineNotice on{1, 0};
        SetConfigCb(22, &on);
        BridgeStory();
        EXPECT_EQ(1, SetConfigCb(row.type, const_cast<int*>(&row.value)));
        EXPECT_EQ(row.story, BridgeStory());
        int online = -1, service = -1;
        ops->GetLoginStatus(&online, &service);
        EXPECT_EQ(row.service, service);
        EXPECT_EQ(row.value == 44 ? 0 : 1, online);
    }

    // Online: notices and lookups reset; notice 16 only with feature 578.
    for (bool feature : {false, true}) {
        SCOPED_TRACE(feature);
        Features(feature ? std::vector<int>{578} : std::vector<int>{});
        info_increase_dns_access_interval();
        StreamOnlineNotice on{1, now};
        EXPECT_EQ(1, SetConfigCb(22, &on));
        Lines expected = {"notice 6 1"};
        if (feature) expected.push_back("notice 16");
        expected.insert(expected.end(), {"notice 15", "notice 21", "notice 22"});
        EXPECT_EQ(expected, BridgeStory());
        EXPECT_EQ(0, info_get_dns_access_interval());
    }

    // Offline marks on the SD card: the last key time within 180 s, else now.
    Features({542});
    settings.items["status"] = 1;
    int paid = 1;
    SetConfigCb(5, &paid);
    struct Mark {
        const char* name;
        int online;
        long long lastKey;
        std::string call;
    };
    const Mark marks[] = {
        {"offline, key 100 s old", 0, now - 100000, "SDCardWriteUploadEvent " + std::to_string(now - 100000) + " 1 2"},
        {"offline, key 200 s old", 0, now - 200000, "SDCardWriteUploadEvent " + std::to_string(now) + " 1 2"},
        {"offline, key in the future", 0, now + 1000, "SDCardWriteUploadEvent " + std::to_string(now) + " 1 2"},
        {"online", 1, 0, "SDCardWriteUploadEvent " + std::to_string(now) + " 0 2"},
    };
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.name);
        m_recorder.Reset();
        StreamOnlineNotice notice{mark.online, mark.lastKey};
        SetConfigCb(22, &notice);
        Lines calls = m_recorder.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(mark.call, calls[0]);
        EXPECT_EQ(mark.online ? 2u : 1u, calls.size());
    }
    // Camera off: no marks.
    settings.items["status"] = 0;
    m_recorder.Reset();
    StreamOnlineNotice off{0, now};
    SetConfigCb(22, &off);
    EXPECT_TRUE(m_recorder.Calls().empty());
}

TEST_F(StreamBridgeTest, ExceptionAndRegionNotices) {
    settings.items["status"] = 0;
    struct Row {
        int code;
        int stored;
        std::vector<std::pair<int, int64_t>> product;
    };
    // Camera off: 13, 14, 17 and 18 dropped; 20 becomes -1 and goes nowhere.
    const Row rows[] = {{5, 5, {{0, 5}}}, {13, -1, {}}, {20, -1, {}}, {-3, -1, {}}, {19, 19, {{0, 19}}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        product.Clear();
        int code = row.code;
        EXPECT_EQ(1, SetConfigCb(69, &code));
        std::vector<std::pair<int, int64_t>> exceptions;
        for (const auto& call : product.Calls())
            if (call.slot == TestSupport::kSlotException) exceptions.push_back({0, call.op});
        EXPECT_EQ(row.product, exceptions);
        if (row.code != 13) {
            EXPECT_EQ(row.stored, StreamProcessExceptionStatus());
        }
    }
    // Camera on: 13 passes.
    settings.items["status"] = 1;
    product.Clear();
    int code = 13;
    SetConfigCb(69, &code);
    EXPECT_EQ(13, StreamProcessExceptionStatus());

    // Region errors: every one clears the lookup; the third raises the DNS interval.
    info_reset_dns_access_interval();
    ASSERT_EQ(0, info_set_lookup_address("eu", "lookup.example"));
    SetConfigCb(77, nullptr);
    char buffer[64];
    EXPECT_EQ(nullptr, info_get_lookup_address(buffer, sizeof buffer));
    EXPECT_EQ(5, info_get_lookup_state());
    SetConfigCb(77, nullptr);
    EXPECT_EQ(0, info_get_dns_access_interval());
    SetConfigCb(77, nullptr);
    EXPECT_GT(info_get_dns_access_interval(), 0);
    info_reset_dns_access_interval();

    // Server statuses from library errors.
    product.Clear();
    for (int error : {-5966, -5965, -5964, -1}) SetConfigCb(68, &error);
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{7, 0}, {8, 0}, {9, 0}}), product.Ops(TestSupport::kSlotServerStatus));
}

TEST_F(StreamBridgeTest, OtherNotices) {
    // Relayed device command: answered on every channel through setting 41,
    // even when the session field comes unterminated.
    const char* query = R"({"msgContent":{"request":1793,"subRequest":531}})";
    ThirdpartyMessage relayed{};
    relayed.msg = query;
    relayed.length = static_cast<int32_t>(std::strlen(query));
    std::memset(relayed.session, 's', sizeof relayed.session);
    cloud.Reset();
    SetConfigCb(82, &relayed);
    auto calls = cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig");
    ASSERT_EQ(static_cast<size_t>(info_get_stream_count()), calls.size());
    EXPECT_EQ("41", calls[0].args[0]);
    const std::string& ack = calls[0].args[1];
    EXPECT_EQ(std::string(127, 's'), ack.substr(0, ack.find('|')));
    // The answer's text with its length, and code 0 (the library sends 200).
    const std::string answer = ack.substr(ack.find('|') + 1, ack.rfind('|') - ack.find('|') - 1);
    EXPECT_FALSE(answer.empty());
    EXPECT_NE(std::string::npos, answer.find('{')) << answer;
    EXPECT_EQ("0", ack.substr(ack.rfind('|') + 1));

    // Not a command the core answers: the product hears it.
    product.Clear();
    cloud.Reset();
    ThirdpartyMessage other{};
    other.msg = "{\"request\":5}";
    other.length = static_cast<int32_t>(std::strlen(other.msg));
    std::snprintf(other.session, sizeof other.session, "s1");
    product.SetResult(kSlotDevice, 88, 1);
    EXPECT_EQ(1, SetConfigCb(82, &other));
    EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig").empty());

    // Stored texts and a few pass-throughs.
    SetConfigCb(36, const_cast<char*>("10.1.1.1:443"));
    SetConfigCb(38, const_cast<char*>("cGluZw=="));
    SetConfigCb(39, const_cast<char*>("d2FrZQ=="));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{
                  {CONFIG_LASTRELAYIPPORT, "10.1.1.1:443"}, {CONFIG_PINGDATA, "cGluZw=="}, {CONFIG_WAKEUPDATA, "d2FrZQ=="}}),
              settings.textWrites);
    int rtt = 42;
    SetConfigCb(81, &rtt);
    EXPECT_EQ(0, ops->GetRelayRtt());  // offline
    StreamOnlineNotice on{1, 0};
    SetConfigCb(22, &on);
    SetConfigCb(81, &rtt);
    EXPECT_EQ(42, ops->GetRelayRtt());
    BridgeStory();
    SetConfigCb(25, nullptr);
    EXPECT_EQ((Lines{"filter stop combined"}), BridgeStory());
    EXPECT_EQ(0, SetConfigCb(1000, nullptr));
    EXPECT_EQ(0, SetConfigCb(4, nullptr));
}

TEST_F(StreamBridgeTest, ClockRefusedByTheRelayIsSetToTheServerTime) {
    // 2024-03-01 23:30:00 UTC; the relay's times outside 2020..2120 are no
    // times to set a clock to.
    const int64_t server = 1709335800000LL;
    struct Row {
        const char* what;
        const char* deviceType;
        int64_t time;
        std::vector<std::pair<int, int64_t>> ops;
    };
    const Row rows[] = {
        {"mains camera", "IPC", server, {{5, server}}},
        {"low-power camera", "LowPowerCam", server, {{5, server}}},
        {"before the valid range", "IPC", 1458214674001LL, {}},
        {"after the valid range", "IPC", 4756002475000LL, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(0, info_set_device_type(row.deviceType));
        product.Clear();
        int64_t time = row.time;
        EXPECT_EQ(1, SetConfigCb(32, &time));
        EXPECT_EQ(row.ops, product.Ops(kSlotDevice));
    }
    ASSERT_EQ(0, info_set_device_type("IPC"));
}

TEST_F(StreamBridgeTest, PlayStatusBits) {
    struct Step {
        int type, value;
        std::vector<std::pair<int, int64_t>> ops55;
    };
    const Step steps[] = {
        {2, 1, {{55, 1}}}, {64, 1, {}}, {2, 0, {}}, {85, 1, {}}, {64, 0, {}}, {85, 0, {{55, 0}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.type) + "=" + std::to_string(step.value));
        product.Clear();
        int value = step.value;
        EXPECT_EQ(1, SetConfigCb(step.type, &value));
        std::vector<std::pair<int, int64_t>> seen;
        for (const auto& op : product.Ops(kSlotDevice))
            if (op.first == 55) seen.push_back(op);
        EXPECT_EQ(step.ops55, seen);
    }
}

TEST_F(StreamBridgeTest, Queries) {
    int answer = -1;
    EXPECT_EQ(0, GetConfigCb(3, &answer));
    EXPECT_EQ(0, answer);
    settings.params[CONFIG_USERNAME] = "alice";
    EXPECT_EQ(0, GetConfigCb(3, &answer));
    EXPECT_EQ(1, answer);

    char text[kStreamQueryTextSize];
    GetConfigCb(66, text);
    EXPECT_STREQ(info_get_sdk_version(), text);

    info_init_defaults();
    CoreSimInfo sim{};
    std::snprintf(sim.iccid, sizeof sim.iccid, "%s", "8986\"01");
    std::snprintf(sim.msisdn, sizeof sim.msisdn, "%s", "4915");
    ASSERT_EQ(0, info_set_simcard_info(&sim));
    GetConfigCb(87, text);
    Internal::Json::Value root;
    ASSERT_TRUE(JsonParseText(text, std::strlen(text), &root));
    EXPECT_EQ("8986\"01", GetJsonString(root, "iccid"));
    EXPECT_EQ("4915", GetJsonString(root, "msisdn"));
    EXPECT_FALSE(root.isMember("imsi"));
    info_free_defaults();

    BridgeStory();
    char empty[1] = {0};
    std::string log = LogOf([&] { GetConfigCb(88, empty); });
    EXPECT_NE(std::string::npos, log.find("usage invalid"));
    GetConfigCb(88, const_cast<char*>("{\"usage\":1}"));
    EXPECT_EQ((Lines{"message svr {\"usage\":1} 7 0"}), BridgeStory());
    EXPECT_EQ(0, GetConfigCb(1000, &answer));
}

TEST_F(StreamBridgeTest, ServerMessageTypes) {
    struct Row {
        const char* source;
        int type, flag;
        std::string line;
    };
    const Row rows[] = {
        {"brisko_message", 1, 0, "message brisko_message hi 5 0"},
        {"other", 1, 7, "message other hi 0 1"},
        {"other", 3, 0, "message other hi 3 0"},
        {"brisko_message", 4, 0, "message brisko_message hi 4 0"},
    };
    cloud.Reset();
    StreamRegisterCallbacks();
    StreamCallbackParam cb = cloud.Lib().HostCallbacks();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        cb.pfMessageCB(row.source, "hi", row.type, row.flag);
        EXPECT_EQ((Lines{row.line}), BridgeStory());
    }
}

TEST_F(StreamBridgeTest, PlaybackReadsTheRecorder) {
    static int handleCookie = 0;
    auto* handle = reinterpret_cast<SDCardReadHandle*>(&handleCookie);
    m_recorder.SetReadHandle(handle);
    const uint8_t payload[4] = {1, 2, 3, 4};
    SDCardReadFrame key{};
    key.channel = 0;
    key.utcMs = 1700000000123;
    key.length = 4;
    key.data = payload;
    key.mediaType = kMediaFrameVideo;
    key.codec = 7;
    key.frameType = kMediaFrameTypeKey;
    SDCardReadFrame inter = key;
    inter.frameType = 'P';
    SDCardReadFrame audio = key;
    audio.mediaType = kMediaFrameAudio;
    audio.codec = 3;
    audio.frameType = 9;
    m_recorder.SetReadFrames({key, inter, audio});

    std::string log = LogOf([&] { EXPECT_EQ(handle, MediaOpen(0, 2, 1000, 2000)); });
    EXPECT_EQ((Lines{"SDCardStartRead 1000 2"}), m_recorder.Calls());
    EXPECT_NE(std::string::npos, log.find("media open, channel:0,type:2,starttime:1000,endtime:2000"));

    struct Expect {
        uint8_t flags, codec, frameType;
    };
    const Expect expects[] = {{7, 7, 'I'}, {6, 7, 'P'}, {6, 3, 1}};
    for (const Expect& e : expects) {
        MediaFrameHeader frame{};
        ASSERT_EQ(0, MediaReadFrame(handle, &frame));
        EXPECT_EQ(e.flags, frame.flags);
        EXPECT_EQ(e.codec, frame.codec);
        EXPECT_EQ(e.frameType, frame.frameType);
        EXPECT_EQ(1700000000123u, frame.timeMs);
        EXPECT_EQ(4u, frame.length);
    }
    MediaFrameHeader end{};
    EXPECT_EQ(-1, MediaReadFrame(handle, &end));
}

// The library hands its own picture record: the product's snapshot comes
// back in it, and its release reaches the product as the product's record.
TEST_F(StreamBridgeTest, EventSnapshots) {
    ThirdEventPicInfo snapshot{};
    std::string log = LogOf([&] { EXPECT_EQ(2, EventSnapshot(3, 0, 1000, &snapshot)); });
    EXPECT_NE(std::string::npos, log.find("event snapshot not support"));

    Features({653});
    EXPECT_EQ(1, EventSnapshot(3, 0, 1000, nullptr));
    product.SetResult(kSlotDevice, 132, -1);
    EXPECT_EQ(1, EventSnapshot(3, 0, 1000, &snapshot));
    EXPECT_TRUE(BridgeStory().empty());

    product.SetResult(kSlotDevice, 132, 0);
    product.SetSnapshotBytes("jpeg!");
    EXPECT_EQ(0, EventSnapshot(3, 0, 1000, &snapshot));
    EXPECT_EQ((Lines{"filter thumb 3 1 jpeg!"}), BridgeStory());
    ASSERT_NE(nullptr, snapshot.data);
    EXPECT_EQ("jpeg!", std::string(static_cast<const char*>(snapshot.data), static_cast<size_t>(snapshot.size)));
    product.Clear();
    EXPECT_EQ(0, EventSnapshotRelease(&snapshot));
    EXPECT_EQ(nullptr, snapshot.data);
    ASSERT_EQ(1u, product.Ops(kSlotDevice).size());
    EXPECT_EQ(133, product.Ops(kSlotDevice)[0].first);
    EXPECT_EQ(-1, EventSnapshotRelease(nullptr));
}

TEST_F(StreamBridgeTest, SimpleOperations) {
    struct Row {
        const char* name;
        int (*op)();
        int result;
        Lines fns;
        Lines story;
    };
    const Row rows[] = {
        {"start", ops->Start, 0, {"Brook_Stream_Start"}, {}},
        {"stop", ops->Stop, 0, {"Brook_Stream_Stop"}, {}},
        {"sending off", ops->StopSendStream, 0, {"Brook_Stream_StartSendStreamData"}, {"filter stop"}},
        {"sending on", ops->StartSendStream, 0, {"Brook_Stream_StartSendStreamData"}, {"filter start"}},
        {"logout", ops->Logout, 1, {"Brook_Stream_Stop"}, {"filter stop"}},
        {"stop stream", ops->StopStream, 0, {"Brook_Stream_Stop_Stream"}, {}},
        {"disconnect", ops->DisConnectServer, 0, {"Brook_Stream_DisConnectServer"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cloud.Reset();
        BridgeStory();
        EXPECT_EQ(row.result, row.op());
        Lines fns;
        for (const CloudCall& call : cloud.Lib().Calls()) fns.push_back(call.fn);
        EXPECT_EQ(row.fns, fns);
        EXPECT_EQ(row.story, BridgeStory());
    }
    cloud.Reset();
    EXPECT_EQ(0, ops->SetConnectStatus(4));
    auto applied = cloud.RunningSettings();
    ASSERT_EQ(1u, applied.size());
    EXPECT_EQ(19, applied[0].type);
    EXPECT_EQ(4, applied[0].value);

    StreamParam param{};
    param.p2pViewers = 3;
    cloud.Lib().SetStreamParam(param);
    EXPECT_EQ(3, ops->GetLiveCount());
    param.p2pViewers = -1;
    cloud.Lib().SetStreamParam(param);
    EXPECT_EQ(-1, ops->GetLiveCount());
}

// A Core's bridge handed faces of its own: the table and the playback
// callbacks reach them while the Core lives; once it is dropped they no
// longer reach them, but a library and a recorder that are not there.
TEST(StreamBridgeFaces, TheTableAndThePlaybackReachTheFacesTheBridgeIsHanded) {
    TestSupport::CRecordingCloudSession handedCloud;
    TestSupport::CRecordingRecorder handedRecorder;
    const StreamProcessOps* ops = StreamProcessGetOps();
    {
        const Core core{BridgeCore(BridgeLinks(handedCloud.Face(), handedRecorder.Face()))};
        ops->Stop();
        MediaOpen(0, 2, 1000, 2000);
        EXPECT_EQ(1u, handedCloud.CallsOf("Brook_Stream_Stop").size());
        EXPECT_EQ((Lines{"SDCardStartRead 1000 2"}), handedRecorder.Calls());
        // Sending on starts the event filter on the handed session.
        g_filterCloud.store(nullptr);
        EXPECT_EQ(0, ops->StartSendStream());
        EXPECT_EQ(core.Bridge().Reach().cloud.get(), g_filterCloud.load());
    }
    handedCloud.Reset();
    handedRecorder.Reset();
    ops->Stop();
    EXPECT_EQ(nullptr, MediaOpen(0, 2, 3000, 4000));
    EXPECT_TRUE(handedCloud.Calls().empty());
    EXPECT_TRUE(handedRecorder.Calls().empty());
}

// The relay-address callback asks through the pacing the living Core's
// bridge is handed (an unregistered camera without an account is refused by
// the pacing itself); with no Core it asks nothing.
TEST(StreamBridgeLookup, TheRelayAddressCallbackAsksThroughTheHandedPacing) {
    CoreTest::CCoreCloud cloud;
    TestSupport::CRecordingRecorder recorder;
    CoreTest::MemorySettings settings;
    struct Row {
        bool handed;
        const char* logged;
        const char* notLogged;
    };
    const Row rows[] = {
        {true, "device not regist yet", "without its pacing"},
        {false, "relay lookup without its pacing", "device not regist yet"},
    };
    // The host callbacks, registered with the library a Core's bridge reaches.
    StreamCallbackParam cb{};
    {
        const Core core{BridgeCore(BridgeLinks(cloud.Face(), recorder.Face()))};
        cloud.Reset();
        StreamRegisterCallbacks();
        cb = cloud.Lib().HostCallbacks();
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged);
        CStreamBridge::Links links = BridgeLinks(cloud.Face(), recorder.Face());
        links.lookup = std::make_shared<CLookupPacing>();
        std::optional<Core> core;
        if (row.handed) core.emplace(BridgeCore(links));
        // The device record the pacing reads: the Core's, or one of the
        // case's own while none lives.
        std::optional<CDeviceInfo> info;
        if (!row.handed) info.emplace();
        info_set_register_flag(0);
        RelayAssignResult out{};
        const std::string log =
            LogOf([&] { EXPECT_EQ(-1, cb.pfGetRelayServerIpCB("t", "d", "s", 0, nullptr, nullptr, &out)); });
        EXPECT_NE(std::string::npos, log.find(row.logged)) << log;
        EXPECT_EQ(std::string::npos, log.find(row.notLogged)) << log;
    }
}

}  // namespace
