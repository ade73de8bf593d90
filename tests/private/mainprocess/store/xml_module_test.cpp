// The setting accessors over the process-wide profile: each family's
// texts and failure values, the camera status, the time-zone readers, the
// capability catalogue and the structured items.
#include "private/mainprocess/store/xml_module.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/private/mainprocess/profile_test_support.h"

namespace {

using namespace ProfileTest;

class XmlModuleTest : public ProfileFixture {
protected:
    void SetUp() override {
        ProfileFixture::SetUp();
        ASSERT_EQ(0, xml_module_init(kPath));
    }
    void TearDown() override { xml_module_uninit(); }

    static void Reload(const std::string& items) { ASSERT_EQ(0, xml_module_reload(CloudText(items).c_str())); }
    static bool FileHas(const std::string& text) { return FileText().find(text) != std::string::npos; }
};

TEST_F(XmlModuleTest, FlagsWriteTheirOwnOffText) {
    int on = -1;
    EXPECT_EQ(0, xml_module_get_peopleDetection(&on));
    EXPECT_EQ(0, on) << "\"0ff\" is not \"On\"";
    struct Case {
        const char* what;
        std::function<int(int)> set;
        std::function<int(int*)> get;
        int value;
        const char* element;
        int read;
    } cases[] = {
        {"bellRing off", xml_module_set_bellRing, xml_module_get_bellRing, 0,
         "<bellRing Support=\"1\">OffByManual</bellRing>", 0},
        {"bellRing on", xml_module_set_bellRing, xml_module_get_bellRing, 1, "<bellRing Support=\"1\">On</bellRing>", 1},
        {"PIRStatus off", xml_module_set_PIRStatus, xml_module_get_PIRStatus, 0,
         "<PIRStatus Support=\"1\">OffByManual</PIRStatus>", 0},
        {"HDVideo 5", xml_module_set_HDVideo, xml_module_get_HDVideo, 5, "<HDVideo Support=\"1\">On</HDVideo>", 1},
        {"HDVideo off", xml_module_set_HDVideo, xml_module_get_HDVideo, 0, "<HDVideo Support=\"1\">Off</HDVideo>", 0},
        {"directStorage on", xml_module_set_directStorage, xml_module_get_directStorage, -1,
         "<directStorage Support=\"1\">On</directStorage>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, c.set(c.value));
        EXPECT_TRUE(FileHas(c.element));
        on = -1;
        EXPECT_EQ(0, c.get(&on));
        EXPECT_EQ(c.read, on);
    }
    // An item the profile lacks: 0 and the error.
    on = 1;
    EXPECT_EQ(-1, xml_module_get_faceActivityRecognition(&on));
    EXPECT_EQ(0, on);
    EXPECT_EQ(-1, xml_module_set_faceActivityRecognition(1));
    on = 1;
    EXPECT_EQ(-1, xml_module_get_autoCruise(&on));
    EXPECT_EQ(0, on);
}

TEST_F(XmlModuleTest, ThreeStatesNumbersAndTexts) {
    int state = -1;
    EXPECT_EQ(0, xml_module_get_nightVision(&state));
    EXPECT_EQ(2, state);
    ASSERT_EQ(0, xml_module_set_nightVision(1));
    EXPECT_TRUE(FileHas(">On</nightVision>"));
    const std::string before = FileText();
    EXPECT_EQ(-1, xml_module_set_nightVision(3));
    EXPECT_EQ(-1, xml_module_set_light(-1));
    EXPECT_EQ(before, FileText()) << "a value without a text writes nothing";

    Reload("<light>7</light><acoustoOptic>Auto</acoustoOptic><nightVision>dusk</nightVision>"
           "<checkUpdateInterval>30</checkUpdateInterval>");
    struct Case {
        const char* what;
        std::function<int(int*)> get;
        int result;
        int value;
    } cases[] = {
        {"light as a number", xml_module_get_light, 0, 7},
        {"acoustoOptic Auto", xml_module_get_acoustoOptic, 0, 2},
        {"nightVision of another text", xml_module_get_nightVision, 0, 2},
        {"checkUpdateInterval", xml_module_get_checkUpdateInterval, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state = -5;
        EXPECT_EQ(c.result, c.get(&state));
        EXPECT_EQ(c.value, state);
    }
    Reload("<motionSensitivity>12</motionSensitivity>");
    state = -5;
    EXPECT_EQ(-1, xml_module_get_nightVision(&state));
    EXPECT_EQ(2, state) << "a missing nightVision reads as automatic";
    EXPECT_EQ(-1, xml_module_get_light(&state));
    EXPECT_EQ(0, state);
    int value = 99;
    EXPECT_EQ(-1, xml_module_get_cruiseMode(&value));
    EXPECT_EQ(99, value) << "a missing number leaves the output alone";
    EXPECT_EQ(-1, xml_module_set_cruiseMode(2));
    ASSERT_EQ(0, xml_module_set_motionSensitivity(-40));
    EXPECT_EQ(0, xml_module_get_motionSensitivity(&value));
    EXPECT_EQ(-40, value);
}

TEST_F(XmlModuleTest, TextsAreCutToTheCallersLength) {
    char small[4] = "zzz";
    EXPECT_EQ(0, xml_module_get_wifiNetWork(small, sizeof small));
    EXPECT_STREQ("xqv", small);
    EXPECT_EQ(-1, xml_module_get_wifiNetWork(small, 0));
    const std::string name(300, 'n');
    ASSERT_EQ(0, xml_module_set_wifiNetWork(name.c_str()));
    char big[512];
    ASSERT_EQ(0, xml_module_get_wifiNetWork(big, sizeof big));
    EXPECT_EQ(std::string(127, 'n'), big);
    std::strcpy(big, "kept");
    EXPECT_EQ(-1, xml_module_get_deviceType(big, sizeof big)) << "an empty element";
    EXPECT_STREQ("kept", big);
    EXPECT_EQ(-1, xml_module_get_SDKVersion(big, sizeof big));
    EXPECT_EQ(-1, xml_module_set_SDKVersion("1.2.3")) << "not in the default profile";
}

TEST_F(XmlModuleTest, CameraStatus) {
    struct Case {
        int set;
        const char* text;
        int read;
    } cases[] = {
        {0, "Off", 0}, {3, "OffBySchedule", 3}, {4, "OffByManual", 4}, {5, "OffUpdate", 5}, {2, "On", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(0, xml_module_set_status(c.set));
        EXPECT_TRUE(FileHas(std::string("<status Support=\"1\">") + c.text + "</status>"));
        int status = -1;
        EXPECT_EQ(0, xml_module_get_status(&status));
        EXPECT_EQ(c.read, status);
    }
    Reload("<status>Whatever</status>");
    int status = -1;
    EXPECT_EQ(0, xml_module_get_status(&status));
    EXPECT_EQ(1, status);
    Reload("<title>no status</title>");
    status = -1;
    EXPECT_EQ(-1, xml_module_get_status(&status));
    EXPECT_EQ(1, status);
}

TEST_F(XmlModuleTest, TimeZoneReaders) {
    struct Case {
        const char* element;
        const char* offset;  // null: -1
        const char* dst;
        const char* textOffset;
    } cases[] = {
        {"<timeZone>Asia/Shanghai</timeZone>", "28800", nullptr, "28800"},
        {"<timeZone>Europe/Paris offset 3600</timeZone>", "3600", nullptr, "3600"},
        {"<timeZone dst=\"-3600\">Europe/Paris offset 3600</timeZone>", "-3600", "-3600", "3600"},
        {"<title>no zone</title>", nullptr, nullptr, nullptr},
    };
    using Reader = int (*)(char*, size_t);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        Reload(c.element);
        const std::pair<Reader, const char*> readers[] = {
            {xml_module_get_timezone_offset, c.offset},
            {xml_module_get_timezone_dst, c.dst},
            {xml_module_get_timezone_text_offset, c.textOffset},
        };
        for (const auto& r : readers) {
            char out[32] = "kept";
            EXPECT_EQ(r.second ? 0 : -1, r.first(out, sizeof out));
            EXPECT_STREQ(r.second ? r.second : "kept", out);
        }
    }
    Reload("<timeZone>Europe/Paris offset 3600</timeZone>");
    char zone[64];
    ASSERT_EQ(0, xml_module_get_timezone(zone, sizeof zone));
    EXPECT_STREQ("Europe/Paris offset 3600", zone);
}

TEST_F(XmlModuleTest, CatalogueAnswersFromTheSupportAttribute) {
    // The default profile writes "Support"; the server's word is "support".
    const int fresh[] = {10, 11, 40, 117, 200, 0};
    for (int id : fresh) {
        SCOPED_TRACE(id);
        EXPECT_EQ(0, xml_module_is_supported(id));
    }
    EXPECT_EQ(0, xml_module_get_schedule_turnoff_support());
    SettingSupport list[2] = {};
    std::snprintf(list[0].name, sizeof list[0].name, "motionDetection");
    std::snprintf(list[0].support, sizeof list[0].support, "1");
    std::snprintf(list[1].name, sizeof list[1].name, "motionSensitivity");
    std::snprintf(list[1].support, sizeof list[1].support, "0");
    ASSERT_EQ(0, xml_module_set_support(list, 2));
    EXPECT_EQ(1, xml_module_is_supported(10));
    EXPECT_EQ(0, xml_module_is_supported(11));

    Reload("<motionRegions Support=\"1\"/><scheduleTurnOff support=\"3\"/>");
    EXPECT_EQ(0, xml_module_is_supported(40));
    std::snprintf(list[0].name, sizeof list[0].name, "motionRegions");
    ASSERT_EQ(0, xml_module_set_support(list, 1));
    EXPECT_EQ(1, xml_module_is_supported(40));
    EXPECT_EQ(3, xml_module_get_schedule_turnoff_support());
}

TEST_F(XmlModuleTest, StructuresRoundTrip) {
    Reload("<privacyRegion/><cruiseSchedules/><scheduleTurnOff/><motionRegions/><pictureQuality/>"
           "<faceRecognitionArgs/><alarmBuzz><status>true</status><buzzTime>20</buzzTime></alarmBuzz>"
           "<scheduleOffduty><status>On</status><schedules/></scheduleOffduty>");

    PrivacyRegion privacy[3] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 0, 0, 10000, 10000, 0, 0, 0, 0},
                                {-1, -2, -3, -4, -5, 255, 128, 64, 32}};
    PrivacyRegionList privacyList = {3, privacy};
    ASSERT_EQ(0, xml_module_set_privacyRegion(&privacyList));
    PrivacyRegionList* privacyBack = xml_module_get_privacyRegion();
    ASSERT_NE(nullptr, privacyBack);
    ASSERT_EQ(3, privacyBack->count);
    EXPECT_EQ(0, std::memcmp(privacy, privacyBack->entries, sizeof privacy));
    xml_module_free_privacyRegion(privacyBack);

    ScheduleList empty = {0, 1, 0, 0, nullptr};
    ASSERT_EQ(0, xml_module_set_cruiseSchedules(&empty));
    ScheduleList* emptyBack = xml_module_get_cruiseSchedules();
    ASSERT_NE(nullptr, emptyBack);
    EXPECT_EQ(0, emptyBack->count);
    EXPECT_EQ(nullptr, emptyBack->entries);
    EXPECT_EQ(1, emptyBack->status);
    xml_module_free_cruiseSchedules(emptyBack);

    ScheduleEntry window = {};
    window.status = 1;
    window.id = 4;
    window.repeat = 62;
    window.repeatType = 2;
    window.type = 1;
    std::snprintf(window.name, sizeof window.name, "weekdays");
    std::snprintf(window.start, sizeof window.start, "1700000000");
    std::snprintf(window.end, sizeof window.end, "1700030000");
    ScheduleList onWindows = {0, 1, 1, 1, &window};
    ASSERT_EQ(0, xml_module_set_scheduleTurnOff(&onWindows));
    EXPECT_TRUE(FileHas("<type>1</type>\n            <schedulesOn>\n"));
    ScheduleList* onBack = xml_module_get_scheduleTurnOff();
    ASSERT_NE(nullptr, onBack);
    EXPECT_EQ(1, onBack->mode);
    ASSERT_EQ(1, onBack->count);
    EXPECT_EQ(0, std::memcmp(&window, onBack->entries, sizeof window));
    xml_module_free_scheduleTurnOff(onBack);

    ScheduleList* offduty = xml_module_get_schedules_offduty_list();
    ASSERT_NE(nullptr, offduty);
    EXPECT_EQ(1, offduty->status);
    EXPECT_EQ(0, offduty->count);
    xml_module_free_scheduleOffduty(offduty);

    MotionRegion motion[2] = {{1, 0, 0, 2, 2, 50, 1}, {2, 2, 2, 5, 5, 90, 0}};
    MotionRegionList motionList = {2, motion};
    ASSERT_EQ(0, xml_module_set_motionRegions(&motionList));
    EXPECT_TRUE(FileHas("<enable>true</enable>") && FileHas("<enable>false</enable>"));
    MotionRegionList* motionBack = xml_module_get_motionRegions();
    ASSERT_NE(nullptr, motionBack);
    ASSERT_EQ(2, motionBack->count);
    EXPECT_EQ(0, std::memcmp(motion, motionBack->entries, sizeof motion));
    xml_module_free_motionRegions(motionBack);

    AlarmBuzzSetting* buzz = xml_module_get_alarmBuzz();
    ASSERT_NE(nullptr, buzz);
    EXPECT_EQ(1, buzz->status) << "\"true\" reads as on";
    EXPECT_EQ(20, buzz->buzzTime);
    xml_module_free_alarmBuzz(buzz);

    PictureQualitySetting quality = {3, 2048, 48, 22};
    ASSERT_EQ(0, xml_module_set_pictureQuality(&quality));
    PictureQualitySetting* qualityBack = xml_module_get_pictureQuality();
    ASSERT_NE(nullptr, qualityBack);
    EXPECT_EQ(0, std::memcmp(&quality, qualityBack, sizeof quality));
    xml_module_free_pictureQuality(qualityBack);

    FaceRecognitionArgs face = {1, 10, 60, 70, 80, 30, 50, 40, 400, 1, 112, 2, 1};
    ASSERT_EQ(0, xml_module_set_faceRecognitionArgs(&face));
    FaceRecognitionArgs* faceBack = xml_module_get_faceRecognitionArgs();
    ASSERT_NE(nullptr, faceBack);
    EXPECT_EQ(0, std::memcmp(&face, faceBack, sizeof face));
    xml_module_free_faceRecognitionArgs(faceBack);

    EXPECT_EQ(nullptr, xml_module_get_offdutyRegions()) << "not in the profile";
    EXPECT_EQ(nullptr, xml_module_get_faceDetectionRegions());
}

TEST_F(XmlModuleTest, RecordModelMakesItsPlace) {
    int model = -1;
    EXPECT_EQ(-1, xml_module_get_recordModel(&model));
    EXPECT_EQ(-1, xml_module_set_recordModel(2)) << "the plain setter needs the item";
    ASSERT_EQ(0, xml_module_set_record_model_item(2));
    EXPECT_TRUE(FileHas("        <sdCard Support=\"1\">\n            <recordModel>2</recordModel>\n        </sdCard>\n"));
    EXPECT_EQ(0, xml_module_get_recordModel(&model));
    EXPECT_EQ(2, model);
    ASSERT_EQ(0, xml_module_set_recordModel(3));
    ASSERT_EQ(0, xml_module_set_record_model_item(1));
    EXPECT_EQ(0, xml_module_get_recordModel(&model));
    EXPECT_EQ(1, model);
    EXPECT_EQ(FileText().find("<sdCard"), FileText().rfind("<sdCard")) << "one sdCard";
}

TEST_F(XmlModuleTest, NothingAnswersAfterUninit) {
    xml_module_uninit();
    int value = 7;
    char text[8] = "kept";
    EXPECT_EQ(-1, xml_module_get_antiFlicker(&value));
    EXPECT_EQ(7, value);
    EXPECT_EQ(-1, xml_module_set_HDVideo(1));
    EXPECT_EQ(-1, xml_module_get_timezone(text, sizeof text));
    EXPECT_EQ(nullptr, xml_module_get_motionRegions());
    EXPECT_EQ(0, xml_module_is_supported(10));
    EXPECT_EQ(-1, xml_module_reload("<profile/>"));
    EXPECT_EQ(-1, xml_module_set_support(nullptr, 0));
}

}  // namespace
