// The behaviours next to the product wrappers: camera on/off sequences, the
// server's time, the access-point status, calls, the device query message,
// Wi-Fi connection reports and the device notifications.
#include "private/mainprocess/device/DeviceBehaviour.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceNotify.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

// One ordered story: product calls ("dev 32 1", "video 0 2", "ptz 6 1") and
// the core modules the behaviours reach ("send on", "wake", ...).
std::mutex g_storyMutex;
std::vector<std::string> g_story;

void Tell(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_storyMutex);
    g_story.push_back(line);
}

// The registration result a failed join hands the detection thread joins
// the story as "notice CODE ERROR".
void TellRegisterNotice(int code, const void* record) {
    int32_t error = 0;
    std::memcpy(&error, record, sizeof error);
    char line[64];
    std::snprintf(line, sizeof line, "notice %d %08x", code, static_cast<unsigned>(error));
    Tell(line);
}

std::vector<std::string> Story() {
    std::lock_guard<std::mutex> lock(g_storyMutex);
    std::vector<std::string> out;
    out.swap(g_story);
    return out;
}

// The core modules the camera's on and off sequences reach, as story lines.
CDeviceBehaviour::Links StoryLinks(const CloudSessionFace& cloud) {
    CDeviceBehaviour::Links links;
    links.cloud = &cloud;
    links.sendOn = [] { Tell("send on"); };
    links.sendOff = [] { Tell("send off"); };
    links.checkCard = [] { Tell("wake"); };
    links.stopHttpBroadcast = [] { Tell("stop http broadcast"); };
    links.stopRtmpBroadcast = [] { Tell("stop rtmp"); };
    links.clearAudioQueue = [] { Tell("clear queue"); };
    links.releaseSmartLink = [] { Tell("release smartlink"); };
    // The detection thread's intake, told as a story line.
    links.deliverRegisterResult = TellRegisterNotice;
    return links;
}

}  // namespace

namespace {

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::ProductTableDouble;

class DeviceBehaviourTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;
    // What the behaviours keep: the server time taken, the call state.
    CDeviceBehaviour m_behaviour{StoryLinks(cloud.Face())};

    void SetUp() override {
        cc_set_device(&product.table);
        product.onCall = [](const TestSupport::ProductCall& c) {
            static const char* const kNames[] = {"dev", "video", "audio", "net", "status", "fdef", "fcap",
                                                 "upgrade", "8", "part", "format", "11", "ptz", "exc"};
            Tell(std::string(kNames[c.slot]) + " " + std::to_string(c.op) + " " + std::to_string(c.value));
        };
        cloud.Reset();
        Story();
    }
    void TearDown() override { product.onCall = nullptr; }

    ProductTableDouble product;
    CoreTest::MemorySettings settings;
};

using Lines = std::vector<std::string>;

TEST_F(DeviceBehaviourTest, CameraStatusSequences) {
    const std::map<std::string, int> allItems = {{"statusLight", 1}, {"nightVision", 2}, {"motionTrack", 1},
                                                 {"autoCruise", 1},  {"cruiseMode", 0},  {"cruiseSpeed", 3},
                                                 {"cruiseInterval", 30}};
    struct Row {
        const char* name;
        int status, fromStore;
        bool itemsReadable;
        Lines story;
        bool stored;
    };
    const std::vector<Row> rows = {
        {"on, items readable", 1, 0, true,
         {"dev 32 1", "dev 0 1", "video 0 2", "dev 19 1", "ptz 6 1", "ptz 7 0", "ptz 8 3", "ptz 12 30",
          "dev 37 1", "send on", "wake"},
         true},
        {"on, no items", 1, 0, false, {"dev 32 1", "dev 37 1", "send on", "wake"}, true},
        {"on from store", 1, 1, false, {"dev 32 1", "dev 37 1", "send on", "wake"}, false},
        {"off by schedule, items readable", 3, 0, true,
         {"send off", "wake", "dev 0 0", "video 0 0", "dev 32 0", "dev 19 0", "ptz 6 0", "stop http broadcast", "stop rtmp", "clear queue",
          "release smartlink", "dev 37 0"},
         true},
        {"off, no items", 0, 0, false,
         {"send off", "wake", "dev 0 0", "video 0 0", "dev 32 0", "stop http broadcast", "stop rtmp", "clear queue", "release smartlink",
          "dev 37 0"},
         true},
        {"off by manual from store", 4, 1, true,
         {"send off", "wake", "dev 0 0", "video 0 0", "dev 32 0", "dev 19 0", "ptz 6 0", "stop http broadcast", "stop rtmp", "clear queue",
          "release smartlink", "dev 37 0"},
         false},
        {"status 2 does nothing", 2, 0, true, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        settings.items = row.itemsReadable ? allItems : std::map<std::string, int>{};
        settings.itemWrites.clear();
        EXPECT_EQ(1, m_behaviour.ApplyCameraStatus(row.status, row.fromStore));
        EXPECT_EQ(row.story, Story());
        if (row.stored) {
            ASSERT_EQ(1u, settings.itemWrites.size());
            EXPECT_EQ(std::make_pair(std::string("status"), row.status), settings.itemWrites[0]);
        } else {
            EXPECT_TRUE(settings.itemWrites.empty());
        }
    }
}

// The time flag is set once, so the whole life of it is one story.
TEST_F(DeviceBehaviourTest, ServerTimeIsTakenOnceThenOnlyWhenFarAway) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000000LL * 1000);
    ASSERT_EQ(0, info_set_device_type("IPC"));
    ASSERT_FALSE(m_behaviour.TimeSynced());

    std::string log = LogOf([this] {
        m_behaviour.CheckSyncSystime(1602402475000LL);
        m_behaviour.CheckSyncSystime(4756002475000LL);
    });
    EXPECT_EQ(2u, Count(log, "time is not valid.\n"));
    EXPECT_TRUE(Story().empty());
    EXPECT_FALSE(m_behaviour.TimeSynced());

    log = LogOf([this] { m_behaviour.CheckSyncSystime(1602402475001LL); });
    EXPECT_EQ(Lines{"dev 5 1602402475001"}, Story());
    EXPECT_EQ(1u, Count(log, "server,1602402475001|local,1700000000000\n"));
    const auto entries = cloud.WorkLog();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(1, entries[0].log);
    EXPECT_EQ(11, entries[0].level);
    EXPECT_EQ(0u, entries[0].actionId.rfind("dsts:", 0));
    EXPECT_EQ("sync", entries[0].word);
    EXPECT_EQ("server,1602402475001|local,1700000000000", entries[0].message);
    EXPECT_TRUE(m_behaviour.TimeSynced());

    // Once set, only a clock more than 15 s away is set again.
    struct Row {
        int64_t offsetMs;
        bool sent;
    };
    for (Row row : {Row{15000, false}, Row{-15000, false}, Row{15001, true}, Row{-15001, true}, Row{0, false}}) {
        SCOPED_TRACE(row.offsetMs);
        const int64_t server = Board::Clock::WallMs() + row.offsetMs;
        m_behaviour.CheckSyncSystime(server);
        EXPECT_EQ(row.sent ? Lines{"dev 5 " + std::to_string(server)} : Lines{}, Story());
    }
    EXPECT_EQ(1u, cloud.WorkLog().size());

    // A low-power device keeps the first time it was given.
    ASSERT_EQ(0, info_set_device_type("Doorbell"));
    log = LogOf([this] { m_behaviour.CheckSyncSystime(Board::Clock::WallMs() + 60000); });
    EXPECT_EQ(1u, Count(log, "doorbell systime already set\n"));
    EXPECT_TRUE(Story().empty());
    ASSERT_EQ(0, info_set_device_type("IPC"));
}

TEST_F(DeviceBehaviourTest, AccessPointStatusGoesToTheProductAndTheStore) {
    std::string log = LogOf([] { update_ap_mode_status(2); });
    EXPECT_EQ(1u, Count(log, "apmode update:2\n"));
    EXPECT_EQ(Lines{"dev 48 2"}, Story());
    ASSERT_EQ(1u, settings.paramWrites.size());
    EXPECT_EQ(std::make_pair(int{CONFIG_LANPLAYSTATUS}, 2), settings.paramWrites[0]);
}

TEST_F(DeviceBehaviourTest, CallResponsesAndTheEndOfAnAnsweredCall) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000000LL * 1000);
    // Answered: running setting 45, no event; the preview stop then ends the call.
    m_behaviour.HandleCallResponse(1);
    EXPECT_EQ(Lines{"dev 28 1"}, Story());
    auto settingsSent = cloud.RunningSettings();
    ASSERT_EQ(1u, settingsSent.size());
    EXPECT_EQ(45, settingsSent[0].type);
    EXPECT_EQ(1, settingsSent[0].value);
    EXPECT_TRUE(cloud.Events().empty());
    EXPECT_EQ(1, m_behaviour.CallState());

    Board::Clock::Advance(5000 * 1000);
    std::string log = LogOf([this] { m_behaviour.CheckSendCallEndEvent(); });
    EXPECT_EQ(1u, Count(log, "live preview stop, stop call event now\n"));
    EXPECT_EQ(Lines{"dev 28 4"}, Story());
    auto events = cloud.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(36, events[0].type);
    EXPECT_EQ(1, events[0].action);
    EXPECT_EQ(1700000005000, events[0].timeMs);
    EXPECT_EQ(-1, m_behaviour.CallState());
    m_behaviour.CheckSendCallEndEvent();
    EXPECT_TRUE(Story().empty());

    // Refused, missed or busy: the call event ends at once; a preview stop does nothing.
    for (int response : {0, 2, 3}) {
        SCOPED_TRACE(response);
        cloud.Reset();
        m_behaviour.HandleCallResponse(response);
        EXPECT_EQ(Lines{"dev 28 " + std::to_string(response)}, Story());
        ASSERT_EQ(1u, cloud.Events().size());
        EXPECT_EQ(36, cloud.Events()[0].type);
        EXPECT_TRUE(cloud.RunningSettings().empty());
        m_behaviour.CheckSendCallEndEvent();
        EXPECT_TRUE(Story().empty());
        EXPECT_EQ(response, m_behaviour.CallState());
    }
    m_behaviour.HandleCallResponse(1);
    m_behaviour.OnAppCallStop();
    EXPECT_EQ(-1, m_behaviour.CallState());
    Story();
    m_behaviour.CheckSendCallEndEvent();
    EXPECT_TRUE(Story().empty());
}

TEST_F(DeviceBehaviourTest, QueryMessagesAndTheirReplies) {
    product.SetResult(TestSupport::kSlotDevice, 95, 7);
    struct Row {
        const char* name;
        const char* json;
        int result;
        const char* reply;
        bool asksProduct;
    };
    const Row rows[] = {
        {"device query", R"({"msgContent":{"request":1793,"subRequest":531}})", 7,
         R"({"msgContent":{"response":7,"responseRequest":1793,"responseSubRequest":531}})", true},
        {"other sub-request", R"({"msgContent":{"request":1793,"subRequest":530}})", -1,
         R"({"msgContent":{"response":-1,"responseRequest":1793,"responseSubRequest":530}})", false},
        {"no sub-request", R"({"msgContent":{"request":1793}})", -1,
         R"({"msgContent":{"response":-1,"responseRequest":1793}})", false},
        {"sub-request 0", R"({"msgContent":{"request":12,"subRequest":0}})", -1,
         R"({"msgContent":{"response":-1,"responseRequest":12}})", false},
        {"not JSON", "{\"msgContent\":", -1, R"({"msgContent":{"response":-1,"responseRequest":-1}})", false},
        {"content not an object", R"({"msgContent":[1793,531]})", -1,
         R"({"msgContent":{"response":-1,"responseRequest":-1}})", false},
        {"no message", nullptr, -1, R"({"msgContent":{"response":-1,"responseRequest":-1}})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char reply[256];
        EXPECT_EQ(row.result, device_handle_query_message(row.json, reply, sizeof reply));
        EXPECT_STREQ(row.reply, reply);
        EXPECT_EQ(row.asksProduct ? Lines{"dev 95 0"} : Lines{}, Story());
    }
    // A small buffer gets the first size - 1 characters.
    char cut[21];
    std::memset(cut, 'x', sizeof cut);
    device_handle_query_message(rows[0].json, cut, sizeof cut);
    EXPECT_EQ(std::string(rows[0].reply).substr(0, 20), cut);
}

TEST_F(DeviceBehaviourTest, WifiConnectionReports) {
    Board::Clock::ManualScope clock;
    CoreWifiInfo wifi{};
    std::strcpy(wifi.ssid, "HomeNet");
    std::strcpy(wifi.password, "pass-word");
    wifi.security = 4;
    // The product takes 2.5 s to connect.
    product.onCall = [](const TestSupport::ProductCall& c) {
        Board::Clock::Advance(2500 * 1000);
        Tell("net " + std::to_string(c.op) + " " + c.record);
    };
    product.SetSwitchSignal(-70);
    struct Row {
        const char* name;
        int productResult;
        int quiet;
        std::string message;
        Lines story;
    };
    const std::vector<Row> rows = {
        {"failure", 100, 0, "res,0|cst,2500|mode,4|passlen,9|signal,-70",
         {"net 1 ssid=HomeNet|password=pass-word|security=4|mode=1", "notice 1 cc008c01"}},
        {"quiet failure", 100, 1, "res,0|cst,2500|mode,4|passlen,9|signal,-70",
         {"net 1 ssid=HomeNet|password=pass-word|security=4|mode=1"}},
        {"success", 0, 0, "res,1|cst,2500", {"net 1 ssid=HomeNet|password=pass-word|security=4|mode=1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cloud.Reset();
        info_set_register_error(0);
        product.SetResult(TestSupport::kSlotNetwork, 1, row.productResult);
        EXPECT_EQ(row.productResult, m_behaviour.ConnectWifi(&wifi, "wifi:17", row.quiet));
        EXPECT_EQ(row.story, Story());
        const auto entries = cloud.WorkLog();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(0, entries[0].log);
        EXPECT_EQ("wifi:17", entries[0].actionId);
        EXPECT_EQ("wifi", entries[0].word);
        EXPECT_EQ(row.message, entries[0].message);
        EXPECT_EQ(row.productResult, info_get_wifi_status());
        EXPECT_EQ(row.productResult ? kCoreErrWifiConnect : 0, info_get_register_error());
    }
}

TEST_F(DeviceBehaviourTest, NotificationsReachTheirTargets) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000000LL * 1000);
    ASSERT_EQ(0, info_set_linked_device(0, R"({"deviceid":"lens-ptz"})"));
    ASSERT_EQ(0, info_set_linked_device(1, R"({"deviceid":"lens-focus"})"));
    ASSERT_EQ(0, info_set_linked_device(2, R"({"deviceid":"lens-zoom"})"));
    struct Row {
        const char* name;
        std::function<void(const CloudSessionFace&)> notify;
        int subRequest;  // -1: none
        const char* params;
        const char* target;
    };
    const std::vector<Row> rows = {
        {"battery", [](const CloudSessionFace& c) { OnDeviceBattery(c, ResponseServerMessage, 3, 80); }, 106, R"({"battery":3,"percent":80})", ""},
        {"pan-tilt border", [](const CloudSessionFace& c) { OnDevicePTZReachBorder(c, ResponseServerMessage, 1, 2, 3); }, -1, R"({"device":1,"direction":3,"value":2})",
         "lens-ptz"},
        {"focus border", [](const CloudSessionFace& c) { OnDeviceFocusReachBorder(c, ResponseServerMessage, 1, 9); }, 229, R"({"action":1,"value":9})", "lens-focus"},
        {"zoom border", [](const CloudSessionFace& c) { OnDeviceZoomReachBorder(c, ResponseServerMessage, 0, 4); }, 231, R"({"action":0,"value":4})", "lens-zoom"},
        {"talk stop", [](const CloudSessionFace& c) { OnAudioTalkStopNotify(c, ResponseServerMessage, 2); }, 234, R"({"reason":2})", "app-77"},
        {"call stop", [](const CloudSessionFace& c) { OnCallStopNotify(c, ResponseServerMessage, 5); }, 234, R"({"reason":5})", ""},
        {"Wi-Fi", [](const CloudSessionFace& c) { OnDeviceWifiInfo(c, ResponseServerMessage, "HomeNet", 80); }, 109, R"({"strength":80,"wifiName":"HomeNet"})", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cloud.Reset();
        cloud.SetTalkPeer("app-77");
        std::string log = LogOf([&] { row.notify(cloud.Face()); });
        EXPECT_EQ(1u, Count(log, "Begin___ end.\n"));
        const auto messages = cloud.Messages();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(row.target, messages[0].target);
        EXPECT_EQ(1, messages[0].request);
        Internal::Json::Value root;
        ASSERT_TRUE(JsonParseText(messages[0].text, &root));
        EXPECT_EQ("camera", GetJsonString(root, "msgCategory"));
        EXPECT_EQ(1, GetJsonInt(root, "msgSequence", 0));
        EXPECT_EQ(1700000, GetJsonInt(root, "msgSession", 0));  // seconds / 1000
        const Internal::Json::Value& content = JsonMember(root, "msgContent");
        EXPECT_EQ(4099, GetJsonInt(content, "request", 0));
        EXPECT_EQ(row.subRequest, GetJsonInt(content, "subRequest", -1));
        EXPECT_EQ(row.params, JsonToString(JsonMember(content, "requestParams")));
    }
    // Without a talk peer nothing is sent.
    cloud.Reset();
    OnAudioTalkStopNotify(cloud.Face(), ResponseServerMessage, 1);
    EXPECT_TRUE(cloud.Messages().empty());

    // Battery level 2 is reported as 50 percent.
    cloud.Reset();
    OnDeviceBatteryPower([this](int level) { return save_battery_power(cloud.Face(), level); }, 2);
    const auto reports = cloud.Lib().CallsOf("Brook_Stream_SaveSettingByPaths");
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].args[2].find("<batterPower>50<")) << reports[0].args[2];
}

TEST_F(DeviceBehaviourTest, RepliesCarryingASecretAreLoggedWithoutTheirText) {
    struct Row {
        const char* text;
        bool shown;
    };
    for (Row row : {Row{R"({"accessToken":"tk-5521"})", false}, Row{R"({"value":"tk-5521"})", true}}) {
        SCOPED_TRACE(row.text);
        cloud.Reset();
        std::string log = LogOf([&] { EXPECT_EQ(0, ResponseServerMessage(cloud.Face(), "app-1", row.text, 0, 0, 0, 1, 4)); });
        EXPECT_EQ(1u, Count(log, "src_id=app-1, msgtype=4.\n"));
        EXPECT_EQ(row.shown ? 1u : 0u, Count(log, "tk-5521"));
        const auto messages = cloud.Messages();
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(row.text, messages[0].text);
        EXPECT_EQ(1, messages[0].reply);
        EXPECT_EQ(0, messages[0].request);
    }
}

// Behaviours made with no links, and notices with no entry to send through,
// reach nothing above the device layer: the camera still switches at the
// product, a failed join still marks the device record, and no module, work
// log, registration result, notice or battery report follows (not even
// through the process's cloud session).
TEST(DeviceWithoutLinks, NothingAboveTheDeviceLayerIsReached) {
    CoreTest::CCoreCloud cloud;
    CDeviceInfo info;
    CoreTest::MemorySettings settings;
    ProductTableDouble product;
    cc_set_device(&product.table);
    Story();
    CDeviceBehaviour behaviour{CDeviceBehaviour::Links()};

    EXPECT_EQ(1, behaviour.ApplyCameraStatus(1, 0));
    EXPECT_EQ(1, behaviour.ApplyCameraStatus(0, 0));
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{32, 1}, {37, 1}, {0, 0}, {32, 0}, {37, 0}}),
              product.Ops(TestSupport::kSlotDevice));

    CoreWifiInfo wifi{};
    std::strcpy(wifi.ssid, "HomeNet");
    product.SetResult(TestSupport::kSlotNetwork, 1, 100);
    EXPECT_EQ(100, behaviour.ConnectWifi(&wifi, "wifi:3", 0));
    EXPECT_EQ(kCoreErrWifiConnect, info_get_register_error());
    EXPECT_EQ(100, info_get_wifi_status());

    cloud.SetTalkPeer("app-77");
    OnCallStopNotify(cloud.Face(), nullptr, 4);
    OnAudioTalkStopNotify(cloud.Face(), nullptr, 1);
    OnDeviceBatteryPower(nullptr, 2);

    EXPECT_TRUE(Story().empty());
    EXPECT_TRUE(cloud.WorkLog().empty());
    EXPECT_TRUE(cloud.Messages().empty());
    EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_SaveSettingByPaths").empty());
}

}  // namespace
