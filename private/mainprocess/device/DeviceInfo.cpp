#include "private/mainprocess/device/DeviceInfo.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "src/cg/unix/cg_file.h"

namespace {

constexpr int kInfoDefaultMaxFrameLen = 327680;
constexpr int kInfoDefaultRecordDuration = 20;
constexpr int kInfoMinBufferDuration = 10;
constexpr int kInfoDefaultRawSpace = 4194304;
constexpr int kInfoAccessStep = 60;
constexpr int kInfoAccessMax = 300;
constexpr int kInfoBuildNumber = 4200;
constexpr const char* kInfoVersionText = "2.1.4200.a3f139e";
constexpr const char* kInfoIdPrefix = "xxxxS_";

// Copies a text cut to the field, always terminated.
template <size_t N>
void InfoCopy(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

bool InfoEmpty(const char* text) { return !text || text[0] == '\0'; }

// Identity, paths and lists: written before the core starts, read freely.
struct InfoStatic {
    char configPath[256];
    char logPath[256];
    char caFilePath[256];
    char rawFolder[256];
    char resourcePath[256];
    char deviceId[64];
    char serial[40];
    char hardwareVersion[40];
    char appVersion[40];
    char firmwareVersion[40];
    char modelId[40];
    char deviceType[40];
    char chipInfo[64];
    char deviceKey[128];
    int features[kInfoMaxFeatures];
    int featureCount;
    int attributes[kInfoMaxFeatures];
    int attributeCount;
    int defines[kInfoMaxProductDefines];
    int defineCount;
};
InfoStatic g_infoStatic;

std::atomic<int> g_infoMaxFrameLen{kInfoDefaultMaxFrameLen};
std::atomic<int> g_infoRawSpace{kInfoDefaultRawSpace};
std::atomic<int> g_infoBufferSize{0};
std::atomic<int> g_infoRecordDuration{kInfoDefaultRecordDuration};
std::atomic<int> g_infoBufferDuration{kInfoMinBufferDuration};
std::atomic<int> g_infoOsdAbility{0};
std::atomic<int> g_infoStreamCount{1};
std::atomic<int> g_infoDnsInterval{0};
std::atomic<int> g_infoLookupInterval{0};
std::atomic<int> g_infoLookupState{0};
std::atomic<int> g_infoRegisterFlag{0};
std::atomic<int8_t> g_infoAccountState{0};
std::atomic<int> g_infoRegisterError{0};
std::atomic<int> g_infoWifiStatus{0};
std::atomic<int> g_infoDnsStatus{0};
std::atomic<int> g_infoConnStatus{0};

// Texts written while the core runs; a torn host name would send requests astray.
struct InfoRuntime {
    char sdcardPath[260];
    char serverAddress[256];
    char webAddress[256];
    char lookupAddress[256];
    char lookupRegion[256];
    char linked[3][128];
    char registerFailMessage[512];
};
std::mutex g_infoMutex;
InfoRuntime g_infoRuntime;

// Getter side of a run-time text: a copy, or null when it is empty.
const char* InfoCopyOut(const char* field, char* buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_infoMutex);
    std::snprintf(buffer, size, "%s", field);
    return field[0] ? buffer : nullptr;
}

template <size_t N>
void InfoStore(char (&field)[N], const char* text) {
    std::lock_guard<std::mutex> lock(g_infoMutex);
    InfoCopy(field, text);
}

int InfoRequiredText(char* field, size_t size, const char* text) {
    if (InfoEmpty(text)) return kCoreErrInvalidParam;
    std::snprintf(field, size, "%s", text);
    return 0;
}

int InfoRequiredPath(char* field, size_t size, const char* text) {
    if (InfoEmpty(text)) return kCoreErrEmptyPath;
    std::snprintf(field, size, "%s", text);
    return 0;
}

int InfoSetList(int* list, int* count, int capacity, const int* ids, int n) {
    if (!ids || n < 0 || n > capacity) return kCoreErrInvalidParam;
    std::copy(ids, ids + n, list);
    *count = n;
    return 0;
}

bool InfoListed(const int* list, int count, int id) {
    return std::find(list, list + count, id) != list + count;
}

int InfoIncrease(std::atomic<int>& interval, const char* format) {
    int value = interval.load();
    while (value < kInfoAccessMax &&
           !interval.compare_exchange_weak(value, value + kInfoAccessStep)) {
    }
    if (value < kInfoAccessMax) {
        value += kInfoAccessStep;
        SDK_LOG(3, format, value);
    }
    return value;
}

}  // namespace

// --- paths and limits ---------------------------------------------------------

int info_set_config_path(const char* path) {
    return InfoRequiredPath(g_infoStatic.configPath, sizeof g_infoStatic.configPath, path);
}
const char* info_get_config_path() { return g_infoStatic.configPath; }

int info_set_log_path(const char* path) {
    if (!InfoEmpty(path)) InfoCopy(g_infoStatic.logPath, path);
    return 0;
}
const char* info_get_log_path() { return g_infoStatic.logPath; }

int info_set_ca_file_path(const char* path) {
    int ret = InfoRequiredPath(g_infoStatic.caFilePath, sizeof g_infoStatic.caFilePath, path);
    if (ret == 0) httpc_set_default_ca_file(g_infoStatic.caFilePath);
    return ret;
}
const char* info_get_ca_file_path() { return g_infoStatic.caFilePath; }

int info_set_raw_data_folder(const char* path) {
    return InfoRequiredPath(g_infoStatic.rawFolder, sizeof g_infoStatic.rawFolder, path);
}
const char* info_get_raw_data_folder() { return g_infoStatic.rawFolder; }

int info_set_raw_data_space(int bytes) {
    if (bytes > kInfoDefaultRawSpace - 1) g_infoRawSpace = bytes;
    return 0;
}
int info_get_raw_data_space() { return g_infoRawSpace; }

int info_set_buffer_size(int bytes) {
    g_infoBufferSize = bytes;
    return 0;
}
int info_get_buffer_size() { return g_infoBufferSize; }

int info_set_default_record_duration(int seconds) {
    g_infoRecordDuration = (seconds >= 16 && seconds <= 119) ? seconds : kInfoDefaultRecordDuration;
    return 0;
}
int info_get_default_record_duration() { return g_infoRecordDuration; }

int info_set_max_buffer_duration(int seconds) {
    g_infoBufferDuration = std::max(seconds, kInfoMinBufferDuration);
    return 0;
}
int info_get_max_buffer_duration() { return g_infoBufferDuration; }

int info_set_max_frame_len(int bytes) {
    SDK_LOG(3, "input max frame len:%d\n", bytes);
    if (bytes <= 0) return kCoreErrInvalidParam;
    g_infoMaxFrameLen.store(bytes, std::memory_order_relaxed);
    return 0;
}
int info_get_max_frame_len() { return g_infoMaxFrameLen.load(std::memory_order_relaxed); }

int info_set_osd_ability(int mask) {
    g_infoOsdAbility = mask;
    return 0;
}
int info_get_osd_ability() { return g_infoOsdAbility; }
int info_check_osd_ability(int bits) { return (g_infoOsdAbility & bits) != 0 ? 1 : 0; }

int info_set_resource_path(const char* path) {
    if (path) InfoCopy(g_infoStatic.resourcePath, path);
    return 0;
}
const char* info_get_resource_path() { return g_infoStatic.resourcePath; }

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
    for (const char* p = mac; *p && id.size() < sizeof g_infoStatic.deviceId - 1; ++p) {
        if (*p == ':') continue;
        id += (*p >= 'A' && *p <= 'F') ? static_cast<char>(*p - 'A' + 'a') : *p;
    }
    InfoCopy(g_infoStatic.deviceId, id.c_str());
    return 0;
}
const char* info_get_device_id() { return g_infoStatic.deviceId; }
const char* info_get_device_mac() {
    const size_t n = std::strlen(kInfoIdPrefix);
    const char* id = g_infoStatic.deviceId;
    return std::strncmp(id, kInfoIdPrefix, n) == 0 ? id + n : id;
}

#define INFO_REQUIRED_TEXT(name, field)                                          \
    int info_set_##name(const char* text) {                                     \
        return InfoRequiredText(g_infoStatic.field, sizeof g_infoStatic.field, text); \
    }                                                                            \
    const char* info_get_##name() { return g_infoStatic.field; }

INFO_REQUIRED_TEXT(serial_number, serial)
INFO_REQUIRED_TEXT(app_version, appVersion)
INFO_REQUIRED_TEXT(firmware_version, firmwareVersion)
INFO_REQUIRED_TEXT(model_id, modelId)
INFO_REQUIRED_TEXT(device_type, deviceType)
INFO_REQUIRED_TEXT(chip_info, chipInfo)
#undef INFO_REQUIRED_TEXT

int info_set_hardware_version(const char* text) {
    InfoCopy(g_infoStatic.hardwareVersion, text);
    return 0;
}
const char* info_get_hardware_version() { return g_infoStatic.hardwareVersion; }

int info_set_stream_count(int count) {
    if (count == 1 || count == 2) g_infoStreamCount = count;
    return 0;
}
int info_get_stream_count() { return g_infoStreamCount; }

int info_set_device_key(const char* text) {
    if (!InfoEmpty(text)) InfoCopy(g_infoStatic.deviceKey, text);
    return 0;
}
const char* info_get_device_key() { return g_infoStatic.deviceKey; }

int info_is_low_power_device() {
    const char* type = g_infoStatic.deviceType;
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

int info_set_device_features(const int* ids, int count) {
    return InfoSetList(g_infoStatic.features, &g_infoStatic.featureCount, kInfoMaxFeatures, ids,
                       count);
}
const int* info_get_device_features(int* count) {
    if (count) *count = g_infoStatic.featureCount;
    return g_infoStatic.features;
}
int info_check_device_feature(int id) {
    return InfoListed(g_infoStatic.features, g_infoStatic.featureCount, id) ? 1 : 0;
}
int info_support_sdcard_fill_timeline() { return info_check_device_feature(542); }

int info_set_setting_attributes(const int* ids, int count) {
    return InfoSetList(g_infoStatic.attributes, &g_infoStatic.attributeCount, kInfoMaxFeatures,
                       ids, count);
}
const int* info_get_setting_attributes(int* count) {
    if (count) *count = g_infoStatic.attributeCount;
    return g_infoStatic.attributes;
}

int info_set_device_product_define(const int* ids, int count) {
    int ret = InfoSetList(g_infoStatic.defines, &g_infoStatic.defineCount, kInfoMaxProductDefines,
                          ids, count);
    if (ret != 0) SDK_LOG(8, "invalid params, count=%d\n", count);
    return ret;
}
int info_check_product_define(int id) {
    return InfoListed(g_infoStatic.defines, g_infoStatic.defineCount, id) ? 1 : 0;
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

int info_set_sdcard_path(const char* path) {
    InfoStore(g_infoRuntime.sdcardPath, path);
    return 0;
}
const char* info_get_sdcard_path(char* buffer, size_t size) {
    return InfoCopyOut(g_infoRuntime.sdcardPath, buffer, size);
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
    std::lock_guard<std::mutex> lock(g_infoMutex);
    if (!g_infoRuntime.sdcardPath[0]) {
        buffer[0] = '\0';
        return;
    }
    std::snprintf(buffer, size, format, g_infoRuntime.sdcardPath, g_infoStatic.deviceId);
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
    InfoStore(g_infoRuntime.serverAddress, address);
    return 0;
}
const char* info_get_server_address(char* buffer, size_t size) {
    return InfoCopyOut(g_infoRuntime.serverAddress, buffer, size);
}
int info_set_web_address(const char* address) {
    if (InfoEmpty(address)) return kCoreErrInvalidParam;
    InfoStore(g_infoRuntime.webAddress, address);
    return 0;
}
const char* info_get_web_address(char* buffer, size_t size) {
    return InfoCopyOut(g_infoRuntime.webAddress, buffer, size);
}

int info_set_lookup_address(const char* region, const char* lookup) {
    SDK_LOG(3, "region:%s, lookup:%s\n", region ? region : "", lookup ? lookup : "");
    std::lock_guard<std::mutex> lock(g_infoMutex);
    InfoCopy(g_infoRuntime.lookupRegion, region);
    InfoCopy(g_infoRuntime.lookupAddress, lookup);
    return 0;
}
const char* info_get_lookup_address(char* buffer, size_t size) {
    return InfoCopyOut(g_infoRuntime.lookupAddress, buffer, size);
}
const char* info_get_lookup_region(char* buffer, size_t size) {
    return InfoCopyOut(g_infoRuntime.lookupRegion, buffer, size);
}

int info_increase_dns_access_interval() {
    return InfoIncrease(g_infoDnsInterval, "set dns access interval to %d seconds\n");
}
void info_reset_dns_access_interval() { g_infoDnsInterval = 0; }
int info_get_dns_access_interval() { return g_infoDnsInterval; }
int info_increase_lookup_access_interval() {
    return InfoIncrease(g_infoLookupInterval, "set lookup access interval to %d seconds\n");
}
void info_reset_lookup_access_interval() { g_infoLookupInterval = 0; }
int info_get_lookup_access_interval() { return g_infoLookupInterval; }

void info_set_lookup_state(int value) { g_infoLookupState = value; }
int info_get_lookup_state() { return g_infoLookupState; }
void info_set_register_flag(int value) { g_infoRegisterFlag = value; }
int info_get_register_flag() { return g_infoRegisterFlag; }
void info_set_account_state(int8_t value) { g_infoAccountState = value; }
int8_t info_get_account_state() { return g_infoAccountState; }

int info_set_linked_device(int which, const char* json) {
    if (which < 0 || which > 2 || !json) return kCoreErrInvalidParam;
    Internal::Json::Value root;
    if (!JsonParseText(json, std::strlen(json), &root) || !root.isObject())
        return kCoreErrInvalidParam;
    const Internal::Json::Value* id = JsonFind(root, "deviceid");
    if (!id || !id->isString()) return kCoreErrInvalidParam;
    InfoStore(g_infoRuntime.linked[which], id->asString().c_str());
    return 0;
}
const char* info_get_linked_device(int which, char* buffer, size_t size) {
    if (which < 0 || which > 2) return nullptr;
    return InfoCopyOut(g_infoRuntime.linked[which], buffer, size);
}

void info_set_register_error(int code) { g_infoRegisterError = code; }
int info_get_register_error() { return g_infoRegisterError; }
void info_set_wifi_status(int status) { g_infoWifiStatus = status; }
int info_get_wifi_status() { return g_infoWifiStatus; }

void info_set_dns_status(int status) {
    switch (status) {
        case -15: status = -1; break;
        case -7: status = -2; break;
        case -14: status = -3; break;
        case -1: status = -4; break;
        default: break;
    }
    g_infoDnsStatus = status;
}
int info_get_dns_status() { return g_infoDnsStatus; }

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
    g_infoConnStatus = status;
}
int info_get_conn_status() { return g_infoConnStatus; }

void info_set_register_fail_message(const char* text) {
    InfoStore(g_infoRuntime.registerFailMessage, text);
}
const char* info_get_register_fail_message(char* buffer, size_t size) {
    return InfoCopyOut(g_infoRuntime.registerFailMessage, buffer, size);
}

int info_get_region_hack_algorithm() { return 0; }
const int* info_get_algorithm_dependency(int* count) {
    static const int kNone[1] = {0};
    SDK_LOG(3, "algo_dependency num:%d\n", 0);
    if (count) *count = 0;
    return kNone;
}
