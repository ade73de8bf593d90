#include "private/mainprocess/device/DeviceInfo.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/device/DeviceInfoRecord.h"
#include "private/mainprocess/basics/LiveState.h"
#include "src/cg/unix/cg_file.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr int kInfoAccessStep = 60;
constexpr int kInfoAccessMax = 300;
constexpr int kInfoBuildNumber = 4200;
constexpr const char* kInfoVersionText = "2.1.4200.a3f139e";
constexpr const char* kInfoIdPrefix = "xxxxS_";

using InfoRecord = CDeviceInfo::Record;

CLiveState<InfoRecord> g_infoLive;
// What the getters read while no record lives; never written.
const InfoRecord kInfoIdle;

// Copies a text cut to the field, always terminated.
template <size_t N>
void InfoCopy(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

bool InfoEmpty(const char* text) { return !text || text[0] == '\0'; }

// Getter side of a run-time text: a copy, or null when it is empty.
template <class Field>
const char* InfoCopyOut(Field field, char* buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    const InfoRecord& r = InfoRead();
    std::lock_guard<std::mutex> lock(r.runtimeLock);
    const char* text = field(r);
    std::snprintf(buffer, size, "%s", text);
    return text[0] ? buffer : nullptr;
}

// Setter side of a run-time text; kCoreErrFailed while no record lives.
template <class Field>
int InfoStore(Field field, const char* text) {
    InfoRecord* r = InfoWrite();
    if (!r) return kCoreErrFailed;
    std::lock_guard<std::mutex> lock(r->runtimeLock);
    InfoCopy(field(*r), text);
    return 0;
}

}  // namespace

// --- the owner -----------------------------------------------------------------

CDeviceInfo::CDeviceInfo() : m_record(new InfoRecord()) {
    g_infoLive.Claim(m_record.get(), "device information record");
}

CDeviceInfo::~CDeviceInfo() {
    g_infoLive.Release();
    if (m_record->defaults) Crypto::Core::SecureZero(m_record->defaults.get(), sizeof(InfoDefaults));
}

const InfoRecord& InfoRead() {
    const InfoRecord* live = g_infoLive.Get();
    return live ? *live : kInfoIdle;
}

InfoRecord* InfoWrite() { return g_infoLive.Get(); }

namespace {

// A text set before the core starts; kCoreErrFailed while no record lives.
template <class Field>
int InfoSetText(Field field, const char* text, int emptyResult) {
    if (emptyResult != 0 && InfoEmpty(text)) return emptyResult;
    InfoRecord* r = InfoWrite();
    if (!r) return kCoreErrFailed;
    InfoCopy(field(*r), text);
    return 0;
}

// A number stored through fn(record); kCoreErrFailed while no record lives.
template <class Fn>
int InfoSetNumber(Fn fn) {
    InfoRecord* r = InfoWrite();
    if (!r) return kCoreErrFailed;
    fn(*r);
    return 0;
}

}  // namespace

#define INFO_FIELD(member) [](auto& r) -> auto& { return r.member; }

// --- paths and limits ---------------------------------------------------------

int info_set_config_path(const char* path) {
    return InfoSetText(INFO_FIELD(configPath), path, kCoreErrEmptyPath);
}
const char* info_get_config_path() { return InfoRead().configPath; }

int info_set_log_path(const char* path) {
    if (InfoEmpty(path)) return 0;
    return InfoSetText(INFO_FIELD(logPath), path, 0);
}
const char* info_get_log_path() { return InfoRead().logPath; }

int info_set_ca_file_path(const char* path) {
    int ret = InfoSetText(INFO_FIELD(caFilePath), path, kCoreErrEmptyPath);
    if (ret == 0) httpc_set_default_ca_file(InfoRead().caFilePath);
    return ret;
}
const char* info_get_ca_file_path() { return InfoRead().caFilePath; }

int info_set_raw_data_folder(const char* path) {
    return InfoSetText(INFO_FIELD(rawFolder), path, kCoreErrEmptyPath);
}
const char* info_get_raw_data_folder() { return InfoRead().rawFolder; }

int info_set_raw_data_space(int bytes) {
    return InfoSetNumber([bytes](InfoRecord& r) {
        if (bytes > kInfoDefaultRawSpace - 1) r.rawSpace = bytes;
    });
}
int info_get_raw_data_space() { return InfoRead().rawSpace; }

int info_set_buffer_size(int bytes) {
    return InfoSetNumber([bytes](InfoRecord& r) { r.bufferSize = bytes; });
}
int info_get_buffer_size() { return InfoRead().bufferSize; }

int info_set_default_record_duration(int seconds) {
    return InfoSetNumber([seconds](InfoRecord& r) {
        r.recordDuration = (seconds >= 16 && seconds <= 119) ? seconds : kInfoDefaultRecordDuration;
    });
}
int info_get_default_record_duration() { return InfoRead().recordDuration; }

int info_set_max_buffer_duration(int seconds) {
    return InfoSetNumber([seconds](InfoRecord& r) { r.bufferDuration = std::max(seconds, kInfoMinBufferDuration); });
}
int info_get_max_buffer_duration() { return InfoRead().bufferDuration; }

int info_set_max_frame_len(int bytes) {
    SDK_LOG(3, "input max frame len:%d\n", bytes);
    if (bytes <= 0) return kCoreErrInvalidParam;
    return InfoSetNumber([bytes](InfoRecord& r) { r.maxFrameLen.store(bytes, std::memory_order_relaxed); });
}
int info_get_max_frame_len() { return InfoRead().maxFrameLen.load(std::memory_order_relaxed); }

int info_set_osd_ability(int mask) {
    return InfoSetNumber([mask](InfoRecord& r) { r.osdAbility = mask; });
}
int info_get_osd_ability() { return InfoRead().osdAbility; }
int info_check_osd_ability(int bits) { return (InfoRead().osdAbility & bits) != 0 ? 1 : 0; }

int info_set_resource_path(const char* path) {
    if (!path) return 0;
    return InfoSetText(INFO_FIELD(resourcePath), path, 0);
}
const char* info_get_resource_path() { return InfoRead().resourcePath; }

const char* info_get_sdk_version() { return kInfoVersionText; }

uint64_t info_make_sdk_version(int build) {
    if (build < 0 || build >= 65536) {
        SDK_LOG(8, "invalid version:%d\n", build);
        return 0;
    }
    return (1ull << 48) | (1ull << 32) | (2ull << 16) | static_cast<uint64_t>(build);
}
uint64_t info_get_sdk_version_new() { return info_make_sdk_version(kInfoBuildNumber); }

// --- identity -----------------------------------------------------------------

int info_set_device_id(const char* mac) {
    if (InfoEmpty(mac)) return kCoreErrInvalidParam;
    std::string id = kInfoIdPrefix;
    for (const char* p = mac; *p && id.size() < sizeof kInfoIdle.deviceId - 1; ++p) {
        if (*p == ':') continue;
        id += (*p >= 'A' && *p <= 'F') ? static_cast<char>(*p - 'A' + 'a') : *p;
    }
    return InfoSetText(INFO_FIELD(deviceId), id.c_str(), 0);
}
const char* info_get_device_id() { return InfoRead().deviceId; }
const char* info_get_device_mac() {
    const size_t n = std::strlen(kInfoIdPrefix);
    const char* id = InfoRead().deviceId;
    return std::strncmp(id, kInfoIdPrefix, n) == 0 ? id + n : id;
}

#define INFO_REQUIRED_TEXT(name, field)                                                \
    int info_set_##name(const char* text) {                                           \
        return InfoSetText(INFO_FIELD(field), text, kCoreErrInvalidParam);             \
    }                                                                                  \
    const char* info_get_##name() { return InfoRead().field; }

INFO_REQUIRED_TEXT(serial_number, serial)
INFO_REQUIRED_TEXT(app_version, appVersion)
INFO_REQUIRED_TEXT(firmware_version, firmwareVersion)
INFO_REQUIRED_TEXT(model_id, modelId)
INFO_REQUIRED_TEXT(device_type, deviceType)
INFO_REQUIRED_TEXT(chip_info, chipInfo)
#undef INFO_REQUIRED_TEXT

int info_set_hardware_version(const char* text) {
    return InfoSetText(INFO_FIELD(hardwareVersion), text, 0);
}
const char* info_get_hardware_version() { return InfoRead().hardwareVersion; }

int info_set_stream_count(int count) {
    return InfoSetNumber([count](InfoRecord& r) {
        if (count == 1 || count == 2) r.streamCount = count;
    });
}
int info_get_stream_count() { return InfoRead().streamCount; }

int info_set_device_key(const char* text) {
    if (InfoEmpty(text)) return 0;
    return InfoSetText(INFO_FIELD(deviceKey), text, 0);
}
const char* info_get_device_key() { return InfoRead().deviceKey; }

int info_is_low_power_device() {
    const char* type = InfoRead().deviceType;
    return (std::strcmp(type, "Doorbell") == 0 || std::strcmp(type, "LowPowerCam") == 0) ? 1 : 0;
}
int info_is_not_low_power_device() { return info_is_low_power_device() ? 0 : 1; }
int info_get_local_playback_mode() { return info_is_low_power_device() ? 1 : 3; }
int info_support_relay_playback() {
    int mode = info_get_local_playback_mode();
    return (mode == 2 || mode == 3) ? 1 : 0;
}
int info_support_local_playback() { return 1; }
int info_get_stream_block_size() { return 393216; }

// --- product lists ------------------------------------------------------------

namespace {

template <size_t N>
int InfoSetList(int (&list)[N], int* count, const int* ids, int n) {
    if (!ids || n < 0 || static_cast<size_t>(n) > N) return kCoreErrInvalidParam;
    std::copy(ids, ids + n, list);
    *count = n;
    return 0;
}

bool InfoListed(const int* list, int count, int id) {
    return std::find(list, list + count, id) != list + count;
}

}  // namespace

int info_set_device_features(const int* ids, int count) {
    InfoRecord* r = InfoWrite();
    return r ? InfoSetList(r->features, &r->featureCount, ids, count) : kCoreErrFailed;
}
const int* info_get_device_features(int* count) {
    const InfoRecord& r = InfoRead();
    if (count) *count = r.featureCount;
    return r.features;
}
int info_check_device_feature(int id) {
    const InfoRecord& r = InfoRead();
    return InfoListed(r.features, r.featureCount, id) ? 1 : 0;
}
int info_support_sdcard_fill_timeline() { return info_check_device_feature(542); }

int info_set_setting_attributes(const int* ids, int count) {
    InfoRecord* r = InfoWrite();
    return r ? InfoSetList(r->attributes, &r->attributeCount, ids, count) : kCoreErrFailed;
}
const int* info_get_setting_attributes(int* count) {
    const InfoRecord& r = InfoRead();
    if (count) *count = r.attributeCount;
    return r.attributes;
}

int info_set_device_product_define(const int* ids, int count) {
    InfoRecord* r = InfoWrite();
    if (!r) return kCoreErrFailed;
    int ret = InfoSetList(r->defines, &r->defineCount, ids, count);
    if (ret != 0) SDK_LOG(8, "invalid params, count=%d\n", count);
    return ret;
}
int info_check_product_define(int id) {
    const InfoRecord& r = InfoRead();
    return InfoListed(r.defines, r.defineCount, id) ? 1 : 0;
}

uint64_t info_get_register_feature_mask() {
    struct Bit {
        int feature;
        bool whenListed;
        uint64_t bit;
    };
    static const Bit kBits[] = {{256, true, 0x1},    {257, false, 0x400}, {258, false, 0x200},
                                {259, false, 0x2000}, {261, true, 0x10},   {262, true, 0x20},
                                {265, true, 0x800},  {512, true, 0x4}};
    uint64_t mask = 0;
    for (const Bit& b : kBits) {
        if ((info_check_device_feature(b.feature) != 0) == b.whenListed) mask |= b.bit;
    }
    return mask;
}

// --- run-time state -----------------------------------------------------------

int info_set_sdcard_path(const char* path) { return InfoStore(INFO_FIELD(sdcardPath), path); }
const char* info_get_sdcard_path(char* buffer, size_t size) {
    return InfoCopyOut(INFO_FIELD(sdcardPath), buffer, size);
}

int info_check_create_sdcard_folder() {
    char folder[512];
    info_get_sdcard_record_path(folder, sizeof folder);
    if (folder[0] && (cg_dir_exists(folder) || cg_dir_create(folder, 3) == 0)) return 0;
    SDK_LOG(2, "create folder failed,path:%s.\n", folder);
    info_set_sdcard_path(nullptr);
    return kCoreErrFailed;
}

namespace {

void InfoSdcardPath(char* buffer, size_t size, const char* format) {
    if (!buffer || size == 0) return;
    const InfoRecord& r = InfoRead();
    std::lock_guard<std::mutex> lock(r.runtimeLock);
    if (!r.sdcardPath[0]) {
        buffer[0] = '\0';
        return;
    }
    std::snprintf(buffer, size, format, r.sdcardPath, r.deviceId);
}

}  // namespace

void info_get_sdcard_offline_path(char* buffer, size_t size) {
    InfoSdcardPath(buffer, size, "%s/%s_offline");
}
void info_get_sdcard_record_path(char* buffer, size_t size) {
    InfoSdcardPath(buffer, size, "%s/%s");
}

int info_set_server_address(const char* address) {
    if (InfoEmpty(address)) return kCoreErrInvalidParam;
    return InfoStore(INFO_FIELD(serverAddress), address);
}
const char* info_get_server_address(char* buffer, size_t size) {
    return InfoCopyOut(INFO_FIELD(serverAddress), buffer, size);
}
int info_set_web_address(const char* address) {
    if (InfoEmpty(address)) return kCoreErrInvalidParam;
    return InfoStore(INFO_FIELD(webAddress), address);
}
const char* info_get_web_address(char* buffer, size_t size) {
    return InfoCopyOut(INFO_FIELD(webAddress), buffer, size);
}

int info_set_lookup_address(const char* region, const char* lookup) {
    SDK_LOG(3, "region:%s, lookup:%s\n", region ? region : "", lookup ? lookup : "");
    InfoRecord* r = InfoWrite();
    if (!r) return kCoreErrFailed;
    std::lock_guard<std::mutex> lock(r->runtimeLock);
    InfoCopy(r->lookupRegion, region);
    InfoCopy(r->lookupAddress, lookup);
    return 0;
}
const char* info_get_lookup_address(char* buffer, size_t size) {
    return InfoCopyOut(INFO_FIELD(lookupAddress), buffer, size);
}
const char* info_get_lookup_region(char* buffer, size_t size) {
    return InfoCopyOut(INFO_FIELD(lookupRegion), buffer, size);
}

namespace {

int InfoIncrease(std::atomic<int> InfoRecord::*interval, const char* format) {
    InfoRecord* r = InfoWrite();
    if (!r) return 0;
    std::atomic<int>& value = r->*interval;
    int now = value.load();
    while (now < kInfoAccessMax && !value.compare_exchange_weak(now, now + kInfoAccessStep)) {
    }
    if (now < kInfoAccessMax) {
        now += kInfoAccessStep;
        SDK_LOG(3, format, now);
    }
    return now;
}

// A run-time number's setter: nothing is stored while no record lives.
template <class T>
void InfoSetRunning(std::atomic<T> InfoRecord::*field, T value) {
    if (InfoRecord* r = InfoWrite()) (r->*field).store(value);
}

}  // namespace

int info_increase_dns_access_interval() {
    return InfoIncrease(&InfoRecord::dnsInterval, "set dns access interval to %d seconds\n");
}
void info_reset_dns_access_interval() { InfoSetRunning(&InfoRecord::dnsInterval, 0); }
int info_get_dns_access_interval() { return InfoRead().dnsInterval; }
int info_increase_lookup_access_interval() {
    return InfoIncrease(&InfoRecord::lookupInterval, "set lookup access interval to %d seconds\n");
}
void info_reset_lookup_access_interval() { InfoSetRunning(&InfoRecord::lookupInterval, 0); }
int info_get_lookup_access_interval() { return InfoRead().lookupInterval; }

void info_set_lookup_state(int value) { InfoSetRunning(&InfoRecord::lookupState, value); }
int info_get_lookup_state() { return InfoRead().lookupState; }
void info_set_register_flag(int value) { InfoSetRunning(&InfoRecord::registerFlag, value); }
int info_get_register_flag() { return InfoRead().registerFlag; }
void info_set_account_state(int8_t value) { InfoSetRunning(&InfoRecord::accountState, value); }
int8_t info_get_account_state() { return InfoRead().accountState; }

int info_set_linked_device(int which, const char* json) {
    if (which < 0 || which > 2 || !json) return kCoreErrInvalidParam;
    Internal::Json::Value root;
    if (!JsonParseText(json, std::strlen(json), &root) || !root.isObject())
        return kCoreErrInvalidParam;
    const Internal::Json::Value* id = JsonFind(root, "deviceid");
    if (!id || !id->isString()) return kCoreErrInvalidParam;
    return InfoStore([which](auto& r) -> auto& { return r.linked[which]; }, id->asString().c_str());
}
const char* info_get_linked_device(int which, char* buffer, size_t size) {
    if (which < 0 || which > 2) return nullptr;
    return InfoCopyOut([which](auto& r) -> auto& { return r.linked[which]; }, buffer, size);
}

void info_set_register_error(int code) { InfoSetRunning(&InfoRecord::registerError, code); }
int info_get_register_error() { return InfoRead().registerError; }
void info_set_wifi_status(int status) { InfoSetRunning(&InfoRecord::wifiStatus, status); }
int info_get_wifi_status() { return InfoRead().wifiStatus; }

void info_set_dns_status(int status) {
    switch (status) {
        case -15: status = -1; break;
        case -7: status = -2; break;
        case -14: status = -3; break;
        case -1: status = -4; break;
        default: break;
    }
    InfoSetRunning(&InfoRecord::dnsStatus, status);
}
int info_get_dns_status() { return InfoRead().dnsStatus; }

void info_set_conn_status(int status) {
    switch (status) {
        case 0: status = -2; break;
        case 1:
        case 2: status = -1; break;
        case 4: status = -4; break;
        case 5: status = -3; break;
        case 7:
        case 8: status = -5; break;
        case 9:
        case 10: status = -6; break;
        case 11: status = -7; break;
        default: break;
    }
    InfoSetRunning(&InfoRecord::connStatus, status);
}
int info_get_conn_status() { return InfoRead().connStatus; }

void info_set_register_fail_message(const char* text) {
    InfoStore(INFO_FIELD(registerFailMessage), text);
}
const char* info_get_register_fail_message(char* buffer, size_t size) {
    return InfoCopyOut(INFO_FIELD(registerFailMessage), buffer, size);
}

#undef INFO_FIELD

int info_set_region_hack_algorithm(int algorithm) {
    return InfoSetNumber([algorithm](InfoRecord& r) { r.regionHackAlgorithm = algorithm; });
}
int info_get_region_hack_algorithm() { return InfoRead().regionHackAlgorithm; }
int info_set_algorithm_dependency(const int* ids, int count) {
    InfoRecord* r = InfoWrite();
    return r ? InfoSetList(r->algorithmDependency, &r->algorithmDependencyCount, ids, count) : kCoreErrFailed;
}
const int* info_get_algorithm_dependency(int* count) {
    const InfoRecord& r = InfoRead();
    SDK_LOG(3, "algo_dependency num:%d\n", r.algorithmDependencyCount);
    if (count) *count = r.algorithmDependencyCount;
    return r.algorithmDependency;
}
