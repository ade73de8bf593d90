// The detection keys: JSON values from the cloud become plain records for
// the product's callbacks, face settings go to the parameter store and the
// cloud session. Every member is read through the guarded readers: a member
// of the wrong type counts as missing, so no value from the cloud can throw.
#include "private/mainprocess/setting/BriskoDetectionKeys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "bases/common/log_escape.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "sdk/api/cc_product_settings.h"

static_assert(sizeof(cc_pir_duration) == sizeof(StreamEventDuration), "the session reads the same entries");

namespace {

using Internal::Json::Value;

constexpr BriskoSetter kDetectDevice = device_callback_call;
constexpr BriskoSetter kDetectVideo = device_video_call;

constexpr int kDetectNo = kBriskoNoParam;
constexpr int kDetectNoOp = kBriskoNoOperation;

// Parameters of config.cfg.
constexpr int kDetectParamRecordTime = 80;
constexpr int kDetectParamRecog[5] = {86, 87, 89, 90, 91};
constexpr int kDetectParamDirectional = 92;
constexpr int kDetectParamFrMode = 99;
constexpr int kDetectParamUpMode = 100;
constexpr int kDetectParamUpInterval = 101;
constexpr int kDetectParamFaceBuffer = 102;
constexpr int kDetectParamFd[5] = {106, 107, 108, 109, 110};
constexpr int kDetectParamEventMode = 119;

// Running settings of the cloud session.
constexpr int kDetectRunDirectional = 23;
constexpr int kDetectRunFrMode = 25;
constexpr int kDetectRunUpMode = 26;
constexpr int kDetectRunUpInterval = 27;
constexpr int kDetectRunFaceBuffer = 28;
constexpr int kDetectRunDurations = 50;

constexpr int kDetectVideoFaceRecog = 45;
constexpr int kDetectVideoFaceDetect = 52;
constexpr int kDetectVideoPirDuration = 66;
constexpr int kDetectDevicePirSchedule = 116;

constexpr int kDetectKeyAlgoSet = 1077;
constexpr int kDetectKeyAlgoDependency = 1078;
constexpr int kDetectFeatureSdMask = 631;
constexpr int kDetectFeaturePirDuration = 637;
constexpr int kDetectFeaturePirSchedule = 635;
// The record-duration entry of the motion sensor.
constexpr int32_t kDetectPirType = 10000;
constexpr int kDetectFdSensitivityDefault = 3;
constexpr size_t kDetectModeMax = 255;

const char* const kDetectRecogNames[5] = {"similarThre", "scoreThre", "maxPersonId", "maxFaceId", "maxRecogNum"};
const char* const kDetectFdNames[5] = {"sensitivity", "minWidth", "minHeight", "maxWidth", "maxHeight"};

// A described row of this group: handled only with its feature.
BriskoKeyEntry DetectDescribed(BriskoConfigKeyId key, int word, int bit, int feature, int param, BriskoSetter setter,
                               int op) {
    return BriskoKeyEntry{key,     1,       word,    1u << bit, feature, kBriskoNoDefaultId, param, setter, op,
                          nullptr, -1,      nullptr, nullptr,   nullptr};
}

// A row outside the description.
BriskoKeyEntry DetectAlways(BriskoConfigKeyId key, int feature, int param) {
    return BriskoKeyEntry{key,     0,  0,       0,       feature, kBriskoNoDefaultId, param, nullptr, kDetectNoOp,
                          nullptr, -1, nullptr, nullptr, nullptr};
}

BriskoKeyEntry DetectHandlers(BriskoKeyEntry row, BriskoLoadCb load, BriskoNotifyCb notify,
                              BriskoApplyCb apply = nullptr) {
    row.load = load;
    row.notify = notify;
    row.apply = apply;
    return row;
}

const BriskoKeyEntry& DetectRow(int row) { return BriskoKeyTable()[static_cast<size_t>(row)]; }

bool DetectRowValid(int row) { return row >= 0 && static_cast<size_t>(row) < BriskoKeyTable().size(); }

// The row's applier with a record; rows without one do nothing.
void DetectApply(int row, void* record) {
    const BriskoKeyEntry& entry = DetectRow(row);
    if (entry.setter) entry.setter(entry.operation, record);
}

// An integer member, or the fallback when it is missing or of another type.
int DetectInt(const Value& object, const char* name, int fallback) {
    int value = fallback;
    return BriskoIntMember(object, name, &value) ? value : fallback;
}

// A 64-bit integer member, or the fallback.
int64_t DetectInt64(const Value& object, const char* name, int64_t fallback) {
    int64_t value = fallback;
    return JsonReadNumber(JsonMember(object, name), &value, JsonReals::kRefuse) ? value : fallback;
}

// Element k of an array when it is an integer: true and *out set.
bool DetectElementInt(const Value& array, Internal::Json::ArrayIndex k, int* out) {
    if (!array.isArray() || k >= array.size()) return false;
    return JsonReadNumber(array[k], out, JsonReals::kRefuse);
}

// Element k of an array of integers, or the fallback.
int DetectElement(const Value& array, Internal::Json::ArrayIndex k, int fallback) {
    int value = fallback;
    return DetectElementInt(array, k, &value) ? value : fallback;
}

int DetectReadInt(int index, int fallback) {
    int value = fallback;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return fallback;
    return value;
}

void DetectStoreInt(int index, int value) { ConfigFileGetOps()->SetParam(index, &value, sizeof value); }

void DetectRunningInt(const CCustomerConfig::Links& links, int type, int value) {
    int32_t v = value;
    CloudSessionOr(links.cloud).set_running_config(type, &v, 0);
}

void DetectRunningByte(const CCustomerConfig::Links& links, int type, bool on) {
    uint8_t v = on ? 1 : 0;
    CloudSessionOr(links.cloud).set_running_config(type, &v, 0);
}

// --- detection rectangles -------------------------------------------------------

int NotifyBriskoDetectRegionCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (!BriskoRowEnabled(row)) return 0;
    if (DetectInt(value, "status", -1) != 1) {
        // Detection off.
        cc_value_region_list none{0, nullptr};
        DetectApply(row, &none);
        return 0;
    }
    const Value& list = JsonMember(value, "regionList");
    if (!list.isArray() || list.size() < 1) return 0;
    std::vector<cc_value_region> rects;
    try {
        rects.reserve(list.size());
        for (Internal::Json::ArrayIndex i = 0; i < list.size(); ++i) {
            // Coordinates are decimal texts in 1/10000 of the picture.
            const Value& r = list[i];
            cc_value_region rect{static_cast<int32_t>(i), GetJsonInt(r, "x", 0), GetJsonInt(r, "y", 0),
                                 GetJsonInt(r, "width", 0), GetJsonInt(r, "height", 0)};
            SDK_LOG(3, "x:%d,y:%d,width:%d,height:%d\n", rect.x, rect.y, rect.width, rect.height);
            rects.push_back(rect);
        }
    } catch (const std::bad_alloc&) {
        rects.clear();
    }
    cc_value_region_list record{static_cast<int32_t>(rects.size()), rects.empty() ? nullptr : rects.data()};
    DetectApply(row, &record);
    return 0;
}

int LoadBriskoDetectRegionCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    SDK_LOG(3, "begin\n");
    const Value& value = BriskoEntityValue(entity, DetectRow(row).keyId);
    if (!value.isNull()) NotifyBriskoDetectRegionCb(links, value, row);
    return 0;
}

// --- intrusion points -----------------------------------------------------------

int NotifyBriskoHackRegionListCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (!BriskoRowEnabled(row)) return 0;
    const Value& list = JsonMember(value, "regionList");
    std::vector<cc_region_point> points;
    if (list.isArray()) {
        try {
            points.reserve(list.size());
            for (Internal::Json::ArrayIndex i = 0; i < list.size(); ++i) {
                const Value& p = list[i];
                cc_region_point point{DetectInt(p, "id", -1), DetectInt(p, "x", -1), DetectInt(p, "y", -1)};
                SDK_LOG(3, "id:%d x:%d,y:%d\n", point.id, point.x, point.y);
                points.push_back(point);
            }
        } catch (const std::bad_alloc&) {
            points.clear();
        }
    }
    cc_point_region record{static_cast<int32_t>(points.size()), points.empty() ? nullptr : points.data()};
    DetectApply(row, &record);
    return 0;
}

int LoadBriskoHackRegionListCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    const Value& value = BriskoEntityValue(entity, DetectRow(row).keyId);
    if (value.isNull()) return 0;
    SDK_LOG(3, "begin buf:%s\n", BriskoLoggable(JsonToString(value)).c_str());
    return NotifyBriskoHackRegionListCb(links, value, row);
}

// --- region lists with a line ---------------------------------------------------

int NotifyCommonRegionListCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (!BriskoRowEnabled(row)) return 0;
    DetectRegionList detect;
    DetectRegionList ignore;
    ParseRegionList(JsonMember(value, "detectList"), &detect);
    ParseRegionList(JsonMember(value, "ignoreList"), &ignore);
    cc_line_region_list record{};
    record.detect_count = detect.Count();
    record.detect = detect.Data();
    record.ignore_count = ignore.Count();
    record.ignore = ignore.Data();
    if (const Value* line = JsonFind(value, "detectLine")) ParseDetectLine(*line, &record);
    SDK_LOG(3, "detect region num:%d, ignore region num:%d\n", record.detect_count, record.ignore_count);
    DetectApply(row, &record);
    return 0;
}

int LoadBriskoCommonRegionListCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    const Value& value = BriskoEntityValue(entity, DetectRow(row).keyId);
    if (value.isNull()) return 0;
    return NotifyCommonRegionListCb(links, value, row);
}

// --- face recognition -----------------------------------------------------------

void DetectRecogLog(const cc_face_recog_params& p) {
    SDK_LOG(3, "similarThre=%d, scoreThre=%d, maxPersonId=%d, maxFaceId=%d, maxRecogNum=%d\n", p.similar, p.score,
            p.max_person_id, p.max_face_id, p.max_recog_num);
}

int LoadBriskoFaceRecogAlgParamCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    if (!DetectRowValid(row) || !BriskoRowEnabled(row)) return 0;
    const Value* key = JsonFind(entity, std::to_string(DetectRow(row).keyId).c_str());
    const Value* value = key ? JsonFind(*key, "value") : nullptr;
    if (!value) return 0;
    int32_t fields[5];
    for (int k = 0; k < 5; ++k) {
        fields[k] = -1;
        if (BriskoIntMember(*value, kDetectRecogNames[k], &fields[k])) DetectStoreInt(kDetectParamRecog[k], fields[k]);
    }
    DetectRecogLog({fields[0], fields[1], fields[2], fields[3], fields[4]});
    return 0;
}

int NotifyFaceRecogAlgParamCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!DetectRowValid(row) || !BriskoRowEnabled(row)) return 0;
    int32_t fields[5];
    for (int k = 0; k < 5; ++k) {
        fields[k] = -1;
        if (BriskoIntMember(value, kDetectRecogNames[k], &fields[k])) DetectStoreInt(kDetectParamRecog[k], fields[k]);
    }
    cc_face_recog_params record{fields[0], fields[1], fields[2], fields[3], fields[4]};
    DetectRecogLog(record);
    device_video_call(kDetectVideoFaceRecog, &record);
    return 0;
}

int ApplyFaceRecogAlgParamCb(const CCustomerConfig::Links&, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin, idx=%d\n", row);
    if (!BriskoRowEnabled(row)) return 0;
    cc_face_recog_params record{DetectReadInt(kDetectParamRecog[0], -1), DetectReadInt(kDetectParamRecog[1], -1),
                                DetectReadInt(kDetectParamRecog[2], -1), DetectReadInt(kDetectParamRecog[3], -1),
                                DetectReadInt(kDetectParamRecog[4], -1)};
    DetectRecogLog(record);
    device_video_call(kDetectVideoFaceRecog, &record);
    return 0;
}

// --- face detection -------------------------------------------------------------

int ApplyFaceDetectParamCb(const CCustomerConfig::Links&, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin, idx=%d\n", row);
    if (!BriskoRowEnabled(row)) return 0;
    cc_face_detect_params record{DetectReadInt(kDetectParamFd[0], kDetectFdSensitivityDefault),
                                 DetectReadInt(kDetectParamFd[1], -1), DetectReadInt(kDetectParamFd[2], -1),
                                 DetectReadInt(kDetectParamFd[3], -1), DetectReadInt(kDetectParamFd[4], -1)};
    SDK_LOG(3, "sensitivity=%d, minWidth=%d, minHeight=%d, maxWidth=%d, maxHeight=%d\n", record.sensitivity,
            record.min_width, record.min_height, record.max_width, record.max_height);
    device_video_call(kDetectVideoFaceDetect, &record);
    return 0;
}

// Stores each integer member of the face detection value.
void DetectStoreFd(const Value& value, bool log) {
    for (int k = 0; k < 5; ++k) {
        int field = 0;
        if (!BriskoIntMember(value, kDetectFdNames[k], &field)) continue;
        if (log) SDK_LOG(3, "%s=%d\n", kDetectFdNames[k], field);
        DetectStoreInt(kDetectParamFd[k], field);
    }
}

int LoadBriskoFaceDetectParamCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    if (!DetectRowValid(row) || !BriskoRowEnabled(row)) return 0;
    DetectStoreFd(BriskoEntityValue(entity, DetectRow(row).keyId), true);
    return 0;
}

int NotifyFaceDetectParamCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!DetectRowValid(row) || !BriskoRowEnabled(row)) return 0;
    DetectStoreFd(value, false);
    return ApplyFaceDetectParamCb(links, row);
}

// --- face control ---------------------------------------------------------------

// The mode text, cut to what the store keeps.
std::string DetectModeText(const Value& value) {
    std::string mode = GetJsonString(value, "frMode");
    if (mode.size() > kDetectModeMax) mode.resize(kDetectModeMax);
    return mode;
}

// Stores the members of the face control value; with `session`, each also
// goes to the cloud session at once.
void DetectFaceCtrl(const CCustomerConfig::Links& links, const Value& value, bool session) {
    const Value* mode = JsonFind(value, "frMode");
    if (mode && mode->isString()) {
        const std::string text = DetectModeText(value);
        SDK_LOG(3, "face recog mode: %s\n", LogEscaped(text).c_str());
        ConfigFileGetOps()->SetParam(kDetectParamFrMode, text.c_str(), static_cast<int>(text.size() + 1));
        if (session)
            CloudSessionOr(links.cloud).set_running_config(kDetectRunFrMode, const_cast<char*>(text.c_str()), 0);
    }
    const struct {
        const char* name;
        const char* log;
        int param;
        int running;
    } kMembers[] = {
        {"upMode", "face upload mode: %d\n", kDetectParamUpMode, kDetectRunUpMode},
        {"upInterval", "face upload interval: %d\n", kDetectParamUpInterval, kDetectRunUpInterval},
        {"maxFaceBuffer", "max face buffer count: %d\n", kDetectParamFaceBuffer, kDetectRunFaceBuffer},
    };
    for (const auto& m : kMembers) {
        int field = 0;
        if (!BriskoIntMember(value, m.name, &field)) continue;
        SDK_LOG(3, m.log, field);
        DetectStoreInt(m.param, field);
        if (session) DetectRunningInt(links, m.running, field);
    }
}

int LoadBriskoFaceCtrlParam(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    DetectFaceCtrl(links, BriskoEntityValue(entity, DetectRow(row).keyId), false);
    return 0;
}

int NotifyBriskoFaceCtrlParam(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (value.isNull()) return 0;
    DetectFaceCtrl(links, value, true);
    return 0;
}

int ApplyBriskoFaceCtrlParam(const CCustomerConfig::Links& links, int) {
    SDK_LOG(3, "begin\n");
    char mode[kConfigStringMax + 1] = {};
    if (ConfigFileGetOps()->GetParamEx(kDetectParamFrMode, mode, sizeof mode) != 0) mode[0] = '\0';
    mode[kConfigStringMax] = '\0';
    SDK_LOG(3, "face recog mode: %s\n", LogEscaped(mode).c_str());
    CloudSessionOr(links.cloud).set_running_config(kDetectRunFrMode, mode, 0);
    const int upMode = DetectReadInt(kDetectParamUpMode, -1);
    const int upInterval = DetectReadInt(kDetectParamUpInterval, -1);
    const int buffer = DetectReadInt(kDetectParamFaceBuffer, -1);
    SDK_LOG(3, "face upload mode: %d\n", upMode);
    SDK_LOG(3, "face upload interval: %d\n", upInterval);
    SDK_LOG(3, "face buffer max count: %d\n", buffer);
    if (upMode != -1) DetectRunningInt(links, kDetectRunUpMode, upMode);
    if (upInterval != -1) DetectRunningInt(links, kDetectRunUpInterval, upInterval);
    if (buffer != -1) DetectRunningInt(links, kDetectRunFaceBuffer, buffer);
    return 0;
}

// --- directional data -----------------------------------------------------------

void DetectDirectional(const CCustomerConfig::Links& links, const Value& value) {
    int status = 0;
    if (value.isString() || !BriskoIntMember(value, "status", &status)) return;
    SDK_LOG(3, "status is %d\n", status);
    DetectStoreInt(kDetectParamDirectional, status);
    if (status != -1) DetectRunningByte(links, kDetectRunDirectional, status == 1);
}

int LoadBriskoNofeatureStatusCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    DetectDirectional(links, BriskoEntityValue(entity, DetectRow(row).keyId));
    return 0;
}

int NotifyNofeatureStatusCb(const CCustomerConfig::Links& links, const Value& value, int) {
    SDK_LOG(3, "begin\n");
    DetectDirectional(links, value);
    return 0;
}

int ApplyNofeatureStatusCb(const CCustomerConfig::Links& links, int row) {
    SDK_LOG(3, "begin, idx=%d\n", row);
    const int status = DetectReadInt(kDetectParamDirectional, -1);
    SDK_LOG(3, "status: %d\n", status);
    if (status != -1) DetectRunningByte(links, kDetectRunDirectional, status == 1);
    return 0;
}

// --- event mode -----------------------------------------------------------------

int NotifyAbilityModeCb(const CCustomerConfig::Links&, const Value& value, int) {
    const Value* desc = JsonFind(value, "desc");
    if (!desc || !desc->isString()) {
        SDK_LOG(3, "no ability mode\n");
        return -1;
    }
    const std::string text = desc->asString();
    SDK_LOG(3, "descstr:%s\n", LogEscaped(text).c_str());
    // The mode is the first character's digit.
    const std::string first = text.substr(0, 1);
    SDK_LOG(3, "buf:%s\n", LogEscaped(first).c_str());
    const int mode = std::atoi(first.c_str());
    SDK_LOG(3, "event_mode:%d\n", mode);
    DetectStoreInt(kDetectParamEventMode, mode);
    return 0;
}

int LoadBriskoAbilityModeCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    return NotifyAbilityModeCb(links, BriskoEntityValue(entity, DetectRow(row).keyId), row);
}

// --- the device's algorithms ----------------------------------------------------

int LoadBriskoRegionHackAlgoSet(const CCustomerConfig::Links& links, const Value& entity, int) {
    const int algo = info_get_region_hack_algorithm();
    if (algo == 0) {
        SDK_LOG(3, "algo=0\n");
        return 0;
    }
    const Value* key = JsonFind(entity, std::to_string(kDetectKeyAlgoSet).c_str());
    if (key && DetectInt(JsonMember(*key, "value"), "value", -1) == algo) return 0;
    Value upload(Internal::Json::objectValue);
    upload["value"] = algo;
    UploadBriskoKey(links, kDetectKeyAlgoSet, upload.toStyledString().c_str());
    return 0;
}

int LoadBriskoAlgoDependency(const CCustomerConfig::Links& links, const Value& entity, int) {
    int count = 0;
    const int* local = info_get_algorithm_dependency(&count);
    if (count <= 0 || !local) {
        SDK_LOG(3, "num=0\n");
        return 0;
    }
    if (count > kInfoMaxAlgorithmDependency) count = kInfoMaxAlgorithmDependency;
    const Value* key = JsonFind(entity, std::to_string(kDetectKeyAlgoDependency).c_str());
    const Value* value = key ? JsonFind(*key, "value") : nullptr;
    if (value) {
        const Value* remote = JsonFind(*value, "algo");
        if (!remote || !remote->isArray()) return 0;
        if (remote->size() == static_cast<Internal::Json::ArrayIndex>(count)) {
            bool same = true;
            for (int k = 0; k < count; ++k) {
                // A remote element that is no integer differs.
                int theirs = -1;
                const bool integer = DetectElementInt(*remote, static_cast<Internal::Json::ArrayIndex>(k), &theirs);
                SDK_LOG(3, "local[%d]:%d, remote[%d]:%d\n", k, local[k], k, theirs);
                if (!integer || theirs != local[k]) same = false;
            }
            if (same) return 0;
        }
    } else if (!key) {
        SDK_LOG(3, "no attri\n");
    }
    Value upload(Internal::Json::objectValue);
    Value& algo = upload["algo"];
    algo = Value(Internal::Json::arrayValue);
    for (int k = 0; k < count; ++k) algo.append(local[k]);
    UploadBriskoKey(links, kDetectKeyAlgoDependency, upload.toStyledString().c_str());
    return 0;
}

// --- motion sensor --------------------------------------------------------------

int NotifyPirRecordDuratonCb(const CCustomerConfig::Links& links, const Value& value, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    if (!info_check_device_feature(kDetectFeaturePirDuration)) return 0;
    const Value& list = JsonMember(value, "recordDuration");
    if (DetectInt(value, "status", -1) != 1 || !list.isArray()) return 0;
    std::vector<cc_pir_duration> entries;
    std::vector<StreamEventDuration> session;
    try {
        entries.reserve(list.size());
        session.reserve(list.size());
        for (Internal::Json::ArrayIndex i = 0; i < list.size(); ++i) {
            const Value& e = list[i];
            entries.push_back({DetectInt(e, "type", -1), DetectInt(e, "dur", -1), DetectInt(e, "interval", -1)});
            session.push_back({entries.back().type, entries.back().duration, entries.back().interval});
        }
    } catch (const std::bad_alloc&) {
        entries.clear();
        session.clear();
    }
    for (cc_pir_duration& entry : entries) {
        if (entry.type == kDetectPirType) device_video_call(kDetectVideoPirDuration, &entry.duration);
    }
    StreamEventDurations record{session.empty() ? nullptr : session.data(), static_cast<int32_t>(session.size())};
    CloudSessionOr(links.cloud).set_running_config(kDetectRunDurations, &record, 0);
    return 0;
}

int LoadBriskoPirRecordDuratonCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin, arrIdx=%d\n", row);
    const Value& value = BriskoEntityValue(entity, DetectRow(row).keyId);
    if (value.isNull()) return 0;
    SDK_LOG(3, "begin buf:%s\n", BriskoLoggable(JsonToString(value)).c_str());
    return NotifyPirRecordDuratonCb(links, value, row);
}

int NotifyPirAlarmScheduleCb(const CCustomerConfig::Links&, const Value& value, int row) {
    if (!DetectRowValid(row)) return 0;
    SDK_LOG(3, "begin\n");
    const Value& list = JsonMember(value, "sch");
    if (!info_check_device_feature(kDetectFeaturePirSchedule) || !list.isArray()) return 0;
    std::vector<cc_pir_schedule_entry> entries;
    try {
        entries.reserve(list.size());
        for (Internal::Json::ArrayIndex i = 0; i < list.size(); ++i) {
            const Value& e = list[i];
            cc_pir_schedule_entry entry{};
            entry.sta = DetectInt(e, "sta", -1);
            entry.rpt = DetectInt(e, "rpt", -1);
            entry.start = DetectInt64(e, "start", 0);
            entry.end = DetectInt64(e, "end", 0);
            entry.wk = DetectInt(e, "wk", -1);
            SDK_LOG(3, "status%d,startTime[%lld],endTime[%lld],repeat[%d],week[%d]\n", entry.sta,
                    static_cast<long long>(entry.start), static_cast<long long>(entry.end), entry.rpt, entry.wk);
            entries.push_back(entry);
        }
    } catch (const std::bad_alloc&) {
        entries.clear();
    }
    cc_pir_schedule record{entries.empty() ? nullptr : entries.data(), static_cast<int32_t>(entries.size()),
                           DetectInt(value, "sta", -1)};
    device_callback_call(kDetectDevicePirSchedule, &record);
    return 0;
}

int LoadBriskoPirAlarmScheduleCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    const Value& value = BriskoEntityValue(entity, DetectRow(row).keyId);
    if (value.isNull()) return 0;
    return NotifyPirAlarmScheduleCb(links, value, row);
}

// --- microSD event mask ---------------------------------------------------------

// The mask a numeric "value" names: an integer, or a real that is integral
// and fits 64 bits; anything else is no mask (0).
uint64_t DetectMask(const Value& value) {
    const Value& v = JsonMember(value, "value");
    uint64_t mask = 0;
    int64_t negative = 0;
    if (JsonReadNumber(v, &mask)) return mask;
    // A negative mask stands for its 64-bit pattern.
    return JsonReadNumber(v, &negative) ? static_cast<uint64_t>(negative) : 0;
}

int NotifySDCardEventTypeCb(const CCustomerConfig::Links& links, const Value& value, int) {
    SDK_LOG(3, "begin\n");
    if (links.setCardEventMask) links.setCardEventMask(DetectMask(value));
    return 0;
}

int LoadBriskoSDCardEventTypeCb(const CCustomerConfig::Links& links, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    const Value& value = BriskoEntityValue(entity, DetectRow(row).keyId);
    if (!value.isNull()) return NotifySDCardEventTypeCb(links, value, row);
    if (BriskoFullPull(links) && info_check_device_feature(kDetectFeatureSdMask)) {
        if (links.setCardEventMask) links.setCardEventMask(0);
    }
    return 0;
}

// --- record time ----------------------------------------------------------------

int LoadBriskoRecordTimeCb(const CCustomerConfig::Links&, const Value& entity, int row) {
    if (!DetectRowValid(row)) return 0;
    int seconds = 0;
    if (!BriskoIntMember(BriskoEntityValue(entity, DetectRow(row).keyId), "recordtime", &seconds)) return 0;
    SDK_LOG(3, "record_time: %d\n", seconds);
    DetectStoreInt(kDetectParamRecordTime, seconds);
    return 0;
}

}  // namespace

// --- region list parsing ----------------------------------------------------------

int ParseRegion(const Value& element, int index, std::vector<cc_region_point>* points, cc_line_region* out) {
    const Value& region = JsonMember(element, "region");
    if (!region.isArray()) return -1;
    const int n = static_cast<int>(region.size());
    SDK_LOG(3, "point num:%d\n", n);
    int ret = n < 1 ? -1 : 0;
    try {
        if (ret == 0) points->reserve(static_cast<size_t>(n));
        for (int j = 0; ret == 0 && j < n; ++j) {
            const Value& p = JsonMember(region[static_cast<Internal::Json::ArrayIndex>(j)], "p");
            if (!p.isArray()) {
                ret = -1;
                break;
            }
            // A coordinate that is missing or no integer counts as 0.
            cc_region_point point{j, DetectElement(p, 0, 0), DetectElement(p, 1, 0)};
            SDK_LOG(3, ">>>point[%d]:[%d,%d]\n", j, point.x, point.y);
            points->push_back(point);
        }
    } catch (const std::bad_alloc&) {
        ret = -1;
    }
    if (ret != 0) points->clear();
    SDK_LOG(3, "parse region point list, ret=%d\n", ret);
    if (ret != 0) return -1;
    out->count = static_cast<int32_t>(points->size());
    out->points = points->data();
    out->id = DetectInt(element, "id", index);
    out->dir = DetectInt(element, "dir", 0);
    return 0;
}

int ParseRegionList(const Value& list, DetectRegionList* out) {
    out->regions.clear();
    out->points.clear();
    if (!list.isArray()) return -1;
    const int count = static_cast<int>(list.size());
    int ret = count < 1 ? -1 : 0;
    try {
        if (ret == 0) {
            out->regions.assign(static_cast<size_t>(count), cc_line_region{});
            out->points.resize(static_cast<size_t>(count));
        }
        for (int i = 0; ret == 0 && i < count; ++i) {
            const size_t k = static_cast<size_t>(i);
            ret = ParseRegion(list[static_cast<Internal::Json::ArrayIndex>(i)], i, &out->points[k], &out->regions[k]);
        }
    } catch (const std::bad_alloc&) {
        ret = -1;
    }
    if (ret != 0) {
        out->regions.clear();
        out->points.clear();
    }
    SDK_LOG(3, "parse region list, ret=%d\n", ret);
    return ret;
}

void ParseDetectLine(const Value& line, cc_line_region_list* record) {
    SDK_LOG(3, "tracepoint\n");
    const Value& left = JsonMember(line, "left");
    if (left.isArray()) {
        record->left_side = 0;
        record->left_x = DetectElement(left, 0, 0);
        record->left_y = DetectElement(left, 1, 0);
    }
    const Value& right = JsonMember(line, "right");
    if (right.isArray()) {
        record->right_side = 1;
        record->right_x = DetectElement(right, 0, 0);
        record->right_y = DetectElement(right, 1, 0);
    }
}

int DetectRegionDefaultValueCb(const CCustomerConfig::Links&, int* keyId, std::string* value, int row) {
    if (!DetectRowValid(row) || !keyId || !value) return -1;
    Value full(Internal::Json::objectValue);
    full["status"] = 1;
    Value rect(Internal::Json::objectValue);
    rect["x"] = "0";
    rect["y"] = "0";
    rect["width"] = "10000";
    rect["height"] = "10000";
    Value& list = full["regionList"];
    list = Value(Internal::Json::arrayValue);
    list.append(rect);
    *keyId = DetectRow(row).keyId;
    *value = full.toStyledString();
    SDK_LOG(3, "entityId=%d, value: %s\n", *keyId, value->c_str());
    return 0;
}

std::vector<BriskoKeyEntry> BriskoDetectionKeys() {
    auto rects = [](BriskoConfigKeyId key, int word, int bit, int feature, int op) {
        BriskoKeyEntry row = DetectHandlers(DetectDescribed(key, word, bit, feature, kDetectNo, kDetectVideo, op),
                                            LoadBriskoDetectRegionCb, NotifyBriskoDetectRegionCb);
        row.defaultValueCb = DetectRegionDefaultValueCb;
        return row;
    };
    auto lined = [](BriskoConfigKeyId key, int word, int bit, int feature, int op) {
        return DetectHandlers(DetectDescribed(key, word, bit, feature, kDetectNo, kDetectDevice, op),
                              LoadBriskoCommonRegionListCb, NotifyCommonRegionListCb);
    };
    return {
        rects(1023, 1, 4, 573, 41),
        rects(1034, 1, 12, 582, 35),
        DetectHandlers(DetectDescribed(1060, 2, 5, 596, kDetectNo, kDetectDevice, 79), LoadBriskoHackRegionListCb,
                       NotifyBriskoHackRegionListCb),
        lined(1068, 2, 11, 608, 90),
        lined(1075, 2, 20, 626, 99),
        lined(1107, 3, 19, 649, 126),
        lined(1120, 3, 27, 650, 131),
        lined(1139, 4, 10, 654, 134),
        lined(1142, 4, 12, 633, 110),
        lined(1175, 4, 29, 636, 117),
        DetectHandlers(DetectDescribed(1030, 1, 7, 578, 86, kDetectVideo, kDetectVideoFaceRecog),
                       LoadBriskoFaceRecogAlgParamCb, NotifyFaceRecogAlgParamCb, ApplyFaceRecogAlgParamCb),
        DetectHandlers(DetectDescribed(1045, 1, 21, 592, 106, kDetectVideo, kDetectVideoFaceDetect),
                       LoadBriskoFaceDetectParamCb, NotifyFaceDetectParamCb, ApplyFaceDetectParamCb),
        DetectHandlers(DetectAlways(1039, kBriskoFeatureAlways, kDetectParamFrMode), LoadBriskoFaceCtrlParam,
                       NotifyBriskoFaceCtrlParam, ApplyBriskoFaceCtrlParam),
        DetectHandlers(DetectAlways(1036, kBriskoFeatureNone, kDetectParamDirectional), LoadBriskoNofeatureStatusCb,
                       NotifyNofeatureStatusCb, ApplyNofeatureStatusCb),
        DetectHandlers(DetectAlways(499, kBriskoFeatureAlways, kDetectParamEventMode), LoadBriskoAbilityModeCb,
                       NotifyAbilityModeCb),
        DetectHandlers(DetectDescribed(1077, 2, 20, 626, kDetectNo, nullptr, kDetectNoOp),
                       LoadBriskoRegionHackAlgoSet, nullptr),
        DetectHandlers(DetectDescribed(1078, 2, 20, 642, kDetectNo, nullptr, kDetectNoOp), LoadBriskoAlgoDependency,
                       nullptr),
        DetectHandlers(DetectDescribed(1176, 4, 30, 637, kDetectNo, kDetectVideo, kDetectVideoPirDuration),
                       LoadBriskoPirRecordDuratonCb, NotifyPirRecordDuratonCb),
        DetectHandlers(DetectDescribed(1174, 4, 28, 635, kDetectNo, kDetectDevice, kDetectDevicePirSchedule),
                       LoadBriskoPirAlarmScheduleCb, NotifyPirAlarmScheduleCb),
        DetectHandlers(DetectDescribed(1111, 3, 21, 631, kDetectNo, nullptr, kDetectNoOp),
                       LoadBriskoSDCardEventTypeCb, NotifySDCardEventTypeCb),
        DetectHandlers(DetectAlways(1022, kBriskoFeatureNone, kDetectParamRecordTime), LoadBriskoRecordTimeCb,
                       nullptr),
    };
}
