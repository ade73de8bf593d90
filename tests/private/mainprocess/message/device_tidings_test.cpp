// The device configuration's get and set handlers over the recording
// product table, the recording cloud session (answers, work log, running
// settings, stream parameters) and a profile of their own on the test board.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/message/FullrelayMsg.h"
#include "private/mainprocess/event/EventEntry.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/ptz/PtzCommands.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/message/DeviceTidings.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/store/xml_module.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/private/mainprocess/profile_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_recorder/recording_recorder.h"

namespace {

using namespace ProfileTest;
using CoreTest::LogOf;
using TestSupport::ProductCall;
using Story = std::vector<std::string>;

constexpr const char* kRequester = R"({"deviceid":"app-7"})";
constexpr const char* kActionId = "cfig:9";

const char* const kItems =
    "<statusLight/><nightVision/><motionSensitivity/><soundSensitivity/><timeZone/><volumeMute/>"
    "<cameraImageRotate/><alarmBuzz/><bellRing/><soundIDLoc/><acoustoOptic/><motionRegions/><privacyRegion/><sdCard/>"
    "<cruiseSchedules/><autoCruise/><cruiseMode/><cruiseSpeed/><cruiseInterval/><scheduleTurnOff/><wifiNetWork>home</wifiNetWork><directStorage/><paymentRegions/>";

// A product call as "<slot letter><op> <record or value>".
std::string Show(const ProductCall& call) {
    static const char kSlots[] = "dvanscuuxfxxpe";
    std::string text(1, call.slot >= 0 && call.slot < 14 ? kSlots[call.slot] : '?');
    text += std::to_string(call.op) + " ";
    text += call.record.empty() ? std::to_string(call.value) : call.record;
    return text;
}

// What the cloud was sent back, read with json-c.
struct Answer {
    int code = 0;
    int sub = 0;
    std::string params;  // responseParams as JSON, "" without
};

// The item's text in the profile file ("<missing>" when it is not there).
std::string ItemText(const std::string& name) {
    const std::string text = FileText();
    const size_t open = text.find("<" + name);
    if (open == std::string::npos) return "<missing>";
    const size_t start = text.find('>', open);
    if (text[start - 1] == '/') return "";
    const size_t end = text.find("</" + name + ">", start);
    return text.substr(start + 1, end - start - 1);
}

class DeviceTidingsTest : public ProfileCoreFixture {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The recorder the set's links hand, made first and dropped last.
    TestSupport::CRecordingRecorder recorder;
    // The Core whose bridge the set's product links reach, over the two
    // above (its device record the modules read).
    CoreTest::CCaseBridge bridge{cloud.Face(), recorder.Face()};
    // The camera switch, call answers and server time, as the Core hands
    // its own: with no core modules, they reach the product alone.
    CDeviceBehaviour behaviour{CDeviceBehaviour::Links()};
    // The schedules the set requests re-evaluate, without links of their
    // own: nothing shifted, told or saved.
    CSchedules schedules{CSchedules::Links{}};
    // The set's links as the Core gives them: the product's tables, the
    // behaviours, the recorder and the schedules above.
    TidingsLinks tidings = Tidings();
    void SetUp() override {
        ProfileCoreFixture::SetUp();
        ASSERT_EQ(0, xml_module_init(kPath));
        ASSERT_EQ(0, xml_module_reload(CloudText(kItems).c_str()));
        cc_set_device(&product.table);
        // The bridge starts the library on its first use; that is not ours to see.
        StreamProcessGetOps();
        Features({512});
        Defines({});
        cloud.Reset();
        recorder.Reset();
        product.Clear();
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
        // A schedule reload starts the schedule service: stopped again, so
        // the next test finds it stopped.
        schedules.Stop();
        xml_module_uninit();
    }

    TidingsLinks Tidings() {
        TidingsLinks links = CoreServerMsgTargets(cloud.Face(), nullptr, nullptr, &behaviour, &schedules).tidings;
        links.recorder = std::make_shared<const SDCardRecorderFace>(recorder.Face());
        return links;
    }
    static void Features(const std::vector<int>& features) {
        ASSERT_EQ(0, info_set_device_features(features.data(), static_cast<int>(features.size())));
    }
    static void Defines(const std::vector<int>& defines) {
        const int none[1] = {0};
        info_set_device_product_define(defines.empty() ? none : defines.data(),
                                       defines.empty() ? 1 : static_cast<int>(defines.size()));
    }

    static std::unique_ptr<CMsgRequest> Request(int request, int sub, const std::string& params,
                                                const std::string& extra = "") {
        const std::string text = R"({"msgSession":3,"msgSequence":4,"msgCategory":"camera","msgContent":{)" +
                                 extra + R"("request":)" + std::to_string(request) + R"(,"subRequest":)" +
                                 std::to_string(sub) + R"(,"requestParams":)" + params + "}}";
        auto parsed = CMsgRequest::Parse(kRequester, text.c_str());
        EXPECT_NE(parsed, nullptr) << text;
        return parsed;
    }
    int Set(int sub, const std::string& params, int type = 0, const std::string& extra = "") {
        auto request = Request(0x701, sub, params, extra);
        return OnSetDeviceConfiguration(cloud.Face(), tidings, request.get(), type, kActionId);
    }
    int Get(int sub, const std::string& params = "{}") {
        auto request = Request(0x700, sub, params);
        return GetDeviceConfiguration(cloud.Face(), request.get(), 0, kActionId);
    }
    // Every answer sent, in order.
    std::vector<Answer> Answers() {
        std::vector<Answer> out;
        for (const auto& m : cloud.Messages()) {
            EXPECT_EQ(m.target, kRequester);
            auto response = CMsgResponse::Parse(m.target.c_str(), m.text.c_str());
            EXPECT_NE(response, nullptr) << m.text;
            if (!response) continue;
            EXPECT_EQ(response->Session(), 3);
            EXPECT_EQ(response->Sequence(), 4);
            Answer a{response->Result(), response->SubRequest(), ""};
            json_object* params = nullptr;
            if (json_object_object_get_ex(response->Content(), "responseParams", &params))
                a.params = json_object_to_json_string_ext(params, JSON_C_TO_STRING_PLAIN);
            out.push_back(a);
        }
        return out;
    }
    Answer LastAnswer() {
        auto all = Answers();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Answer{} : all.back();
    }
    std::vector<std::string> WorkLog() {
        std::vector<std::string> out;
        for (const auto& e : cloud.WorkLog())
            out.push_back(std::to_string(e.log) + " " + std::to_string(e.level) + " " + e.actionId + " " + e.word +
                          " " + e.message);
        return out;
    }
    Story ProductStory() {
        Story story;
        for (const auto& c : product.Calls()) story.push_back(Show(c));
        return story;
    }
    void Fresh() {
        cloud.Reset();
        recorder.Reset();
        product.Clear();
    }

    TestSupport::ProductTableDouble product;
    CoreTest::MemorySettings settings;
};

// --- set ---------------------------------------------------------------------

struct SetCase {
    int sub;
    std::string params;
    int code;
    Story story;
    std::string item;  // profile item to read back, "" for none
    std::string itemText;
};

TEST_F(DeviceTidingsTest, SetRequestsTellTheProductAndTheProfile) {
    const std::vector<SetCase> cases = {
        {19, R"({"value":0})", 0, {"d0 0"}, "statusLight", "Off"},
        {19, R"({"value":1})", 0, {"d0 1"}, "statusLight", "On"},
        {19, R"({"value":7})", 0, {"d0 0"}, "statusLight", "Off"},
        {20, R"({"value":4})", 0, {"v0 0"}, "nightVision", "Off"},
        {21, R"({"value":2})", 0, {"v0 2"}, "nightVision", "Auto"},
        {104, R"({"value":5})", 0, {"d6 1"}, "bellRing", "On"},
        {117, R"({"value":0})", 0, {"d53 0"}, "soundIDLoc", "Off"},
        {15, R"({"value":30})", 0, {"v3 1"}, "motionSensitivity", "30"},
        {15, R"({"value":50})", 0, {"v3 2"}, "motionSensitivity", "50"},
        {15, R"({"value":90})", 0, {"v3 4"}, "motionSensitivity", "90"},
        {15, R"({"value":100})", 0, {"v3 5"}, "motionSensitivity", "100"},
        {15, R"({"value":70})", 0, {"v3 3"}, "motionSensitivity", "70"},
        {29, R"({"value":80})", 0, {"a3 1"}, "soundSensitivity", "80"},
        {29, R"({"value":85})", 0, {"a3 2"}, "soundSensitivity", "85"},
        {29, R"({"value":95})", 0, {"a3 4"}, "soundSensitivity", "95"},
        {29, R"({"value":100})", 0, {"a3 5"}, "soundSensitivity", "100"},
        {29, R"({"value":90})", 0, {"a3 3"}, "soundSensitivity", "90"},
        {18, R"({"value":"GMT+08:00"})", 0, {}, "timeZone", ""},
        {18, R"({"value":"GMT+08:00 offset 28800"})", 0, {"d4 28800", "d45 28800"}, "timeZone",
         "GMT+08:00 offset 28800"},
        // At most ten characters of the offset go on.
        {18, R"({"value":"X offset 12345678901234"})", 0, {"d4 1234567890", "d45 1234567890"}, "", ""},
        {11, R"({"value":90})", 0, {"v2 90"}, "cameraImageRotate", "90"},
        {89, R"({"value":1,"buzzTime":10})", 0, {"d14 1", "d15 10"}, "", ""},
        {56, R"({"valueList":[{"id":1,"left":2,"top":3,"right":4,"bottom":5,"sensitivity":6,"enable":1}]})", 0,
         {"v4 2,3,4,5"}, "", ""},
        {169, R"({"privacyRegionList":[]})", 0, {"v18 0"}, "", ""},
        {209, R"({"valueList":[{"id":1,"x":2,"y":3,"width":4,"height":5}]})", 0, {"v25 1,2,3,4,5"}, "", ""},
        {66, R"({"value":1})", 0, {}, "", ""},
        {92, R"({"value":1})", -1, {}, "", ""},
        {94, R"({"value":1})", -1, {}, "", ""},
        {96, R"({})", -1, {"d1 0"}, "", ""},
        {35, R"({"value":1})", -1, {}, "", ""},
        {513, R"({"key":"k"})", -1, {}, "", ""},
        {999, R"({"value":1})", kTidingsUnknown, {}, "", ""},
        // Parameters that cannot be read never reach the product.
        {15, R"({})", -1, {}, "motionSensitivity", ""},
        {19, R"({"value":"on"})", -1, {}, "statusLight", ""},
        {56, R"({"valueList":[{"id":1,"left":2}]})", -1, {}, "", ""},
        {89, R"({"value":1})", -1, {}, "", ""},
        {223, R"({"act":[]})", -1, {}, "", ""},
        {223, R"({"act":[{"tp":1,"tm":5},{"tp":3,"tm":7}]})", 0, {"d51 5,5,0,0,7,0,0,0,0,0"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sub) + " " + c.params);
        ASSERT_EQ(0, xml_module_reload(CloudText(kItems).c_str()));
        Fresh();
        EXPECT_EQ(Set(c.sub, c.params), c.code == 0 ? 1 : 0);
        const Answer a = LastAnswer();
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.sub, c.sub);
        EXPECT_EQ(ProductStory(), c.story);
        if (!c.item.empty()) {
            EXPECT_EQ(ItemText(c.item), c.itemText);
        }
        const std::string line = "1 9 cfig:9 set sub," + std::to_string(c.sub) + "|res," +
                                 std::to_string(c.code == 0 ? 1 : 0) + "|handle," +
                                 std::to_string(c.code == kTidingsUnknown ? 0 : 1);
        EXPECT_EQ(WorkLog(), std::vector<std::string>{line});
    }
}

// Switches of detections, device functions and what the cloud session
// does, as the relay sends them: through the dispatcher in both versions of
// the set request. Each row's effect on the product, the profile, the
// parameter store and the cloud session, and nothing else.
TEST_F(DeviceTidingsTest, SwitchesReachTheDeviceThroughBothSetRequests) {
    struct Case {
        int sub;
        int value;
        Story story;                 // product calls
        std::string item, itemText;  // profile item after
        std::vector<std::string> running;  // cloud running settings "type value channel"
        int direct;                  // the stream parameters' direct upload, -1 not set
        std::vector<std::pair<int, int>> params;  // parameter store writes
    };
    const std::string on = std::to_string(RC_VIDEO_RECORD) + " 1 ";
    const std::string off = std::to_string(RC_VIDEO_RECORD) + " 0 ";
    const std::string face = std::to_string(RC_FACE_IN_STREAM) + " ";
    const std::string cloudFace = std::to_string(RC_CLOUD_FACE) + " ";
    const std::vector<Case> cases = {
        {2, 1, {}, "motionDetection", "On", {}, -1, {}},
        {2, 0, {}, "motionDetection", "Off", {}, -1, {}},
        {28, 1, {}, "soundDetection", "On", {}, -1, {}},
        {28, 0, {}, "soundDetection", "Off", {}, -1, {}},
        // On: the switch, then the stored sensitivity.
        {107, 1, {"d11 1", "d8 3"}, "PIRStatus", "On", {}, -1, {}},
        {107, 0, {"d11 0"}, "PIRStatus", "OffByManual", {}, -1, {}},
        {109, 2, {"d19 2"}, "motionTrack", "On", {}, -1, {}},
        {109, 4, {"d19 0"}, "motionTrack", "Off", {}, -1, {}},
        {175, 1, {}, "directStorage", "On", {}, 1, {}},
        {175, 0, {}, "directStorage", "Off", {}, 0, {}},
        {185, 1, {}, "videoRecord", "On", {on + "0", on + "1"}, -1, {}},
        {227, 0, {}, "videoRecord", "Off", {off + "0", off + "1"}, -1, {}},
        {215, 1, {}, "faceInStream", "On", {face + "1 0"}, -1, {}},
        {215, 0, {}, "faceInStream", "Off", {face + "0 0"}, -1, {}},
        // The stored recognition and detection choices go to the video.
        {226, 1, {"v44 1", "v33 0"}, "faceActivityRecognition", "On", {cloudFace + "1 0", cloudFace + "1 1"}, -1, {}},
        {226, 0, {"v44 0", "v33 0"}, "faceActivityRecognition", "Off", {cloudFace + "0 0", cloudFace + "0 1"}, -1,
         {}},
        {534, 1, {"v38 1"}, "", "", {}, -1, {{CONFIG_FULLCOLOR, 1}}},
        {537, 0, {"v31 0"}, "", "", {}, -1, {{CONFIG_TIMEOSD, 0}}},
    };
    const std::string items =
        "<motionDetection/><soundDetection/><PIRStatus/><PIRSensitivity>3</PIRSensitivity><motionTrack/>"
        "<directStorage/><videoRecord/><faceInStream/><faceActivityRecognition/>";
    for (int request : {0x701, 0x801}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(request) + " sub " + std::to_string(c.sub) + " value " +
                         std::to_string(c.value));
            ASSERT_EQ(0, xml_module_reload(CloudText(items).c_str()));
            settings.params = {{CONFIG_FR, "1"}, {CONFIG_FD, "0"}};
            settings.paramWrites.clear();
            Fresh();
            // The direct upload starts the other way round.
            StreamParam stored{};
            stored.flags.bConfigDirect = c.direct == 0 ? 1 : 0;
            cloud.Lib().SetStreamParam(stored);
            const std::string text = R"({"msgSession":3,"msgSequence":4,"msgCategory":"camera","msgContent":{)"
                                     R"("request":)" + std::to_string(request) + R"(,"subRequest":)" +
                                     std::to_string(c.sub) + R"(,"requestParams":{"value":)" +
                                     std::to_string(c.value) + "}}}";
            ProcessMessageText(CoreServerMsgTargets(cloud.Face(), nullptr, nullptr, &behaviour, &schedules), kRequester,
                               text.c_str(), 0, 0);
            const Answer a = LastAnswer();
            EXPECT_EQ(0, a.code);
            EXPECT_EQ(c.sub, a.sub);
            EXPECT_EQ(c.story, ProductStory());
            if (!c.item.empty()) EXPECT_EQ(c.itemText, ItemText(c.item));
            std::vector<std::string> running;
            for (const auto& r : cloud.RunningSettings())
                running.push_back(std::to_string(r.type) + " " + std::to_string(r.value) + " " +
                                  std::to_string(r.channel));
            EXPECT_EQ(c.running, running);
            const auto given = cloud.Lib().CallsOf("Brook_Stream_SetStreamParam");
            EXPECT_EQ(c.direct >= 0, !given.empty());
            if (c.direct >= 0) EXPECT_EQ(c.direct, cloud.Lib().GivenStreamParam().flags.bConfigDirect);
            EXPECT_EQ(c.params, settings.paramWrites);
        }
    }
}

TEST_F(DeviceTidingsTest, RotationNeedsItsFeature) {
    for (const auto& features : std::vector<std::vector<int>>{{1}, {512, 651}}) {
        SCOPED_TRACE(features.size());
        Features(features);
        Fresh();
        EXPECT_EQ(0, Set(12, R"({"value":180})"));
        EXPECT_EQ(LastAnswer().code, -1);
        EXPECT_TRUE(ProductStory().empty());
    }
}

TEST_F(DeviceTidingsTest, MuteGoesToTheProductAndTheOppositeToTheCloudSession) {
    for (int mute : {1, 0}) {
        SCOPED_TRACE(mute);
        Fresh();
        EXPECT_EQ(1, Set(37, R"({"value":)" + std::to_string(mute) + "}"));
        EXPECT_EQ(ProductStory(), Story{"a5 " + std::to_string(mute)});
        EXPECT_EQ(ItemText("volumeMute"), mute ? "On" : "Off");
        const auto running = cloud.RunningSettings();
        ASSERT_EQ(running.size(), 1u);
        EXPECT_EQ(running[0].type, RC_MUTE);
        EXPECT_EQ(running[0].value, 1 - mute);
        EXPECT_EQ(running[0].channel, 0);
        EXPECT_EQ(cloud.Lib().GivenStreamParam().bMute, 1 - mute);
    }
}

TEST_F(DeviceTidingsTest, RecordModeFollowsTheProductDefine) {
    for (bool noRecordMode : {false, true}) {
        SCOPED_TRACE(noRecordMode);
        Defines(noRecordMode ? std::vector<int>{14} : std::vector<int>{});
        Fresh();
        EXPECT_EQ(1, Set(91, R"({"value":"2"})"));
        EXPECT_EQ(LastAnswer().code, 0);
        const auto calls = recorder.Calls();
        const bool told = std::find(calls.begin(), calls.end(), "SDCardSetRecordMode 2") != calls.end();
        EXPECT_EQ(told, !noRecordMode);
        EXPECT_EQ(WorkLog(), std::vector<std::string>{"1 9 cfig:9 set sub,91|res,1|handle,1|recordmode,2"});
    }
}

TEST_F(DeviceTidingsTest, SelfDefinedTextIsCutToWhatIsThere) {
    const std::string longText(400, 'q');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"len":500,"value":"abcde"})", "d3 abcde"},
        {R"({"len":2,"value":"abcde"})", "d3 ab"},
        {R"({"len":1000,"value":")" + longText + R"("})", "d3 " + std::string(255, 'q')},
        {R"({"len":0,"value":"abcde"})", ""},
        {R"({"len":3})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.substr(0, 40));
        Fresh();
        Set(71, c.first);
        EXPECT_EQ(LastAnswer().code, c.second.empty() ? -1 : 0);
        EXPECT_EQ(ProductStory(), c.second.empty() ? Story{} : Story{c.second});
    }
}

TEST_F(DeviceTidingsTest, LongTimeZoneIsKeptTo99Characters) {
    const std::string zone(300, 'z');
    const std::string log = LogOf([&] { Set(18, R"({"value":")" + zone + " offset 3600\"}"); });
    EXPECT_NE(log.find("set timezone:" + std::string(99, 'z') + "\n"), std::string::npos);
    // The offset lay past what is kept: nothing to tell.
    EXPECT_EQ(LastAnswer().code, 0);
    EXPECT_TRUE(ProductStory().empty());
}

TEST_F(DeviceTidingsTest, AcoustoOpticAnswersTheProductsValue) {
    EXPECT_EQ(1, Set(100, R"({"value":1})"));
    const Answer a = LastAnswer();
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.params, R"({"value":1})");
    EXPECT_EQ(ProductStory(), Story{"d18 1"});
    EXPECT_EQ(ItemText("acoustoOptic"), "On");
}

TEST_F(DeviceTidingsTest, FocusAndZoomTellTheProductAndLinkTheRequester) {
    struct Case {
        int sub;
        int action;
        Story story;
        int linked;  // linked device slot that names the requester, -1 none
    };
    const std::vector<Case> cases = {
        {229, 1, {"d72 1"}, 1}, {229, 0, {}, -1}, {230, 0, {"d73 0"}, 1}, {230, 3, {}, -1},
        {231, 2, {"d74 2"}, 2}, {232, 1, {"d75 1"}, 2}, {233, 0, {"d76 0"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sub) + " " + std::to_string(c.action));
        info_set_linked_device(1, R"({"deviceid":""})");
        info_set_linked_device(2, R"({"deviceid":""})");
        Fresh();
        const int done = Set(c.sub, R"({"action":)" + std::to_string(c.action) + R"(,"value":5})");
        EXPECT_EQ(done, c.story.empty() ? 0 : 1);
        EXPECT_EQ(LastAnswer().code, c.story.empty() ? -1 : 0);
        EXPECT_EQ(ProductStory(), c.story);
        char id[64] = {};
        if (c.linked >= 0) {
            EXPECT_STREQ(info_get_linked_device(c.linked, id, sizeof id), "app-7");
        } else {
            EXPECT_EQ(info_get_linked_device(1, id, sizeof id), nullptr);
        }
    }
}

TEST_F(DeviceTidingsTest, PanTiltAndScheduleRequestsReachTheirModules) {
    std::string log = LogOf([&] { Set(5, R"({"value":1,"step":0})"); });
    EXPECT_NE(log.find("set front success!"), std::string::npos) << log;
    EXPECT_EQ(LastAnswer().code, 0);
    EXPECT_EQ(ProductStory(), Story{"p2 -0.05,0"});

    Fresh();
    log = LogOf([&] {
        Set(172, R"({"status":1,"scheduleList":[{"valueId":3,"repeat":127,"repeatType":2,"status":1,)"
                 R"("startTime":"3600","endTime":"7200"}]})");
    });
    EXPECT_EQ(LastAnswer().code, 0);
    EXPECT_NE(log.find("sch->valueListNum == 1"), std::string::npos) << log;
    EXPECT_EQ(settings.paramWrites, (std::vector<std::pair<int, int>>{{CONFIG_CRUISETIME, 0}}));
    ScheduleList* stored = xml_module_get_cruiseSchedules();
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->count, 1);
    EXPECT_STREQ(stored->entries[0].start, "3600");
    EXPECT_EQ(stored->entries[0].repeat, 127);
    xml_module_free_cruiseSchedules(stored);

    for (const auto& typeAndEntry : std::vector<std::pair<std::string, std::string>>{
             {"0", "stopped..."}, {"1", "stopped..."}}) {
        SCOPED_TRACE(typeAndEntry.first);
        Fresh();
        settings.paramWrites.clear();
        log = LogOf([&] {
            Set(26, R"({"status":1,"type":")" + typeAndEntry.first +
                        R"(","valueList":[{"status":0,"startTime":1,"endTime":2}]})");
        });
        EXPECT_EQ(LastAnswer().code, 0);
        EXPECT_NE(log.find(typeAndEntry.second), std::string::npos) << log;
        EXPECT_EQ(settings.paramWrites, (std::vector<std::pair<int, int>>{{CONFIG_TURNONTIME, 0}}));
        // A turn-off entry is enabled by its own status.
        ScheduleList* turnOff = xml_module_get_scheduleTurnOff();
        ASSERT_NE(turnOff, nullptr);
        EXPECT_EQ(turnOff->mode, std::stoi(typeAndEntry.first));
        ASSERT_EQ(turnOff->count, 1);
        EXPECT_EQ(turnOff->entries[0].status, 0);
        EXPECT_STREQ(turnOff->entries[0].end, "2");
        xml_module_free_scheduleTurnOff(turnOff);
    }
}

TEST_F(DeviceTidingsTest, SnapshotIsTakenAndReleased) {
    // The snapshot goes to the cloud as event 103 with its picture and the
    // request's "bid" (63 characters kept), and is handed back after.
    product.SetSnapshotBytes("JPEG");
    cloud.Lib().SetEventRecordReader(
        [](int, int, int, const void* record) {
            return record ? std::string(static_cast<const char*>(record) + 24) : std::string("<none>");
        });
    // The table's event entry over a filter of the case's own, as the Core
    // hands its own.
    const auto filter = std::make_shared<InternalEventFilter>();
    tidings.setEvent = [filter](uint64_t timeMs, int type, int action, void* attribute, const char* extra) {
        return EventEntrySetEvent(CameraAppEventLinks(filter, nullptr), timeMs, type, action, attribute, extra);
    };
    filter->Start(cloud.Shared());
    Set(174, R"({"value":1})", 0, R"("bid":")" + std::string(100, 'b') + R"(",)");
    filter->Stop();
    const auto ops = product.Ops(TestSupport::kSlotDevice);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].first, 132);
    EXPECT_EQ(ops[1].first, 133);
    EXPECT_EQ(LastAnswer().code, 0);
    const auto events = cloud.Lib().CallsOf("Brook_Stream_SetEvent");
    ASSERT_FALSE(events.empty());  // the filter's own stop at its end may follow
    const auto& event = events[0].args;
    EXPECT_EQ(event[0], "103");
    EXPECT_EQ(event[1], "0");
    EXPECT_EQ(event[6], "4");  // the picture's length and byte sum
    EXPECT_EQ(event[7], std::to_string('J' + 'P' + 'E' + 'G'));
    EXPECT_EQ(event[11], std::string(63, 'b'));

    Fresh();
    product.SetResult(TestSupport::kSlotDevice, 132, -1);
    Set(174, R"({"value":1})");
    EXPECT_EQ(ProductStory(), Story{"d132 0"});
    EXPECT_EQ(LastAnswer().code, -1);
}

// The device key change and the late operation are answered first; the
// product hears of them a second of seam time later.
TEST_F(DeviceTidingsTest, AnswerComesBeforeTheLateOperation) {
    struct Case {
        int sub;
        std::string params;
        int lateOp;
        Story story;
    };
    const std::vector<Case> cases = {
        {535, R"({"old":"k1","new":"k2"})", 107, {"d108 k2", "d107 k2"}},
        {538, R"({})", 109, {"d109 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub);
        Board::Clock::ManualScope clock;
        Fresh();
        const int64_t start = Board::Clock::MonotonicUs();
        size_t answersAtLateOp = 99;
        int64_t lateAtUs = 0;
        std::atomic<bool> late{false};
        product.onCall = [&](const ProductCall& call) {
            if (call.op != c.lateOp) return;
            answersAtLateOp = cloud.Messages().size();
            lateAtUs = Board::Clock::MonotonicUs();
            late.store(true);
        };
        std::thread handler([&] { Set(c.sub, c.params); });
        ASSERT_TRUE(TestSupport::Eventually([this] { return cloud.Messages().size() == 1; }));
        // The handler may start its wait at any point of these steps; the
        // operation comes no earlier than a second after the answer.
        for (int step = 0; step < 600 && !late.load(); ++step) {
            Board::Clock::Advance(100000);
            TestSupport::Eventually([&] { return late.load(); }, std::chrono::milliseconds(20));
        }
        handler.join();
        ASSERT_TRUE(late.load());
        product.onCall = nullptr;
        EXPECT_EQ(answersAtLateOp, 1u);
        EXPECT_GE(lateAtUs - start, 1000000);
        EXPECT_EQ(ProductStory(), c.story);
        EXPECT_EQ(LastAnswer().code, 0);
        EXPECT_TRUE(WorkLog().empty());
    }
}

TEST_F(DeviceTidingsTest, RefusedKeyIsAnsweredAtOnce) {
    product.SetResult(TestSupport::kSlotDevice, 108, -1);
    Set(535, R"({"old":"k1","new":"k2"})");
    EXPECT_EQ(LastAnswer().code, -1);
    EXPECT_EQ(ProductStory(), Story{"d108 k2"});
}

// --- Wi-Fi -------------------------------------------------------------------

TEST_F(DeviceTidingsTest, WifiSetMapsTheEncryptionAndKeepsThePasswordOutOfTheLog) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"WPA2xyz", 2}, {"WPA/WPA2", 4}, {"WPA", 1}, {"WEP", 3}, {"OPEN", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        for (int type : {3, 4}) {
            SCOPED_TRACE(c.first + " " + std::to_string(type));
            Fresh();
            const std::string log = LogOf([&] {
                Set(17, R"({"bssid":"00:11","ssid":"home","encryption":")" + c.first + R"(","key":"s3cret-pw"})",
                    type);
            });
            EXPECT_EQ(ProductStory(),
                      Story{"n1 ssid=home|password=s3cret-pw|security=" + std::to_string(c.second) + "|mode=1"});
            EXPECT_EQ(LastAnswer().code, 0);
            EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
        }
    }
}

TEST_F(DeviceTidingsTest, WifiSetOfOtherTypesGoesToTheCore) {
    std::string log = LogOf([&] {
        Set(17, R"({"bssid":"00:11","ssid":"home","encryption":"WPA2","key":"s3cret-pw"})", 0);
    });
    EXPECT_NE(log.find("subtype: 4"), std::string::npos) << log;
    EXPECT_NE(log.find("len:404"), std::string::npos) << log;
    EXPECT_NE(log.find("SERVER_MSG_SET_WIFI:home"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
    EXPECT_TRUE(ProductStory().empty());
    EXPECT_EQ(LastAnswer().code, 0);

    // A missing field: nothing is switched.
    Fresh();
    log = LogOf([&] { Set(17, R"({"bssid":"00:11","ssid":"home","key":"pw"})", 3); });
    EXPECT_EQ(log.find("subtype: 4"), std::string::npos);
    EXPECT_TRUE(ProductStory().empty());
    EXPECT_EQ(LastAnswer().code, -1);
}

// What the set reaches above the dispatch goes only to the links it is
// handed: each request's row, with links that note their calls.
struct LinkNotes {
    std::vector<std::string> calls;
};
LinkNotes& Notes() {
    static LinkNotes notes;
    return notes;
}

TEST_F(DeviceTidingsTest, SetRequestsReachAboveTheDispatchThroughTheirLinks) {
    tidings.refreshDst = [] {
        Notes().calls.push_back("dst");
        return 0;
    };
    tidings.liveCount = [] {
        Notes().calls.push_back("live");
        return 3;
    };
    tidings.setEvent = [](uint64_t, int type, int action, void* attribute, const char*) {
        const auto* picture = static_cast<const cc_event_attribute*>(attribute);
        Notes().calls.push_back("event " + std::to_string(type) + " " + std::to_string(action) + " " +
                                std::to_string(picture->words[2]) + " " +
                                reinterpret_cast<const char*>(picture->reserved));
        return 0;
    };
    tidings.handWifi = [](const CoreWifiInfo* wifi) {
        Notes().calls.push_back(std::string("wifi ") + wifi->ssid + " " + std::to_string(wifi->security));
        return 0;
    };
    struct Case {
        int sub;
        std::string params;
        std::string extra;
        std::vector<std::string> calls;
        std::string answer;  // the answer's parameters, "" for none
    };
    const std::vector<Case> cases = {
        {18, R"({"value":"GMT+01:00 offset 3600"})", "", {"dst"}, ""},
        {18, R"({"value":"GMT+01:00"})", "", {}, ""},
        {152, R"({"Relay_live_count":1,"Max_count":4})", "", {"live"},
         R"({"Relay_live_count":1,"Max_count":4,"P2P_live_count":3})"},
        {174, R"({"value":1})", R"("bid":"b7",)", {"event 103 0 4 b7"}, ""},
        {17, R"({"bssid":"00:11","ssid":"home","encryption":"WPA2","key":"pw"})", "", {"wifi home 2"}, ""},
        // Unreadable: nothing is handed on.
        {17, R"({"bssid":"00:11","ssid":"home"})", "", {}, ""},
    };
    product.SetSnapshotBytes("JPEG");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sub) + " " + c.params);
        Fresh();
        Notes().calls.clear();
        Set(c.sub, c.params, 0, c.extra);
        EXPECT_EQ(Notes().calls, c.calls);
        EXPECT_EQ(LastAnswer().params, c.answer);
        EXPECT_TRUE(cloud.Lib().CallsOf("Brook_Stream_SetEvent").empty());
    }
}

// --- get ---------------------------------------------------------------------

cc_product_wifi_entry Network(const char* bssid, const char* ssid, int security, int connected) {
    cc_product_wifi_entry e{};
    std::snprintf(e.info.bssid, sizeof e.info.bssid, "%s", bssid);
    std::snprintf(e.info.ssid, sizeof e.info.ssid, "%s", ssid);
    std::snprintf(e.info.password, sizeof e.info.password, "not-sent");
    e.info.security = security;
    e.info.signal = 70;
    e.info.connected = static_cast<uint8_t>(connected);
    return e;
}

TEST_F(DeviceTidingsTest, GetRequestsAnswerWhatTheProductHas) {
    product.SetWifiList({Network("aa", "home", 2, 1), Network("", "hidden", 1, 0), Network("bb", "", 1, 0),
                         Network("cc", "cafe", 0, 0), Network("dd", "odd", 9, 0)});
    product.SetPartitions({{1000, 400}});
    struct Case {
        int sub;
        int code;
        std::string params;
    };
    const std::vector<Case> cases = {
        {16, 0,
         R"([{"bssid":"aa","signal":70,"encryption":"WPA2","ssid":"home","bConnected":1},)"
         R"({"bssid":"cc","signal":70,"encryption":"OPEN","ssid":"cafe","bConnected":0},)"
         R"({"bssid":"dd","signal":70,"ssid":"odd","bConnected":0}])"},
        {85, 0, R"([{"name":"\/dev\/mmcblk0","fs":"fat32","total":1000,"remain":400}])"},
        {109, 0, R"({"signalLevel":0,"wifiName":"home"})"},
        {106, 0, R"({"battery":0,"percent":0})"},
        {81, 0, R"({"pan":0,"tilt":0})"},
        {515, kTidingsNotSupported, ""},
        {999, kTidingsNotSupported, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sub);
        Fresh();
        const std::string log = LogOf([&] { EXPECT_EQ(Get(c.sub), c.code == 0 ? 1 : 0); });
        const Answer a = LastAnswer();
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.sub, c.sub);
        if (!c.params.empty()) {
            EXPECT_EQ(a.params, c.params);
        }
        EXPECT_EQ(log.find("not-sent"), std::string::npos);
        EXPECT_EQ(WorkLog(), std::vector<std::string>{"1 9 cfig:9 get sub," + std::to_string(c.sub) + "|res," +
                                                      std::to_string(c.code)});
    }
}

TEST_F(DeviceTidingsTest, GetFailuresOfTheProduct) {
    Get(16);
    EXPECT_EQ(LastAnswer().code, -1);

    Fresh();
    product.SetPartitions({{1, 1}});
    product.SetResult(TestSupport::kSlotPartitions, 0, -1);
    Get(85);
    EXPECT_EQ(LastAnswer().code, kTidingsNotSupported);

    // Without a sub-request there is nothing to answer.
    Fresh();
    auto request = CMsgRequest::Parse(kRequester, R"({"msgSession":3,"msgSequence":4,"msgCategory":"camera",)"
                                                  R"("msgContent":{"request":1792}})");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(0, GetDeviceConfiguration(cloud.Face(), request.get(), 0, kActionId));
    EXPECT_EQ(0, OnSetDeviceConfiguration(cloud.Face(), tidings, request.get(), 0, kActionId));
    EXPECT_TRUE(cloud.Messages().empty());
    EXPECT_TRUE(ProductStory().empty());
}

// --- pan-tilt ------------------------------------------------------------------

TEST_F(DeviceTidingsTest, SteppedAndContinuousMovesBecomeTheHeadsFloats) {
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        Story story;
    };
    const std::vector<Case> cases = {
        {"left default step", [] { return DevLensPan(1, 1, 0); }, 0, {"p2 -0.05,0"}},
        {"left 200000", [] { return DevLensPan(1, 1, 200000); }, 0, {"p2 -0.2,0"}},
        {"right 300000", [] { return DevLensPan(1, 2, 300000); }, 0, {"p2 0.3,0"}},
        {"up default", [] { return DevLensPan(1, 3, 0); }, 0, {"p2 0,0.1"}},
        {"down 250000", [] { return DevLensPan(1, 4, 250000); }, 0, {"p2 0,-0.25"}},
        {"a pan step is no tilt step", [] { return DevLensPan(1, 3, 0) + DevLensPan(1, 1, 0); }, 0,
         {"p2 0,0.1", "p2 -0.05,0"}},
        {"stop", [] { return DevLensPan(1, 0, 500000); }, 0, {"p3 0,0"}},
        {"direction 5", [] { return DevLensPan(1, 5, 0); }, kPtzCommandFailed, {}},
        {"first argument 2", [] { return DevLensPan(2, 1, 0); }, kPtzCommandFailed, {}},
        {"continuous left", [] { return ptz_continuous_move(1, 1); }, 0, {"p1 -0.05,0"}},
        {"continuous right", [] { return ptz_continuous_move(1, 2); }, 0, {"p1 0.05,0"}},
        {"continuous up", [] { return ptz_continuous_move(1, 3); }, 0, {"p1 0,0.1"}},
        {"continuous down", [] { return ptz_continuous_move(1, 4); }, 0, {"p1 0,-0.1"}},
        {"continuous stop", [] { return ptz_continuous_move(1, 0); }, 0, {"p5 0,0"}},
        {"continuous 7", [] { return ptz_continuous_move(1, 7); }, kPtzCommandFailed, {}},
        {"continuous first argument 0", [] { return ptz_continuous_move(0, 1); }, kPtzCommandFailed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(ProductStory(), c.story);
    }
    // A product failure is a failure, not a move.
    Fresh();
    product.SetResult(TestSupport::kSlotPtz, 2, -1);
    EXPECT_EQ(DevLensPan(1, 1, 0), kPtzCommandFailed);
}

TEST_F(DeviceTidingsTest, PositionsGoOutAndComeBackInMillionths) {
    int32_t pan = 500000;
    int32_t tilt = -250000;
    EXPECT_EQ(ptz_get_position(1, &pan, &tilt), 0);
    EXPECT_EQ(ProductStory(), Story{"p0 0.5,-0.25"});

    struct Case {
        float pan, tilt;
        int32_t wantPan, wantTilt;
    };
    // Truncated toward zero; floats the product should never give are clamped.
    const std::vector<Case> cases = {
        {0.5f, -0.25f, 500000, -250000},
        {0.1234567f, -0.0000019f, 123456, -1},
        {-1.0f, 1.0f, -1000000, 1000000},
        {1e30f, -1e30f, INT32_MAX, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pan) + " " + std::to_string(c.tilt));
        Fresh();
        product.SetPtzPosition(c.pan, c.tilt);
        EXPECT_EQ(ptz_get_position(0, &pan, &tilt), 0);
        EXPECT_EQ(pan, c.wantPan);
        EXPECT_EQ(tilt, c.wantTilt);
    }
    // A refused query leaves the values alone; an unknown mode asks nothing.
    Fresh();
    product.SetResult(TestSupport::kSlotPtz, 4, -1);
    pan = 7;
    EXPECT_EQ(ptz_get_position(0, &pan, &tilt), kPtzCommandFailed);
    EXPECT_EQ(pan, 7);
    auto reply = CMsgResponse::For(*Request(0x700, 81, "{}"));
    EXPECT_EQ(ptz_write_position(reply.get()), kPtzCommandFailed);
    int32_t written = 0;
    EXPECT_EQ(reply->GetParam("pan", &written), 0);
    EXPECT_EQ(written, 50);
    EXPECT_EQ(reply->GetParam("tilt", &written), 0);
    EXPECT_EQ(written, 5);
    Fresh();
    EXPECT_EQ(ptz_get_position(2, &pan, &tilt), kPtzCommandFailed);
    EXPECT_TRUE(ProductStory().empty());
}

TEST_F(DeviceTidingsTest, AbsoluteMoveThenQueryAnswersThePosition) {
    product.SetPtzPosition(0.5f, -0.25f);
    Set(81, R"({"pan":500000,"tilt":-250000})");
    EXPECT_EQ(LastAnswer().code, 0);
    char id[64] = {};
    EXPECT_STREQ(info_get_linked_device(0, id, sizeof id), "app-7");
    Fresh();
    EXPECT_EQ(Get(81), 1);
    EXPECT_EQ(LastAnswer().params, R"({"pan":500000,"tilt":-250000})");
    EXPECT_EQ(ProductStory(), Story{"p4 0.5,-0.25"});
}

TEST_F(DeviceTidingsTest, LensSubRequestsDriveTheHeadAndKeepTheCruise) {
    struct Case {
        int sub;
        std::string params;
        int code;  // the answer's
        Story story;
        std::string item;
        std::string itemText;
        bool reload;  // `cruisetime` 0 and the schedules read again
    };
    const std::vector<Case> cases = {
        {161, R"({"value":4})", 0, {"p6 0"}, "autoCruise", "OffByManual", false},
        {161, R"({"value":0})", 0, {"p6 0"}, "autoCruise", "OffByManual", false},
        {161, R"({"value":1})", 0, {}, "autoCruise", "On", true},
        {163, R"({"pos":[{"pan":500000,"tilt":-250000,"id":1},{"pan":0,"tilt":100000,"id":2},)"
              R"({"pan":-1000000,"tilt":0,"id":3}]})",
         0, {"p9 0.5,-0.25,1;0,0.1,2;-1,0,3"}, "", "", false},
        // A point without its id is left out; an empty list is sent empty.
        {163, R"({"pos":[{"pan":1,"tilt":2},{"pan":0,"tilt":0,"id":9}]})", 0, {"p9 0,0,9"}, "", "", false},
        {163, R"({"pos":[]})", 0, {"p9 0"}, "", "", false},
        {163, R"({"pos":5})", kTidingsNotSupported, {}, "", "", false},
        {170, R"({"value":1})", 0, {"p7 1"}, "cruiseMode", "1", false},
        {170, R"({"value":3})", 0, {"p7 0"}, "cruiseMode", "0", false},
        {171, R"({"value":3})", 0, {"p8 3"}, "cruiseSpeed", "3", false},
        {177, R"({"value":30})", 0, {"p12 30"}, "cruiseInterval", "30", true},
        {54, R"({})", 0, {"p3 0,0"}, "", "", false},
        {82, R"({"value":2})", 0, {"p1 0.05,0"}, "", "", false},
        {82, R"({"value":9})", kTidingsNotSupported, {}, "", "", false},
        {81, R"({"pan":1})", kTidingsNotSupported, {}, "", "", false},
        {5, R"({"value":5})", kTidingsNotSupported, {}, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sub) + " " + c.params);
        Fresh();
        settings.paramWrites.clear();
        const std::string log = LogOf([&] { Set(c.sub, c.params); });
        EXPECT_EQ(LastAnswer().code, c.code);
        EXPECT_EQ(ProductStory(), c.story);
        EXPECT_EQ(log.find("set front success!") != std::string::npos, c.code == 0) << log;
        if (!c.item.empty()) {
            EXPECT_EQ(ItemText(c.item), c.itemText);
        }
        using Writes = std::vector<std::pair<int, int>>;
        const Writes reload = c.reload ? Writes{{CONFIG_CRUISETIME, 0}} : Writes{};
        EXPECT_EQ(settings.paramWrites, reload);
    }
}

TEST_F(DeviceTidingsTest, StepMoveLinksTheRequesterOnlyWhenItMoved) {
    info_set_linked_device(0, R"({"deviceid":""})");
    Set(5, R"({"value":9,"step":0})");
    char id[64] = {};
    EXPECT_EQ(info_get_linked_device(0, id, sizeof id), nullptr);
    Fresh();
    Set(5, R"({"value":2,"step":200000})");
    EXPECT_EQ(ProductStory(), Story{"p2 0.2,0"});
    EXPECT_STREQ(info_get_linked_device(0, id, sizeof id), "app-7");
    // Sub-requests without an action send nothing and answer no success.
    for (int sub : {6, 7, 24, 90}) {
        SCOPED_TRACE(sub);
        Fresh();
        Set(sub, R"({"value":1})");
        EXPECT_EQ(LastAnswer().code, -1);
        EXPECT_TRUE(ProductStory().empty());
    }
}

TEST_F(DeviceTidingsTest, PanoramaStartsOnceAndEndsAtTheLastPiece) {
    auto& session = cloud.Lib();
    // Without an angle nothing starts; a stop without a capture is refused.
    EXPECT_EQ(ptz_panorama_request(Request(0x701, 153, R"({"value":1})").get()), kPtzCommandFailed);
    EXPECT_EQ(ptz_panorama_request(Request(0x701, 153, R"({"value":0,"angle":60})").get()), kPtzCommandFailed);
    EXPECT_TRUE(ProductStory().empty());

    auto start = Request(0x701, 153, R"({"value":1,"angle":60})");
    EXPECT_EQ(ptz_panorama_request(start.get()), 0);
    EXPECT_EQ(ptz_panorama_request(Request(0x701, 153, R"({"value":1,"angle":90})").get()), 0);
    EXPECT_EQ(ProductStory(), Story{"p10 60"});

    Fresh();
    EXPECT_EQ(ptz_panorama_picture(session.Face(), "jpeg-1", 6, 1, 3), 0);
    EXPECT_EQ(ptz_panorama_picture(session.Face(), "jpeg-2", 6, 2, 3), 0);
    EXPECT_TRUE(ProductStory().empty());
    EXPECT_EQ(ptz_panorama_picture(session.Face(), "jpeg-3", 6, 3, 3), 0);
    EXPECT_EQ(ProductStory(), Story{"p11 0"});
    const auto pieces = session.CallsOf("Brook_Stream_SetPanoPicture");
    ASSERT_EQ(pieces.size(), 3u);
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pieces[i].args[0], "jpeg-" + std::to_string(i + 1));
        EXPECT_EQ(pieces[i].args[2], std::to_string(i + 1));
        EXPECT_EQ(pieces[i].args[3], "3");
        EXPECT_EQ(pieces[i].args[4], kRequester);  // the app that started the sweep
    }
    // The capture ended: a stop has nothing to stop, a start starts again.
    Fresh();
    EXPECT_EQ(ptz_panorama_request(Request(0x701, 153, R"({"value":0,"angle":60})").get()), kPtzCommandFailed);
    EXPECT_EQ(ptz_panorama_request(start.get()), 0);
    EXPECT_EQ(ptz_panorama_request(Request(0x701, 153, R"({"value":0,"angle":60})").get()), 0);
    EXPECT_EQ(ProductStory(), (Story{"p10 60", "p11 0"}));

    // A head that does not start leaves no capture behind.
    Fresh();
    product.SetResult(TestSupport::kSlotPtz, 10, -1);
    EXPECT_EQ(ptz_panorama_request(start.get()), kPtzCommandFailed);
    product.SetResult(TestSupport::kSlotPtz, 10, 0);
    EXPECT_EQ(ptz_panorama_request(start.get()), 0);
    EXPECT_EQ(ptz_panorama_request(Request(0x701, 153, R"({"value":0,"angle":60})").get()), 0);
}

}  // namespace
