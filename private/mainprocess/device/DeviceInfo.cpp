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

CLiveState<CDeviceInfo> g_infoLive;

// Copies a text cut to the field, always terminated.
template <size_t N>
void InfoCopy(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text ? text : "");
}

bool InfoEmpty(const char* text) { return !text || text[0] == '\0'; }

// Getter side of a run-time text: a copy, or null when it is empty.
template <class Field>
const char* InfoCopyOut(const InfoRecord& r, Field field, char* buffer, size_t size) {
    if (!buffer || size == 0) return nullptr;
    std::lock_guard<std::mutex> lock(r.runtimeLock);
    const char* text = field(r);
    std::snprintf(buffer, size, "%s", text);
    return text[0] ? buffer : nullptr;
}

// Setter side of a run-time text; kCoreErrFailed for the idle record.
template <class Field>
int InfoStore(InfoRecord* r, Field field, const char* text) {
    if (!r) return kCoreErrFailed;
    std::lock_guard<std::mutex> lock(r->runtimeLock);
    InfoCopy(field(*r), text);
    return 0;
}

// A text set before the core starts; kCoreErrFailed for the idle record.
template <class Field>
int InfoSetText(InfoRecord* r, Field field, const char* text, int emptyResult) {
    if (emptyResult != 0 && InfoEmpty(text)) return emptyResult;
    if (!r) return kCoreErrFailed;
    InfoCopy(field(*r), text);
    return 0;
}

// A number stored through fn(record); kCoreErrFailed for the idle record.
template <class Fn>
int InfoSetNumber(InfoRecord* r, Fn fn) {
    if (!r) return kCoreErrFailed;
    fn(*r);
    return 0;
}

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

void InfoSdcardPath(const InfoRecord& r, char* buffer, size_t size, const char* format) {
    if (!buffer || size == 0) return;
    std::lock_guard<std::mutex> lock(r.runtimeLock);
    if (!r.sdcardPath[0]) {
        buffer[0] = '\0';
        return;
    }
    std::snprintf(buffer, size, format, r.sdcardPath, r.deviceId);
}

// Nothing is stored, and 0 given, for the idle record.
int InfoIncrease(InfoRecord* r, std::atomic<int> InfoRecord::*interval, const char* format) {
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

// A run-time number's setter: nothing is stored for the idle record.
template <class T>
void InfoSetRunning(InfoRecord* r, std::atomic<T> InfoRecord::*field, T value) {
    if (r) (r->*field).store(value);
}

}  // namespace

// --- the owner -----------------------------------------------------------------

CDeviceInfo::CDeviceInfo() : m_record(new InfoRecord()), m_writable(true) {
    g_infoLive.Claim(this, "device information record");
}

CDeviceInfo::CDeviceInfo(IdleTag) : m_record(new InfoRecord()), m_writable(false) {}

CDeviceInfo::~CDeviceInfo() {
    if (m_writable) g_infoLive.Release();
    if (m_record->defaults) Crypto::Core::SecureZero(m_record->defaults.get(), sizeof(InfoDefaults));
}

CDeviceInfo& CDeviceInfo::Idle() {
    static CDeviceInfo* const idle = new CDeviceInfo(IdleTag{});
    return *idle;
}

#define INFO_FIELD(member) [](auto& r) -> auto& { return r.member; }

// --- paths and limits ---------------------------------------------------------

int CDeviceInfo::SetConfigPath(const char* path) {
    return InfoSetText(Writable(), INFO_FIELD(configPath), path, kCoreErrEmptyPath);
}
const char* CDeviceInfo::ConfigPath() const { return m_record->configPath; }

int CDeviceInfo::SetLogPath(const char* path) {
    if (InfoEmpty(path)) return 0;
    return InfoSetText(Writable(), INFO_FIELD(logPath), path, 0);
}
const char* CDeviceInfo::LogPath() const { return m_record->logPath; }

int CDeviceInfo::SetCaFilePath(const char* path) {
    int ret = InfoSetText(Writable(), INFO_FIELD(caFilePath), path, kCoreErrEmptyPath);
    if (ret == 0) httpc_set_default_ca_file(m_record->caFilePath);
    return ret;
}
const char* CDeviceInfo::CaFilePath() const { return m_record->caFilePath; }

int CDeviceInfo::SetRawDataFolder(const char* path) {
    return InfoSetText(Writable(), INFO_FIELD(rawFolder), path, kCoreErrEmptyPath);
}
const char* CDeviceInfo::RawDataFolder() const { return m_record->rawFolder; }

int CDeviceInfo::SetRawDataSpace(int bytes) {
    return InfoSetNumber(Writable(), [bytes](InfoRecord& r) {
        if (bytes > kInfoDefaultRawSpace - 1) r.rawSpace = bytes;
    });
}
int CDeviceInfo::RawDataSpace() const { return m_record->rawSpace; }

int CDeviceInfo::SetBufferSize(int bytes) {
    return InfoSetNumber(Writable(), [bytes](InfoRecord& r) { r.bufferSize = bytes; });
}
int CDeviceInfo::BufferSize() const { return m_record->bufferSize; }

int CDeviceInfo::SetDefaultRecordDuration(int seconds) {
    return InfoSetNumber(Writable(), [seconds](InfoRecord& r) {
        r.recordDuration = (seconds >= 16 && seconds <= 119) ? seconds : kInfoDefaultRecordDuration;
    });
}
int CDeviceInfo::DefaultRecordDuration() const { return m_record->recordDuration; }

int CDeviceInfo::SetMaxBufferDuration(int seconds) {
    return InfoSetNumber(Writable(),
                         [seconds](InfoRecord& r) { r.bufferDuration = std::max(seconds, kInfoMinBufferDuration); });
}
int CDeviceInfo::MaxBufferDuration() const { return m_record->bufferDuration; }

int CDeviceInfo::SetMaxFrameLen(int bytes) {
    SDK_LOG(3, "input max frame len:%d\n", bytes);
    if (bytes <= 0) return kCoreErrInvalidParam;
    return InfoSetNumber(Writable(),
                         [bytes](InfoRecord& r) { r.maxFrameLen.store(bytes, std::memory_order_relaxed); });
}
int CDeviceInfo::MaxFrameLen() const { return m_record->maxFrameLen.load(std::memory_order_relaxed); }

int CDeviceInfo::SetOsdAbility(int mask) {
    return InfoSetNumber(Writable(), [mask](InfoRecord& r) { r.osdAbility = mask; });
}
int CDeviceInfo::OsdAbility() const { return m_record->osdAbility; }
int CDeviceInfo::CheckOsdAbility(int bits) const { return (m_record->osdAbility & bits) != 0 ? 1 : 0; }

int CDeviceInfo::SetResourcePath(const char* path) {
    if (!path) return 0;
    return InfoSetText(Writable(), INFO_FIELD(resourcePath), path, 0);
}
const char* CDeviceInfo::ResourcePath() const { return m_record->resourcePath; }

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

int CDeviceInfo::SetDeviceId(const char* mac) {
    if (InfoEmpty(mac)) return kCoreErrInvalidParam;
    std::string id = kInfoIdPrefix;
    for (const char* p = mac; *p && id.size() < sizeof m_record->deviceId - 1; ++p) {
        if (*p == ':') continue;
        id += (*p >= 'A' && *p <= 'F') ? static_cast<char>(*p - 'A' + 'a') : *p;
    }
    return InfoSetText(Writable(), INFO_FIELD(deviceId), id.c_str(), 0);
}
const char* CDeviceInfo::DeviceId() const { return m_record->deviceId; }
const char* CDeviceInfo::DeviceMac() const {
    const size_t n = std::strlen(kInfoIdPrefix);
    const char* id = m_record->deviceId;
    return std::strncmp(id, kInfoIdPrefix, n) == 0 ? id + n : id;
}

#define INFO_REQUIRED_TEXT(name, field)                                                   \
    int CDeviceInfo::Set##name(const char* text) {                                       \
        return InfoSetText(Writable(), INFO_FIELD(field), text, kCoreErrInvalidParam);    \
    }                                                                                     \
    const char* CDeviceInfo::name() const { return m_record->field; }

INFO_REQUIRED_TEXT(SerialNumber, serial)
INFO_REQUIRED_TEXT(AppVersion, appVersion)
INFO_REQUIRED_TEXT(FirmwareVersion, firmwareVersion)
INFO_REQUIRED_TEXT(ModelId, modelId)
INFO_REQUIRED_TEXT(DeviceType, deviceType)
INFO_REQUIRED_TEXT(ChipInfo, chipInfo)
#undef INFO_REQUIRED_TEXT

int CDeviceInfo::SetHardwareVersion(const char* text) {
    return InfoSetText(Writable(), INFO_FIELD(hardwareVersion), text, 0);
}
const char* CDeviceInfo::HardwareVersion() const { return m_record->hardwareVersion; }

int CDeviceInfo::SetStreamCount(int count) {
    return InfoSetNumber(Writable(), [count](InfoRecord& r) {
        if (count == 1 || count == 2) r.streamCount = count;
    });
}
int CDeviceInfo::StreamCount() const { return m_record->streamCount; }

int CDeviceInfo::SetDeviceKey(const char* text) {
    if (InfoEmpty(text)) return 0;
    return InfoSetText(Writable(), INFO_FIELD(deviceKey), text, 0);
}
const char* CDeviceInfo::DeviceKey() const { return m_record->deviceKey; }

int CDeviceInfo::IsLowPowerDevice() const {
    const char* type = m_record->deviceType;
    return (std::strcmp(type, "Doorbell") == 0 || std::strcmp(type, "LowPowerCam") == 0) ? 1 : 0;
}
int CDeviceInfo::LocalPlaybackMode() const { return IsLowPowerDevice() ? 1 : 3; }
int CDeviceInfo::SupportRelayPlayback() const {
    int mode = LocalPlaybackMode();
    return (mode == 2 || mode == 3) ? 1 : 0;
}
int info_support_local_playback() { return 1; }
int info_get_stream_block_size() { return 393216; }

// --- product lists ------------------------------------------------------------

int CDeviceInfo::SetDeviceFeatures(const int* ids, int count) {
    InfoRecord* r = Writable();
    return r ? InfoSetList(r->features, &r->featureCount, ids, count) : kCoreErrFailed;
}
const int* CDeviceInfo::DeviceFeatures(int* count) const {
    if (count) *count = m_record->featureCount;
    return m_record->features;
}
int CDeviceInfo::CheckDeviceFeature(int id) const {
    return InfoListed(m_record->features, m_record->featureCount, id) ? 1 : 0;
}

int CDeviceInfo::SetSettingAttributes(const int* ids, int count) {
    InfoRecord* r = Writable();
    return r ? InfoSetList(r->attributes, &r->attributeCount, ids, count) : kCoreErrFailed;
}
const int* CDeviceInfo::SettingAttributes(int* count) const {
    if (count) *count = m_record->attributeCount;
    return m_record->attributes;
}

int CDeviceInfo::SetDeviceProductDefine(const int* ids, int count) {
    InfoRecord* r = Writable();
    if (!r) return kCoreErrFailed;
    int ret = InfoSetList(r->defines, &r->defineCount, ids, count);
    if (ret != 0) SDK_LOG(8, "invalid params, count=%d\n", count);
    return ret;
}
int CDeviceInfo::CheckProductDefine(int id) const {
    return InfoListed(m_record->defines, m_record->defineCount, id) ? 1 : 0;
}

uint64_t CDeviceInfo::RegisterFeatureMask() const {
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
        if ((CheckDeviceFeature(b.feature) != 0) == b.whenListed) mask |= b.bit;
    }
    return mask;
}

// --- run-time state -----------------------------------------------------------

int CDeviceInfo::SetSdcardPath(const char* path) { return InfoStore(Writable(), INFO_FIELD(sdcardPath), path); }
const char* CDeviceInfo::SdcardPath(char* buffer, size_t size) const {
    return InfoCopyOut(*m_record, INFO_FIELD(sdcardPath), buffer, size);
}

int CDeviceInfo::CheckCreateSdcardFolder() {
    char folder[512];
    SdcardRecordPath(folder, sizeof folder);
    if (folder[0] && (cg_dir_exists(folder) || cg_dir_create(folder, 3) == 0)) return 0;
    SDK_LOG(2, "create folder failed,path:%s.\n", folder);
    SetSdcardPath(nullptr);
    return kCoreErrFailed;
}

void CDeviceInfo::SdcardOfflinePath(char* buffer, size_t size) const {
    InfoSdcardPath(*m_record, buffer, size, "%s/%s_offline");
}
void CDeviceInfo::SdcardRecordPath(char* buffer, size_t size) const {
    InfoSdcardPath(*m_record, buffer, size, "%s/%s");
}

int CDeviceInfo::SetServerAddress(const char* address) {
    if (InfoEmpty(address)) return kCoreErrInvalidParam;
    return InfoStore(Writable(), INFO_FIELD(serverAddress), address);
}
const char* CDeviceInfo::ServerAddress(char* buffer, size_t size) const {
    return InfoCopyOut(*m_record, INFO_FIELD(serverAddress), buffer, size);
}
int CDeviceInfo::SetWebAddress(const char* address) {
    if (InfoEmpty(address)) return kCoreErrInvalidParam;
    return InfoStore(Writable(), INFO_FIELD(webAddress), address);
}
const char* CDeviceInfo::WebAddress(char* buffer, size_t size) const {
    return InfoCopyOut(*m_record, INFO_FIELD(webAddress), buffer, size);
}

int CDeviceInfo::SetLookupAddress(const char* region, const char* lookup) {
    SDK_LOG(3, "region:%s, lookup:%s\n", region ? region : "", lookup ? lookup : "");
    InfoRecord* r = Writable();
    if (!r) return kCoreErrFailed;
    std::lock_guard<std::mutex> lock(r->runtimeLock);
    InfoCopy(r->lookupRegion, region);
    InfoCopy(r->lookupAddress, lookup);
    return 0;
}
const char* CDeviceInfo::LookupAddress(char* buffer, size_t size) const {
    return InfoCopyOut(*m_record, INFO_FIELD(lookupAddress), buffer, size);
}
const char* CDeviceInfo::LookupRegion(char* buffer, size_t size) const {
    return InfoCopyOut(*m_record, INFO_FIELD(lookupRegion), buffer, size);
}

int CDeviceInfo::IncreaseDnsAccessInterval() {
    return InfoIncrease(Writable(), &InfoRecord::dnsInterval, "set dns access interval to %d seconds\n");
}
void CDeviceInfo::ResetDnsAccessInterval() { InfoSetRunning(Writable(), &InfoRecord::dnsInterval, 0); }
int CDeviceInfo::DnsAccessInterval() const { return m_record->dnsInterval; }
int CDeviceInfo::IncreaseLookupAccessInterval() {
    return InfoIncrease(Writable(), &InfoRecord::lookupInterval, "set lookup access interval to %d seconds\n");
}
void CDeviceInfo::ResetLookupAccessInterval() { InfoSetRunning(Writable(), &InfoRecord::lookupInterval, 0); }
int CDeviceInfo::LookupAccessInterval() const { return m_record->lookupInterval; }

void CDeviceInfo::SetLookupState(int value) { InfoSetRunning(Writable(), &InfoRecord::lookupState, value); }
int CDeviceInfo::LookupState() const { return m_record->lookupState; }
void CDeviceInfo::SetRegisterFlag(int value) { InfoSetRunning(Writable(), &InfoRecord::registerFlag, value); }
int CDeviceInfo::RegisterFlag() const { return m_record->registerFlag; }
void CDeviceInfo::SetAccountState(int8_t value) { InfoSetRunning(Writable(), &InfoRecord::accountState, value); }
int8_t CDeviceInfo::AccountState() const { return m_record->accountState; }

int CDeviceInfo::SetLinkedDevice(int which, const char* json) {
    if (which < 0 || which > 2 || !json) return kCoreErrInvalidParam;
    Internal::Json::Value root;
    if (!JsonParseText(json, std::strlen(json), &root) || !root.isObject())
        return kCoreErrInvalidParam;
    const Internal::Json::Value* id = JsonFind(root, "deviceid");
    if (!id || !id->isString()) return kCoreErrInvalidParam;
    return InfoStore(Writable(), [which](auto& r) -> auto& { return r.linked[which]; }, id->asString().c_str());
}
const char* CDeviceInfo::LinkedDevice(int which, char* buffer, size_t size) const {
    if (which < 0 || which > 2) return nullptr;
    return InfoCopyOut(*m_record, [which](auto& r) -> auto& { return r.linked[which]; }, buffer, size);
}

void CDeviceInfo::SetRegisterError(int code) { InfoSetRunning(Writable(), &InfoRecord::registerError, code); }
int CDeviceInfo::RegisterError() const { return m_record->registerError; }
void CDeviceInfo::SetWifiStatus(int status) { InfoSetRunning(Writable(), &InfoRecord::wifiStatus, status); }
int CDeviceInfo::WifiStatus() const { return m_record->wifiStatus; }

void CDeviceInfo::SetDnsStatus(int status) {
    switch (status) {
        case -15: status = -1; break;
        case -7: status = -2; break;
        case -14: status = -3; break;
        case -1: status = -4; break;
        default: break;
    }
    InfoSetRunning(Writable(), &InfoRecord::dnsStatus, status);
}
int CDeviceInfo::DnsStatus() const { return m_record->dnsStatus; }

void CDeviceInfo::SetConnStatus(int status) {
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
    InfoSetRunning(Writable(), &InfoRecord::connStatus, status);
}
int CDeviceInfo::ConnStatus() const { return m_record->connStatus; }

void CDeviceInfo::SetRegisterFailMessage(const char* text) {
    InfoStore(Writable(), INFO_FIELD(registerFailMessage), text);
}
const char* CDeviceInfo::RegisterFailMessage(char* buffer, size_t size) const {
    return InfoCopyOut(*m_record, INFO_FIELD(registerFailMessage), buffer, size);
}

#undef INFO_FIELD

int CDeviceInfo::SetRegionHackAlgorithm(int algorithm) {
    return InfoSetNumber(Writable(), [algorithm](InfoRecord& r) { r.regionHackAlgorithm = algorithm; });
}
int CDeviceInfo::RegionHackAlgorithm() const { return m_record->regionHackAlgorithm; }
int CDeviceInfo::SetAlgorithmDependency(const int* ids, int count) {
    InfoRecord* r = Writable();
    return r ? InfoSetList(r->algorithmDependency, &r->algorithmDependencyCount, ids, count) : kCoreErrFailed;
}
const int* CDeviceInfo::AlgorithmDependency(int* count) const {
    SDK_LOG(3, "algo_dependency num:%d\n", m_record->algorithmDependencyCount);
    if (count) *count = m_record->algorithmDependencyCount;
    return m_record->algorithmDependency;
}

// --- the flat entries: the living record's members, or the idle record's ------

namespace {

CDeviceInfo& InfoFlat() {
    CDeviceInfo* live = g_infoLive.Get();
    return live ? *live : CDeviceInfo::Idle();
}

}  // namespace

int info_set_config_path(const char* path) { return InfoFlat().SetConfigPath(path); }
const char* info_get_config_path() { return InfoFlat().ConfigPath(); }
int info_set_log_path(const char* path) { return InfoFlat().SetLogPath(path); }
const char* info_get_log_path() { return InfoFlat().LogPath(); }
int info_set_ca_file_path(const char* path) { return InfoFlat().SetCaFilePath(path); }
const char* info_get_ca_file_path() { return InfoFlat().CaFilePath(); }
int info_set_raw_data_folder(const char* path) { return InfoFlat().SetRawDataFolder(path); }
const char* info_get_raw_data_folder() { return InfoFlat().RawDataFolder(); }
int info_set_raw_data_space(int bytes) { return InfoFlat().SetRawDataSpace(bytes); }
int info_get_raw_data_space() { return InfoFlat().RawDataSpace(); }
int info_set_buffer_size(int bytes) { return InfoFlat().SetBufferSize(bytes); }
int info_get_buffer_size() { return InfoFlat().BufferSize(); }
int info_set_default_record_duration(int seconds) { return InfoFlat().SetDefaultRecordDuration(seconds); }
int info_get_default_record_duration() { return InfoFlat().DefaultRecordDuration(); }
int info_set_max_buffer_duration(int seconds) { return InfoFlat().SetMaxBufferDuration(seconds); }
int info_get_max_buffer_duration() { return InfoFlat().MaxBufferDuration(); }
int info_set_max_frame_len(int bytes) { return InfoFlat().SetMaxFrameLen(bytes); }
int info_get_max_frame_len() { return InfoFlat().MaxFrameLen(); }
int info_set_osd_ability(int mask) { return InfoFlat().SetOsdAbility(mask); }
int info_get_osd_ability() { return InfoFlat().OsdAbility(); }
int info_check_osd_ability(int bits) { return InfoFlat().CheckOsdAbility(bits); }
int info_set_resource_path(const char* path) { return InfoFlat().SetResourcePath(path); }
const char* info_get_resource_path() { return InfoFlat().ResourcePath(); }
int info_set_device_id(const char* mac) { return InfoFlat().SetDeviceId(mac); }
const char* info_get_device_id() { return InfoFlat().DeviceId(); }
const char* info_get_device_mac() { return InfoFlat().DeviceMac(); }
int info_set_serial_number(const char* text) { return InfoFlat().SetSerialNumber(text); }
const char* info_get_serial_number() { return InfoFlat().SerialNumber(); }
int info_set_hardware_version(const char* text) { return InfoFlat().SetHardwareVersion(text); }
const char* info_get_hardware_version() { return InfoFlat().HardwareVersion(); }
int info_set_app_version(const char* text) { return InfoFlat().SetAppVersion(text); }
const char* info_get_app_version() { return InfoFlat().AppVersion(); }
int info_set_firmware_version(const char* text) { return InfoFlat().SetFirmwareVersion(text); }
const char* info_get_firmware_version() { return InfoFlat().FirmwareVersion(); }
int info_set_model_id(const char* text) { return InfoFlat().SetModelId(text); }
const char* info_get_model_id() { return InfoFlat().ModelId(); }
int info_set_device_type(const char* text) { return InfoFlat().SetDeviceType(text); }
const char* info_get_device_type() { return InfoFlat().DeviceType(); }
int info_set_chip_info(const char* text) { return InfoFlat().SetChipInfo(text); }
const char* info_get_chip_info() { return InfoFlat().ChipInfo(); }
int info_set_stream_count(int count) { return InfoFlat().SetStreamCount(count); }
int info_get_stream_count() { return InfoFlat().StreamCount(); }
int info_set_device_key(const char* text) { return InfoFlat().SetDeviceKey(text); }
const char* info_get_device_key() { return InfoFlat().DeviceKey(); }
int info_is_low_power_device() { return InfoFlat().IsLowPowerDevice(); }
int info_is_not_low_power_device() { return InfoFlat().IsLowPowerDevice() ? 0 : 1; }
int info_get_local_playback_mode() { return InfoFlat().LocalPlaybackMode(); }
int info_support_relay_playback() { return InfoFlat().SupportRelayPlayback(); }
int info_set_device_features(const int* ids, int count) { return InfoFlat().SetDeviceFeatures(ids, count); }
const int* info_get_device_features(int* count) { return InfoFlat().DeviceFeatures(count); }
int info_check_device_feature(int id) { return InfoFlat().CheckDeviceFeature(id); }
int info_support_sdcard_fill_timeline() { return InfoFlat().CheckDeviceFeature(542); }
int info_set_setting_attributes(const int* ids, int count) { return InfoFlat().SetSettingAttributes(ids, count); }
const int* info_get_setting_attributes(int* count) { return InfoFlat().SettingAttributes(count); }
int info_set_device_product_define(const int* ids, int count) { return InfoFlat().SetDeviceProductDefine(ids, count); }
int info_check_product_define(int id) { return InfoFlat().CheckProductDefine(id); }
uint64_t info_get_register_feature_mask() { return InfoFlat().RegisterFeatureMask(); }
void info_init_defaults() { InfoFlat().InitDefaults(); }
void info_free_defaults() { InfoFlat().FreeDefaults(); }
int info_get_product_key(char* out, size_t size) { return InfoFlat().ProductKey(out, size); }
int info_get_default_product_key(char* out, size_t size) { return InfoFlat().DefaultProductKey(out, size); }
int info_get_default_product_secret(char* out, size_t size) { return InfoFlat().DefaultProductSecret(out, size); }
int info_get_product_secret(char* out, size_t size) { return InfoFlat().ProductSecret(out, size); }
int info_set_simcard_info(const CoreSimInfo* info) { return InfoFlat().SetSimcardInfo(info); }
int info_get_simcard_info(CoreSimInfo* out) { return InfoFlat().SimcardInfo(out); }
int info_set_net_info(const void* record) { return InfoFlat().SetNetInfo(record); }
int info_get_net_info(void* out) { return InfoFlat().NetInfo(out); }
int info_set_sdcard_path(const char* path) { return InfoFlat().SetSdcardPath(path); }
const char* info_get_sdcard_path(char* buffer, size_t size) { return InfoFlat().SdcardPath(buffer, size); }
int info_check_create_sdcard_folder() { return InfoFlat().CheckCreateSdcardFolder(); }
void info_get_sdcard_offline_path(char* buffer, size_t size) { InfoFlat().SdcardOfflinePath(buffer, size); }
void info_get_sdcard_record_path(char* buffer, size_t size) { InfoFlat().SdcardRecordPath(buffer, size); }
int info_set_server_address(const char* address) { return InfoFlat().SetServerAddress(address); }
const char* info_get_server_address(char* buffer, size_t size) { return InfoFlat().ServerAddress(buffer, size); }
int info_set_web_address(const char* address) { return InfoFlat().SetWebAddress(address); }
const char* info_get_web_address(char* buffer, size_t size) { return InfoFlat().WebAddress(buffer, size); }
int info_set_lookup_address(const char* region, const char* lookup) {
    return InfoFlat().SetLookupAddress(region, lookup);
}
const char* info_get_lookup_address(char* buffer, size_t size) { return InfoFlat().LookupAddress(buffer, size); }
const char* info_get_lookup_region(char* buffer, size_t size) { return InfoFlat().LookupRegion(buffer, size); }
int info_increase_dns_access_interval() { return InfoFlat().IncreaseDnsAccessInterval(); }
void info_reset_dns_access_interval() { InfoFlat().ResetDnsAccessInterval(); }
int info_get_dns_access_interval() { return InfoFlat().DnsAccessInterval(); }
int info_increase_lookup_access_interval() { return InfoFlat().IncreaseLookupAccessInterval(); }
void info_reset_lookup_access_interval() { InfoFlat().ResetLookupAccessInterval(); }
int info_get_lookup_access_interval() { return InfoFlat().LookupAccessInterval(); }
void info_set_lookup_state(int value) { InfoFlat().SetLookupState(value); }
int info_get_lookup_state() { return InfoFlat().LookupState(); }
void info_set_register_flag(int value) { InfoFlat().SetRegisterFlag(value); }
int info_get_register_flag() { return InfoFlat().RegisterFlag(); }
void info_set_account_state(int8_t value) { InfoFlat().SetAccountState(value); }
int8_t info_get_account_state() { return InfoFlat().AccountState(); }
int info_set_linked_device(int which, const char* json) { return InfoFlat().SetLinkedDevice(which, json); }
const char* info_get_linked_device(int which, char* buffer, size_t size) {
    return InfoFlat().LinkedDevice(which, buffer, size);
}
void info_set_register_error(int code) { InfoFlat().SetRegisterError(code); }
int info_get_register_error() { return InfoFlat().RegisterError(); }
void info_set_wifi_status(int status) { InfoFlat().SetWifiStatus(status); }
int info_get_wifi_status() { return InfoFlat().WifiStatus(); }
void info_set_dns_status(int status) { InfoFlat().SetDnsStatus(status); }
int info_get_dns_status() { return InfoFlat().DnsStatus(); }
void info_set_conn_status(int status) { InfoFlat().SetConnStatus(status); }
int info_get_conn_status() { return InfoFlat().ConnStatus(); }
void info_set_register_fail_message(const char* text) { InfoFlat().SetRegisterFailMessage(text); }
const char* info_get_register_fail_message(char* buffer, size_t size) {
    return InfoFlat().RegisterFailMessage(buffer, size);
}
int info_set_region_hack_algorithm(int algorithm) { return InfoFlat().SetRegionHackAlgorithm(algorithm); }
int info_get_region_hack_algorithm() { return InfoFlat().RegionHackAlgorithm(); }
int info_set_algorithm_dependency(const int* ids, int count) { return InfoFlat().SetAlgorithmDependency(ids, count); }
const int* info_get_algorithm_dependency(int* count) { return InfoFlat().AlgorithmDependency(count); }
