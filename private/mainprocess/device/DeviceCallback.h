// The camera core's side of the product callback table: the stored copy of
// the table and one thin wrapper per operation the core needs. Each wrapper
// builds the operation's argument record, calls the slot with the table's
// user value where the slot takes one, and turns an empty slot into a fixed
// result, so the core never checks for the table before calling.
#pragma once

#include <cstdint>

#include "sdk/api/cc_api.h"

struct CloudSessionFace;

// --- the table ----------------------------------------------------------------

// Copies the 15 words (a null table is ignored) and routes the runtime
// library's error reports to the product as device operation 43, the code in
// place of the argument pointer.
void cc_set_device(const cc_product_callbacks* table);
// The stored copy, zero-filled until the first cc_set_device.
void cc_get_device(cc_product_callbacks* out);

struct cc_iot_doorlock_callback {
    int (*write)(const void* data, int length, void* user);
    void* user;
};
void cc_set_iot_doorlock_device(const cc_iot_doorlock_callback* record);
// The door-lock callback's result, or -1 when none is set.
int device_iot_doorlock_write(const void* data, int length);

// --- device, video and audio --------------------------------------------------

// Device operations the core sends.
enum {
    kDeviceOpLedSwitch = 0,
    kDeviceOpSetSystemTime = 5,  // int64 UTC milliseconds
    kDeviceOpAutoTracking = 19,
    kDeviceOpCallResponse = 28,
    kDeviceOpPrivateMode = 32,
    kDeviceOpCameraStatus = 37,
    kDeviceOpRuntimeError = 43,  // the error code in place of the argument
    kDeviceOpApModeStatus = 48,
    kDeviceOpQuery = 95,
};
constexpr int kVideoOpNightMode = 0;

// The slot's result, or -1 when the slot is empty.
int device_callback_call(int op, void* arg);
int device_video_call(int op, void* arg);
// 0 when the slot is empty; else -1 for a negative slot result, otherwise 0.
int device_audio_call(int op, void* arg);

// --- network (each -1 when the slot is empty, else the slot's result) ---------

// Copies at most `capacity` networks of the product's list into `array`
// (flag byte 0 or 1), frees the product's list and stores the number copied
// in *count. 1 when it is above 0, else 0 (also without a slot or on failure).
int device_network_get_wifi_list(CoreWifiInfo* array, int capacity, int* count);
// Network operation 1 with name, password and security mode of `wifi` and
// `mode` as the connect mode; the signal value comes back through `signal`.
int device_network_switch_wifi(const CoreWifiInfo* wifi, int* signal, int mode);
// (Joining with the outcome's reports: CDeviceBehaviour::ConnectWifi,
// DeviceBehaviour.h.)
// Fills name, password, security mode and signal of `wifi`.
int device_network_get_current_wifi(CoreWifiInfo* wifi);
// 0 monitor, 1 managed.
int device_network_set_wifi_mode(int mode);
int device_network_get_smartlink_channel_info(void* record);
int device_network_get_iface(void* record);
int device_network_lock_channel(int channel);
int device_network_wps_connect();
int device_network_renew_ip();
int device_network_call(int op, void* record);
// Calls nothing: always -1.
int device_network_query();

// --- upgrade (each -1 when the slot is empty, null for the first) -------------

// What the core knows of an update package.
struct DeviceUpgradeRequest {
    int type;
    int value;
    uint64_t size;
    const char* md5;  // up to 63 characters
    const char* url;
};
int device_upgrade_info(const DeviceUpgradeRequest* update);
int device_upgrade_data(const void* data, int length);
int device_upgrade_execute();
int device_upgrade_download_fail();
int device_upgrade_call5(void* arg);
int device_upgrade_call6();

// --- feature and pan-tilt slots -----------------------------------------------

// The slot's result, or kCoreErrInvalidParam when it is empty.
int device_get_feature_default_value(int type, char* buffer, int length);
int device_get_feature_capacity(int type, char* buffer, int length);

// Pan-tilt operations.
enum {
    kPtzOpCruise = 6,
    kPtzOpCruiseMode = 7,
    kPtzOpCruiseSpeed = 8,
    kPtzOpCruiseInterval = 12,
};
// 0, or kCoreErrPtz for a negative result or an empty slot (logged).
int ptz_callback(int op, void* arg);

// --- storage ------------------------------------------------------------------

// The product's storage-partition slot: with a null list the partition count
// into *count; with a list of *count 64-byte records (each ending with the
// total and free bytes, u64) they are filled. 0, or -1 when the slot is
// empty or answers negative.
int GetStoragePartitionInfo(void* list, int* count);
// The product's storage-format slot: its result, or -1 when it is empty.
int device_storage_format();

// --- relay --------------------------------------------------------------------

// Forgets the lookup address and region and clears the cloud session's relay
// address (running setting 30).
void device_clear_relay_address(const CloudSessionFace& cloud);

// --- server status and the product's clock -------------------------------------

// The product's server-status callback with a connection code (2 offline,
// 3 online, ...); -1 when the slot is empty.
int device_server_status(int code);
// The product's running-exception callback with a server exception code; -1
// when the slot is empty.
int device_running_exception(int code);
// Device operation 64: the product's wall time in ms into *ms. -1 (slot
// empty or the product has no time) leaves *ms alone.
constexpr int kDeviceOpGetTime = 64;
int device_get_time_ms(int64_t* ms);
