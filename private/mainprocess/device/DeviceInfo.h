// The camera core's device information record: what the core knows about
// the device and its surroundings, each field with an info_ setter and
// getter. The record belongs to a CDeviceInfo: the core's member, or a
// test's own; the info_ functions work on the one that lives.
//
// Threads: identity, paths, limits and the product lists are set by the
// flat interface before the core starts; their getters return pointers into
// the record, valid while its owner lives (the core's threads are joined
// before the core is dropped). Texts written while the core runs (server
// addresses, lookup address and region, SD-card path, linked ids, failure
// message, SIM and network information) are kept under one mutex and copied
// out; run-time numbers are atomics. Results: 0, kCoreErrInvalidParam or
// kCoreErrEmptyPath (the field keeps its value); kCoreErrFailed from a
// setter while no record lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "private/mainprocess/store/CoreErrors.h"

struct CoreSimInfo;

// The owner of the record. Its members are the info_ functions of the same
// meaning (info_set_config_path is SetConfigPath, info_get_config_path is
// ConfigPath, info_check_device_feature is CheckDeviceFeature) on this
// record; the info_ functions call them on the one that lives. One lives at
// a time; without one the info_ functions work on the idle record: its
// getters read the defaults (empty texts, default numbers, empty lists),
// its setters check their input as always and then store nothing.
class CDeviceInfo {
public:
    CDeviceInfo();
    ~CDeviceInfo();
    CDeviceInfo(const CDeviceInfo&) = delete;
    CDeviceInfo& operator=(const CDeviceInfo&) = delete;

    // The record that stores nothing, for the info_ functions while no
    // owner lives; made once, never dropped.
    static CDeviceInfo& Idle();

    // Paths and limits.
    int SetConfigPath(const char* path);
    const char* ConfigPath() const;
    int SetLogPath(const char* path);
    const char* LogPath() const;
    int SetCaFilePath(const char* path);
    const char* CaFilePath() const;
    int SetRawDataFolder(const char* path);
    const char* RawDataFolder() const;
    int SetRawDataSpace(int bytes);
    int RawDataSpace() const;
    int SetBufferSize(int bytes);
    int BufferSize() const;
    int SetDefaultRecordDuration(int seconds);
    int DefaultRecordDuration() const;
    int SetMaxBufferDuration(int seconds);
    int MaxBufferDuration() const;
    int SetMaxFrameLen(int bytes);
    int MaxFrameLen() const;
    int SetOsdAbility(int mask);
    int OsdAbility() const;
    int CheckOsdAbility(int bits) const;
    int SetResourcePath(const char* path);
    const char* ResourcePath() const;

    // Identity.
    int SetDeviceId(const char* mac);
    const char* DeviceId() const;
    const char* DeviceMac() const;
    int SetSerialNumber(const char* text);
    const char* SerialNumber() const;
    int SetHardwareVersion(const char* text);
    const char* HardwareVersion() const;
    int SetAppVersion(const char* text);
    const char* AppVersion() const;
    int SetFirmwareVersion(const char* text);
    const char* FirmwareVersion() const;
    int SetModelId(const char* text);
    const char* ModelId() const;
    int SetDeviceType(const char* text);
    const char* DeviceType() const;
    int SetChipInfo(const char* text);
    const char* ChipInfo() const;
    int SetStreamCount(int count);
    int StreamCount() const;
    int SetDeviceKey(const char* text);
    const char* DeviceKey() const;
    int IsLowPowerDevice() const;
    int LocalPlaybackMode() const;
    int SupportRelayPlayback() const;

    // Product lists.
    int SetDeviceFeatures(const int* ids, int count);
    const int* DeviceFeatures(int* count) const;
    int CheckDeviceFeature(int id) const;
    int SetSettingAttributes(const int* ids, int count);
    const int* SettingAttributes(int* count) const;
    int SetDeviceProductDefine(const int* ids, int count);
    int CheckProductDefine(int id) const;
    uint64_t RegisterFeatureMask() const;

    // Built-in defaults, SIM and network information.
    void InitDefaults();
    void FreeDefaults();
    int ProductKey(char* out, size_t size) const;
    int DefaultProductKey(char* out, size_t size) const;
    int DefaultProductSecret(char* out, size_t size) const;
    int ProductSecret(char* out, size_t size) const;
    int SetSimcardInfo(const CoreSimInfo* info);
    int SimcardInfo(CoreSimInfo* out) const;
    int SetNetInfo(const void* record);
    int NetInfo(void* out) const;

    // Run-time state.
    int SetSdcardPath(const char* path);
    const char* SdcardPath(char* buffer, size_t size) const;
    int CheckCreateSdcardFolder();
    void SdcardOfflinePath(char* buffer, size_t size) const;
    void SdcardRecordPath(char* buffer, size_t size) const;
    int SetServerAddress(const char* address);
    const char* ServerAddress(char* buffer, size_t size) const;
    int SetWebAddress(const char* address);
    const char* WebAddress(char* buffer, size_t size) const;
    int SetLookupAddress(const char* region, const char* lookup);
    const char* LookupAddress(char* buffer, size_t size) const;
    const char* LookupRegion(char* buffer, size_t size) const;
    int IncreaseDnsAccessInterval();
    void ResetDnsAccessInterval();
    int DnsAccessInterval() const;
    int IncreaseLookupAccessInterval();
    void ResetLookupAccessInterval();
    int LookupAccessInterval() const;
    void SetLookupState(int value);
    int LookupState() const;
    void SetRegisterFlag(int value);
    int RegisterFlag() const;
    void SetAccountState(int8_t value);
    int8_t AccountState() const;
    int SetLinkedDevice(int which, const char* json);
    const char* LinkedDevice(int which, char* buffer, size_t size) const;
    void SetRegisterError(int code);
    int RegisterError() const;
    void SetWifiStatus(int status);
    int WifiStatus() const;
    void SetDnsStatus(int status);
    int DnsStatus() const;
    void SetConnStatus(int status);
    int ConnStatus() const;
    void SetRegisterFailMessage(const char* text);
    const char* RegisterFailMessage(char* buffer, size_t size) const;
    int SetRegionHackAlgorithm(int algorithm);
    int RegionHackAlgorithm() const;
    int SetAlgorithmDependency(const int* ids, int count);
    const int* AlgorithmDependency(int* count) const;

    struct Record;

private:
    struct IdleTag {};
    explicit CDeviceInfo(IdleTag);
    // The record setters store into: null for the idle record.
    Record* Writable() { return m_writable ? m_record.get() : nullptr; }

    std::unique_ptr<Record> m_record;
    const bool m_writable;
};

// Older name of the bad-argument result, kept for the frame buffer's callers.
constexpr int kInfoInvalidParam = kCoreErrInvalidParam;

// --- paths and limits ---------------------------------------------------------

// Configuration directory (255 characters); empty: kCoreErrEmptyPath.
int info_set_config_path(const char* path);
const char* info_get_config_path();
// Log directory; stored only when not empty.
int info_set_log_path(const char* path);
const char* info_get_log_path();
// CA file of every HTTPS call of the core; empty: kCoreErrEmptyPath. The one
// caller of httpc_set_default_ca_file, so calls without a CA file of their
// own verify against this bundle too.
int info_set_ca_file_path(const char* path);
const char* info_get_ca_file_path();
// Folder of the cloud library's raw stream-data files; empty: kCoreErrEmptyPath.
int info_set_raw_data_folder(const char* path);
const char* info_get_raw_data_folder();
// Space the raw stream-data files may use (default 4194304); kept only above 4194303.
int info_set_raw_data_space(int bytes);
int info_get_raw_data_space();
int info_set_buffer_size(int bytes);
int info_get_buffer_size();
// Seconds (default 20); 16 to 119 kept, anything else becomes 20.
int info_set_default_record_duration(int seconds);
int info_get_default_record_duration();
// Seconds (default 10); below 10 becomes 10.
int info_set_max_buffer_duration(int seconds);
int info_get_max_buffer_duration();
// Largest encoded frame the core accepts, in bytes (default 327680). Only
// values above 0 are kept. Logs the input.
int info_set_max_frame_len(int bytes);
int info_get_max_frame_len();
// Overlay abilities as a bit mask; the check is 1 when any bit of `bits` is set.
int info_set_osd_ability(int mask);
int info_get_osd_ability();
int info_check_osd_ability(int bits);
// Resource folder (overlay pictures); null is ignored.
int info_set_resource_path(const char* path);
const char* info_get_resource_path();
// The core's version text, "2.1.4200.a3f139e".
const char* info_get_sdk_version();
// The build number as four 16-bit parts 1, 1, 2, build (281479271813224).
uint64_t info_get_sdk_version_new();
// The same for any build number; 65536 or more logs and gives 0.
uint64_t info_make_sdk_version(int build);

// --- identity -----------------------------------------------------------------

// Device id "xxxxS_" + the MAC without ':' in lower case; empty: kCoreErrInvalidParam.
int info_set_device_id(const char* mac);
const char* info_get_device_id();
// The part after "xxxxS_" (the whole id when the prefix is missing).
const char* info_get_device_mac();
// Texts of up to 39 characters (chip information 63); empty ones are
// refused except the hardware version.
int info_set_serial_number(const char* text);
const char* info_get_serial_number();
int info_set_hardware_version(const char* text);
const char* info_get_hardware_version();
int info_set_app_version(const char* text);
const char* info_get_app_version();
int info_set_firmware_version(const char* text);
const char* info_get_firmware_version();
int info_set_model_id(const char* text);
const char* info_get_model_id();
int info_set_device_type(const char* text);
const char* info_get_device_type();
int info_set_chip_info(const char* text);
const char* info_get_chip_info();
// Streams per channel (default 1); only 1 or 2 are stored.
int info_set_stream_count(int count);
int info_get_stream_count();
// Device key (127 characters), stored only when not empty.
int info_set_device_key(const char* text);
const char* info_get_device_key();

// A device of type "Doorbell" or "LowPowerCam".
int info_is_low_power_device();
int info_is_not_low_power_device();
// 1 on low-power devices, else 3.
int info_get_local_playback_mode();
// 1 when the local playback mode is 2 or 3.
int info_support_relay_playback();
int info_support_local_playback();
int info_get_stream_block_size();

// --- product lists ------------------------------------------------------------

constexpr int kInfoMaxFeatures = 256;
constexpr int kInfoMaxProductDefines = 128;
constexpr int kInfoMaxAlgorithmDependency = 32;

// More than 256 ids or no list: kCoreErrInvalidParam.
int info_set_device_features(const int* ids, int count);
const int* info_get_device_features(int* count);
int info_check_device_feature(int id);
// Device feature 542.
int info_support_sdcard_fill_timeline();
int info_set_setting_attributes(const int* ids, int count);
const int* info_get_setting_attributes(int* count);
// More than 128 ids or no list: logged, kCoreErrInvalidParam.
int info_set_device_product_define(const int* ids, int count);
int info_check_product_define(int id);
// Feature bits of the registration request (upper 32 bits 0).
uint64_t info_get_register_feature_mask();

// --- built-in defaults, SIM and network information ---------------------------

// Creates the zeroed defaults block and fills the default product key and
// secret from the product settings "product_key_id" and "product_secret".
void info_init_defaults();
// Wipes and releases the block.
void info_free_defaults();
// The stored key `newproductkey` when not empty (at most 127 characters),
// else the default; copied into out (NUL-terminated). 0, or -1 for no buffer.
int info_get_product_key(char* out, size_t size);
// The built-in default product key alone (what registration asks with).
int info_get_default_product_key(char* out, size_t size);
// The built-in default product secret alone (signs with the default key).
int info_get_default_product_secret(char* out, size_t size);
// The stored key `newsecret` deciphered when not empty, else the default.
int info_get_product_secret(char* out, size_t size);
// A stored product secret (base64 of AES-128-CBC under the configuration
// cipher) into its plain text; 0 or -1 (out left empty).
int info_decipher_secret(const char* stored, char* out, size_t size);

struct CoreSimInfo {
    char iccid[64];
    char imsi[64];
    char msisdn[64];
};
// Copies the three texts whole; the log shows only their last four characters.
int info_set_simcard_info(const CoreSimInfo* info);
// 1 and a copy in out, or 0 when all three texts are empty.
int info_get_simcard_info(CoreSimInfo* out);

// The network information record; its last 32-bit field is an entry count.
constexpr size_t kInfoNetInfoSize = 1324;
int info_set_net_info(const void* record);
int info_get_net_info(void* out);

// --- run-time state -----------------------------------------------------------

// Copy-out getters of texts return `buffer`, or null when the text is empty
// (the buffer then holds ""). Texts are cut to the buffer.

// SD-card mount path (259 characters); empty or null clears it.
int info_set_sdcard_path(const char* path);
const char* info_get_sdcard_path(char* buffer, size_t size);
// Makes "<SD-card path>/<device id>" (0775) when missing: 0, or logged,
// the SD-card path cleared and kCoreErrFailed.
int info_check_create_sdcard_folder();
// "%s/%s_offline" and "%s/%s" of the SD-card path and device id, or "".
void info_get_sdcard_offline_path(char* buffer, size_t size);
void info_get_sdcard_record_path(char* buffer, size_t size);

// Server addresses found by the lookup; empty: kCoreErrInvalidParam.
int info_set_server_address(const char* address);
const char* info_get_server_address(char* buffer, size_t size);
int info_set_web_address(const char* address);
const char* info_get_web_address(char* buffer, size_t size);
// Region and lookup address together; null clears both.
int info_set_lookup_address(const char* region, const char* lookup);
const char* info_get_lookup_address(char* buffer, size_t size);
const char* info_get_lookup_region(char* buffer, size_t size);

// Back-off steps of 60 s up to 300 s; reset gives 0.
int info_increase_dns_access_interval();
void info_reset_dns_access_interval();
int info_get_dns_access_interval();
int info_increase_lookup_access_interval();
void info_reset_lookup_access_interval();
int info_get_lookup_access_interval();

void info_set_lookup_state(int value);
int info_get_lookup_state();
void info_set_register_flag(int value);
int info_get_register_flag();
void info_set_account_state(int8_t value);
int8_t info_get_account_state();

// Linked device ids 0 to 2, each from the "deviceid" member of a JSON text.
int info_set_linked_device(int which, const char* json);
const char* info_get_linked_device(int which, char* buffer, size_t size);

void info_set_register_error(int code);
int info_get_register_error();
void info_set_wifi_status(int status);
int info_get_wifi_status();
// Stored mapped: -15 -> -1, -7 -> -2, -14 -> -3, -1 -> -4, others kept.
void info_set_dns_status(int status);
int info_get_dns_status();
// Stored mapped from the server configuration status: 0 -> -2, 1 and 2 -> -1,
// 4 -> -4, 5 -> -3, 7 and 8 -> -5, 9 and 10 -> -6, 11 -> -7, others kept.
void info_set_conn_status(int status);
int info_get_conn_status();
void info_set_register_fail_message(const char* text);
const char* info_get_register_fail_message(char* buffer, size_t size);

// The intrusion algorithm the device runs and the algorithms it depends on,
// read by the customer configuration: 0 and an empty list on this product.
// Set before the core starts: 0, kCoreErrInvalidParam for a list above
// kInfoMaxAlgorithmDependency, kCoreErrFailed while no record lives.
int info_set_region_hack_algorithm(int algorithm);
int info_get_region_hack_algorithm();
int info_set_algorithm_dependency(const int* ids, int count);
const int* info_get_algorithm_dependency(int* count);
