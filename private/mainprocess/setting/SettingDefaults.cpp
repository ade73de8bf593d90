#include "private/mainprocess/setting/SettingDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/setting/SensitivityConvert.h"
#include "private/mainprocess/setting/SettingCapability.h"
#include "private/mainprocess/store/xml_module.h"

namespace {

// The product's texts hold at most 49 characters.
constexpr int kFeatureTextSize = 50;
// The product's video operation that fills the face recognition arguments.
constexpr int kVideoOpFaceArgs = 43;

std::string DefaultText(int type) {
    char text[kFeatureTextSize] = {};
    if (device_get_feature_default_value(type, text, sizeof text) != 0) return std::string();
    text[sizeof text - 1] = '\0';
    return text;
}

std::string CapacityText(int type) {
    char text[kFeatureTextSize] = {};
    if (device_get_feature_capacity(type, text, sizeof text) != 0) return std::string();
    text[sizeof text - 1] = '\0';
    return text;
}

const char* OnOff(int n) { return n == 1 ? "On" : "Off"; }
const char* OnManual(int n) { return n == 1 ? "On" : "OffByManual"; }

// Fills the caller's array; a second item of a feature only while room is left.
class ItemSink {
public:
    explicit ItemSink(SettingItem* items) : m_items(items) {}
    int count() const { return m_count; }
    bool full() const { return m_full; }

    void Text(uint8_t id, const char* name, const char* text) {
        SettingItem* item = Next(kSettingText, id, name);
        if (!item) return;
        item->value.text = strdup(text);
        if (!item->value.text) --m_count;
    }
    void Int(uint8_t id, const char* name, int value) {
        SettingItem* item = Next(kSettingInt, id, name);
        if (item) item->value.number = value;
    }
    // Takes a malloc'd structure (released with the item, or here when no
    // room is left).
    void Struct(uint8_t id, const char* name, void* data) {
        SettingItem* item = data ? Next(kSettingStruct, id, name) : nullptr;
        if (item) {
            item->value.data = data;
        } else {
            std::free(data);
        }
    }

private:
    SettingItem* Next(uint8_t type, uint8_t id, const char* name) {
        if (m_full) return nullptr;
        if (m_count >= kSettingDefaultItemsMax) {
            SDK_LOG(2, "error happen, break\n");
            m_full = true;
            return nullptr;
        }
        SettingItem* item = &m_items[m_count++];
        *item = SettingItemOf(type, id, name);
        return item;
    }

    SettingItem* m_items;
    int m_count = 0;
    bool m_full = false;
};

// Status of the card when the product names none: the stored status 1 to 3, else 1.
int StoredCardStatus() {
    char text[16] = {};
    if (core_settings().getParamText(CONFIG_SDCARDSTATUS, text, sizeof text) != 0) return 1;
    const int status = std::atoi(text);
    return status >= 1 && status <= 3 ? status : 1;
}

void BuildSdCard(ItemSink& sink, const std::string& text) {
    int status = 0;
    int mode = 0;
    if (text.empty()) {
        status = StoredCardStatus();
        mode = 3;
    } else if (std::sscanf(text.c_str(), "%d:%d", &status, &mode) != 2) {
        return;
    }
    SDK_LOG(3, "sdcard status:%d, record mode:%d\n", status, mode);
    xml_module_set_record_model_item(mode);
    SdCardSetting* card = static_cast<SdCardSetting*>(std::calloc(1, sizeof(SdCardSetting)));
    if (!card) return;
    card->status = status;
    card->recordModel = mode;
    sink.Struct(56, "sdCard", card);
}

void BuildAlarmBuzz(ItemSink& sink, int n) {
    AlarmBuzzSetting* buzz = static_cast<AlarmBuzzSetting*>(std::calloc(1, sizeof(AlarmBuzzSetting)));
    if (!buzz) return;
    buzz->status = n;
    const std::string time = DefaultText(16);
    if (!time.empty()) buzz->buzzTime = std::atoi(time.c_str());
    xml_module_set_alarmBuzz(buzz);
    sink.Struct(77, "alarmBuzz", buzz);
}

void BuildFaceDetection(ItemSink& sink, int n) {
    xml_module_set_faceDetection(n == 1);
    sink.Text(18, "faceDetection", OnOff(n));
    FaceRecognitionArgs* args = static_cast<FaceRecognitionArgs*>(std::calloc(1, sizeof(FaceRecognitionArgs)));
    if (!args) return;
    if (device_video_call(kVideoOpFaceArgs, args) != 0) {
        std::free(args);
        return;
    }
    xml_module_set_faceRecognitionArgs(args);
    sink.Struct(135, "faceRecognitionArgs", args);
}

int Duration(int n) { return n == 15 || n == 30 || n == 45 || n == -1 ? n : 15; }

// The items of one feature type from the product's default text.
void BuildType(ItemSink& sink, int type, const std::string& text) {
    const int n = std::atoi(text.c_str());
    switch (type) {
        case 0: {
            xml_module_set_usedScene(n);
            sink.Int(74, "usedScene", n);
            const std::string capacity = CapacityText(0);
            if (!capacity.empty()) sink.Int(76, "sceneFeature", std::atoi(capacity.c_str()));
            break;
        }
        case 1: {
            static const char* const kModes[] = {"Off", "On", "Auto"};
            if (n < 0 || n > 2) break;
            xml_module_set_nightVision(n);
            sink.Text(23, "nightVision", kModes[n]);
            break;
        }
        case 2: xml_module_set_PIRStatus(n == 1); sink.Text(75, "PIRStatus", OnOff(n)); break;
        case 3:
            xml_module_set_motionDetection(n == 1);
            xml_module_set_motionDetectionCam(n == 1);
            sink.Text(10, "motionDetection", OnOff(n));
            sink.Text(12, "motionDetectionCam", OnOff(n));
            break;
        case 5:
            xml_module_set_soundDetection(n == 1);
            xml_module_set_soundDetectionCam(n == 1);
            sink.Text(14, "soundDetection", OnOff(n));
            sink.Text(17, "soundDetectionCam", OnOff(n));
            break;
        case 7:
            xml_module_set_peopleDetection(n == 1);
            sink.Text(90, "peopleDetection", OnOff(n));
            sink.Text(91, "peopleDetectionNotify", OnManual(n));
            break;
        case 8: {
            const int percent = motion_level_to_percent(n);
            xml_module_set_motionSensitivity(percent);
            sink.Int(11, "motionSensitivity", percent);
            break;
        }
        case 9: {
            const int percent = sound_level_to_percent(n);
            xml_module_set_soundSensitivity(percent);
            sink.Int(15, "soundSensitivity", percent);
            break;
        }
        case 10: xml_module_set_bellRing(n == 1); sink.Text(73, "bellRing", OnOff(n)); break;
        case 12: xml_module_set_HDVideo(n == 1); sink.Text(28, "HDVideo", OnOff(n)); break;
        case 13: xml_module_set_PIRSensitivity(n); sink.Int(71, "PIRSensitivity", n); break;
        case 14: xml_module_set_statusLight(n == 1); sink.Text(27, "statusLight", OnOff(n)); break;
        case 15: BuildAlarmBuzz(sink, n); break;
        case 17: xml_module_set_antiFlicker(n); sink.Int(38, "antiFlicker", n); break;
        case 18: xml_module_set_opticalZoom(n); sink.Int(62, "opticalZoom", n); break;
        case 20: xml_module_set_acoustoOptic(n); sink.Text(87, "acoustoOptic", text.c_str()); break;
        case 21:
            xml_module_set_motionTrack(n == 1);
            xml_module_set_motionTrackBackTime(30);
            sink.Text(101, "motionTrack", OnOff(n));
            sink.Int(104, "motionTrackBackTime", 30);
            break;
        case 22: xml_module_set_cameraImageRotate(n); sink.Int(39, "cameraImageRotate", n); break;
        case 23: BuildSdCard(sink, text); break;
        case 25: xml_module_set_lightIntensity(n); sink.Int(92, "lightIntensity", n); break;
        case 26: {
            xml_module_set_cameraFocus(n);
            sink.Int(96, "cameraFocus", n);
            const std::string capacity = CapacityText(1);
            if (!capacity.empty()) sink.Int(97, "zoomRatio", std::atoi(capacity.c_str()));
            break;
        }
        case 27: BuildFaceDetection(sink, n); break;
        case 28: {
            const int seconds = Duration(n);
            xml_module_set_sdCardRecordDuration(seconds);
            sink.Int(98, "sdCardRecordDuration", seconds);
            break;
        }
        case 29: sink.Text(99, "timeOSD", OnOff(n)); break;
        case 30: sink.Text(100, "deviceAngle", text.c_str()); break;
        case 31: xml_module_set_autoCruise(n == 1); sink.Text(103, "autoCruise", OnManual(n)); break;
        case 32: xml_module_set_cruiseMode(n); sink.Int(106, "cruiseMode", n); break;
        case 33: xml_module_set_cruiseSpeed(n); sink.Int(107, "cruiseSpeed", n); break;
        case 34: xml_module_set_richText(n == 1); sink.Text(109, "richText", OnManual(n)); break;
        case 35: sink.Text(110, "lanPlayMode", OnOff(n)); break;
        case 36: xml_module_set_cruiseInterval(n); sink.Int(111, "cruiseInterval", n); break;
        case 38: sink.Text(112, "videoRecord", OnManual(n)); break;
        case 39: xml_module_set_acoustoOpticAlarmDur(n); sink.Int(114, "acoustoOpticAlarmDur", n); break;
        case 40: sink.Int(115, "acoustoOpticAlarmFeature", n); break;
        case 41: sink.Text(116, "videoAdjust", OnManual(n)); break;
        case 42:
            sink.Text(118, "paymentDetection", OnOff(n));
            sink.Int(120, "paymentDuration", std::atoi(DefaultText(43).c_str()));
            break;
        case 44:
            sink.Text(121, "offdutyDetection", OnOff(n));
            sink.Int(124, "offdutyDuration", std::atoi(DefaultText(45).c_str()));
            break;
        case 46: xml_module_set_PIRBoundary(n); sink.Int(127, "PIRBoundary", n); break;
        case 47: xml_module_set_batteryalarmThreshold(n); sink.Int(128, "batteryalarmThreshold", n); break;
        case 62: xml_module_set_faceInStream(n == 1); sink.Text(133, "faceInStream", OnOff(n)); break;
        case 63: xml_module_set_HDR(n == 1); sink.Text(136, "HDR", OnOff(n)); break;
        default: break;
    }
}

}  // namespace

int create_default_setting_config_items(const int* features, int count, SettingItem* items) {
    if (!features || !items || count <= 0) return 0;
    ItemSink sink(items);
    for (int i = 0; i < count && !sink.full(); ++i) {
        const int type = setting_feature_type(features[i]);
        SDK_LOG(3, "device feature:%d, type:%d\n", features[i], type);
        if (type < 0) continue;
        const std::string text = DefaultText(type);
        // The card's status has a stored fallback; every other type needs the product's text.
        if (text.empty() && type != 23) continue;
        BuildType(sink, type, text);
    }
    return sink.count();
}

void setting_items_free(SettingItem* items, int count) {
    if (!items) return;
    for (int i = 0; i < count; ++i) xml_config_free_item(&items[i]);
}
