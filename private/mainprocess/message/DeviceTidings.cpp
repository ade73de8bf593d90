#include "private/mainprocess/message/DeviceTidings.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/setting/ApplySetting.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/ptz/PtzCommands.h"
#include "private/mainprocess/setting/SensitivityConvert.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/StreamSnapshot.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgReader.h"
#include "private/mainprocess/message/objects/MsgValue.h"
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/store/xml_module.h"
#include "sdk/api/cc_api.h"
#include "sdk/api/cc_product_records.h"
#include "sdk/api/cc_product_settings.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kTidingsWorkLog = 1;
constexpr int kTidingsWorkLevel = 9;
constexpr int kTidingsChannels = 2;
constexpr int kTidingsListMax = 64;
constexpr int kTidingsSelfDefineSize = 256;
constexpr size_t kTidingsTimeZoneSize = 100;  // 99 characters
constexpr size_t kTidingsOffsetSize = 11;     // 10 characters
constexpr int64_t kTidingsLaterUs = 1000 * 1000;
constexpr int kTidingsPartitionMax = 16;
constexpr int kTidingsFeatureRotate = 512;
constexpr int kTidingsFeatureNoRotate = 651;
constexpr int kTidingsDefineNoRecordMode = 14;
constexpr int kTidingsSnapshotEvent = 103;
constexpr size_t kTidingsBidSize = 64;
// The snapshot's record is read by the session as its picture record.
static_assert(offsetof(cc_event_attribute, reserved) == offsetof(ThirdEventPicInfo, description),
              "the bid lies where the session reads the picture's description");
static_assert(sizeof(cc_event_attribute::reserved) >= kTidingsBidSize, "room for the bid");
// Linked devices told of the focus and the zoom reaching their ends.
constexpr int kTidingsLinkedFocus = 1;
constexpr int kTidingsLinkedZoom = 2;

// The storage-partition slot's record.
struct TidingsPartition {
    char name[32];
    char fs[16];
    uint64_t total;
    uint64_t remain;
};
static_assert(sizeof(TidingsPartition) == 64, "the product's 64-byte record");

// --- reading the request ---------------------------------------------------------

bool TidingsInt(json_object* root, const char* name, int32_t* out) {
    if (MsgLookupInt(root, name, out) == 0) return true;
    SDK_LOG(7, "get %s failed\n", name);
    return false;
}

bool TidingsValue(json_object* root, int32_t* out) { return TidingsInt(root, "value", out); }

bool TidingsText(json_object* root, const char* name, char* out, size_t size) {
    if (MsgLookupString(root, name, out, size) == 0) return true;
    SDK_LOG(7, "get %s failed\n", name);
    return false;
}

// A text field that may come as a number.
bool TidingsElementText(json_object* list, int index, const char* name, char* out, size_t size) {
    if (MsgElementString(list, index, name, out, size) == 0) return true;
    int32_t number = 0;
    if (MsgElementInt(list, index, name, &number) != 0) return false;
    std::snprintf(out, size, "%d", number);
    return true;
}

// The array parameter `list` and its length: false without it or with more
// than kTidingsListMax elements.
bool TidingsList(json_object* root, const char* list, json_object** array, int* length) {
    if (MsgLookupNode(root, list, array) != 0 || !json_object_is_type(*array, json_type_array)) {
        SDK_LOG(7, "get %s failed\n", list);
        return false;
    }
    *length = static_cast<int>(json_object_array_length(*array));
    return *length <= kTidingsListMax;
}

// The elements of an array parameter as rows of int fields, all required:
// false without the list, with more than kTidingsListMax elements or with
// an element lacking a field.
bool TidingsIntRows(json_object* root, const char* list, const std::vector<const char*>& fields,
                    std::vector<std::vector<int32_t>>* rows) {
    json_object* array = nullptr;
    int length = 0;
    if (!TidingsList(root, list, &array, &length)) return false;
    for (int i = 0; i < length; ++i) {
        std::vector<int32_t> row(fields.size());
        for (size_t f = 0; f < fields.size(); ++f) {
            if (MsgElementInt(array, i, fields[f], &row[f]) != 0) return false;
        }
        rows->push_back(row);
    }
    return true;
}

// A schedule list: the entries of `list`, each with valueId, repeat,
// repeatType, status and the four time texts (a missing int counts 0, the
// start and end are required). The entry's enabled flag is 1, or its
// status when `statusEnables`. Entries are released by the caller.
bool TidingsSchedules(json_object* root, const char* list, bool statusEnables, ScheduleList* out) {
    json_object* array = nullptr;
    int length = 0;
    if (!TidingsList(root, list, &array, &length)) return false;
    out->count = 0;
    out->entries = length > 0 ? static_cast<ScheduleEntry*>(std::calloc(length, sizeof(ScheduleEntry))) : nullptr;
    if (length > 0 && !out->entries) return false;
    for (int i = 0; i < length; ++i) {
        ScheduleEntry& e = out->entries[i];
        int32_t status = 1;
        MsgElementInt(array, i, "valueId", &e.id);
        MsgElementInt(array, i, "repeat", &e.repeat);
        MsgElementInt(array, i, "repeatType", &e.repeatType);
        MsgElementInt(array, i, "status", &status);
        e.status = static_cast<uint8_t>(statusEnables ? status : 1);
        if (!TidingsElementText(array, i, "startTime", e.start, sizeof e.start) ||
            !TidingsElementText(array, i, "endTime", e.end, sizeof e.end))
            return false;
        TidingsElementText(array, i, "activeStartTime", e.activeStart, sizeof e.activeStart);
        TidingsElementText(array, i, "activeEndTime", e.activeEnd, sizeof e.activeEnd);
        ++out->count;
    }
    return true;
}

// --- product calls --------------------------------------------------------------

bool TidingsDevice(int op, int32_t value) { return device_callback_call(op, &value) >= 0; }
bool TidingsVideo(int op, int32_t value) { return device_video_call(op, &value) >= 0; }
bool TidingsAudio(int op, int32_t value) { return device_audio_call(op, &value) >= 0; }

void TidingsRunning(const CloudSessionFace& cloud, int type, int32_t value, bool allChannels) {
    for (int channel = 0; channel < (allChannels ? kTidingsChannels : 1); ++channel)
        cloud.set_running_config(type, &value, channel);
}

template <typename Change>
void TidingsStreamParam(const CloudSessionFace& cloud, Change change) {
    StreamParam param{};
    if (cloud.get_stream_param(&param, 0) != 0) return;
    change(&param);
    cloud.set_stream_param(&param, 0);
}

int TidingsCode(bool ok) { return ok ? 0 : -1; }

// --- get ------------------------------------------------------------------------

int TidingsGetPartitions(CMsgResponse& response) {
    int count = 0;
    if (GetStoragePartitionInfo(nullptr, &count) != 0) return kTidingsNotSupported;
    count = std::max(0, std::min(count, kTidingsPartitionMax));
    std::vector<TidingsPartition> list(static_cast<size_t>(count) + 1);
    if (count > 0 && GetStoragePartitionInfo(list.data(), &count) != 0) return kTidingsNotSupported;
    count = std::max(0, std::min(count, kTidingsPartitionMax));
    for (int i = 0; i < count; ++i) {
        const TidingsPartition& p = list[i];
        const std::string name(p.name, strnlen(p.name, sizeof p.name));
        const std::string fs(p.fs, strnlen(p.fs, sizeof p.fs));
        response.SetElementField(i, "name", name.c_str());
        response.SetElementField(i, "fs", fs.c_str());
        response.SetElementField(i, "total", static_cast<int64_t>(p.total));
        response.SetElementField(i, "remain", static_cast<int64_t>(p.remain));
    }
    SDK_LOG(3, "finish get storage list\n");
    return 0;
}

int TidingsGet(int sub, CMsgResponse& response) {
    switch (sub) {
        case 16: return network_get_Wifilist(&response);
        case 81: return ptz_write_position(&response);
        case 85: return TidingsGetPartitions(response);
        case 106: {
            int32_t battery = 0;
            int32_t percent = 0;
            const bool ok = device_callback_call(9, &battery) >= 0 && device_callback_call(10, &percent) >= 0;
            if (!ok) return -1;
            response.SetParam("battery", battery);
            response.SetParam("percent", percent);
            return 0;
        }
        case 109: {
            int32_t level = 0;
            if (device_callback_call(85, &level) >= 0) response.SetParam("signalLevel", level);
            char name[128] = {};
            const int result = xml_module_get_wifiNetWork(name, sizeof name);
            if (result == 0) response.SetParam("wifiName", name);
            return result;
        }
        case 515:
            // The battery of an attached IoT device: this camera has none.
            SDK_LOG(3, "no iot device for sub request %d\n", sub);
            return kTidingsNotSupported;
        default: return kTidingsNotSupported;
    }
}

// --- set ------------------------------------------------------------------------

struct TidingsSet {
    const CloudSessionFace& cloud;  // the session the request came by
    const TidingsLinks& links;      // what the set reaches above the dispatch
    CMsgRequest* request;
    json_object* root;
    int sub;
    int type;
    ServerMsgFill fill;  // the answer's own fields
    bool answered;       // answered before the device was told
};

// The recorder the links hand, or one that is not there.
const SDCardRecorderFace& TidingsRecorder(const TidingsSet& s) {
    static const SDCardRecorderFace absent;
    return s.links.recorder ? *s.links.recorder : absent;
}

// An int "value" to a flag item.
int TidingsFlagItem(TidingsSet& s, int (*set)(int)) {
    int32_t v = 0;
    return TidingsCode(TidingsValue(s.root, &v) && set(v) == 0);
}

// Readings of a switch's "value": 4 is off, only 1 is on, anything but 0 is on.
int32_t TidingsFourIsOff(int32_t v) { return v == 4 ? 0 : v; }
int32_t TidingsOneIsOn(int32_t v) { return v == 1 ? 1 : 0; }
int32_t TidingsNonZeroIsOn(int32_t v) { return v ? 1 : 0; }

// An int "value" (read through `reading` when given) to a product operation
// and an item.
int TidingsOpItem(TidingsSet& s, bool (*call)(int, int32_t), int op, int (*set)(int),
                  int32_t (*reading)(int32_t) = nullptr) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    if (reading) v = reading(v);
    const bool told = call(op, v);
    return TidingsCode(told && set(v) == 0);
}

int TidingsRotate(TidingsSet& s) {
    SDK_LOG(3, "CONFIGURATION_DEVICE_IMAGE_ROTATE\n");
    if (!info_check_device_feature(kTidingsFeatureRotate) || info_check_device_feature(kTidingsFeatureNoRotate))
        return -1;
    return TidingsOpItem(s, TidingsVideo, 2, xml_module_set_cameraImageRotate);
}

int TidingsMotionSensitivity(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const bool told = TidingsVideo(3, motion_percent_to_level(v));
    return TidingsCode(told && xml_module_set_motionSensitivity(v) == 0);
}

int TidingsSoundSensitivity(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const bool told = TidingsAudio(3, sound_percent_to_level(v));
    return TidingsCode(told && xml_module_set_soundSensitivity(v) == 0);
}

int TidingsTimeZone(TidingsSet& s) {
    char zone[kTidingsTimeZoneSize] = {};
    if (MsgReadValueString(s.root, zone, sizeof zone) != 0) return -1;
    SDK_LOG(3, "set timezone:%s\n", zone);
    const char* at = std::strstr(zone, "offset ");
    if (!at) return 0;
    char offset[kTidingsOffsetSize] = {};
    std::snprintf(offset, sizeof offset, "%s", at + std::strlen("offset "));
    const bool told = device_callback_call(4, offset) >= 0 && device_callback_call(45, offset) >= 0;
    const bool stored = xml_module_set_timeZone(zone) == 0;
    s.links.refreshDst();
    return TidingsCode(told && stored);
}

int TidingsLed(TidingsSet& s) {
    SDK_LOG(3, "CONFIGURATION_DEVICE_LED\n");
    return TidingsOpItem(s, TidingsDevice, kDeviceOpLedSwitch, xml_module_set_statusLight, TidingsOneIsOn);
}

int TidingsNightMode(TidingsSet& s) {
    SDK_LOG(3, "CONFIGURATION_DEVICE_NIGHTMODE\n");
    return TidingsOpItem(s, TidingsVideo, kVideoOpNightMode, xml_module_set_nightVision, TidingsFourIsOff);
}

int TidingsTurnOff(TidingsSet& s) {
    int32_t status = 0;
    char text[16] = {};
    int32_t type = 0;
    if (!TidingsInt(s.root, "status", &status)) return -1;
    // The type comes as text; a number is taken as well.
    if (MsgLookupString(s.root, "type", text, sizeof text) == 0) {
        type = std::atoi(text);
    } else if (!TidingsInt(s.root, "type", &type)) {
        return -1;
    }
    ScheduleList list{};
    list.status = static_cast<uint8_t>(status);
    list.mode = static_cast<uint8_t>(type);
    list.support = static_cast<uint8_t>(xml_module_get_schedule_turnoff_support());
    const bool read = TidingsSchedules(s.root, "valueList", true, &list);
    SDK_LOG(3, "sch->type=%d, sch->status=%d, num=%d\n", list.mode, list.status, list.count);
    const bool stored = read && xml_module_set_scheduleTurnOff(&list) == 0;
    std::free(list.entries);
    if (!stored) return -1;
    core_settings().setParamInt(CONFIG_TURNONTIME, 0);
    if (!s.links.schedules) return 0;
    if (list.mode == 0) {
        s.links.schedules->TurnOff();
    } else {
        s.links.schedules->TurnOn();
    }
    return 0;
}

int TidingsSettingCentre(TidingsSet& s, int (*set)(const ScheduleList*), int key, int (CSchedules::*reschedule)()) {
    int32_t status = 0;
    if (!TidingsInt(s.root, "status", &status)) return -1;
    ScheduleList list{};
    list.status = static_cast<uint8_t>(status);
    const bool read = TidingsSchedules(s.root, "scheduleList", false, &list);
    SDK_LOG(3, "sch->valueListNum == %d\n", list.count);
    const bool stored = read && set(&list) == 0;
    std::free(list.entries);
    if (!stored) return -1;
    core_settings().setParamInt(key, 0);
    if (s.links.schedules) (s.links.schedules->*reschedule)();
    return 0;
}

int TidingsMute(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const int mute = v == 1 ? 1 : 0;
    const bool told = TidingsAudio(5, mute);
    const bool stored = xml_module_set_volumeMute(mute) == 0;
    const uint8_t sound = mute ? 0 : 1;
    TidingsStreamParam(s.cloud, [sound](StreamParam* p) { p->bMute = sound; });
    TidingsRunning(s.cloud, RC_MUTE, sound, false);
    return TidingsCode(told && stored);
}

int TidingsMotionRegions(TidingsSet& s) {
    SDK_LOG(3, "CONFIGURATION_DEVICE_MOTION_REGION\n");
    std::vector<std::vector<int32_t>> rows;
    if (!TidingsIntRows(s.root, "valueList", {"id", "left", "top", "right", "bottom", "sensitivity", "enable"},
                        &rows))
        return -1;
    std::vector<cc_motion_rect> rects;
    std::vector<MotionRegion> regions;
    for (const auto& r : rows) {
        SDK_LOG(3, "id=%d left=%d top=%d right=%d bottom=%d sensitivity=%d enable=%d\n", r[0], r[1], r[2], r[3],
                r[4], r[5], r[6]);
        rects.push_back({r[1], r[2], r[3], r[4]});
        regions.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6]});
    }
    cc_motion_rect_list arg{static_cast<int32_t>(rects.size()), rects.data()};
    const bool told = device_video_call(4, &arg) >= 0;
    MotionRegionList list{static_cast<int32_t>(regions.size()), regions.data()};
    return TidingsCode(told && xml_module_set_motionRegions(&list) == 0);
}

int TidingsPrivacy(TidingsSet& s) {
    SDK_LOG(3, "CONFIGURATION_DEVICE_PRIVACY_SHELTER\n");
    std::vector<std::vector<int32_t>> rows;
    if (!TidingsIntRows(s.root, "privacyRegionList",
                        {"id", "left", "top", "width", "height", "a", "r", "g", "b"}, &rows))
        return -1;
    std::vector<cc_privacy_region> sent;
    std::vector<PrivacyRegion> stored;
    for (const auto& r : rows) {
        SDK_LOG(3, "id=%d left=%d top=%d width=%d height=%d a=%d r=%d g=%d b=%d\n", r[0], r[1], r[2], r[3], r[4],
                r[5], r[6], r[7], r[8]);
        sent.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]});
        stored.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]});
    }
    cc_privacy_region_list arg{static_cast<int32_t>(sent.size()), sent.data()};
    const bool told = device_video_call(18, &arg) >= 0;
    PrivacyRegionList list{static_cast<int32_t>(stored.size()), stored.data()};
    return TidingsCode(told && xml_module_set_privacyRegion(&list) == 0);
}

int TidingsValueRegions(TidingsSet& s, int op, int (*set)(const ValueRegionList*)) {
    std::vector<std::vector<int32_t>> rows;
    if (!TidingsIntRows(s.root, "valueList", {"id", "x", "y", "width", "height"}, &rows)) return -1;
    std::vector<cc_value_region> sent;
    std::vector<ValueRegion> stored;
    for (const auto& r : rows) {
        SDK_LOG(3, "id=%d left=%d top=%d width=%d height=%d\n", r[0], r[1], r[2], r[3], r[4]);
        sent.push_back({r[0], r[1], r[2], r[3], r[4]});
        stored.push_back({r[0], r[1], r[2], r[3], r[4]});
    }
    cc_value_region_list arg{static_cast<int32_t>(sent.size()), sent.data()};
    const bool told = device_video_call(op, &arg) >= 0;
    ValueRegionList list{static_cast<int32_t>(stored.size()), stored.data()};
    return TidingsCode(told && set(&list) == 0);
}

int TidingsBuzz(TidingsSet& s) {
    int32_t v = 0;
    int32_t time = 0;
    if (!TidingsValue(s.root, &v) || !TidingsInt(s.root, "buzzTime", &time)) return -1;
    const bool told = TidingsDevice(14, v) && TidingsDevice(15, time);
    AlarmBuzzSetting buzz{v, time};
    return TidingsCode(told && xml_module_set_alarmBuzz(&buzz) == 0);
}

int TidingsRecordMode(TidingsSet& s, const char* actionId) {
    char text[16] = {};
    int32_t mode = 0;
    // The mode comes as text; a number is taken as well.
    bool ok = MsgReadValueString(s.root, text, sizeof text) == 0;
    if (ok) mode = std::atoi(text);
    if (!ok) ok = MsgReadValue(s.root, &mode) == 0;
    if (ok) {
        ok = xml_module_set_record_model_item(mode) == 0;
        if (!info_check_product_define(kTidingsDefineNoRecordMode)) TidingsRecorder(s).set_record_mode(mode);
    }
    CloudSessionWriteWorkLog(s.cloud, kTidingsWorkLog, kTidingsWorkLevel, actionId, "set",
                             "sub,%d|res,%d|handle,%d|recordmode,%d", s.sub, ok ? 1 : 0, 1, mode);
    return 0;
}

int TidingsAcoustoOptic(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const bool stored = xml_module_set_acoustoOptic(v) == 0;
    int32_t out = v;
    const bool told = device_callback_call(18, &out) >= 0;
    s.fill = [out](CMsgResponse& response) { response.SetParam("value", out); };
    return TidingsCode(told && stored);
}

int TidingsPir(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const int on = v ? 1 : 0;
    bool ok = TidingsDevice(11, on) && xml_module_set_PIRStatus(on) == 0;
    int sensitivity = 0;
    if (ok && on && xml_module_get_PIRSensitivity(&sensitivity) == 0) ok = TidingsDevice(8, sensitivity);
    return TidingsCode(ok);
}

int TidingsLiveCount(TidingsSet& s) {
    int32_t relay = 0;
    int32_t most = 0;
    if (!TidingsInt(s.root, "Relay_live_count", &relay) || !TidingsInt(s.root, "Max_count", &most)) return -1;
    const int32_t p2p = s.links.liveCount();
    s.fill = [relay, most, p2p](CMsgResponse& response) {
        response.SetParam("Relay_live_count", relay);
        response.SetParam("Max_count", most);
        response.SetParam("P2P_live_count", p2p);
    };
    return 0;
}

int TidingsSnapshot(TidingsSet& s) {
    StreamSnapshot snapshot{};
    if (device_callback_call(132, &snapshot) != 0 || !snapshot.data) {
        if (snapshot.data) device_callback_call(133, &snapshot);
        return -1;
    }
    // The event entry takes the product's event record: the length at word 2,
    // the address at byte 16 and, where the session's picture record keeps its
    // description, the request's "bid".
    cc_event_attribute picture{};
    picture.words[2] = snapshot.length;
    picture.picture = reinterpret_cast<uintptr_t>(snapshot.data);
    if (const char* bid = s.request->Bid()) {
        std::snprintf(reinterpret_cast<char*>(picture.reserved), kTidingsBidSize, "%s", bid);
    }
    const int sent = s.links.setEvent(static_cast<uint64_t>(Board::Clock::WallMs()), kTidingsSnapshotEvent, 0,
                                      &picture, nullptr);
    if (sent != 0) SDK_LOG(8, "APPSetEvent failed\n");
    device_callback_call(133, &snapshot);
    return TidingsCode(sent == 0);
}

int TidingsDirectStorage(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const bool stored = xml_module_set_directStorage(v) == 0;
    // A device that sleeps never uploads directly.
    const uint8_t direct = v && !info_is_low_power_device() ? 1 : 0;
    TidingsStreamParam(s.cloud, [direct](StreamParam* p) { p->flags.bConfigDirect = direct; });
    return TidingsCode(stored);
}

int TidingsFaceArgs(TidingsSet& s) {
    static const char* const kNames[] = {"on",      "maxNum",  "fdThre",   "genderThre", "clarityThre",
                                         "angleThre", "imgQualityThre", "minSize", "maxSize", "isResize",
                                         "reSizeLen", "imgScale", "isFaceTrack"};
    int32_t v[13] = {};
    for (int i = 0; i < 13; ++i) {
        if (!TidingsInt(s.root, kNames[i], &v[i])) return -1;
    }
    cc_face_recognition_args arg{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]};
    const bool told = device_video_call(40, &arg) >= 0;
    FaceRecognitionArgs stored{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]};
    return TidingsCode(told && xml_module_set_faceRecognitionArgs(&stored) == 0);
}

int TidingsVideoRecord(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const bool stored = xml_module_set_videoRecord(v) == 0;
    uint8_t record = v ? 1 : 0;
    for (int channel = 0; channel < kTidingsChannels; ++channel)
        s.cloud.set_running_config(RC_VIDEO_RECORD, &record, channel);
    return TidingsCode(stored);
}

int TidingsFaceInStream(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const bool stored = xml_module_set_faceInStream(v) == 0;
    TidingsRunning(s.cloud, RC_FACE_IN_STREAM, v ? 1 : 0, false);
    return TidingsCode(stored);
}

int TidingsCloudFace(TidingsSet& s) {
    int32_t v = 0;
    if (!TidingsValue(s.root, &v)) return -1;
    const bool stored = xml_module_set_faceActivityRecognition(v) == 0;
    DeviceSettingGetOps()->OnCloudFaceDetectStatus(v ? 1 : 0);
    TidingsRunning(s.cloud, RC_CLOUD_FACE, v ? 1 : 0, true);
    return TidingsCode(stored);
}

// The defence alarm's action record: the action bits, then the speaker
// time, the light's mode and time and the buzzer time, in the operation's
// ten words (the rest 0; the speaker count last).
int TidingsActions(TidingsSet& s) {
    json_object* list = nullptr;
    if (MsgLookupNode(s.root, "act", &list) != 0 || !json_object_is_type(list, json_type_array)) return -1;
    int32_t record[sizeof(cc_defence_alarm) / sizeof(int32_t)] = {};
    const int length = std::min(static_cast<int>(json_object_array_length(list)), kTidingsListMax);
    for (int i = 0; i < length; ++i) {
        int32_t kind = 0;
        int32_t time = 0;
        if (MsgElementInt(list, i, "tp", &kind) != 0 || MsgElementInt(list, i, "tm", &time) != 0) return -1;
        if (kind == 1) {
            record[0] |= 1;
            record[1] = time;
        } else if (kind == 2) {
            int32_t mode = 0;
            if (MsgElementInt(list, i, "md", &mode) != 0) return -1;
            record[0] |= 2;
            record[2] = mode;
            record[3] = time;
        } else if (kind == 3) {
            record[0] |= 4;
            record[4] = time;
        }
    }
    SDK_LOG(3, "execute actions:%d, speaker_time:%d, light_mode:%d, light_time:%d, buzzer_time:%d\n", record[0],
            record[1], record[2], record[3], record[4]);
    if (record[0] == 0) return -1;
    return TidingsCode(device_callback_call(51, record) >= 0);
}

// A product answer that comes after the request was answered.
int TidingsAnswerFirst(TidingsSet& s, int op, char* text) {
    ServerMsgAnswer(s.cloud, *s.request, s.type, 0, [&](CMsgResponse& response) { response.SetSubRequest(s.sub); });
    s.answered = true;
    Board::Clock::SleepUs(kTidingsLaterUs);
    device_callback_call(op, text);
    return 0;
}

int TidingsDeviceKey(TidingsSet& s) {
    char old[128] = {};
    char fresh[128] = {};
    if (!TidingsText(s.root, "old", old, sizeof old) || !TidingsText(s.root, "new", fresh, sizeof fresh)) return -1;
    if (device_callback_call(108, fresh) != 0) return -1;
    return TidingsAnswerFirst(s, 107, fresh);
}

// A parameter-store key and a video operation; a missing value is no failure.
int TidingsKeyVideo(TidingsSet& s, int key, int op) {
    int32_t v = 0;
    if (MsgReadValue(s.root, &v) != 0) return 0;
    core_settings().setParamInt(key, v);
    TidingsVideo(op, v);
    return 0;
}

// The lens and cruise sub-requests: "value" and "step" (0 when absent) to
// the pan-tilt command each names; 6, 7, 24 and 90 have no action and
// answer no success.
int TidingsLens(TidingsSet& s) {
    int32_t value = 0;
    int32_t step = 0;
    if (s.request->GetParam("value", &value) != 0) value = 0;
    if (s.request->GetParam("step", &step) != 0) step = 0;
    SDK_LOG(3, "subrequest(0x%08x) value(%d) step(%d).\n", static_cast<unsigned>(s.sub), value, step);
    const char* source = s.request->Source();
    int result = 0;
    switch (s.sub) {
        case 5: result = PtzLensStep(value, step, source); break;
        case 54: result = PtzLensStop(); break;
        case 81: result = PtzLensMoveTo(*s.request); break;
        case 82: result = PtzLensTurn(value, source); break;
        case 161: result = PtzCruiseSwitch(s.links.schedules, value); break;
        case 163: result = PtzCruisePoints(*s.request); break;
        case 170: result = PtzCruiseMode(value); break;
        case 171: result = PtzCruiseSpeed(value); break;
        case 177: result = PtzCruiseInterval(s.links.schedules, value); break;
        default: return -1;
    }
    if (result != 0) return kPtzCommandFailed;
    SDK_LOG(3, "set front success!\n");
    return 0;
}

int TidingsSetOne(TidingsSet& s, const char* actionId, bool* known) {
    *known = true;
    json_object* root = s.root;
    int32_t v = 0;
    switch (s.sub) {
        case 2: return TidingsFlagItem(s, xml_module_set_motionDetection);
        case 5: case 6: case 7: case 24: case 54: case 81: case 82: case 90: case 161: case 163: case 170:
        case 171: case 177: return TidingsLens(s);
        case 11: case 12: case 23: return TidingsRotate(s);
        case 15: return TidingsMotionSensitivity(s);
        case 17: return TidingsCode(network_set_wificonnect(s.links, s.request, s.type) == 1);
        case 18: return TidingsTimeZone(s);
        case 19: return TidingsLed(s);
        case 20: case 21: return TidingsNightMode(s);
        case 26: return TidingsTurnOff(s);
        case 28: return TidingsFlagItem(s, xml_module_set_soundDetection);
        case 29: return TidingsSoundSensitivity(s);
        case 30: {
            if (!TidingsValue(root, &v)) return -1;
            cc_quality_switch hd{0, v};
            const bool told = device_video_call(6, &hd) >= 0;
            return TidingsCode(told && xml_module_set_HDVideo(v) == 0);
        }
        case 36: return TidingsOpItem(s, TidingsVideo, 1, xml_module_set_antiFlicker);
        case 37: return TidingsMute(s);
        case 56: return TidingsMotionRegions(s);
        case 66: return 0;
        case 71: return TidingsCode(device_set_selfdefine(s.request) == 1);
        case 87: return TidingsCode(TidingsRecorder(s).set_storage_format() == 0);
        case 89: return TidingsBuzz(s);
        case 91: return TidingsRecordMode(s, actionId);
        case 92: SDK_LOG(3, "personcount: status\n"); return -1;
        case 94: SDK_LOG(3, "personcount: region\n"); return -1;
        case 96: device_callback_call(1, nullptr); return -1;
        case 99: return TidingsOpItem(s, TidingsDevice, 17, xml_module_set_light);
        case 100: return TidingsAcoustoOptic(s);
        case 102: return TidingsOpItem(s, TidingsDevice, 8, xml_module_set_PIRSensitivity);
        case 104: return TidingsOpItem(s, TidingsDevice, 6, xml_module_set_bellRing, TidingsNonZeroIsOn);
        case 105: return TidingsOpItem(s, TidingsDevice, 7, xml_module_set_usedScene);
        case 107: return TidingsPir(s);
        case 108: return TidingsOpItem(s, TidingsVideo, 5, xml_module_set_recordTime);
        case 109:
            return TidingsOpItem(s, TidingsDevice, kDeviceOpAutoTracking, xml_module_set_motionTrack,
                                 TidingsFourIsOff);
        case 116: return TidingsOpItem(s, TidingsDevice, 34, xml_module_set_motionTrackBackTime);
        case 117: return TidingsOpItem(s, TidingsDevice, 53, xml_module_set_soundIDLoc, TidingsNonZeroIsOn);
        case 149: return TidingsOpItem(s, TidingsDevice, 25, xml_module_set_lightIntensity);
        case 150: return TidingsCode(TidingsValue(root, &v) && TidingsDevice(23, v));
        case 152: return TidingsLiveCount(s);
        case 153: {
            const int result = ptz_panorama_request(s.request);
            return result == 0 ? 0 : result == kPtzCommandFailed ? kPtzCommandFailed : -1;
        }
        case 160:
            if (!TidingsValue(root, &v)) return -1;
            s.links.callResponse(v);
            return 0;
        case 165: return TidingsCode(TidingsValue(root, &v) && TidingsDevice(18, v));
        case 166: return TidingsOpItem(s, TidingsDevice, 33, xml_module_set_cameraFocus);
        case 167: return TidingsOpItem(s, TidingsVideo, 15, xml_module_set_sdCardRecordDuration);
        case 169: return TidingsPrivacy(s);
        case 172:
            return TidingsSettingCentre(s, xml_module_set_cruiseSchedules, CONFIG_CRUISETIME, &CSchedules::Cruise);
        case 201:
            return TidingsSettingCentre(s, xml_module_set_motionDetectionSchedules, CONFIG_MOTIONSCHEDULETIME,
                                        &CSchedules::Motion);
        case 212:
            return TidingsSettingCentre(s, xml_module_set_scheduleOffduty, CONFIG_OFFDUTYSCHEDULETIME,
                                        &CSchedules::Offduty);
        case 173: return TidingsOpItem(s, TidingsDevice, 39, xml_module_set_acoustoOpticAlarmDur);
        case 174: return TidingsSnapshot(s);
        case 175: return TidingsDirectStorage(s);
        case 179: return TidingsOpItem(s, TidingsDevice, 40, xml_module_set_motionDetectionCam);
        case 180: return TidingsOpItem(s, TidingsDevice, 41, xml_module_set_soundDetectionCam);
        case 181: return TidingsOpItem(s, TidingsVideo, 42, xml_module_set_HDR);
        case 182: return TidingsFaceArgs(s);
        case 185: case 227: return TidingsVideoRecord(s);
        case 208: return TidingsOpItem(s, TidingsVideo, 24, xml_module_set_paymentDetection);
        case 209: return TidingsValueRegions(s, 25, xml_module_set_paymentRegions);
        case 211: return TidingsValueRegions(s, 27, xml_module_set_offdutyRegions);
        case 210: return TidingsOpItem(s, TidingsVideo, 26, xml_module_set_offdutyDetection);
        case 213: return TidingsOpItem(s, TidingsVideo, 28, xml_module_set_offdutyDuration);
        case 215: return TidingsFaceInStream(s);
        case 216: return TidingsOpItem(s, TidingsDevice, 49, xml_module_set_PIRBoundary);
        case 217: return TidingsOpItem(s, TidingsDevice, 50, xml_module_set_batteryalarmThreshold);
        case 219:
            SDK_LOG(3, "CONFIGUARTION_DEVICE_FACERECOG_REGIONS\n");
            return TidingsValueRegions(s, 39, xml_module_set_faceDetectionRegions);
        case 221: return TidingsOpItem(s, TidingsDevice, 52, xml_module_set_peopleDetection);
        case 222: return TidingsOpItem(s, TidingsVideo, 30, xml_module_set_paymentDuration);
        case 223: return TidingsActions(s);
        case 224: return TidingsCode(TidingsValue(root, &v) && TidingsDevice(62, v ? 1 : 0));
        case 226: return TidingsCloudFace(s);
        case 228:
            if (!TidingsValue(root, &v)) return -1;
            if (v == 0) device_callback_call(69, nullptr);
            return 0;
        case 229: case 230: case 231: case 232: case 233:
            return TidingsCode(device_focus_zoom(s.sub, s.request) == 1);
        case 513: case 514:
            // The IoT device these name is not part of this camera.
            SDK_LOG(3, "no iot device for sub request %d\n", s.sub);
            return -1;
        case 532: {
            double zoom = 0;
            if (MsgNodeDouble(MsgLookup(root, "value"), &zoom) != 0) return -1;
            return TidingsCode(device_callback_call(16, &zoom) >= 0);
        }
        case 534: return TidingsKeyVideo(s, CONFIG_FULLCOLOR, 38);
        case 535: return TidingsDeviceKey(s);
        case 536: {
            int64_t utc = 0;
            if (MsgNodeInt64(MsgLookup(root, "utc"), &utc) != 0) return -1;
            // Seconds beyond what milliseconds hold saturate: no valid time either.
            constexpr int64_t kTidingsMaxSeconds = INT64_MAX / 1000;
            s.links.serverTime(utc > kTidingsMaxSeconds    ? INT64_MAX
                               : utc < -kTidingsMaxSeconds ? INT64_MIN
                                                           : utc * 1000);
            return 0;
        }
        case 537: return TidingsKeyVideo(s, CONFIG_TIMEOSD, 31);
        case 538: return TidingsAnswerFirst(s, 109, nullptr);
        case 9: case 10: case 35: case 39: case 55: case 64: case 65: case 83: case 86: case 88: case 93:
        case 95: case 97: case 220:
            return -1;
        default: *known = false; return kTidingsUnknown;
    }
}

}  // namespace

int GetDeviceConfiguration(const CloudSessionFace& cloud, CMsgRequest* request, int type, const char* actionId) {
    SDK_LOG(3, "begin___\n");
    if (!request || request->SubRequest() < 0) return 0;
    const int sub = request->SubRequest();
    int result = kTidingsNotSupported;
    std::unique_ptr<CMsgResponse> response = CMsgResponse::For(*request);
    if (!response) {
        SDK_LOG(8, "generate response failed\n");
        return 0;
    }
    result = TidingsGet(sub, *response);
    CloudSessionWriteWorkLog(cloud, kTidingsWorkLog, kTidingsWorkLevel, actionId ? actionId : "", "get",
                             "sub,%d|res,%d", sub, result);
    response->SetResult(result);
    response->SetSubRequest(sub);
    const std::string text = response->Text();
    ResponseServerMessage(cloud, request->Source(), text.c_str(), 0, 0, 0, 0, type);
    SDK_LOG(3, "End___\n");
    return result == 0 ? 1 : 0;
}

int OnSetDeviceConfiguration(const CloudSessionFace& cloud, const TidingsLinks& links, CMsgRequest* request,
                             int type, const char* actionId) {
    if (!request) return 0;
    const int sub = request->SubRequest();
    SDK_LOG(3, "####Begin___ subreq: %04x\n", static_cast<unsigned>(sub));
    if (sub < 0) return 0;
    TidingsSet s{cloud, links, request, request->Root(), sub, type, {}, false};
    const char* id = actionId ? actionId : "";
    bool known = false;
    const int code = TidingsSetOne(s, id, &known);
    const bool success = code == 0;
    if (sub != 91 && sub != 535 && sub != 538) {
        CloudSessionWriteWorkLog(cloud, kTidingsWorkLog, kTidingsWorkLevel, id, "set", "sub,%d|res,%d|handle,%d",
                                 sub, success ? 1 : 0, known ? 1 : 0);
    }
    if (!s.answered) {
        ServerMsgAnswer(cloud, *request, type, code, [&](CMsgResponse& response) {
            response.SetSubRequest(sub);
            if (s.fill) s.fill(response);
        });
    }
    SDK_LOG(3, "End___\n");
    return success ? 1 : 0;
}

int device_set_selfdefine(CMsgRequest* request) {
    if (!request) return 0;
    int32_t length = 0;
    json_object* node = MsgLookup(request->Root(), "value");
    if (!TidingsInt(request->Root(), "len", &length) || length < 1 || !node ||
        !json_object_is_type(node, json_type_string))
        return 0;
    // The peer's length is a claim: never past the text or the buffer.
    char text[kTidingsSelfDefineSize] = {};
    const size_t given = strnlen(json_object_get_string(node), static_cast<size_t>(json_object_get_string_len(node)));
    const size_t copied = std::min({static_cast<size_t>(length), given, sizeof text - 1});
    std::memcpy(text, json_object_get_string(node), copied);
    SDK_LOG(3, "Set self define value = %s\n", text);
    return device_callback_call(3, text) >= 0 ? 1 : 0;
}

int device_focus_zoom(int subRequest, CMsgRequest* request) {
    if (!request) return 0;
    int32_t action = 0;
    int32_t value = 0;
    json_object* root = request->Root();
    if (!TidingsInt(root, "action", &action) || !TidingsInt(root, "value", &value)) return 0;
    SDK_LOG(3, "subrequest(0x%08x) action(%d) value(%d).\n", static_cast<unsigned>(subRequest), action, value);
    int32_t pair[2] = {action, value};
    bool told = false;
    switch (subRequest) {
        case 229:
            if (action == 1 || action == 2) told = device_callback_call(72, pair) >= 0;
            break;
        case 230:
            if (action >= 0 && action <= 2) told = TidingsDevice(73, action);
            break;
        case 231:
            if (action == 1 || action == 2) told = device_callback_call(74, pair) >= 0;
            break;
        case 232:
            if (action >= 0 && action <= 2) told = TidingsDevice(75, action);
            break;
        case 233: told = device_callback_call(76, pair) >= 0; break;
        default: break;
    }
    if (!told) return 0;
    // The requester hears when the focus or the zoom reaches its end.
    if (subRequest == 229 || subRequest == 230 || subRequest == 233)
        info_set_linked_device(kTidingsLinkedFocus, request->Source());
    if (subRequest == 231 || subRequest == 232 || subRequest == 233)
        info_set_linked_device(kTidingsLinkedZoom, request->Source());
    SDK_LOG(3, "set focus/zoom success!\n");
    return 1;
}
