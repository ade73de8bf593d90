// The video and audio operations of the product callbacks (table words 1
// and 2).
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device/detect/AudioDetect.h"
#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/audio/IAudioEncoder.h"
#include "device/detect/VideoDetect.h"
#include "device/video/VideoEncoder.h"
#include "sdk/api/cc_product_records.h"
#include "src/adaptor/LevelTable.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/base/src/Log.h"
#include "src/cg/unix/cg_file.h"

namespace Adaptor {

namespace {

constexpr int kMediaMotionLevels[6] = {35, 50, 80, 90, 100, 80};
constexpr int kMediaSoundLevels[6] = {80, 85, 90, 95, 100, 90};
constexpr int kMediaAllBits = 31;
constexpr Device::DefenceAlarmRecord kMediaAlarmStop = {1, -1, 0, -1, 88, 0, 0, 0, 0};
constexpr int kMediaDefaultSteps[Adaptor::kLevelTableMax] = {10, 20, 30, 40, 50, 60, 65, 70, 72, 75};

int MediaLevel(const int (&table)[6], int level) { return level >= 1 && level <= 5 ? table[level - 1] : table[5]; }

// The file a bitmap of one resolution bit is kept in; null for a bit
// without one.
const char* MediaBitmapName(int bit, bool logo) {
    switch (bit) {
    case 1:
        return logo ? "logo_640" : "ext_640";
    case 2:
        return logo ? "logo_1280" : "ext_1280";
    case 4:
        return logo ? "logo_1920" : "ext_1920";
    case 8:
        return logo ? "logo_2304" : "ext_2304";
    case 16:
        return logo ? "logo_2688" : nullptr;
    default:
        return nullptr;
    }
}

}  // namespace

void CProductCallbacks::Refresh(int command) {
    if (Services().videoEncoder) Services().videoEncoder->SetExternalOsd(command);
}

int CProductCallbacks::Video(int op, void* arg) {
    // Every video operation reads its record.
    if (!arg) {
        BASE_LOG(8, "cmd[%d] without its record\n", op);
        return 0;
    }
    // Read only by the operations whose record is a value: a text record
    // (op 53) may be shorter than a word.
    const int32_t* valueRecord = static_cast<const int32_t*>(arg);
    Device::IVideoEncoder* encoder = Services().videoEncoder;
    const cc_video_regions* regions = static_cast<const cc_video_regions*>(arg);
    switch (op) {
    case 0:
        BASE_LOG(3, "set night mode:%d\n", *valueRecord);
        Pending().SetNightMode(*valueRecord);
        break;
    case 1:
        BASE_LOG(3, "set antiflicker:%d\n", *valueRecord);
        Pending().SetAntiFlicker(*valueRecord);
        break;
    case 2:
        BASE_LOG(3, "set rotate:%d\n", *valueRecord);
        Pending().Rotate(*valueRecord);
        break;
    case 3:
        if (Services().videoDetect) Services().videoDetect->SetMotionSensitivity(MediaLevel(kMediaMotionLevels, *valueRecord), 0);
        break;
    case 4:
        BASE_LOG(3, "CC_CMD_SET_MOTION_DETECTION_REGION\n");
        VideoRegions(arg);
        break;
    case 6: {
        const int32_t quality = static_cast<const int32_t*>(arg)[1];
        BASE_LOG(3, "HD/SD switch:%d\n", quality);
        if (encoder) encoder->SetQuality(0, quality);
        break;
    }
    case 7:
        BASE_LOG(3, "CC_CMD_SET_RECORD_MODE value=%d\n", *valueRecord);
        break;
    case 18:
        BASE_LOG(3, "CC_CMD_SET_PRIVACY_REGION\n");
        Pending().SetPrivacyRegions(regions->regions, regions->count);
        break;
    case 19:
        BASE_LOG(3, "CC_CMD_SET_CAMERA_NAME_OSD\n");
        VideoBitmap(arg, false);
        break;
    case 22:
        VideoEncodeParam(arg);
        break;
    case 23:
        BASE_LOG(3, "ExtOSD cmd %d\n", *valueRecord);
        Refresh(*valueRecord == 1 ? 1 : 0);
        break;
    case 24:
        BASE_LOG(3, "CC_CMD_SET_PAYMENT_STATUS value=%d\n", *valueRecord);
        Pending().SetPayMentStatus(*valueRecord);
        break;
    case 25:
        BASE_LOG(3, "CC_CMD_SET_PAYMENT_REGIONS\n");
        Pending().SetBodyDetectRegions(1, regions->regions, regions->count);
        break;
    case 26:
        BASE_LOG(3, "CC_CMD_SET_OFFDUTY_STATUS value=%d\n", *valueRecord);
        Pending().SetOffDutyStatus(*valueRecord);
        break;
    case 27:
        BASE_LOG(3, "CC_CMD_SET_OFFDUTY_REGIONS\n");
        Pending().SetBodyDetectRegions(2, regions->regions, regions->count);
        break;
    case 28:
        BASE_LOG(3, "CC_CMD_SET_OFFDUTY_DURATION value=%d\n", *valueRecord);
        Pending().SetOffDutyTime(*valueRecord);
        break;
    case 29: {
        const int32_t* values = static_cast<const int32_t*>(arg);
        BASE_LOG(3, "CC_CMD_SET_PICTURE_QUALITY bitrate=%d maxqp=%d minqp=%d\n", values[0], values[1], values[2]);
        if (encoder) encoder->SetMainBitRateAndQp(values[0], values[1], values[2]);
        break;
    }
    case 30:
        BASE_LOG(3, "CC_CMD_SET_PAYMENT_DURATION value=%d\n", *valueRecord);
        Pending().SetPayMentTime(*valueRecord);
        break;
    case 31:
        BASE_LOG(3, "TimeOSD cmd %d\n", *valueRecord);
        Refresh(*valueRecord == 1 ? 3 : 2);
        break;
    case 32:
        BASE_LOG(3, "CC_CMD_SET_CAMERA_NAME_OSD_LOC\n");
        VideoLocation(arg, false);
        break;
    case 36:
        BASE_LOG(3, "CC_CMD_SET_VIDEO_DYNAMIC_LOGO\n");
        VideoBitmap(arg, true);
        break;
    case 37:
        BASE_LOG(3, "CC_CMD_SET_VIDEO_DYNAMIC_LOGO_LOC\n");
        VideoLocation(arg, true);
        break;
    case 38:
        BASE_LOG(3, "CC_CMD_SET_FULL_COLOR value=%d\n", *valueRecord);
        if (*valueRecord >= 0 && *valueRecord <= 2 && Services().faceBoard) Services().faceBoard->SetNightChangeMode(*valueRecord);
        break;
    case 41:
        BASE_LOG(3, "CC_CMD_PEOPLE_DETECT_REGION\n");
        Pending().SetBodyDetectRegions(3, regions->regions, regions->count);
        break;
    case 47:
        BASE_LOG(3, "CC_CMD_SET_SUPER_HDVIDEO value=%d\n", *valueRecord);
        if (encoder) encoder->SetQuality(0, *valueRecord);
        break;
    case 53:
        Pending().SetVideoParam(static_cast<const char*>(arg));
        break;
    case 56:
        BASE_LOG(3, "LogoOSD cmd %d\n", *valueRecord);
        Refresh(*valueRecord == 1 ? 9 : 8);
        break;
    case 57:
        BASE_LOG(3, "CC_CMD_SET_OSD_NAME_LIST\n");
        VideoNameList(arg);
        break;
    case 60:
        if (*valueRecord == 1 || *valueRecord == 2) {
            if (encoder) encoder->SetEncodeChange(*valueRecord == 1 ? 0 : 1);
        } else {
            BASE_LOG(3, "cmd[%d] not legality\n", op);
        }
        break;
    default:
        BASE_LOG(3, "cmd[%d] not legality\n", op);
        break;
    }
    return 0;
}

void CProductCallbacks::VideoRegions(const void* arg) {
    const cc_rect_list* list = static_cast<const cc_rect_list*>(arg);
    const int count = list->rects && list->count > 0 ? list->count : 0;
    std::vector<Base::Rect> rects;
    rects.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const cc_rect& rect = list->rects[i];
        BASE_LOG(3, "id=%d left=%d top=%d right=%d bottom=%d\n", i, rect.left, rect.top, rect.right, rect.bottom);
        rects.push_back({rect.left, rect.top, rect.right, rect.bottom});
    }
    if (Services().videoDetect) Services().videoDetect->SetMotionRegions(rects.data(), count);
}

void CProductCallbacks::VideoBitmap(const void* arg, bool logo) {
    const cc_osd_bitmap* bitmap = static_cast<const cc_osd_bitmap*>(arg);
    std::atomic<int>& bits = logo ? m_logoBits : m_nameBits;
    const char* path = bitmap->path ? bitmap->path : "";
    if (bitmap->resolution == 0) {
        bits = kMediaAllBits;
    } else {
        bits |= bitmap->resolution;
        const char* name = MediaBitmapName(bitmap->resolution, logo);
        Device::IDeviceBox* box = Device::IDeviceBox::Instance();
        if (name && box && bitmap->path) {
            // A copy through the file layer: the path is the core's text,
            // never a shell's.
            const std::string target = std::string(box->GetConfigPath()) + "/" + name;
            if (cg_file_copy(bitmap->path, target.c_str()) != CG_OK) {
                BASE_LOG(8, "copy %s to %s failed\n", path, target.c_str());
            }
        }
        BASE_LOG(3, "resolution==%d  logofilepath==%s imagetype:%d\n", bitmap->resolution, path, bitmap->image_type);
    }
    int all = kMediaAllBits;
    if (bits.compare_exchange_strong(all, 0)) Refresh(logo ? 5 : 1);
}

void CProductCallbacks::VideoLocation(const void* arg, bool logo) {
    const int32_t* values = static_cast<const int32_t*>(arg);
    std::lock_guard<std::mutex> lock(m_locationMutex);
    Device::OsdLocation& location = logo ? m_logoLocation : m_nameLocation;
    location = Device::OsdLocation{};
    location.imageAnchorX = values[0];
    location.imageAnchorY = values[1];
    location.locationX = values[2];
    location.locationY = values[3];
    if (Services().videoEncoder) {
        if (logo) {
            Services().videoEncoder->SetLogoOsdLoc(location);
        } else {
            Services().videoEncoder->SetExtOsdLoc(location);
        }
    }
    Refresh(logo ? 5 : 1);
}

void CProductCallbacks::VideoNameList(const void* arg) {
    const cc_osd_name_list* list = static_cast<const cc_osd_name_list*>(arg);
    const int count = list->entries && list->count > 0 ? list->count : 0;
    std::unique_ptr<Device::OsdNameEntry[]> copy;
    if (count > 0) copy.reset(new (std::nothrow) Device::OsdNameEntry[static_cast<size_t>(count)]);
    bool applied = false;
    if (count == 0 || copy) {
        static_assert(sizeof(Device::OsdNameEntry) == sizeof(cc_osd_name_entry), "one entry layout");
        for (int i = 0; i < count; ++i) {
            std::memcpy(&copy[i], &list->entries[i], sizeof copy[i]);
            // A name filling its 200 bytes ends at the last one.
            copy[i].name[sizeof copy[i].name - 1] = '\0';
            BASE_LOG(3, "name[%d] = %s\n", i, copy[i].name);
            BASE_LOG(3, "display[%d] = %d\n", i, copy[i].display);
        }
        const Device::OsdNameList names{copy.get(), count};
        applied = Services().videoEncoder && Services().videoEncoder->SetMulColOsdNameList(&names);
    }
    if (applied) {
        Refresh(7);
    } else {
        BASE_LOG(3, "SetMulColOsdNameList Fail\n");
    }
}

void CProductCallbacks::VideoEncodeParam(void* arg) {
    cc_encode_param* param = static_cast<cc_encode_param*>(arg);
    // The encoder answers without values: the core gets zeros, never what
    // the record held before.
    if (Services().videoEncoder) Services().videoEncoder->GetEncodeParam();
    std::memset(param->values, 0, sizeof param->values);
    param->filled = 1;
    param->valid = 1;
}

int CProductCallbacks::Audio(int op, void* arg) {
    // Talk start and stop take no record.
    if (op != 0 && op != 1 && !arg) {
        BASE_LOG(8, "cmd[%d] without its record\n", op);
        return 0;
    }
    switch (op) {
    case 0:
        BASE_LOG(3, "audio talk start\n");
        AudioTalkStart();
        break;
    case 1:
        BASE_LOG(3, "audio talk stop\n");
        Pending().PlayData(nullptr, 0);
        m_state.m_talkState = 0;
        break;
    case 2: {
        const cc_audio_data* audio = static_cast<const cc_audio_data*>(arg);
        if (audio->length > 0 && audio->data) Pending().PlayData(audio->data, audio->length);
        break;
    }
    case 3: {
        const int32_t level = *static_cast<const int32_t*>(arg);
        if (Services().audioDetect) Services().audioDetect->SetSensitivity(MediaLevel(kMediaSoundLevels, level));
        break;
    }
    case 4: {
        const int32_t value = *static_cast<const int32_t*>(arg);
        BASE_LOG(3, "CC_CMD_SET_VOLUME value=%d\n", value);
        AudioVolume(value);
        break;
    }
    case 5: {
        const int32_t mute = *static_cast<const int32_t*>(arg);
        BASE_LOG(3, "SET_MIC,mute=%d\n", mute);
        // The board has no microphone mute: the value only gates sound events.
        m_state.m_soundPush = mute;
        break;
    }
    case 8: {
        const int32_t value = *static_cast<const int32_t*>(arg);
        BASE_LOG(3, "SET_ALARM_VOLUME, value=%d\n", value);
        const int volume = convert_sdk_sound_value(value, 1);
        if (Services().faceBoard) Services().faceBoard->SetDefenceAlarmSpeakValue(volume);
        break;
    }
    default:
        BASE_LOG(3, "cmd[%d] not legality\n", op);
        break;
    }
    return 0;
}

int CProductCallbacks::AudioVolume(int value) {
    std::string table;
    int volume;
    if (Config("DEFAULTINFO", "SpkSndLevel", &table) && !table.empty()) {
        volume = app_convert_sdk_level_value(value, table.c_str());
        BASE_LOG(3, " convert:%d.\n", volume);
        m_state.m_alarmVolume = volume;
    } else if (ConfigIs("USERINFO", "DefenceAlarmVolume", "On")) {
        volume = convert_sdk_sound_value(value, 0);
    } else {
        volume = value < 34 ? 50 : value < 68 ? m_state.m_normalVolume.load() : 70;
        m_state.m_alarmVolume = volume;
    }
    if (Services().audioEncoder) Services().audioEncoder->SetVolume(volume);
    return volume;
}

void CProductCallbacks::AudioTalkStart() {
    m_state.m_talkState = 1;
    if (!ConfigIs("DEVINFO", "AudioTalkPriority", "1") || !Services().faceBoard) return;
    bool playing = false;
    // The talk takes the speaker from a sounding alarm.
    if (Services().faceBoard->GetAlarmStatus(2, &playing) && playing) {
        Services().faceBoard->SetDefenceAlarm(kMediaAlarmStop);
    }
}

}  // namespace Adaptor

int convert_sdk_sound_value(int value, int type) {
    char text[128] = {0};
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    const char* key = type == 0 ? "TalkSndLevel" : "AlarmSndLevel";
    int values[Adaptor::kLevelTableMax];
    int count = 0;
    if (box && box->GetConfig("DEVINFO", key, text, sizeof text) && text[0] != '\0') {
        count = Adaptor::ParseLevelTable(text, values);
        BASE_LOG(3, "talklevel=%s,num = %d.\n", text, count);
    }
    if (count == 0) {
        // No usable list: the built-in steps.
        for (int i = 0; i < Adaptor::kLevelTableMax; ++i) values[i] = Adaptor::kMediaDefaultSteps[i];
        count = Adaptor::kLevelTableMax;
    }
    const int index = Adaptor::LevelTableIndex(value, count);
    BASE_LOG(3, "level(%d),ori(%d)->new(%d),type(%d).\n", index + 1, value, values[index], type);
    return values[index];
}
