// Setting items: the named values of the device profile (xml_config.h) as
// the rest of the camera core sees them, one getter and one setter per item
// over the process-wide profile handle, taking and giving plain numbers,
// flags, texts and structures.
//
// Results: 0, or -1 when the item cannot be read or written (a failed save
// included). Getters of numbers leave the output untouched on failure
// unless their family says otherwise. Structure getters hand out a new
// structure (null on failure) that xml_module_free_<item> releases.
#pragma once

#include <cstddef>
#include <cstdint>

#include "private/mainprocess/store/xml_config.h"

// Opens the profile file at a device path (the default profile when it is
// missing) as the process-wide handle; the result of xml_config_init.
int xml_module_init(const char* path);
void xml_module_uninit();

// Flags written "On" (non-zero) or "Off": the getter gives 1 for "On", else
// 0; on failure 0 and -1.
#define XML_MODULE_FLAG_ITEMS(X)                                                              \
    X(HDVideo, 28) X(volumeMute, 5) X(faceInStream, 133) X(HDR, 136) X(motionDetectionCam, 12) \
    X(soundDetectionCam, 17) X(peopleDetection, 90) X(statusLight, 27) X(soundDetection, 14)   \
    X(motionDetection, 10) X(motionTrack, 101) X(directStorage, 105) X(paymentDetection, 118)  \
    X(offdutyDetection, 121) X(soundIDLoc, 132) X(videoRecord, 112)                           \
    X(faceActivityRecognition, 137)                                                            \
    X(faceDetection, 18)
// The same with "OffByManual" for off.
#define XML_MODULE_MANUAL_FLAG_ITEMS(X) X(bellRing, 73) X(PIRStatus, 75) X(autoCruise, 103) X(richText, 109)
// Three states: 2 "Auto", 1 "On", 0 "Off" (other values write nothing and
// give -1). Getters: light and acoustoOptic read other texts as numbers,
// nightVision as 2; on failure nightVision gives 2, the others 0.
#define XML_MODULE_THREE_STATE_ITEMS(X) X(nightVision, 23) X(light, 85) X(acoustoOptic, 87)
// Decimal numbers.
#define XML_MODULE_INT_ITEMS(X)                                                                  \
    X(antiFlicker, 38) X(cameraImageRotate, 39) X(soundSensitivity, 15) X(motionSensitivity, 11) \
    X(opticalZoom, 62) X(motionTrackBackTime, 104) X(cruiseMode, 106) X(cruiseSpeed, 107)        \
    X(cruiseInterval, 111) X(acoustoOpticAlarmDur, 114) X(cameraFocus, 96)                      \
    X(sdCardRecordDuration, 98) X(lightIntensity, 92) X(batterPower, 94) X(paymentDuration, 120) \
    X(offdutyDuration, 124) X(localPlaybackMode, 102) X(recordTime, 70) X(PIRSensitivity, 71)    \
    X(PIRBoundary, 127) X(batteryalarmThreshold, 128) X(usedScene, 74) X(recordModel, 56)
// Texts: written cut at 127 characters, read cut to the caller's size
// (size - 1 characters and the terminator).
#define XML_MODULE_TEXT_ITEMS(X)                                                         \
    X(wifiNetWork, 31) X(description, 1) X(SDKVersion, 63) X(CHIPInfo, 139) X(deviceType, 34) \
    X(model, 57) X(resolution, 89) X(deviceAngle, 100) X(timeZone, 30)
// Structures of xml_config.h.
#define XML_MODULE_STRUCT_ITEMS(X)                                                        \
    X(motionRegions, 40, MotionRegionList) X(privacyRegion, 113, PrivacyRegionList)         \
    X(faceDetectionRegions, 134, ValueRegionList) X(faceRecognitionArgs, 135, FaceRecognitionArgs) \
    X(alarmBuzz, 77, AlarmBuzzSetting) X(pictureQuality, 130, PictureQualitySetting)        \
    X(paymentRegions, 119, ValueRegionList) X(offdutyRegions, 122, ValueRegionList)         \
    X(scheduleTurnOff, 6, ScheduleList) X(cruiseSchedules, 108, ScheduleList)               \
    X(motionDetectionSchedules, 126, ScheduleList) X(scheduleOffduty, 123, ScheduleList)

#define XML_MODULE_DECLARE_FLAG(name, id) \
    int xml_module_get_##name(int* on);   \
    int xml_module_set_##name(int on);
#define XML_MODULE_DECLARE_INT(name, id)     \
    int xml_module_get_##name(int* value);   \
    int xml_module_set_##name(int value);
#define XML_MODULE_DECLARE_TEXT(name, id)              \
    int xml_module_get_##name(char* out, size_t size); \
    int xml_module_set_##name(const char* text);
#define XML_MODULE_DECLARE_STRUCT(name, id, type) \
    type* xml_module_get_##name();                \
    int xml_module_set_##name(const type* value); \
    void xml_module_free_##name(type* value);

XML_MODULE_FLAG_ITEMS(XML_MODULE_DECLARE_FLAG)
XML_MODULE_MANUAL_FLAG_ITEMS(XML_MODULE_DECLARE_FLAG)
XML_MODULE_THREE_STATE_ITEMS(XML_MODULE_DECLARE_INT)
XML_MODULE_INT_ITEMS(XML_MODULE_DECLARE_INT)
XML_MODULE_TEXT_ITEMS(XML_MODULE_DECLARE_TEXT)
XML_MODULE_STRUCT_ITEMS(XML_MODULE_DECLARE_STRUCT)

// Getter only.
int xml_module_get_checkUpdateInterval(int* value);

// Camera status (item status): writes "Off" 0, "OffBySchedule" 3,
// "OffByManual" 4, "OffUpdate" 5, "On" for any other value; reads those
// back ("On" and any other text 1). Unreadable: 1 and -1.
int xml_module_get_status(int* status);
int xml_module_set_status(int status);
// The profile's text of a status value, as xml_module_set_status writes it.
const char* xml_module_status_text(int status);

// Time zone (item timeZone): the attribute "dst" when present, else the
// text after "offset " ("28800" without it).
int xml_module_get_timezone_offset(char* out, size_t size);
// The attribute "dst" only; -1 when missing.
int xml_module_get_timezone_dst(char* out, size_t size);
// The text after "offset " ("28800" without it).
int xml_module_get_timezone_text_offset(char* out, size_t size);
// The whole text.
int xml_module_get_timezone(char* out, size_t size);

// The attribute "support" of scheduleTurnOff as a number, 0 when missing.
int xml_module_get_schedule_turnoff_support();
// scheduleOffduty, logging the store's result.
ScheduleList* xml_module_get_schedules_offduty_list();
// sdCard/recordModel, made (sdCard with Support="1") when missing.
int xml_module_set_record_model_item(int model);

// 1 when the item of a catalogued id has the attribute support="1", else 0.
int xml_module_is_supported(int id);
int xml_module_set_support(const SettingSupport* list, int count);
int xml_module_reload(const char* text);
