#include "private/mainprocess/setting/SettingCapability.h"

#include <json-c/json.h>

#include <cstdio>

#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/xml_module.h"

namespace {

struct FeatureRow {
    int feature;
    int type;
    int settingId;
};

// Device feature, its default-value type, the setting it stands for.
constexpr FeatureRow kFeatureRows[] = {
    {264, 2, 75},   {266, 10, 73},  {514, 3, 10},   {516, 8, 11},   {517, 5, 14},   {518, 9, 15},
    {519, 7, 90},   {521, 12, 28},  {522, 13, 71},  {524, 0, 74},   {525, 1, 23},   {257, 14, 27},
    {267, 15, 77},  {526, 18, 62},  {527, 19, 85},  {528, 20, 87},  {529, 21, 101}, {523, 17, 38},
    {512, 22, 39},  {260, 23, 56},  {531, 25, 92},  {538, 26, 96},  {539, 27, 18},  {540, 28, 98},
    {541, 29, 99},  {536, 30, 100}, {532, 31, 103}, {533, 32, 106}, {534, 33, 107}, {543, 34, 109},
    {530, 35, 110}, {544, 36, 111}, {546, 39, 114}, {547, 40, 115}, {548, 41, 116}, {551, 42, 118},
    {552, 44, 121}, {555, 46, 127}, {556, 47, 128}, {571, 62, 133}, {577, 63, 136},
};
static_assert(sizeof kFeatureRows / sizeof kFeatureRows[0] == 41, "feature rows");

enum class Source { Always, Never, Feature, NotLowPower, LowPower };

// How an entry is told (see the rule functions below).
enum class Rule { A, T, G, S, L, X, P };

struct CapabilityEntry {
    const char* names[4];
    int settingId;
    Source source;
    int feature;
    const char* key;
    Rule rule;
};

constexpr CapabilityEntry kEntries[] = {
    {{"webSocket"}, 2, Source::Always, 0, nullptr, Rule::A},
    {{"model"}, 57, Source::Always, 0, nullptr, Rule::A},
    {{"imageType"}, 58, Source::Always, 0, nullptr, Rule::A},
    {{"directStorage"}, 105, Source::NotLowPower, 0, nullptr, Rule::A},
    {{"newp2p"}, 3, Source::Always, 0, nullptr, Rule::T},
    {{"autoCruise"}, 103, Source::Feature, 532, nullptr, Rule::T},
    {{"cruiseMode"}, 106, Source::Feature, 533, nullptr, Rule::T},
    {{"acoustoOpticAlarmDur"}, 114, Source::Feature, 546, nullptr, Rule::T},
    {{"acoustoOpticAlarmFeature"}, 115, Source::Feature, 547, nullptr, Rule::T},
    {{"cruiseInterval"}, 111, Source::Feature, 544, nullptr, Rule::T},
    {{"videoRecord"}, 112, Source::Always, 0, nullptr, Rule::T},
    {{"antiTamperAlarm"}, 131, Source::Never, 0, nullptr, Rule::T},
    {{"videoAdjust"}, 116, Source::Feature, 548, nullptr, Rule::T},
    {{"privacyRegion"}, 113, Source::Feature, 545, nullptr, Rule::T},
    {{"faceDetectionRegions"}, 134, Source::Feature, 572, nullptr, Rule::T},
    {{"cruiseSpeed"}, 107, Source::Feature, 534, nullptr, Rule::T},
    {{"cruiseSchedules"}, 108, Source::Feature, 535, nullptr, Rule::T},
    {{"motionDetectionSchedules"}, 126, Source::Feature, 554, nullptr, Rule::T},
    {{"faceDetection", "faceDetectionCam", "faceRecognitionArgs"}, 18, Source::Feature, 539, nullptr, Rule::T},
    {{"soundDetection", "soundDetectionCam"}, 14, Source::Feature, 517, nullptr, Rule::T},
    {{"lanPlayMode"}, 110, Source::Feature, 530, nullptr, Rule::T},
    {{"soundSensitivity"}, 15, Source::Feature, 518, "2*0~100", Rule::T},
    {{"peopleDetection", "peopleDetectionNotify"}, 90, Source::Feature, 519, nullptr, Rule::T},
    {{"nightVision"}, 23, Source::Feature, 525, "1*0-1-2", Rule::T},
    {{"antiFlicker"}, 38, Source::Feature, 523, "1*50-60", Rule::T},
    {{"cameraImageRotate"}, 39, Source::Feature, 512, "1*0-180", Rule::T},
    {{"motionDetection", "motionDetectionCam"}, 10, Source::Feature, 514, nullptr, Rule::T},
    {{"motionRegions"}, 40, Source::Feature, 515, "3*5x5x25", Rule::T},
    {{"motionSensitivity"}, 11, Source::Feature, 516, "2*0~100", Rule::T},
    {{"HDVideo"}, 28, Source::Feature, 521, nullptr, Rule::T},
    {{"offlineConfig"}, 52, Source::Always, 0, nullptr, Rule::A},
    {{"wifiNetWork"}, 31, Source::Feature, 256, nullptr, Rule::S},
    {{"statusLight"}, 27, Source::Feature, 257, nullptr, Rule::S},
    {{"alarmBuzz"}, 77, Source::Feature, 267, nullptr, Rule::G},
    {{"extOSD"}, 125, Source::Feature, 553, nullptr, Rule::G},
    {{"cameraFocus", "zoomRatio"}, 96, Source::Feature, 538, nullptr, Rule::G},
    {{"sdCardRecordDuration"}, 98, Source::Feature, 540, nullptr, Rule::G},
    {{"timeOSD"}, 99, Source::Feature, 541, nullptr, Rule::G},
    {{"status"}, 4, Source::LowPower, 0, nullptr, Rule::L},
    {{"scheduleTurnOff"}, 6, Source::Always, 0, nullptr, Rule::X},
    {{"tamperDetection"}, 51, Source::Never, 0, nullptr, Rule::T},
    {{"sdCard"}, 56, Source::Feature, 260, nullptr, Rule::G},
    {{"sdcardFeature"}, 64, Source::Feature, 260, nullptr, Rule::G},
    {{"selfDefine"}, 79, Source::Always, 0, nullptr, Rule::A},
    {{"p2pthumb"}, 82, Source::Never, 0, nullptr, Rule::G},
    {{"quorvel"}, 83, Source::Never, 0, nullptr, Rule::G},
    {{"personStatus"}, 55, Source::Never, 0, nullptr, Rule::G},
    {{"liveCtrl"}, 84, Source::Never, 0, nullptr, Rule::G},
    {{"speechRecognition"}, 59, Source::Never, 0, nullptr, Rule::G},
    {{"opticalZoom"}, 62, Source::Feature, 526, nullptr, Rule::G},
    {{"light"}, 85, Source::Never, 0, nullptr, Rule::G},
    {{"lightFeature"}, 86, Source::Never, 0, nullptr, Rule::G},
    {{"acoustoOptic"}, 87, Source::Feature, 528, nullptr, Rule::G},
    {{"acoustoOpticFeature"}, 88, Source::Feature, 528, nullptr, Rule::G},
    {{"motionTrack"}, 101, Source::Feature, 529, nullptr, Rule::G},
    {{"motionTrackBackTime"}, 104, Source::Feature, 583, nullptr, Rule::G},
    {{"reboot"}, 60, Source::Always, 0, nullptr, Rule::G},
    {{"log"}, 61, Source::Never, 0, nullptr, Rule::G},
    {{"selfUnreg"}, 80, Source::Always, 0, nullptr, Rule::G},
    {{"volumeMute"}, 5, Source::Always, 0, nullptr, Rule::G},
    {{"wifiQuality"}, 44, Source::Feature, 549, nullptr, Rule::G},
    {{"PIRStatus"}, 75, Source::Feature, 264, nullptr, Rule::G},
    {{"bellRing"}, 73, Source::Feature, 266, nullptr, Rule::G},
    {{"batteryMode"}, 46, Source::Feature, 263, nullptr, Rule::G},
    {{"fullDuplexTalk"}, 78, Source::Feature, 513, nullptr, Rule::G},
    {{"PIRSensitivity"}, 71, Source::Feature, 522, nullptr, Rule::G},
    {{"PIRBoundary"}, 127, Source::Feature, 555, nullptr, Rule::G},
    {{"batteryalarmThreshold"}, 128, Source::Feature, 556, nullptr, Rule::G},
    {{"usedScene"}, 74, Source::Feature, 524, nullptr, Rule::G},
    {{"resolution"}, 89, Source::Always, 0, nullptr, Rule::G},
    {{"localPlaybackMode"}, 102, Source::Always, 0, nullptr, Rule::G},
    {{"lightIntensity"}, 92, Source::Feature, 531, nullptr, Rule::G},
    {{"batterPower"}, 94, Source::Never, 0, nullptr, Rule::G},
    {{"ptzPano", "deviceAngle"}, 93, Source::Feature, 536, nullptr, Rule::G},
    {{"richText"}, 109, Source::Feature, 543, nullptr, Rule::G},
    {{"paymentDetection", "paymentRegions", "paymentDuration"}, 118, Source::Feature, 551, nullptr, Rule::G},
    {{"offdutyDetection", "offdutyRegions", "scheduleOffduty", "offdutyDuration"}, 121, Source::Feature, 552,
     nullptr, Rule::G},
    {{"pictureQuality"}, 130, Source::Feature, 557, nullptr, Rule::G},
    {{"PtzPreset"}, 129, Source::Feature, 560, nullptr, Rule::P},
    {{"faceInStream"}, 133, Source::Feature, 571, nullptr, Rule::T},
    {{"HDR"}, 136, Source::Feature, 577, nullptr, Rule::T},
};

bool Capable(const CapabilityEntry& entry) {
    switch (entry.source) {
        case Source::Always: return true;
        case Source::Never: return false;
        case Source::NotLowPower: return info_is_low_power_device() == 0;
        case Source::LowPower: return info_is_low_power_device() != 0;
        case Source::Feature: return info_check_device_feature(entry.feature) != 0;
    }
    return false;
}

// What one entry tells: whether it is sent, its value, and whether it grants
// a feature (the update list only).
struct Verdict {
    bool send = false;
    const char* value = "1";
    bool granted = false;
};

Verdict Judge(const CapabilityEntry& entry, bool full) {
    const bool capable = Capable(entry);
    const bool supported = xml_module_is_supported(entry.settingId) == 1;
    Verdict v;
    switch (entry.rule) {
        case Rule::A:
            v.send = capable && (full || !supported);
            break;
        case Rule::T:
            v.send = full || supported != capable;
            v.value = capable ? "1" : "0";
            break;
        case Rule::G:
            v.send = capable && (full || !supported);
            break;
        case Rule::S:
            if (capable) {
                v.send = full || !supported;
            } else {
                v.send = full || supported;
                v.value = "0";
            }
            break;
        case Rule::L:
            v.send = capable && (full || supported);
            v.value = "0";
            break;
        case Rule::X: {
            const int number = xml_module_get_schedule_turnoff_support();
            v.send = full || number != 3;
            v.value = info_is_low_power_device() && number != 0 ? "0" : "3";
            break;
        }
        case Rule::P:
            v.send = capable && (full || !supported);
            v.granted = capable;
            break;
    }
    if (!full && v.send && v.value[0] == '1' && v.value[1] == '\0' &&
        (entry.rule == Rule::T || entry.rule == Rule::G || entry.rule == Rule::S || entry.rule == Rule::P))
        v.granted = true;
    if (full) v.granted = false;
    return v;
}

bool AddPair(json_object* array, const char* member, const char* value) {
    json_object* object = json_object_new_object();
    json_object* text = json_object_new_string(value);
    if (!object || !text || json_object_object_add(object, member, text) != 0) {
        json_object_put(text);
        json_object_put(object);
        return false;
    }
    if (json_object_array_add(array, object) != 0) {
        json_object_put(object);
        return false;
    }
    return true;
}

bool AddFull(json_object* array, const char* name, const char* value, const char* key) {
    char member[96];
    std::snprintf(member, sizeof member, "profile/general/%s", name);
    if (!AddPair(array, member, value)) return false;
    if (!key) return true;
    char keyText[64];
    std::snprintf(keyText, sizeof keyText, "supportKey_%s", key);
    return AddPair(array, member, keyText);
}

bool AddPath(json_object* array, const char* name, const char* value, const char* key) {
    char path[96];
    std::snprintf(path, sizeof path, "profile/general/%s", name);
    json_object* object = json_object_new_object();
    if (!object) return false;
    json_object* members[3] = {json_object_new_string(path), json_object_new_string(value),
                               json_object_new_string(key ? key : "")};
    const char* names[3] = {"path", "support", "supportKey"};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        if (ok && members[i] && json_object_object_add(object, names[i], members[i]) == 0) continue;
        ok = false;
        json_object_put(members[i]);
    }
    if (!ok || json_object_array_add(array, object) != 0) {
        json_object_put(object);
        return false;
    }
    return true;
}

json_object* BuildList(bool full, int* granted, int capacity, int* grantedCount) {
    if (grantedCount) *grantedCount = 0;
    json_object* array = json_object_new_array();
    if (!array) return nullptr;
    int count = 0;
    for (const CapabilityEntry& entry : kEntries) {
        const Verdict v = Judge(entry, full);
        if (v.send) {
            for (const char* name : entry.names) {
                if (!name) break;
                const bool ok = full ? AddFull(array, name, v.value, entry.key) : AddPath(array, name, v.value, entry.key);
                if (!ok) {
                    json_object_put(array);
                    return nullptr;
                }
            }
        }
        if (!v.granted || !granted || count >= capacity) continue;
        const int feature = setting_feature_of_setting(entry.settingId);
        bool seen = false;
        for (int i = 0; i < count; ++i) seen = seen || granted[i] == feature;
        if (!seen) granted[count++] = feature;
    }
    if (grantedCount) *grantedCount = count;
    return array;
}

}  // namespace

int setting_feature_of_setting(int settingId) {
    for (const FeatureRow& row : kFeatureRows)
        if (row.settingId == settingId) return row.feature;
    return kSettingNoFeature;
}

int setting_feature_type(int feature) {
    for (const FeatureRow& row : kFeatureRows)
        if (row.feature == feature) return row.type;
    return -1;
}

json_object* setting_capability_full_list() { return BuildList(true, nullptr, 0, nullptr); }

json_object* setting_capability_update_list(int* granted, int capacity, int* grantedCount) {
    return BuildList(false, granted, capacity, grantedCount);
}
