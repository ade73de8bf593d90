// Default items of newly supported features, the sensitivity conversions,
// the reports of changed settings (through the recording cloud session), the
// device description check and the registration body.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <map>
#include <string>
#include <vector>

#include "bases/common/secret_words.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/SensitivityConvert.h"
#include "private/mainprocess/setting/SettingCapability.h"
#include "private/mainprocess/setting/SettingDefaults.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/store/xml_module.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/product_settings.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/private/mainprocess/profile_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

using namespace ProfileTest;
using CoreTest::LogOf;
using TestSupport::kSlotFeatureCapacity;
using TestSupport::kSlotFeatureDefault;
using Texts = std::map<int, std::string>;

// An item as "name=value"; structures as "status:mode" (sdCard) or
// "status/time" (alarmBuzz).
std::string Show(const SettingItem& item) {
    std::string value;
    switch (item.type) {
        case kSettingText: value = item.value.text; break;
        case kSettingInt: value = std::to_string(item.value.number); break;
        case kSettingStruct:
            if (item.id == 56) {
                auto* card = static_cast<const SdCardSetting*>(item.value.data);
                value = std::to_string(card->status) + ":" + std::to_string(card->recordModel);
            } else if (item.id == 77) {
                auto* buzz = static_cast<const AlarmBuzzSetting*>(item.value.data);
                value = std::to_string(buzz->status) + "/" + std::to_string(buzz->buzzTime);
            } else {
                value = "struct";
            }
            break;
        default: value = "?";
    }
    return std::string(item.name) + "=" + value;
}

// One report the core sent: the three arguments and the body's paths.
struct Report {
    std::string key, secret, json;
    std::vector<std::string> members;   // the body's member names in order
    std::map<std::string, std::string> texts;  // its text members
    std::vector<std::string> elements;  // "path|element"
};

std::vector<Report> Reports(CoreTest::CCoreCloud& cloud) {
    std::vector<Report> out;
    for (const auto& call : cloud.Lib().CallsOf("Brook_Stream_SaveSettingByPaths")) {
        Report r{call.args[0], call.args[1], call.args[2], {}, {}, {}};
        json_object* body = json_tokener_parse(r.json.c_str());
        EXPECT_NE(nullptr, body) << r.json;
        if (!body) continue;
        json_object_object_foreach(body, name, value) {
            r.members.push_back(name);
            if (json_object_is_type(value, json_type_string)) r.texts[name] = json_object_get_string(value);
            if (std::string(name) != "paths") continue;
            for (size_t i = 0; i < json_object_array_length(value); ++i) {
                json_object *entry = json_object_array_get_idx(value, i), *path, *element;
                json_object_object_get_ex(entry, "path", &path);
                json_object_object_get_ex(entry, "element", &element);
                r.elements.push_back(std::string(json_object_get_string(path)) + "|" +
                                     json_object_get_string(element));
            }
        }
        json_object_put(body);
        out.push_back(r);
    }
    return out;
}

class SettingReportTest : public ProfileFixture {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    void SetUp() override {
        ProfileFixture::SetUp();
        ASSERT_EQ(0, xml_module_init(kPath));
        cc_set_device(&product.table);
        cloud.Reset();
        info_init_defaults();
        settings.params[CONFIG_CLOUDTOKEN] = "tok-123";
        settings.params[CONFIG_NEWPRODUCTKEY] = "pk-account";
        ASSERT_EQ(0, info_set_device_id("AA:BB:CC:00:11:22"));
        ASSERT_EQ(0, info_set_device_type("IPCamera"));
        ASSERT_EQ(0, SetNoFeatures());
    }
    void TearDown() override {
        xml_module_uninit();
        info_free_defaults();
    }
    static int SetNoFeatures() {
        const int none[1] = {0};
        return info_set_device_features(none, 0);
    }
    void Defaults(const Texts& texts, const Texts& capacity = {}) {
        product.SetFeatureTexts(kSlotFeatureDefault, texts);
        product.SetFeatureTexts(kSlotFeatureCapacity, capacity);
    }
    std::vector<std::string> Build(const std::vector<int>& features, std::string* log = nullptr) {
        SettingItem items[kSettingDefaultItemsMax];
        int count = 0;
        const std::string text = LogOf([&] {
            count = create_default_setting_config_items(features.data(), static_cast<int>(features.size()), items);
        });
        if (log) *log = text;
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) out.push_back(Show(items[i]));
        setting_items_free(items, count);
        return out;
    }

    TestSupport::ProductTableDouble product;
    CoreTest::MemorySettings settings;
};

using Items = std::vector<std::string>;

TEST_F(SettingReportTest, DefaultItemsFromTheProductsTexts) {
    struct Row {
        const char* what;
        std::vector<int> features;
        Texts texts;
        Texts capacity;
        Items items;
    };
    const Row rows[] = {
        {"night vision auto", {525}, {{1, "2"}}, {}, {"nightVision=Auto"}},
        {"night vision out of range", {525}, {{1, "5"}}, {}, {}},
        {"duration not a step", {540}, {{28, "20"}}, {}, {"sdCardRecordDuration=15"}},
        {"duration kept", {540}, {{28, "45"}}, {}, {"sdCardRecordDuration=45"}},
        {"card from the text", {260}, {{23, "1:3"}}, {}, {"sdCard=1:3"}},
        {"buzz time from type 16", {267}, {{15, "1"}, {16, "30"}}, {}, {"alarmBuzz=1/30"}},
        {"buzz without type 16", {267}, {{15, "0"}}, {}, {"alarmBuzz=0/0"}},
        {"payment duration from type 43", {551}, {{42, "1"}, {43, "20"}}, {}, {"paymentDetection=On", "paymentDuration=20"}},
        {"sound pair", {517}, {{5, "1"}}, {}, {"soundDetection=On", "soundDetectionCam=On"}},
        {"people notify", {519}, {{7, "0"}}, {}, {"peopleDetection=Off", "peopleDetectionNotify=OffByManual"}},
        {"motion level to percent", {516}, {{8, "4"}}, {}, {"motionSensitivity=90"}},
        {"sound level to percent", {518}, {{9, "2"}}, {}, {"soundSensitivity=85"}},
        {"scene with its capacity", {524}, {{0, "2"}}, {{0, "31"}}, {"usedScene=2", "sceneFeature=31"}},
        {"zoom ratio from capacity 1", {538}, {{26, "3"}}, {{1, "8"}}, {"cameraFocus=3", "zoomRatio=8"}},
        {"empty text skips", {517, 525}, {{1, "1"}}, {}, {"nightVision=On"}},
        {"feature without a type", {560, 525}, {{1, "0"}}, {}, {"nightVision=Off"}},
        {"tracking back time", {529}, {{21, "1"}}, {}, {"motionTrack=On", "motionTrackBackTime=30"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Defaults(row.texts, row.capacity);
        EXPECT_EQ(row.items, Build(row.features));
    }
}

TEST_F(SettingReportTest, DefaultItemsAreStoredInTheProfile) {
    ASSERT_EQ(0, xml_module_reload(CloudText("<nightVision>Off</nightVision><soundDetectionCam>Off</soundDetectionCam>"
                                             "<sdCardRecordDuration>30</sdCardRecordDuration>"
                                             "<motionSensitivity>50</motionSensitivity><sdCard/>")
                                       .c_str()));
    Defaults({{1, "2"}, {5, "1"}, {28, "20"}, {23, "2:1"}, {8, "1"}});
    std::string log;
    Build({525, 517, 540, 260, 516}, &log);
    int value = -1;
    EXPECT_EQ(0, xml_module_get_nightVision(&value));
    EXPECT_EQ(2, value);
    EXPECT_EQ(0, xml_module_get_soundDetectionCam(&value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(0, xml_module_get_sdCardRecordDuration(&value));
    EXPECT_EQ(15, value);
    EXPECT_EQ(0, xml_module_get_recordModel(&value));
    EXPECT_EQ(1, value);
    EXPECT_EQ(0, xml_module_get_motionSensitivity(&value));
    EXPECT_EQ(30, value);
    EXPECT_NE(std::string::npos, log.find("sdcard status:2, record mode:1"));
    EXPECT_NE(std::string::npos, log.find("device feature:525, type:1"));
    // A value the product cannot mean is not stored.
    Defaults({{1, "7"}});
    Build({525});
    EXPECT_EQ(0, xml_module_get_nightVision(&value));
    EXPECT_EQ(2, value);
}

TEST_F(SettingReportTest, CardStatusWithoutAProductText) {
    const std::vector<std::pair<const char*, const char*>> rows = {{"4", "sdCard=1:3"}, {"2", "sdCard=2:3"},
                                                                    {"0", "sdCard=1:3"}};
    Defaults({});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        settings.params[CONFIG_SDCARDSTATUS] = row.first;
        EXPECT_EQ(Items{row.second}, Build({260}));
    }
    settings.params.erase(CONFIG_SDCARDSTATUS);
    EXPECT_EQ(Items{"sdCard=1:3"}, Build({260}));
}

TEST_F(SettingReportTest, AFailedProductCallSkipsTheFeature) {
    Defaults({{5, "1"}, {1, "1"}});
    product.SetResult(kSlotFeatureDefault, 5, -1);
    EXPECT_EQ(Items{"nightVision=On"}, Build({517, 525}));
}

TEST_F(SettingReportTest, AtMostEightyItems) {
    Defaults({{3, "1"}});
    const std::vector<int> features(41, 514);  // two items each
    std::string log;
    const Items items = Build(features, &log);
    EXPECT_EQ(80u, items.size());
    EXPECT_EQ(1u, CoreTest::Count(log, "error happen, break"));
    // The feature whose items no longer fit ends the list.
    EXPECT_EQ(41u, CoreTest::Count(log, "device feature:514"));
}

TEST(SensitivityConvertTest, Tables) {
    CDeviceInfo deviceInfo;
    const std::vector<std::pair<int, int>> motionUp = {{30, 1}, {50, 2}, {90, 4}, {100, 5}, {77, 3}, {80, 3}, {-1, 3}};
    for (const auto& r : motionUp) EXPECT_EQ(r.second, motion_percent_to_level(r.first)) << r.first;
    const std::vector<std::pair<int, int>> motionDown = {{1, 30}, {2, 50}, {3, 80}, {4, 90}, {5, 100}, {9, 80}, {0, 80}};
    for (const auto& r : motionDown) EXPECT_EQ(r.second, motion_level_to_percent(r.first)) << r.first;
    const std::vector<std::pair<int, int>> soundUp = {{80, 1}, {85, 2}, {95, 4}, {100, 5}, {90, 3}, {0, 3}};
    for (const auto& r : soundUp) EXPECT_EQ(r.second, sound_percent_to_level(r.first)) << r.first;
    const std::vector<std::pair<int, int>> soundDown = {{1, 80}, {2, 85}, {3, 90}, {4, 95}, {5, 100}, {6, 90}};
    for (const auto& r : soundDown) EXPECT_EQ(r.second, sound_level_to_percent(r.first)) << r.first;
}

TEST_F(SettingReportTest, ReportsCarryTheChangeRecords) {
    const std::string log = LogOf([this] { EXPECT_EQ(0, save_status_setting(cloud.Face(), 3)); });
    std::vector<Report> reports = Reports(cloud);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("pk-account", reports[0].key);
    EXPECT_EQ(Board::ProductSetting("product_secret"), reports[0].secret);
    EXPECT_EQ((std::vector<std::string>{"deviceid", "token", "savetype", "phoneid", "timestamp", "paths"}),
              reports[0].members);
    EXPECT_EQ((std::map<std::string, std::string>{{"deviceid", info_get_device_id()},
                                                  {"token", "tok-123"},
                                                  {"savetype", "2"},
                                                  {"phoneid", ""},
                                                  {"timestamp", ""}}),
              reports[0].texts);
    EXPECT_EQ((std::vector<std::string>{"profile/general/status|<status>OffBySchedule</status>"}),
              reports[0].elements);
    // The body holds the token and the call the secret: neither is logged.
    EXPECT_EQ(std::string::npos, log.find("tok-123"));
    EXPECT_EQ(std::string::npos, log.find(reports[0].secret));

    const std::vector<std::pair<int, const char*>> battery = {{0, "100"}, {1, "75"}, {2, "50"}, {3, "25"}, {7, "125"}};
    for (const auto& row : battery) {
        cloud.Reset();
        save_battery_power(cloud.Face(), row.first);
        reports = Reports(cloud);
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(std::string("profile/general/batterPower|<batterPower>") + row.second + "</batterPower>",
                  reports[0].elements.at(0));
    }

    cloud.Reset();
    save_wifi_setting(cloud.Face(), "home-net");
    EXPECT_EQ("profile/general/wifiNetWork|<wifiNetWork>home-net</wifiNetWork>", Reports(cloud).at(0).elements.at(0));
    // The library's answer is the result.
    cloud.Lib().ScriptResults("Brook_Stream_SaveSettingByPaths", {-7});
    EXPECT_EQ(-7, save_status_setting(cloud.Face(), 0));
}

TEST_F(SettingReportTest, CardStatusReportAndWorkLog) {
    ASSERT_EQ(0, xml_module_set_record_model_item(2));
    cloud.Lib().ScriptResults("Brook_Stream_SaveSettingByPaths", {5});
    EXPECT_EQ(5, save_sdcard_status(cloud.Face(), 1));
    EXPECT_EQ((std::vector<std::string>{
                  "profile/general/sdCard|<sdCard><status>1</status><recordModel>3</recordModel></sdCard>"}),
              Reports(cloud).at(0).elements);
    const auto log = cloud.WorkLog();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(1, log[0].log);
    EXPECT_EQ(15, log[0].level);
    EXPECT_EQ("sdcd", log[0].actionId);
    EXPECT_EQ("notify", log[0].word);
    EXPECT_EQ("status,1|model,2|res,5", log[0].message);
}

TEST_F(SettingReportTest, CapabilityUpdateGrantsDefaultItems) {
    ASSERT_EQ(0, xml_module_reload(CloudText("<soundDetection/><soundDetectionCam/>").c_str()));
    const int features[] = {517};
    ASSERT_EQ(0, info_set_device_features(features, 1));
    Defaults({{5, "1"}});
    SettingItem items[kSettingDefaultItemsMax];
    int count = -1;
    json_object* body = build_capability_update(items, &count);
    ASSERT_NE(nullptr, body);
    std::vector<std::string> members;
    json_object_object_foreach(body, name, value) {
        (void)value;
        members.push_back(name);
    }
    EXPECT_EQ((std::vector<std::string>{"deviceid", "token", "paths"}), members);
    json_object_put(body);
    Items shown;
    for (int i = 0; i < count; ++i) shown.push_back(Show(items[i]));
    setting_items_free(items, count);
    EXPECT_EQ((Items{"soundDetection=On", "soundDetectionCam=On"}), shown);
    int n = 0;
    const int* attributes = info_get_setting_attributes(&n);
    // The protocol item (no feature row) is granted beside it.
    EXPECT_EQ(std::vector<int>({kSettingNoFeature, 517}), std::vector<int>(attributes, attributes + n));
}

TEST_F(SettingReportTest, DescriptionCheck) {
    Defaults({{37, "audio=2"}, {24, "1920x1080"}, {30, "90"}});
    ASSERT_EQ(0, info_set_chip_info("chip-a"));
    ASSERT_EQ(0, xml_module_reload(CloudText("<description/><SDKVersion/><CHIPInfo/><localPlaybackMode>1</localPlaybackMode>"
                                             "<model/><resolution/><deviceAngle/>")
                                       .c_str()));
    check_device_description(cloud.Face());
    ASSERT_EQ(1u, Reports(cloud).size());
    // Unchanged profile and values: nothing sent.
    cloud.Reset();
    EXPECT_EQ(0, check_device_description(cloud.Face()));
    EXPECT_TRUE(Reports(cloud).empty());

    // An older version in the profile: one report with the new one.
    ASSERT_EQ(0, xml_module_set_SDKVersion("0.0.1"));
    const std::string log = LogOf([this] { EXPECT_EQ(1, check_device_description(cloud.Face())); });
    EXPECT_NE(std::string::npos, log.find(std::string("update sdk version, last:0.0.1, now:") + info_get_sdk_version()));
    ASSERT_EQ(1u, Reports(cloud).size());
    EXPECT_EQ((std::vector<std::string>{std::string("profile/general/SDKVersion|<SDKVersion>") +
                                        info_get_sdk_version() + "</SDKVersion>"}),
              Reports(cloud)[0].elements);

    // The angle is compared only when the product lists feature 536.
    char angle[16] = {};
    xml_module_get_deviceAngle(angle, sizeof angle);
    EXPECT_STRNE("90", angle);
    const int features[] = {536};
    ASSERT_EQ(0, info_set_device_features(features, 1));
    cloud.Reset();
    EXPECT_EQ(1, check_device_description(cloud.Face()));
    EXPECT_EQ((std::vector<std::string>{"profile/general/deviceAngle|<deviceAngle>90</deviceAngle>"}),
              Reports(cloud).at(0).elements);
}

class RegisterBodyTest : public SettingReportTest {
protected:
    RegisterBodyInfo Info() {
        RegisterBodyInfo info{};
        info.userEmail = "owner@example.org";
        info.password = "bind-7788";
        info.deviceId = info_get_device_id();
        info.deviceName = "Camera";
        info.checkImei = "0";
        info.solution = "sol";
        info.chip = "chip";
        info.factory = "fac";
        info.imeiDeviceType = "1";
        info.locale = "en";
        info.zoneId = "Europe/Berlin";
        info.appShortPK = "AbCd";
        info.addToken = "add-token-5566";
        return info;
    }
    static std::vector<std::string> Members(json_object* body) {
        std::vector<std::string> names;
        json_object_object_foreach(body, name, value) {
            (void)value;
            names.push_back(name);
        }
        return names;
    }
    static std::string Text(json_object* body, const char* name) {
        json_object* value = nullptr;
        return json_object_object_get_ex(body, name, &value) ? json_object_get_string(value) : "<absent>";
    }
};

TEST_F(RegisterBodyTest, MembersInOrder) {
    const RegisterBodyInfo info = Info();
    json_object* body = build_register_body(&info, "first add", "{\"a\":[1,2]}");
    ASSERT_NE(nullptr, body);
    EXPECT_EQ((std::vector<std::string>{
                  "useremail", "password", "deviceid", "devicename", "checkImei", "solution", "chip", "factory",
                  "imeiDeviceType", "productkey", "modelid", "attributeList", "comment", "ostype", "osversion",
                  "coredeviceid", "devicetype", "devicetoken", "subscribetype", "local", "zoneId", "timezone",
                  "remark", "initiateid", "clientVersion", "firmwareVersion", "appShortPK", "serialNumber",
                  "version", "addToken", "settingAttrs"}),
              Members(body));
    // The default product key, not the account's.
    EXPECT_EQ(Board::ProductSetting("product_key_id"), Text(body, "productkey"));
    EXPECT_EQ("281479271813224", Text(body, "version"));
    EXPECT_EQ("6", Text(body, "ostype"));
    EXPECT_EQ("Lnx", Text(body, "osversion"));
    EXPECT_EQ("add-token-5566", Text(body, "addToken"));
    json_object* attributes = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(body, "attributeList", &attributes));
    EXPECT_EQ(2u, json_object_array_length(json_object_object_get(attributes, "a")));
    json_object* attrs = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(body, "settingAttrs", &attrs));
    EXPECT_TRUE(json_object_is_type(attrs, json_type_array));
    EXPECT_GT(json_object_array_length(attrs), 40u);
    json_object_put(body);

    // Without an attribute list or add token.
    RegisterBodyInfo bare = info;
    bare.addToken = nullptr;
    body = build_register_body(&bare, "", nullptr);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ("<absent>", Text(body, "attributeList"));
    EXPECT_EQ("", Text(body, "addToken"));
    json_object_put(body);
    // An attribute list that does not parse spoils the body.
    EXPECT_EQ(nullptr, build_register_body(&info, "", "{not json"));
}

TEST_F(RegisterBodyTest, SimInformationOnlyWhenPresent) {
    const RegisterBodyInfo info = Info();
    json_object* body = build_register_body(&info, "", nullptr);
    EXPECT_EQ("<absent>", Text(body, "simcardInfo"));
    json_object_put(body);

    CoreSimInfo sim{};
    std::snprintf(sim.iccid, sizeof sim.iccid, "8986001234567890");
    ASSERT_EQ(0, info_set_simcard_info(&sim));
    body = build_register_body(&info, "", nullptr);
    json_object* card = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(body, "simcardInfo", &card));
    EXPECT_EQ(std::vector<std::string>{"iccid"}, Members(card));
    EXPECT_EQ("8986001234567890", Text(card, "iccid"));
    const std::vector<std::string> names = Members(body);
    EXPECT_EQ("simcardInfo", names.at(names.size() - 2));
    json_object_put(body);
}

TEST_F(RegisterBodyTest, AnyFailedValueGivesNull) {
    const RegisterBodyInfo info = Info();
    CoreSimInfo sim{};
    std::snprintf(sim.imsi, sizeof sim.imsi, "460001234567890");
    ASSERT_EQ(0, info_set_simcard_info(&sim));
    // Every value of the body in turn; the first count past them builds it.
    int failAt = 1;
    for (;; ++failAt) {
        RegisterBodyFault fault{failAt};
        Base::TestSeam<RegisterBodyFault> seam(fault);
        json_object* body = build_register_body(&info, "c", "[1]");
        if (body) {
            json_object_put(body);
            break;
        }
    }
    // The object, 31 members, the SIM object and its one member.
    EXPECT_EQ(35, failAt);
}

TEST_F(RegisterBodyTest, SecretsAreNotLogged) {
    const RegisterBodyInfo info = Info();
    const std::string log = LogOf([&] {
        json_object* body = build_register_body(&info, "", nullptr);
        ASSERT_NE(nullptr, body);
        printJson(body);
        json_object_put(body);
    });
    // The body is shown with its secret members masked, or not at all.
    EXPECT_TRUE(log.find("\"password\":\"***\"") != std::string::npos ||
                log.find(kLoggableJsonHidden) != std::string::npos)
        << log;
    for (const char* secret : {"owner@example.org", "bind-7788", "add-token-5566"})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    // A text without secret words is logged whole.
    json_object* plain = json_tokener_parse("{\"status\":\"On\"}");
    EXPECT_NE(std::string::npos, LogOf([&] { printJson(plain); }).find("\"status\""));
    json_object_put(plain);
}

}  // namespace
