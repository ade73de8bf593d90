#include "private/mainprocess/store/xml_module.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/sdk_log.h"

namespace {

// The process-wide handle; the lock orders its opening and closing against
// the accessors (the handle's own lock guards the document).
std::mutex g_moduleLock;
XmlConfigHandle* g_moduleHandle = nullptr;

// Flag-like texts are compared on their first characters only.
constexpr size_t kModuleFlagTextSize = 6;
constexpr char kModuleDefaultOffset[] = "28800";

struct ModuleCatalogueEntry {
    uint8_t id;
    const char* name;
};

constexpr ModuleCatalogueEntry kModuleCatalogue[] = {
    {2, "webSocket"}, {3, "newp2p"}, {4, "status"}, {5, "volumeMute"}, {6, "scheduleTurnOff"},
    {10, "motionDetection"}, {11, "motionSensitivity"}, {12, "motionDetectionCam"},
    {14, "soundDetection"}, {15, "soundSensitivity"}, {17, "soundDetectionCam"},
    {18, "faceDetection"}, {23, "nightVision"}, {27, "statusLight"}, {28, "HDVideo"},
    {31, "wifiNetWork"}, {38, "antiFlicker"}, {39, "cameraImageRotate"}, {40, "motionRegions"},
    {46, "batteryMode"}, {51, "tamperDetection"}, {52, "offlineConfig"}, {55, "personStatus"},
    {56, "sdCard"}, {57, "model"}, {58, "imageType"}, {59, "speechRecognition"}, {60, "reboot"},
    {61, "log"}, {62, "opticalZoom"}, {64, "sdcardFeature"}, {71, "PIRSensitivity"},
    {73, "bellRing"}, {74, "usedScene"}, {75, "PIRStatus"}, {77, "alarmBuzz"},
    {78, "fullDuplexTalk"}, {79, "selfDefine"}, {80, "selfUnreg"}, {81, "deviceLensPTZ"},
    {82, "p2pthumb"}, {83, "quorvel"}, {84, "liveCtrl"}, {85, "light"}, {86, "lightFeature"},
    {87, "acoustoOptic"}, {88, "acoustoOpticFeature"}, {89, "resolution"},
    {90, "peopleDetection"}, {92, "lightIntensity"}, {93, "ptzPano"}, {94, "batterPower"},
    {95, "noPtzPreset"}, {96, "cameraFocus"}, {98, "sdCardRecordDuration"}, {99, "timeOSD"},
    {100, "deviceAngle"}, {101, "motionTrack"}, {102, "localPlaybackMode"}, {103, "autoCruise"},
    {104, "motionTrackBackTime"}, {105, "directStorage"}, {106, "cruiseMode"},
    {107, "cruiseSpeed"}, {108, "cruiseSchedules"}, {109, "richText"}, {110, "lanPlayMode"},
    {111, "cruiseInterval"}, {112, "videoRecord"}, {113, "privacyRegion"},
    {114, "acoustoOpticAlarmDur"}, {115, "acoustoOpticAlarmFeature"}, {116, "videoAdjust"},
    {118, "paymentDetection"}, {119, "paymentRegions"}, {120, "paymentDuration"},
    {121, "offdutyDetection"}, {122, "offdutyRegions"}, {123, "scheduleOffduty"},
    {124, "offdutyDuration"}, {125, "extOSD"}, {126, "motionDetectionSchedules"},
    {127, "PIRBoundary"}, {128, "batteryalarmThreshold"}, {129, "PtzPreset"},
    {130, "pictureQuality"}, {131, "antiTamperAlarm"}, {132, "soundIDLoc"},
    {133, "faceInStream"}, {134, "faceDetectionRegions"}, {135, "faceRecognitionArgs"},
    {136, "HDR"},
};

// Capabilities of the default profile: every item supported, value ranges
// for a few.
int ModuleCapability(uint8_t id, int* support, char* key, size_t keySize) {
    const char* range = nullptr;
    switch (id) {
        case 11: case 15: range = "2*0~100"; break;
        case 23: range = "1*0-1-2"; break;
        case 38: range = "1*50-60"; break;
        case 39: range = "1*0-180"; break;
        case 40: range = "3*5x5x25"; break;
        default: break;
    }
    *support = 1;
    if (range) std::snprintf(key, keySize, "%s", range);
    return 0;
}

int ModuleGet(SettingItem& item) {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    return g_moduleHandle ? xml_config_get_item(g_moduleHandle, &item) : -1;
}

int ModuleSet(const SettingItem& item) {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    return g_moduleHandle ? xml_config_set_item(g_moduleHandle, &item) : -1;
}

int ModuleAttribute(const char* name, const char* attribute, std::string& value) {
    SettingItem item = SettingItemOf(kSettingText, 0, name);
    int r;
    {
        std::lock_guard<std::mutex> lock(g_moduleLock);
        r = g_moduleHandle ? xml_config_get_attribute(g_moduleHandle, &item, attribute) : -1;
    }
    if (r != 0) return r;
    value = item.value.text;
    xml_config_free_item(&item);
    return 0;
}

int ModuleReadText(uint8_t id, const char* name, std::string& text) {
    SettingItem item = SettingItemOf(kSettingText, id, name);
    if (ModuleGet(item) != 0) return -1;
    text = item.value.text;
    xml_config_free_item(&item);
    return 0;
}

// The text cut to the caller's size.
int ModuleCopyOut(const std::string& text, char* out, size_t size) {
    if (!out || size == 0) return -1;
    std::snprintf(out, size, "%s", text.c_str());
    return 0;
}

int ModuleGetText(uint8_t id, const char* name, char* out, size_t size) {
    std::string text;
    if (!out || size == 0 || ModuleReadText(id, name, text) != 0) return -1;
    return ModuleCopyOut(text, out, size);
}

// A flag-like text: its first characters only.
int ModuleReadFlagText(uint8_t id, const char* name, std::string& text) {
    if (ModuleReadText(id, name, text) != 0) return -1;
    text.resize(std::min(text.size(), kModuleFlagTextSize - 1));
    return 0;
}

int ModuleSetText(uint8_t id, const char* name, const char* text) {
    SettingItem item = SettingItemOf(kSettingText, id, name);
    item.value.text = const_cast<char*>(text ? text : "");
    return ModuleSet(item);
}

int ModuleGetFlag(uint8_t id, const char* name, int* on) {
    std::string text;
    const int r = ModuleReadFlagText(id, name, text);
    if (on) *on = r == 0 && text == "On";
    return r;
}

int ModuleGetInt(uint8_t id, const char* name, int* value) {
    SettingItem item = SettingItemOf(kSettingInt, id, name);
    if (ModuleGet(item) != 0) return -1;
    if (value) *value = item.value.number;
    return 0;
}

int ModuleSetInt(uint8_t id, const char* name, int value) {
    SettingItem item = SettingItemOf(kSettingInt, id, name);
    item.value.number = value;
    return ModuleSet(item);
}

int ModuleGetThreeState(uint8_t id, const char* name, int* state) {
    // nightVision falls back to automatic; light and acoustoOptic read numbers.
    const bool numbers = id != 23;
    const int fallback = numbers ? 0 : 2;
    std::string text;
    const int r = ModuleReadFlagText(id, name, text);
    int value = fallback;
    if (r == 0) {
        if (text == "Auto") value = 2;
        else if (text == "On") value = 1;
        else if (text == "Off") value = 0;
        else if (numbers) value = std::atoi(text.c_str());
    }
    if (state) *state = value;
    return r;
}

int ModuleSetThreeState(uint8_t id, const char* name, int state) {
    static const char* const kTexts[] = {"Off", "On", "Auto"};
    if (state < 0 || state > 2) return -1;
    return ModuleSetText(id, name, kTexts[state]);
}

void* ModuleGetStruct(uint8_t id, const char* name) {
    SettingItem item = SettingItemOf(kSettingStruct, id, name);
    return ModuleGet(item) == 0 ? item.value.data : nullptr;
}

int ModuleSetStruct(uint8_t id, const char* name, const void* value) {
    SettingItem item = SettingItemOf(kSettingStruct, id, name);
    item.value.data = const_cast<void*>(value);
    return ModuleSet(item);
}

void ModuleFreeStruct(uint8_t id, void* value) {
    SettingItem item = SettingItemOf(kSettingStruct, id, "");
    item.value.data = value;
    xml_config_free_item(&item);
}

// The part of the time-zone text after "offset ".
std::string ModuleTextOffset(const std::string& zone) {
    static const char kWord[] = "offset ";
    const size_t at = zone.find(kWord);
    return at == std::string::npos ? kModuleDefaultOffset : zone.substr(at + sizeof kWord - 1);
}

}  // namespace

int xml_module_init(const char* path) {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    if (g_moduleHandle) {
        xml_config_uninit(g_moduleHandle);
        g_moduleHandle = nullptr;
    }
    return xml_config_init(path, &g_moduleHandle, ModuleCapability);
}

void xml_module_uninit() {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    if (!g_moduleHandle) return;
    xml_config_uninit(g_moduleHandle);
    g_moduleHandle = nullptr;
}

#define XML_MODULE_DEFINE_FLAG(name, id)                                                         \
    int xml_module_get_##name(int* on) { return ModuleGetFlag(id, #name, on); }                  \
    int xml_module_set_##name(int on) { return ModuleSetText(id, #name, on ? "On" : "Off"); }
#define XML_MODULE_DEFINE_MANUAL_FLAG(name, id)                                                  \
    int xml_module_get_##name(int* on) { return ModuleGetFlag(id, #name, on); }                  \
    int xml_module_set_##name(int on) { return ModuleSetText(id, #name, on ? "On" : "OffByManual"); }
#define XML_MODULE_DEFINE_THREE_STATE(name, id)                                                  \
    int xml_module_get_##name(int* state) { return ModuleGetThreeState(id, #name, state); }      \
    int xml_module_set_##name(int state) { return ModuleSetThreeState(id, #name, state); }
#define XML_MODULE_DEFINE_INT(name, id)                                                          \
    int xml_module_get_##name(int* value) { return ModuleGetInt(id, #name, value); }             \
    int xml_module_set_##name(int value) { return ModuleSetInt(id, #name, value); }
#define XML_MODULE_DEFINE_TEXT(name, id)                                                         \
    int xml_module_get_##name(char* out, size_t size) { return ModuleGetText(id, #name, out, size); } \
    int xml_module_set_##name(const char* text) { return ModuleSetText(id, #name, text); }
#define XML_MODULE_DEFINE_STRUCT(name, id, type)                                                 \
    type* xml_module_get_##name() { return static_cast<type*>(ModuleGetStruct(id, #name)); }     \
    int xml_module_set_##name(const type* value) { return ModuleSetStruct(id, #name, value); }   \
    void xml_module_free_##name(type* value) { ModuleFreeStruct(id, value); }

XML_MODULE_FLAG_ITEMS(XML_MODULE_DEFINE_FLAG)
XML_MODULE_MANUAL_FLAG_ITEMS(XML_MODULE_DEFINE_MANUAL_FLAG)
XML_MODULE_THREE_STATE_ITEMS(XML_MODULE_DEFINE_THREE_STATE)
XML_MODULE_INT_ITEMS(XML_MODULE_DEFINE_INT)
XML_MODULE_TEXT_ITEMS(XML_MODULE_DEFINE_TEXT)
XML_MODULE_STRUCT_ITEMS(XML_MODULE_DEFINE_STRUCT)

int xml_module_get_checkUpdateInterval(int* value) { return ModuleGetInt(117, "checkUpdateInterval", value); }

int xml_module_get_status(int* status) {
    struct StatusText {
        const char* text;
        int value;
    };
    static const StatusText kStatusTexts[] = {
        {"On", 1}, {"Off", 0}, {"OffBySchedule", 3}, {"OffByManual", 4}, {"OffUpdate", 5},
    };
    std::string text;
    const int r = ModuleReadText(4, "status", text);
    int value = 1;
    for (const StatusText& s : kStatusTexts) {
        if (r == 0 && text == s.text) value = s.value;
    }
    if (status) *status = value;
    return r;
}

const char* xml_module_status_text(int status) {
    switch (status) {
        case 0: return "Off";
        case 3: return "OffBySchedule";
        case 4: return "OffByManual";
        case 5: return "OffUpdate";
        default: return "On";
    }
}

int xml_module_set_status(int status) { return ModuleSetText(4, "status", xml_module_status_text(status)); }

int xml_module_get_timezone_offset(char* out, size_t size) {
    std::string zone;
    if (ModuleReadText(30, "timeZone", zone) != 0) return -1;
    std::string dst;
    if (ModuleAttribute("timeZone", "dst", dst) == 0) return ModuleCopyOut(dst, out, size);
    return ModuleCopyOut(ModuleTextOffset(zone), out, size);
}

int xml_module_get_timezone_dst(char* out, size_t size) {
    std::string dst;
    if (ModuleAttribute("timeZone", "dst", dst) != 0) return -1;
    return ModuleCopyOut(dst, out, size);
}

int xml_module_get_timezone_text_offset(char* out, size_t size) {
    std::string zone;
    if (ModuleReadText(30, "timeZone", zone) != 0) return -1;
    return ModuleCopyOut(ModuleTextOffset(zone), out, size);
}

int xml_module_get_timezone(char* out, size_t size) { return ModuleGetText(30, "timeZone", out, size); }

int xml_module_get_schedule_turnoff_support() {
    std::string support;
    if (ModuleAttribute("scheduleTurnOff", "support", support) != 0) return 0;
    return std::atoi(support.c_str());
}

ScheduleList* xml_module_get_schedules_offduty_list() {
    SettingItem item = SettingItemOf(kSettingStruct, 123, "scheduleOffduty");
    const int r = ModuleGet(item);
    SDK_LOG(2, "xml_config_get_item ret:%d\n", r);
    return r == 0 ? static_cast<ScheduleList*>(item.value.data) : nullptr;
}

int xml_module_set_record_model_item(int model) {
    SdCardSetting card = {};
    card.recordModel = model;
    return ModuleSetStruct(56, "recordModel", &card);
}

int xml_module_is_supported(int id) {
    for (const ModuleCatalogueEntry& e : kModuleCatalogue) {
        if (e.id != id) continue;
        std::string support;
        return ModuleAttribute(e.name, "support", support) == 0 && support == "1" ? 1 : 0;
    }
    return 0;
}

int xml_module_set_support(const SettingSupport* list, int count) {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    return g_moduleHandle ? xml_config_set_support(g_moduleHandle, list, count) : -1;
}

int xml_module_reload(const char* text) {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    return g_moduleHandle ? xml_config_reload(g_moduleHandle, text) : -1;
}
