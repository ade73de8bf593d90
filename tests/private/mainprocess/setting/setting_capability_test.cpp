// The capability lists the device sends the cloud: which items each rule
// sends for a feature list, device kind and profile support, in both forms,
// and the features an update newly grants. Expected lists are written out
// by hand from the product's capability table.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/SettingCapability.h"
#include "private/mainprocess/store/xml_module.h"
#include "tests/private/mainprocess/profile_test_support.h"

namespace {

using namespace ProfileTest;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct PathEntry {
    std::string name;
    std::string support;
    std::string key;
    bool operator==(const PathEntry& o) const { return name == o.name && support == o.support && key == o.key; }
};

constexpr char kPrefix[] = "profile/general/";

std::string Short(const char* path) {
    const size_t n = std::strlen(kPrefix);
    return std::strncmp(path, kPrefix, n) == 0 ? std::string(path + n) : std::string("?") + path;
}

// The full list as (name, value) pairs; every object holds one member.
Pairs Full() {
    json_object* list = setting_capability_full_list();
    Pairs out;
    if (!list) return out;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* entry = json_object_array_get_idx(list, i);
        EXPECT_EQ(1, json_object_object_length(entry));
        json_object_object_foreach(entry, key, value) out.emplace_back(Short(key), json_object_get_string(value));
    }
    json_object_put(list);
    return out;
}

std::vector<PathEntry> Update(std::vector<int>* granted = nullptr) {
    int features[kSettingGrantedMax] = {};
    int count = -1;
    json_object* list = setting_capability_update_list(features, kSettingGrantedMax, &count);
    std::vector<PathEntry> out;
    if (!list) return out;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object* entry = json_object_array_get_idx(list, i);
        std::vector<std::string> keys;
        json_object_object_foreach(entry, key, value) {
            (void)value;
            keys.push_back(key);
        }
        EXPECT_EQ((std::vector<std::string>{"path", "support", "supportKey"}), keys);
        json_object *path, *support, *supportKey;
        json_object_object_get_ex(entry, "path", &path);
        json_object_object_get_ex(entry, "support", &support);
        json_object_object_get_ex(entry, "supportKey", &supportKey);
        out.push_back({Short(json_object_get_string(path)), json_object_get_string(support),
                       json_object_get_string(supportKey)});
    }
    json_object_put(list);
    if (granted) granted->assign(features, features + count);
    return out;
}

// What the update list says of one name: its value, or "-" when not sent.
std::string UpdateOf(const std::vector<PathEntry>& list, const std::string& name) {
    for (const PathEntry& e : list)
        if (e.name == name) return e.support;
    return "-";
}

class SettingCapabilityTest : public ProfileFixture {
protected:
    void SetUp() override {
        ProfileFixture::SetUp();
        ASSERT_EQ(0, xml_module_init(kPath));
        Device("IPCamera", {});
    }
    void TearDown() override { xml_module_uninit(); }

    static void Device(const char* type, const std::vector<int>& features) {
        ASSERT_EQ(0, info_set_device_type(type));
        const int none[1] = {0};
        ASSERT_EQ(0, info_set_device_features(features.empty() ? none : features.data(),
                                              static_cast<int>(features.size())));
    }
    // The cloud's profile: these items below general, nothing else.
    static void Profile(const std::string& items) { ASSERT_EQ(0, xml_module_reload(CloudText(items).c_str())); }
};

TEST_F(SettingCapabilityTest, FullListWithoutFeaturesOnAMainsCamera) {
    const Pairs expected = {
        {"webSocket", "1"}, {"model", "1"}, {"imageType", "1"}, {"directStorage", "1"}, {"newp2p", "1"},
        {"autoCruise", "0"}, {"cruiseMode", "0"}, {"acoustoOpticAlarmDur", "0"},
        {"acoustoOpticAlarmFeature", "0"}, {"cruiseInterval", "0"}, {"videoRecord", "1"},
        {"antiTamperAlarm", "0"}, {"videoAdjust", "0"}, {"privacyRegion", "0"}, {"faceDetectionRegions", "0"},
        {"cruiseSpeed", "0"}, {"cruiseSchedules", "0"}, {"motionDetectionSchedules", "0"},
        {"faceDetection", "0"}, {"faceDetectionCam", "0"}, {"faceRecognitionArgs", "0"},
        {"soundDetection", "0"}, {"soundDetectionCam", "0"}, {"lanPlayMode", "0"},
        {"soundSensitivity", "0"}, {"soundSensitivity", "supportKey_2*0~100"},
        {"peopleDetection", "0"}, {"peopleDetectionNotify", "0"},
        {"nightVision", "0"}, {"nightVision", "supportKey_1*0-1-2"},
        {"antiFlicker", "0"}, {"antiFlicker", "supportKey_1*50-60"},
        {"cameraImageRotate", "0"}, {"cameraImageRotate", "supportKey_1*0-180"},
        {"motionDetection", "0"}, {"motionDetectionCam", "0"},
        {"motionRegions", "0"}, {"motionRegions", "supportKey_3*5x5x25"},
        {"motionSensitivity", "0"}, {"motionSensitivity", "supportKey_2*0~100"},
        {"HDVideo", "0"}, {"offlineConfig", "1"}, {"wifiNetWork", "0"}, {"statusLight", "0"},
        {"scheduleTurnOff", "3"}, {"tamperDetection", "0"}, {"selfDefine", "1"}, {"reboot", "1"},
        {"selfUnreg", "1"}, {"volumeMute", "1"}, {"resolution", "1"}, {"localPlaybackMode", "1"},
        {"faceInStream", "0"}, {"HDR", "0"},
    };
    EXPECT_EQ(expected, Full());
}

TEST_F(SettingCapabilityTest, FullListValuesByFeatureAndDeviceKind) {
    struct Row {
        const char* what;
        const char* type;
        std::vector<int> features;
        const char* name;
        std::vector<std::string> values;  // every value sent under the name, in order
    };
    const Row rows[] = {
        {"T with its feature", "IPCamera", {517}, "soundDetection", {"1"}},
        {"T names share the value", "IPCamera", {517}, "soundDetectionCam", {"1"}},
        {"T without", "IPCamera", {}, "soundDetectionCam", {"0"}},
        {"keyed T", "IPCamera", {518}, "soundSensitivity", {"1", "supportKey_2*0~100"}},
        {"G with its feature", "IPCamera", {267}, "alarmBuzz", {"1"}},
        {"G never 0", "IPCamera", {}, "alarmBuzz", {}},
        {"G of two features", "IPCamera", {538}, "zoomRatio", {"1"}},
        {"S with", "IPCamera", {257}, "statusLight", {"1"}},
        {"S without", "IPCamera", {}, "statusLight", {"0"}},
        {"L on a doorbell", "Doorbell", {}, "status", {"0"}},
        {"L elsewhere", "IPCamera", {}, "status", {}},
        {"A but low power", "LowPowerCam", {}, "directStorage", {}},
        {"X low power, support 0", "LowPowerCam", {}, "scheduleTurnOff", {"3"}},
        {"P with", "IPCamera", {560}, "PtzPreset", {"1"}},
        {"P without", "IPCamera", {}, "PtzPreset", {}},
        {"multi-name G", "IPCamera", {552}, "scheduleOffduty", {"1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Device(row.type, row.features);
        std::vector<std::string> values;
        for (const auto& p : Full())
            if (p.first == row.name) values.push_back(p.second);
        EXPECT_EQ(row.values, values);
    }
}

TEST_F(SettingCapabilityTest, UpdateListRules) {
    struct Row {
        const char* what;
        const char* type;
        std::vector<int> features;
        const char* profile;
        const char* name;
        const char* sent;  // "-": not sent
    };
    const Row rows[] = {
        {"A unsupported", "IPCamera", {}, "<webSocket/>", "webSocket", "1"},
        {"A supported", "IPCamera", {}, "<webSocket support=\"1\"/>", "webSocket", "-"},
        {"T granted", "IPCamera", {517}, "<soundDetection/>", "soundDetectionCam", "1"},
        {"T same", "IPCamera", {517}, "<soundDetection support=\"1\"/>", "soundDetection", "-"},
        {"T taken away", "IPCamera", {}, "<soundDetection support=\"1\"/>", "soundDetection", "0"},
        {"T never had", "IPCamera", {}, "<soundDetection/>", "soundDetection", "-"},
        {"G granted", "IPCamera", {267}, "<alarmBuzz/>", "alarmBuzz", "1"},
        {"G held", "IPCamera", {267}, "<alarmBuzz support=\"1\"/>", "alarmBuzz", "-"},
        {"G never 0", "IPCamera", {}, "<alarmBuzz support=\"1\"/>", "alarmBuzz", "-"},
        {"S taken away", "IPCamera", {}, "<statusLight support=\"1\"/>", "statusLight", "0"},
        {"S never had", "IPCamera", {}, "<statusLight/>", "statusLight", "-"},
        {"S granted", "IPCamera", {257}, "<statusLight/>", "statusLight", "1"},
        {"L doorbell supported", "Doorbell", {}, "<status support=\"1\"/>", "status", "0"},
        {"L doorbell not", "Doorbell", {}, "<status/>", "status", "-"},
        {"L mains camera", "IPCamera", {}, "<status support=\"1\"/>", "status", "-"},
        {"X support 3", "IPCamera", {}, "<scheduleTurnOff support=\"3\"/>", "scheduleTurnOff", "-"},
        {"X low power 0", "Doorbell", {}, "<scheduleTurnOff support=\"0\"/>", "scheduleTurnOff", "3"},
        {"X low power 1", "Doorbell", {}, "<scheduleTurnOff support=\"1\"/>", "scheduleTurnOff", "0"},
        {"X mains 1", "IPCamera", {}, "<scheduleTurnOff support=\"1\"/>", "scheduleTurnOff", "3"},
        {"P held", "IPCamera", {560}, "<PtzPreset support=\"1\"/>", "PtzPreset", "-"},
        {"P granted", "IPCamera", {560}, "<PtzPreset/>", "PtzPreset", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Device(row.type, row.features);
        Profile(row.profile);
        EXPECT_EQ(row.sent, UpdateOf(Update(), row.name));
    }
}

TEST_F(SettingCapabilityTest, UpdateFormsAndGrantedFeatures) {
    Device("IPCamera", {517, 518, 560, 267});
    Profile("<soundSensitivity/><soundDetection/><PtzPreset support=\"1\"/><alarmBuzz support=\"1\"/>"
            "<webSocket support=\"1\"/>");
    std::vector<int> granted;
    const std::vector<PathEntry> list = Update(&granted);
    // Keyed entries carry their key, others an empty text; both names of a
    // multi-name entry are sent.
    std::vector<PathEntry> sound;
    for (const PathEntry& e : list)
        if (e.name.rfind("sound", 0) == 0) sound.push_back(e);
    EXPECT_EQ((std::vector<PathEntry>{{"soundDetection", "1", ""}, {"soundDetectionCam", "1", ""},
                                      {"soundSensitivity", "1", "2*0~100"}}),
              sound);
    // Sound detection and sensitivity are newly granted; the protocol item
    // and the preset (supported already) count under the feature of
    // settings without a row; the held alarm does not count.
    EXPECT_EQ((std::vector<int>{kSettingNoFeature, 517, 518}), granted);
}

TEST_F(SettingCapabilityTest, WritingTheUpdateBackLeavesNothingToSend) {
    Device("IPCamera", {517, 518, 257, 267, 560, 552});
    // The profile holds every item the update names, none supported yet.
    std::string items;
    for (const PathEntry& e : Update()) items += "<" + e.name + "/>";
    Profile(items + "<scheduleTurnOff/>");
    const std::vector<PathEntry> first = Update();
    ASSERT_FALSE(first.empty());
    std::vector<SettingSupport> support(first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        std::snprintf(support[i].name, sizeof support[i].name, "%s", first[i].name.c_str());
        std::snprintf(support[i].support, sizeof support[i].support, "%s", first[i].support.c_str());
        std::snprintf(support[i].supportKey, sizeof support[i].supportKey, "%s", first[i].key.c_str());
    }
    ASSERT_EQ(0, xml_module_set_support(support.data(), static_cast<int>(support.size())));
    std::vector<int> granted;
    const std::vector<PathEntry> second = Update(&granted);
    EXPECT_TRUE(second.empty()) << second.size() << " entries, first " << second.front().name;
    // Only the preset is granted on every update.
    EXPECT_EQ((std::vector<int>{kSettingNoFeature}), granted);
}

TEST_F(SettingCapabilityTest, FeatureTable) {
    const std::vector<std::pair<int, int>> settingToFeature = {{14, 517}, {56, 260}, {136, 577}, {129, 657}, {0, 657}};
    for (const auto& row : settingToFeature) EXPECT_EQ(row.second, setting_feature_of_setting(row.first)) << row.first;
    const std::vector<std::pair<int, int>> featureToType = {{524, 0}, {517, 5}, {260, 23}, {577, 63}, {560, -1}};
    for (const auto& row : featureToType) EXPECT_EQ(row.second, setting_feature_type(row.first)) << row.first;
}

}  // namespace
