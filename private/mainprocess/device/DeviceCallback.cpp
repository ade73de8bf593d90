#include "private/mainprocess/device/DeviceCallback.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "src/cg/unix/cg_base.h"

namespace {

std::mutex g_deviceMutex;
cc_product_callbacks g_deviceTable{};
cc_iot_doorlock_callback g_deviceDoorlock{};

// A copy taken under the lock: the table may be replaced while a wrapper runs.
cc_product_callbacks DeviceTable() {
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    return g_deviceTable;
}

void DeviceRuntimeError(int code, void*) {
    device_callback_call(kDeviceOpRuntimeError,
                         reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}
cg_error_fn g_deviceErrorCell = DeviceRuntimeError;

template <class Field>
int DeviceOpCall(Field cc_product_callbacks::*slot, int op, void* arg) {
    cc_product_callbacks table = DeviceTable();
    return table.*slot ? (table.*slot)(op, arg) : -1;
}

}  // namespace

void cc_set_device(const cc_product_callbacks* table) {
    SDK_LOG(2, "set callback:%p\n", static_cast<const void*>(table));
    if (table) {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        g_deviceTable = *table;
    }
    cg_set_error_callback(&g_deviceErrorCell);
}

void cc_get_device(cc_product_callbacks* out) {
    if (out) *out = DeviceTable();
}

void cc_set_iot_doorlock_device(const cc_iot_doorlock_callback* record) {
    SDK_LOG(3, "set cc_iot_doorlock_callback:%p\n", static_cast<const void*>(record));
    if (!record) return;
    std::lock_guard<std::mutex> lock(g_deviceMutex);
    g_deviceDoorlock = *record;
}

int device_iot_doorlock_write(const void* data, int length) {
    cc_iot_doorlock_callback doorlock;
    {
        std::lock_guard<std::mutex> lock(g_deviceMutex);
        doorlock = g_deviceDoorlock;
    }
    return doorlock.write ? doorlock.write(data, length, doorlock.user) : -1;
}

// --- device, video and audio --------------------------------------------------

int device_callback_call(int op, void* arg) {
    cc_product_callbacks table = DeviceTable();
    if (!table.cc_product_device_cb) return -1;
    return table.cc_product_device_cb(op, arg, table.user);
}

int device_video_call(int op, void* arg) {
    return DeviceOpCall(&cc_product_callbacks::cc_product_video_cb, op, arg);
}

int device_audio_call(int op, void* arg) {
    cc_product_callbacks table = DeviceTable();
    if (!table.cc_product_audio_cb) return 0;
    return table.cc_product_audio_cb(op, arg) < 0 ? -1 : 0;
}

// --- network ------------------------------------------------------------------

int device_network_call(int op, void* record) {
    return DeviceOpCall(&cc_product_callbacks::cc_product_network_cb, op, record);
}

int device_network_get_wifi_list(CoreWifiInfo* array, int capacity, int* count) {
    if (count) *count = 0;
    cc_product_wifi_list list{};
    int ret = device_network_call(0, &list);
    int copied = 0;
    if (ret == 0 && list.list && array) {
        copied = std::min(std::max(list.count, 0), std::max(capacity, 0));
        for (int i = 0; i < copied; ++i) {
            array[i] = list.list[i].info;
            array[i].connected = array[i].connected ? 1 : 0;
        }
    }
    std::free(list.list);  // the product's list, allocated for us
    if (count) *count = copied;
    return copied > 0 ? 1 : 0;
}

int device_network_switch_wifi(const CoreWifiInfo* wifi, int* signal, int mode) {
    if (!wifi) return kCoreErrInvalidParam;
    cc_product_wifi_entry entry{};
    std::memcpy(entry.info.ssid, wifi->ssid, sizeof entry.info.ssid);
    std::memcpy(entry.info.password, wifi->password, sizeof entry.info.password);
    entry.info.ssid[sizeof entry.info.ssid - 1] = '\0';
    entry.info.password[sizeof entry.info.password - 1] = '\0';
    entry.info.security = wifi->security;
    entry.connect_mode = static_cast<uint8_t>(mode);
    int ret = device_network_call(1, &entry);
    if (signal) *signal = entry.info.signal;
    std::memset(entry.info.password, 0, sizeof entry.info.password);
    return ret;
}

int device_network_get_current_wifi(CoreWifiInfo* wifi) {
    cc_product_wifi_entry entry{};
    int ret = device_network_call(6, &entry);
    if (wifi) {
        std::memcpy(wifi->ssid, entry.info.ssid, sizeof wifi->ssid);
        std::memcpy(wifi->password, entry.info.password, sizeof wifi->password);
        wifi->ssid[sizeof wifi->ssid - 1] = '\0';
        wifi->password[sizeof wifi->password - 1] = '\0';
        wifi->security = entry.info.security;
        wifi->signal = entry.info.signal;
    }
    std::memset(entry.info.password, 0, sizeof entry.info.password);
    return ret;
}

int device_network_set_wifi_mode(int mode) { return device_network_call(2, &mode); }
int device_network_get_smartlink_channel_info(void* record) {
    return device_network_call(3, record);
}
int device_network_get_iface(void* record) { return device_network_call(4, record); }
int device_network_lock_channel(int channel) { return device_network_call(5, &channel); }
int device_network_wps_connect() { return device_network_call(9, nullptr); }
int device_network_renew_ip() { return device_network_call(10, nullptr); }
int device_network_query() { return -1; }

// --- upgrade ------------------------------------------------------------------

namespace {

int DeviceUpgradeCall(int op, void* arg) {
    return DeviceOpCall(&cc_product_callbacks::cc_product_upgrade_cb, op, arg);
}

}  // namespace

int device_upgrade_info(const DeviceUpgradeRequest* update) {
    cc_product_upgrade_info info{};
    if (update) {
        info.type = update->type == 1 ? 1 : 0;
        info.value = update->value;
        info.size = update->size;
        std::snprintf(info.md5, sizeof info.md5, "%s", update->md5 ? update->md5 : "");
        std::snprintf(info.url, sizeof info.url, "%s", update->url ? update->url : "");
    }
    return DeviceUpgradeCall(0, &info);
}

int device_upgrade_data(const void* data, int length) {
    cc_product_upgrade_data chunk{};
    chunk.data = data;
    chunk.length = static_cast<uint64_t>(static_cast<int64_t>(length));
    return DeviceUpgradeCall(1, &chunk);
}

int device_upgrade_execute() { return DeviceUpgradeCall(2, nullptr); }
int device_upgrade_download_fail() { return DeviceUpgradeCall(4, nullptr); }
int device_upgrade_call5(void* arg) { return DeviceUpgradeCall(5, arg); }
int device_upgrade_call6() { return DeviceUpgradeCall(6, nullptr); }

// --- feature and pan-tilt slots -----------------------------------------------

int device_get_feature_default_value(int type, char* buffer, int length) {
    cc_product_callbacks table = DeviceTable();
    if (!table.cc_product_get_feature_default_value_cb) return kCoreErrInvalidParam;
    return table.cc_product_get_feature_default_value_cb(type, buffer, length);
}

int device_get_feature_capacity(int type, char* buffer, int length) {
    cc_product_callbacks table = DeviceTable();
    if (!table.cc_product_get_feature_capacity_cb) return kCoreErrInvalidParam;
    return table.cc_product_get_feature_capacity_cb(type, buffer, length);
}

int ptz_callback(int op, void* arg) {
    cc_product_callbacks table = DeviceTable();
    if (!table.cc_product_ptz_cb) {
        SDK_LOG(8, "no device or ptz component!\n");
        return kCoreErrPtz;
    }
    return table.cc_product_ptz_cb(op, arg) < 0 ? kCoreErrPtz : 0;
}

// --- storage ------------------------------------------------------------------

int GetStoragePartitionInfo(void* list, int* count) {
    cc_product_callbacks table = DeviceTable();
    if (!table.cc_product_storage_partition_info_cb || !count) return -1;
    return table.cc_product_storage_partition_info_cb(list, count) < 0 ? -1 : 0;
}

int device_storage_format() {
    cc_product_callbacks table = DeviceTable();
    return table.cc_product_storage_format_cb ? table.cc_product_storage_format_cb() : -1;
}

// --- relay --------------------------------------------------------------------

void device_clear_relay_address(const CloudSessionFace& cloud) {
    info_set_lookup_address(nullptr, nullptr);
    uint8_t clear = 1;
    cloud.set_running_config(30, &clear, 0);
}

int device_server_status(int code) {
    cc_product_callbacks table = DeviceTable();
    if (!table.cc_product_server_status_cb) return -1;
    return table.cc_product_server_status_cb(code);
}

int device_running_exception(int code) {
    cc_product_callbacks table = DeviceTable();
    if (!table.cc_running_exception_cb1) return -1;
    return table.cc_running_exception_cb1(code);
}

int device_get_time_ms(int64_t* ms) {
    int64_t answer = 0;
    if (device_callback_call(kDeviceOpGetTime, &answer) == -1) return -1;
    if (ms) *ms = answer;
    return 0;
}
