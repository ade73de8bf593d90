#include "private/mainprocess/setting/ApplySetting.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/SensitivityConvert.h"
#include "private/mainprocess/setting/BriskoConfig.h"
#include "private/mainprocess/store/xml_module.h"
#include "sdk/api/cc_product_settings.h"

namespace {

// Product defines and the item id of the camera status.
constexpr int kApplyDefineNoRecordMode = 14;
constexpr int kApplyStatusItem = 4;
constexpr int kApplyMotionGrid = 5;

bool ApplyHas(int feature) { return info_check_device_feature(feature) != 0; }

// Sends one int32 to a product operation.
int ApplyDeviceInt(int op, int value) { return device_callback_call(op, &value); }
int ApplyVideoInt(int op, int value) { return device_video_call(op, &value); }
int ApplyAudioInt(int op, int value) { return device_audio_call(op, &value); }
int ApplyPtzInt(int op, int value) { return ptz_callback(op, &value); }

// An int item read and sent when its feature is listed (feature 0: none).
void ApplyIntItem(int feature, int (*get)(int*), int (*send)(int, int), int op) {
    if (feature && !ApplyHas(feature)) return;
    int value = 0;
    if (get(&value) == 0) send(op, value);
}

void ApplyRunning(const CloudSessionFace& cloud, int type, int value) { cloud.set_running_config(type, &value, 0); }

// The stream parameters of channel 0 changed by one step.
template <typename Change>
void ApplyStreamParam(const CloudSessionFace& cloud, Change change) {
    StreamParam param{};
    if (cloud.get_stream_param(&param, 0) != 0) return;
    change(&param);
    cloud.set_stream_param(&param, 0);
}

int ApplyReadKeyInt(int key, int fallback) {
    char text[32] = {};
    if (core_settings().getParamText(key, text, sizeof text) != 0 || !text[0]) return fallback;
    return std::atoi(text);
}

void ApplyMotionRegions() {
    if (!ApplyHas(515)) return;
    MotionRegionList* list = xml_module_get_motionRegions();
    if (!list) return;
    std::vector<cc_motion_rect> rects;
    for (int k = 0; k < list->count; ++k) {
        const MotionRegion& r = list->entries[k];
        SDK_LOG(3, "id=%d left=%d top=%d right=%d bottom=%d sensitivity=%d enable=%d\n", r.id, r.left, r.top,
                r.right, r.bottom, r.sensitivity, r.enable);
        rects.push_back({r.left, r.top, r.right, r.bottom});
    }
    xml_module_free_motionRegions(list);
    // No stored region means the whole view: a grid of unit cells.
    if (rects.empty()) {
        for (int i = 0; i < kApplyMotionGrid; ++i) {
            for (int j = 0; j < kApplyMotionGrid; ++j) rects.push_back({i, j, i + 1, j + 1});
        }
    }
    cc_motion_rect_list arg{static_cast<int32_t>(rects.size()), rects.data()};
    device_video_call(4, &arg);
}

void ApplyPrivacyRegions() {
    if (!ApplyHas(545)) return;
    PrivacyRegionList* list = xml_module_get_privacyRegion();
    if (!list) return;
    if (list->count > 0) {
        std::vector<cc_privacy_region> regions;
        for (int k = 0; k < list->count; ++k) {
            const PrivacyRegion& r = list->entries[k];
            SDK_LOG(3, "id=%d left=%d top=%d width=%d height=%d a=%d r=%d g=%d b=%d\n", r.id, r.left, r.top,
                    r.width, r.height, r.a, r.r, r.g, r.b);
            regions.push_back({r.id, r.left, r.top, r.width, r.height, r.a, r.r, r.g, r.b});
        }
        cc_privacy_region_list arg{static_cast<int32_t>(regions.size()), regions.data()};
        device_video_call(18, &arg);
    }
    xml_module_free_privacyRegion(list);
}

// Face-detection, payment and off-duty regions: sent only with an entry.
void ApplyValueRegions(int feature, ValueRegionList* (*get)(), void (*release)(ValueRegionList*), int op) {
    if (!ApplyHas(feature)) return;
    ValueRegionList* list = get();
    if (!list) return;
    if (list->count > 0) {
        std::vector<cc_value_region> regions;
        for (int k = 0; k < list->count; ++k) {
            const ValueRegion& r = list->entries[k];
            SDK_LOG(3, "id=%d left=%d top=%d width=%d height=%d\n", r.id, r.x, r.y, r.width, r.height);
            regions.push_back({r.id, r.x, r.y, r.width, r.height});
        }
        cc_value_region_list arg{static_cast<int32_t>(regions.size()), regions.data()};
        device_video_call(op, &arg);
    }
    release(list);
}

void ApplyFaceRecognitionArgs() {
    if (!ApplyHas(539)) return;
    FaceRecognitionArgs* a = xml_module_get_faceRecognitionArgs();
    if (!a) return;
    SDK_LOG(3,
            "on=%d maxNum=%d fdThre=%d genderThre=%d clarityThre=%d angleThre=%d imgQualityThre=%d minSize=%d "
            "maxSize=%d isResize=%d reSizeLen=%d imgScale=%d isFaceTrack=%d\n",
            a->on, a->maxNum, a->fdThre, a->genderThre, a->clarityThre, a->angleThre, a->imgQualityThre,
            a->minSize, a->maxSize, a->isResize, a->reSizeLen, a->imgScale, a->isFaceTrack);
    cc_face_recognition_args arg{a->on,         a->maxNum,  a->fdThre,    a->genderThre, a->clarityThre,
                                 a->angleThre,  a->imgQualityThre, a->minSize, a->maxSize, a->isResize,
                                 a->reSizeLen,  a->imgScale, a->isFaceTrack};
    device_video_call(40, &arg);
    xml_module_free_faceRecognitionArgs(a);
}

void ApplyCameraStatus(const CCustomerConfig::Links& links) {
    int status = 1;
    xml_module_get_status(&status);
    if (status == 5) {
        const int before = ApplyReadKeyInt(CONFIG_UPDATEPRESTATUS, 0);
        if (before == 3 || before == 4) {
            status = before;
            SDK_LOG(3, "now offupdate, convert status to %d\n", status);
        }
    }
    const bool on = !xml_module_is_supported(kApplyStatusItem) || (status != 0 && status != 3 && status != 4);
    // The media to the cloud, through the configuration's links.
    if (on) {
        if (links.startSending) links.startSending();
        if (ApplyHas(525)) ApplyIntItem(0, xml_module_get_nightVision, ApplyVideoInt, kVideoOpNightMode);
        int flag = 0;
        if (ApplyHas(257) && xml_module_get_statusLight(&flag) == 0) ApplyDeviceInt(kDeviceOpLedSwitch, flag ? 1 : 0);
        if (ApplyHas(532)) ApplyIntItem(0, xml_module_get_autoCruise, ApplyPtzInt, kPtzOpCruise);
        ApplyDeviceInt(kDeviceOpPrivateMode, 1);
        ApplyIntItem(533, xml_module_get_cruiseMode, ApplyPtzInt, kPtzOpCruiseMode);
        ApplyIntItem(534, xml_module_get_cruiseSpeed, ApplyPtzInt, kPtzOpCruiseSpeed);
        ApplyIntItem(544, xml_module_get_cruiseInterval, ApplyPtzInt, kPtzOpCruiseInterval);
        ApplyIntItem(529, xml_module_get_motionTrack, ApplyDeviceInt, kDeviceOpAutoTracking);
        return;
    }
    if (ApplyHas(257)) ApplyDeviceInt(kDeviceOpLedSwitch, 0);
    if (ApplyHas(525)) ApplyVideoInt(kVideoOpNightMode, 0);
    if (ApplyHas(529)) ApplyDeviceInt(kDeviceOpAutoTracking, 0);
    if (links.stopSending) links.stopSending();
    ApplyDeviceInt(kDeviceOpPrivateMode, 0);
}

// The running settings and stream parameters go to the links' cloud
// session.
int ApplySettingsNow(const CCustomerConfig::Links& links) {
    SDK_LOG(3, "begin\n");
    const CloudSessionFace& cloud = CloudSessionOr(links.cloud);
    int value = 0;
    if (ApplyHas(512) && !ApplyHas(651)) ApplyIntItem(0, xml_module_get_cameraImageRotate, ApplyVideoInt, 2);
    if (ApplyHas(258) && xml_module_get_volumeMute(&value) == 0) {
        ApplyAudioInt(5, value);
        const int inverse = value ? 0 : 1;
        ApplyStreamParam(cloud, [inverse](StreamParam* p) { p->bMute = static_cast<uint8_t>(inverse); });
        ApplyRunning(cloud, RC_MUTE, inverse);
    }
    if (ApplyHas(521) && !ApplyHas(587) && xml_module_get_HDVideo(&value) == 0) {
        cc_quality_switch hd{0, value};
        device_video_call(6, &hd);
    }
    ApplyIntItem(523, xml_module_get_antiFlicker, ApplyVideoInt, 1);
    if (ApplyHas(571) && xml_module_get_faceInStream(&value) == 0) ApplyRunning(cloud, RC_FACE_IN_STREAM, value);
    ApplyIntItem(577, xml_module_get_HDR, ApplyVideoInt, 42);
    char offset[64] = {};
    if (xml_module_get_timezone_offset(offset, sizeof offset) == 0) {
        device_callback_call(4, offset);
        ApplyDeviceInt(105, std::atoi(offset));
    }
    ApplyIntItem(526, xml_module_get_opticalZoom, ApplyDeviceInt, 16);
    ApplyIntItem(546, xml_module_get_acoustoOpticAlarmDur, ApplyDeviceInt, 39);
    ApplyIntItem(583, xml_module_get_motionTrackBackTime, ApplyDeviceInt, 34);
    ApplyIntItem(0, xml_module_get_recordTime, ApplyVideoInt, 5);
    if (ApplyHas(266) && xml_module_get_bellRing(&value) == 0) ApplyDeviceInt(6, value ? 1 : 0);
    ApplyIntItem(524, xml_module_get_usedScene, ApplyDeviceInt, 7);
    if (ApplyHas(264) && xml_module_get_PIRStatus(&value) == 0) ApplyDeviceInt(11, value ? 1 : 0);
    ApplyIntItem(522, xml_module_get_PIRSensitivity, ApplyDeviceInt, 8);
    ApplyIntItem(555, xml_module_get_PIRBoundary, ApplyDeviceInt, 49);
    ApplyIntItem(556, xml_module_get_batteryalarmThreshold, ApplyDeviceInt, 50);
    ApplyIntItem(514, xml_module_get_motionDetectionCam, ApplyDeviceInt, 40);
    ApplyIntItem(517, xml_module_get_soundDetectionCam, ApplyDeviceInt, 41);
    if (ApplyHas(518) && xml_module_get_soundSensitivity(&value) == 0)
        ApplyAudioInt(3, sound_percent_to_level(value));
    if (ApplyHas(516) && xml_module_get_motionSensitivity(&value) == 0)
        ApplyVideoInt(3, motion_percent_to_level(value));
    if (ApplyHas(260) && !info_check_product_define(kApplyDefineNoRecordMode) &&
        xml_module_get_recordModel(&value) == 0) {
        if (links.recorder) links.recorder->set_record_mode(value);
    }
    ApplyIntItem(531, xml_module_get_lightIntensity, ApplyDeviceInt, 25);
    ApplyIntItem(538, xml_module_get_cameraFocus, ApplyDeviceInt, 33);
    ApplyIntItem(540, xml_module_get_sdCardRecordDuration, ApplyVideoInt, 15);
    ApplyCameraStatus(links);
    ApplyIntItem(551, xml_module_get_paymentDetection, ApplyVideoInt, 24);
    ApplyIntItem(552, xml_module_get_offdutyDetection, ApplyVideoInt, 26);
    ApplyIntItem(552, xml_module_get_offdutyDuration, ApplyVideoInt, 28);
    ApplyIntItem(519, xml_module_get_peopleDetection, ApplyDeviceInt, 52);
    ApplyIntItem(551, xml_module_get_paymentDuration, ApplyVideoInt, 30);
    if (xml_module_get_videoRecord(&value) == 0) {
        uint8_t record = value ? 1 : 0;
        cloud.set_running_config(RC_VIDEO_RECORD, &record, 0);
    }
    if (xml_module_get_faceActivityRecognition(&value) == 0) {
        ApplyRunning(cloud, RC_CLOUD_FACE, value);
        DeviceSettingGetOps()->OnCloudFaceDetectStatus(value);
    }
    ApplyMotionRegions();
    ApplyPrivacyRegions();
    ApplyValueRegions(572, xml_module_get_faceDetectionRegions, xml_module_free_faceDetectionRegions, 39);
    ApplyFaceRecognitionArgs();
    if (AlarmBuzzSetting* buzz = xml_module_get_alarmBuzz()) {
        ApplyDeviceInt(14, buzz->status);
        ApplyDeviceInt(15, buzz->buzzTime);
        xml_module_free_alarmBuzz(buzz);
    }
    // Direct storage is never switched on for a device that sleeps.
    if (xml_module_get_directStorage(&value) == 0 && value == 1 && !info_is_low_power_device())
        ApplyStreamParam(cloud, [](StreamParam* p) { p->flags.bConfigDirect = 1; });
    ApplyValueRegions(551, xml_module_get_paymentRegions, xml_module_free_paymentRegions, 25);
    ApplyValueRegions(552, xml_module_get_offdutyRegions, xml_module_free_offdutyRegions, 27);
    SDK_LOG(3, "end\n");
    return 0;
}

int ApplySettingStub(int, int value) { return value; }

int ApplyOnCloudFaceDetectStatus(int enabled) {
    if (enabled == 0) {
        SDK_LOG(3, "face recog: final %d\n", 0);
        SDK_LOG(3, "face detect: final %d\n", 0);
        ApplyVideoInt(44, 0);
        ApplyVideoInt(33, 0);
        return 0;
    }
    const int recog = ApplyReadKeyInt(CONFIG_FR, -1);
    SDK_LOG(3, "face recog: final %d\n", recog);
    if (recog != -1) ApplyVideoInt(44, recog);
    const int detect = ApplyReadKeyInt(CONFIG_FD, -1);
    SDK_LOG(3, "face detect: final %d\n", detect);
    if (detect != -1) ApplyVideoInt(33, detect);
    return 0;
}

// The cloud item and the device flag must both be on; an unknown cloud
// opinion counts as off.
int ApplyFaceSwitch(int deviceFlag, const char* what, int op) {
    int cloud = 0;
    int final = 0;
    if (xml_module_get_faceActivityRecognition(&cloud) == 0) {
        final = cloud && deviceFlag ? 1 : 0;
        SDK_LOG(3, "%s: cloud %d, dev %d, final %d\n", what, cloud, deviceFlag, final);
    } else {
        SDK_LOG(3, "%s: final %d, since cloud unknown\n", what, final);
    }
    ApplyVideoInt(op, final);
    return final;
}

int ApplyOnFaceRecogStatus(int deviceFlag) { return ApplyFaceSwitch(deviceFlag, "face recog", 44); }
int ApplyOnFaceDetectStatus(int deviceFlag) { return ApplyFaceSwitch(deviceFlag, "face detect", 33); }

const DeviceSettingOps kApplySettingOps = {
    nullptr,
    ApplySettingStub,
    ApplySettingStub,
    ApplySettingsNow,
    ApplyOnFaceRecogStatus,
    ApplyOnFaceDetectStatus,
    ApplyOnCloudFaceDetectStatus,
};

}  // namespace

const DeviceSettingOps* DeviceSettingGetOps() { return &kApplySettingOps; }

int ApplyDeviceSettings(const CCustomerConfig::Links& links) { return ApplySettingsNow(links); }
