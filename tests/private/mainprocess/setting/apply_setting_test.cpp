// Pushing the stored settings into the product: the order and values of
// the product operations, the feature gates, region lists, the camera
// status branches and the face switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "private/mainprocess/setting/ApplySetting.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/xml_module.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/private/mainprocess/profile_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_recorder/recording_recorder.h"

namespace {

using namespace ProfileTest;
using CoreTest::Count;
using CoreTest::LogOf;
using Story = std::vector<std::string>;

// Every feature an item of the settings depends on.
const std::vector<int> kAllFeatures = {512, 258, 521, 523, 571, 577, 526, 546, 583, 266, 524, 264, 522,
                                       555, 556, 514, 517, 518, 516, 260, 531, 538, 540, 551, 552, 519,
                                       515, 545, 572, 539, 525, 257, 532, 533, 534, 544, 529};

// Every item of the settings, empty, for the setters to fill; the camera
// status is supported.
const char* const kAllItems =
    "<cameraImageRotate/><volumeMute/><HDVideo/><antiFlicker/><faceInStream/><HDR/><timeZone/>"
    "<opticalZoom/><acoustoOpticAlarmDur/><motionTrackBackTime/><recordTime/><bellRing/><usedScene/>"
    "<PIRStatus/><PIRSensitivity/><PIRBoundary/><batteryalarmThreshold/><motionDetectionCam/>"
    "<soundDetectionCam/><soundSensitivity/><motionSensitivity/><lightIntensity/><cameraFocus/>"
    "<sdCardRecordDuration/><status support=\"1\"/><nightVision/><statusLight/><autoCruise/><cruiseMode/>"
    "<cruiseSpeed/><cruiseInterval/><motionTrack/><paymentDetection/><offdutyDetection/><offdutyDuration/>"
    "<peopleDetection/><paymentDuration/><videoRecord/><faceActivityRecognition/><motionRegions/>"
    "<privacyRegion/><faceDetectionRegions/><faceRecognitionArgs/><alarmBuzz/><directStorage/>"
    "<paymentRegions/><offdutyRegions/><sdCard/>";

// A product call as "<slot letter><op> <record or value>".
std::string Show(const TestSupport::ProductCall& call) {
    static const char kSlots[] = "dvanscuuxfxxpe";
    std::string text(1, call.slot >= 0 && call.slot < 14 ? kSlots[call.slot] : '?');
    text += std::to_string(call.op) + " ";
    text += call.record.empty() ? std::to_string(call.value) : call.record;
    return text;
}

class ApplySettingTest : public ProfileFixture {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    void SetUp() override {
        ProfileFixture::SetUp();
        ASSERT_EQ(0, xml_module_init(kPath));
        ASSERT_EQ(0, xml_module_reload(CloudText(kAllItems).c_str()));
        cc_set_device(&product.table);
        Features(kAllFeatures);
        Defines({});
        settings.params[CONFIG_FR] = "1";
        settings.params[CONFIG_FD] = "0";
        settings.params[CONFIG_UPDATEPRESTATUS] = "0";
        cloud.Reset();
        recorder.Reset();
        sending.clear();
        FillProfile();
        product.Clear();
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
        xml_module_uninit();
    }

    static void Features(const std::vector<int>& features) { CoreTest::SetFeatures(features); }
    static void Defines(const std::vector<int>& defines) {
        const int none[1] = {0};
        info_set_device_product_define(defines.empty() ? none : defines.data(),
                                       defines.empty() ? 1 : static_cast<int>(defines.size()));
    }

    // The fixture's stored values, through the profile's own setters.
    static void FillProfile() {
        ASSERT_EQ(0, xml_module_set_cameraImageRotate(1));
        ASSERT_EQ(0, xml_module_set_volumeMute(1));
        ASSERT_EQ(0, xml_module_set_HDVideo(1));
        ASSERT_EQ(0, xml_module_set_antiFlicker(60));
        ASSERT_EQ(0, xml_module_set_faceInStream(1));
        ASSERT_EQ(0, xml_module_set_HDR(1));
        ASSERT_EQ(0, xml_module_set_timeZone("Europe/Paris offset 3600"));
        ASSERT_EQ(0, xml_module_set_opticalZoom(3));
        ASSERT_EQ(0, xml_module_set_acoustoOpticAlarmDur(10));
        ASSERT_EQ(0, xml_module_set_motionTrackBackTime(20));
        ASSERT_EQ(0, xml_module_set_recordTime(30));
        ASSERT_EQ(0, xml_module_set_bellRing(1));
        ASSERT_EQ(0, xml_module_set_usedScene(2));
        ASSERT_EQ(0, xml_module_set_PIRStatus(0));
        ASSERT_EQ(0, xml_module_set_PIRSensitivity(4));
        ASSERT_EQ(0, xml_module_set_PIRBoundary(5));
        ASSERT_EQ(0, xml_module_set_batteryalarmThreshold(15));
        ASSERT_EQ(0, xml_module_set_motionDetectionCam(1));
        ASSERT_EQ(0, xml_module_set_soundDetectionCam(0));
        ASSERT_EQ(0, xml_module_set_soundSensitivity(85));
        ASSERT_EQ(0, xml_module_set_motionSensitivity(90));
        ASSERT_EQ(0, xml_module_set_record_model_item(2));
        ASSERT_EQ(0, xml_module_set_lightIntensity(70));
        ASSERT_EQ(0, xml_module_set_cameraFocus(6));
        ASSERT_EQ(0, xml_module_set_sdCardRecordDuration(45));
        ASSERT_EQ(0, xml_module_set_status(1));
        ASSERT_EQ(0, xml_module_set_nightVision(2));
        ASSERT_EQ(0, xml_module_set_statusLight(1));
        ASSERT_EQ(0, xml_module_set_autoCruise(1));
        ASSERT_EQ(0, xml_module_set_cruiseMode(1));
        ASSERT_EQ(0, xml_module_set_cruiseSpeed(3));
        ASSERT_EQ(0, xml_module_set_cruiseInterval(60));
        ASSERT_EQ(0, xml_module_set_motionTrack(1));
        ASSERT_EQ(0, xml_module_set_paymentDetection(1));
        ASSERT_EQ(0, xml_module_set_offdutyDetection(1));
        ASSERT_EQ(0, xml_module_set_offdutyDuration(300));
        ASSERT_EQ(0, xml_module_set_peopleDetection(1));
        ASSERT_EQ(0, xml_module_set_paymentDuration(120));
        ASSERT_EQ(0, xml_module_set_videoRecord(1));
        ASSERT_EQ(0, xml_module_set_faceActivityRecognition(1));
        MotionRegion motion[1] = {{1, 10, 20, 30, 40, 50, 1}};
        MotionRegionList motionList = {1, motion};
        ASSERT_EQ(0, xml_module_set_motionRegions(&motionList));
        PrivacyRegion privacy[1] = {{2, 1, 2, 3, 4, 255, 10, 20, 30}};
        PrivacyRegionList privacyList = {1, privacy};
        ASSERT_EQ(0, xml_module_set_privacyRegion(&privacyList));
        ValueRegion faces[3] = {{1, 0, 0, 10, 10}, {2, 10, 10, 20, 20}, {3, 5, 5, 1, 1}};
        ValueRegionList faceList = {3, faces};
        ASSERT_EQ(0, xml_module_set_faceDetectionRegions(&faceList));
        FaceRecognitionArgs args = {1, 10, 60, 70, 80, 30, 50, 40, 400, 1, 112, 2, 1};
        ASSERT_EQ(0, xml_module_set_faceRecognitionArgs(&args));
        AlarmBuzzSetting buzz = {1, 20};
        ASSERT_EQ(0, xml_module_set_alarmBuzz(&buzz));
        ASSERT_EQ(0, xml_module_set_directStorage(1));
        ValueRegion pay[1] = {{7, 1, 1, 2, 2}};
        ValueRegionList payList = {1, pay};
        ASSERT_EQ(0, xml_module_set_paymentRegions(&payList));
        ValueRegion off[2] = {{8, 0, 0, 3, 3}, {9, 3, 3, 4, 4}};
        ValueRegionList offList = {2, off};
        ASSERT_EQ(0, xml_module_set_offdutyRegions(&offList));
    }

    Story Apply() {
        product.Clear();
        cloud.Reset();
        recorder.Reset();
        sending.clear();
        log = LogOf([this] { EXPECT_EQ(0, DeviceSettingGetOps()->ApplySettings(customer.GetLinks())); });
        return Calls();
    }
    Story Calls() {
        Story story;
        for (const auto& call : product.Calls()) story.push_back(Show(call));
        return story;
    }
    static bool Has(const Story& story, const std::string& call) {
        for (const auto& s : story)
            if (s == call) return true;
        return false;
    }
    static bool HasOp(const Story& story, const std::string& prefix) {
        for (const auto& s : story)
            if (s.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> Running() {
        std::vector<std::string> out;
        for (const auto& s : cloud.RunningSettings())
            out.push_back(std::to_string(s.type) + "=" + std::to_string(s.value));
        return out;
    }
    // The media to the cloud started (1) and stopped (0), in order.
    std::vector<std::string> Sending() { return sending; }

    // The recorder the apply reaches, made first and dropped last.
    TestSupport::CRecordingRecorder recorder;
    const SDCardRecorderFace recorderFace{recorder.Face()};
    std::vector<std::string> sending;
    // The customer configuration whose links the apply reaches: the test's
    // cloud session and recorder, the media's start and stop recorded.
    CCustomerConfig customer{ConfigLinks()};
    CCustomerConfig::Links ConfigLinks() {
        CCustomerConfig::Links links;
        links.cloud = &cloud.Face();
        links.recorder = &recorderFace;
        links.startSending = [this] { sending.push_back("1"); };
        links.stopSending = [this] { sending.push_back("0"); };
        return links;
    }
    TestSupport::ProductTableDouble product;
    CoreTest::MemorySettings settings;
    std::string log;
};

TEST_F(ApplySettingTest, EveryItemInOrder) {
    // Written by hand from the table of items, in its order.
    const Story expected = {
        "v2 1",                                  // rotate
        "a5 1",                                  // mute
        "v6 0,1",                                // HD video
        "v1 60",                                 // anti-flicker
        "v42 1",                                 // HDR
        "d4 3600", "d105 3600",                  // time-zone offset
        "d16 3", "d39 10", "d34 20", "v5 30",    // zoom, alarm duration, back time, record time
        "d6 1", "d7 2", "d11 0", "d8 4",         // bell, scene, PIR status and sensitivity
        "d49 5", "d50 15", "d40 1", "d41 0",     // PIR boundary, battery alarm, motion and sound switches
        "a3 2", "v3 4",                          // sensitivities as levels
        "d25 70", "d33 6", "v15 45",             // light, focus, SD record duration
        "v0 2", "d0 1", "p6 1", "d32 1",         // camera on: night vision, LED, cruise, private mode
        "p7 1", "p8 3", "p12 60", "d19 1",       // cruise mode, speed, interval, motion track
        "v24 1", "v26 1", "v28 300", "d52 1", "v30 120",
        "v44 1", "v33 0",                        // face switches from the stored keys
        "v4 10,20,30,40",                        // motion regions
        "v18 2,1,2,3,4,255,10,20,30",            // privacy
        "v39 1,0,0,10,10;2,10,10,20,20;3,5,5,1,1",
        "v40 1,10,60,70,80,30,50,40,400,1,112,2,1",
        "d14 1", "d15 20",                       // alarm buzz
        "v25 7,1,1,2,2",
        "v27 8,0,0,3,3;9,3,3,4,4",
    };
    EXPECT_EQ(expected, Apply());
    EXPECT_EQ((std::vector<std::string>{"34=0", "14=1", "6=1", "16=1"}), Running());
    EXPECT_EQ((std::vector<std::string>{"SDCardSetRecordMode 2"}), recorder.Calls());
    EXPECT_EQ((std::vector<std::string>{"1"}), Sending());
    // Muted the other way round, then direct storage on: each a read and a write.
    EXPECT_EQ(2u, cloud.Lib().CallsOf("Brook_Stream_SetStreamParam").size());
    const StreamParam param = cloud.Lib().GivenStreamParam();
    EXPECT_EQ(0, param.bMute);
    EXPECT_EQ(1, param.flags.bConfigDirect);
    EXPECT_EQ(1u, Count(log, "begin\n"));
    EXPECT_EQ(1u, Count(log, "end\n"));
    EXPECT_EQ(1u, Count(log, "id=1 left=10 top=20 right=30 bottom=40 sensitivity=50 enable=1\n"));
    EXPECT_EQ(1u, Count(log, "id=2 left=1 top=2 width=3 height=4 a=255 r=10 g=20 b=30\n"));
    EXPECT_EQ(1u, Count(log, "on=1 maxNum=10 fdThre=60"));
}

TEST_F(ApplySettingTest, FeatureAndDefineGates) {
    struct Row {
        const char* what;
        std::vector<int> add;     // features on top of all
        std::vector<int> remove;  // features taken away
        std::vector<int> defines;
        const char* absent;  // a call that must not be made ("" none)
        const char* present;  // a call still made
    };
    const Row rows[] = {
        {"no motion regions without 515", {}, {515}, {}, "v4 ", "v18 "},
        {"no rotate with 651", {651}, {}, {}, "v2 ", "a5 "},
        {"no rotate without 512", {}, {512}, {}, "v2 ", "a5 "},
        {"no HD switch with 587", {587}, {}, {}, "v6 ", "v1 "},
        {"no privacy without 545", {}, {545}, {}, "v18 ", "v39 "},
        {"camera on without LED and night vision", {}, {257, 525}, {}, "d0 ", "d32 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<int> features;
        for (int f : kAllFeatures) {
            bool removed = false;
            for (int r : row.remove) removed = removed || r == f;
            if (!removed) features.push_back(f);
        }
        features.insert(features.end(), row.add.begin(), row.add.end());
        Features(features);
        Defines(row.defines);
        const Story story = Apply();
        EXPECT_FALSE(HasOp(story, row.absent));
        EXPECT_TRUE(HasOp(story, row.present));
    }
    // The record mode stays with the recorder when the product says so.
    Features(kAllFeatures);
    Defines({14});
    Apply();
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(ApplySettingTest, UnreadableItemIsSkippedAndTheRestGoOn) {
    // A profile without anti-flicker and with a motion sensitivity that is
    // not a number: both are skipped, the items after them still go.
    ASSERT_EQ(0, xml_module_reload(CloudText("<motionSensitivity>high</motionSensitivity>"
                                             "<cameraFocus>6</cameraFocus><sdCardRecordDuration>45"
                                             "</sdCardRecordDuration><status>On</status>")
                                       .c_str()));
    const Story story = Apply();
    EXPECT_FALSE(HasOp(story, "v1 "));
    EXPECT_TRUE(Has(story, "d33 6"));
    EXPECT_TRUE(Has(story, "v15 45"));
    // Without stored motion regions there is nothing to send either.
    EXPECT_FALSE(HasOp(story, "v4 "));
    EXPECT_EQ(1u, Count(log, "end\n"));
}

TEST_F(ApplySettingTest, RegionLists) {
    MotionRegionList emptyMotion = {0, nullptr};
    ASSERT_EQ(0, xml_module_set_motionRegions(&emptyMotion));
    PrivacyRegionList emptyPrivacy = {0, nullptr};
    ASSERT_EQ(0, xml_module_set_privacyRegion(&emptyPrivacy));
    ValueRegionList emptyValues = {0, nullptr};
    ASSERT_EQ(0, xml_module_set_paymentRegions(&emptyValues));
    const Story story = Apply();
    std::string grid;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            grid += (grid.empty() ? "" : ";") + std::to_string(i) + "," + std::to_string(j) + "," +
                    std::to_string(i + 1) + "," + std::to_string(j + 1);
    EXPECT_TRUE(Has(story, "v4 " + grid)) << "a stored list without entries means the whole view";
    EXPECT_FALSE(HasOp(story, "v18 "));
    EXPECT_FALSE(HasOp(story, "v25 "));
    EXPECT_TRUE(HasOp(story, "v27 "));
    for (const auto& call : product.Calls())
        if (call.slot == TestSupport::kSlotVideo && call.op == 39) { EXPECT_EQ(3, call.value); }
}

TEST_F(ApplySettingTest, CameraStatusBranches) {
    struct Row {
        const char* what;
        const char* items;  // the status item as stored
        const char* before;  // updateprestatus
        bool on;
        bool converted;
    };
    const Row rows[] = {
        {"on", "<status support=\"1\">On</status>", "0", true, false},
        {"off by manual", "<status support=\"1\">OffByManual</status>", "0", false, false},
        {"off by schedule", "<status support=\"1\">OffBySchedule</status>", "0", false, false},
        {"off without more", "<status support=\"1\">Off</status>", "0", false, false},
        {"updating, was off by schedule", "<status support=\"1\">OffUpdate</status>", "3", false, true},
        {"updating, was off by manual", "<status support=\"1\">OffUpdate</status>", "4", false, true},
        {"updating, was on", "<status support=\"1\">OffUpdate</status>", "0", true, false},
        {"status unsupported", "<status>Off</status>", "0", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(0, xml_module_reload(CloudText(std::string(row.items) +
                                                 "<statusLight>On</statusLight><nightVision>Auto</nightVision>"
                                                 "<motionTrack>On</motionTrack><autoCruise>On</autoCruise>")
                                           .c_str()));
        settings.params[CONFIG_UPDATEPRESTATUS] = row.before;
        const Story story = Apply();
        const Story expected = row.on ? Story{"v0 2", "d0 1", "p6 1", "d32 1", "d19 1"}
                                      : Story{"d0 0", "v0 0", "d19 0", "d32 0"};
        Story status;
        for (const auto& s : story)
            if (s.rfind("d4 ", 0) && s.rfind("d105 ", 0)) status.push_back(s);
        EXPECT_EQ(expected, status);
        EXPECT_EQ((std::vector<std::string>{row.on ? "1" : "0"}), Sending());
        EXPECT_EQ(row.converted ? 1u : 0u, Count(log, "now offupdate, convert status to " + std::string(row.before)));
    }
}

TEST_F(ApplySettingTest, CloudFaceSwitch) {
    struct Row {
        const char* what;
        int enabled;
        const char* fr;
        const char* fd;
        Story expected;
    };
    const Row rows[] = {
        {"off sends both off", 0, "1", "1", {"v44 0", "v33 0"}},
        {"stored values", 1, "1", "0", {"v44 1", "v33 0"}},
        {"recognition unknown", 1, "-1", "1", {"v33 1"}},
        {"both unknown", 1, "-1", "-1", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        settings.params[CONFIG_FR] = row.fr;
        settings.params[CONFIG_FD] = row.fd;
        product.Clear();
        const std::string text = LogOf([&] { DeviceSettingGetOps()->OnCloudFaceDetectStatus(row.enabled); });
        EXPECT_EQ(row.expected, Calls());
        EXPECT_EQ(1u, Count(text, "face recog: final "));
        EXPECT_EQ(1u, Count(text, "face detect: final "));
    }
}

TEST_F(ApplySettingTest, DeviceFaceSwitches) {
    struct Row {
        const char* what;
        const char* item;  // "" : the item is missing
        int device;
        int final;
        const char* line;
    };
    const Row rows[] = {
        {"both on", "On", 1, 1, ": cloud 1, dev 1, final 1\n"},
        {"cloud off", "Off", 1, 0, ": cloud 0, dev 1, final 0\n"},
        {"device off", "On", 0, 0, ": cloud 1, dev 0, final 0\n"},
        {"cloud unknown", "", 1, 0, ": final 0, since cloud unknown\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string item = row.item[0] ? std::string("<faceActivityRecognition>") + row.item +
                                                   "</faceActivityRecognition>"
                                             : std::string();
        ASSERT_EQ(0, xml_module_reload(CloudText(item).c_str()));
        product.Clear();
        int detect = -1;
        std::string text = LogOf([&] { detect = DeviceSettingGetOps()->OnFaceDetectStatus(row.device); });
        EXPECT_EQ(row.final, detect);
        EXPECT_EQ(1u, Count(text, std::string("face detect") + row.line));
        int recog = -1;
        text = LogOf([&] { recog = DeviceSettingGetOps()->OnFaceRecogStatus(row.device); });
        EXPECT_EQ(row.final, recog);
        EXPECT_EQ(1u, Count(text, std::string("face recog") + row.line));
        const std::string f = std::to_string(row.final);
        EXPECT_EQ((Story{"v33 " + f, "v44 " + f}), Calls());
    }
    // The table's two stubs answer their second argument.
    EXPECT_EQ(7, DeviceSettingGetOps()->Stub1(3, 7));
    EXPECT_EQ(9, DeviceSettingGetOps()->Stub2(3, 9));
}

}  // namespace
