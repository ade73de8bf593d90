#include "private/mainprocess/device/DeviceBehaviour.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int64_t kBehaviourTimeMin = 1602402475001LL;  // 2020-10-11 07:47:55.001 UTC
constexpr int64_t kBehaviourTimeMax = 4756002474999LL;  // 2120-09-17 07:47:54.999 UTC
constexpr int64_t kBehaviourTimeSlackMs = 15000;
constexpr int kBehaviourCallEvent = 36;
constexpr int kBehaviourCallAnswered = 45;  // running setting of the call response

void BehaviourReach(const std::function<void()>& link) {
    if (link) link();
}

int BehaviourDevice(int op, int value) { return device_callback_call(op, &value); }

// Sends `item` to the product when the profile can read it.
void BehaviourItemTo(const char* item, int (*call)(int, void*), int op) {
    int value = 0;
    if (core_settings().getItemInt(item, &value) == 0) call(op, &value);
}

bool BehaviourItemReadable(const char* item) {
    int value = 0;
    return core_settings().getItemInt(item, &value) == 0;
}

}  // namespace

CDeviceBehaviour::CDeviceBehaviour(const Links& links) : m_links(links) {}

const CloudSessionFace& CDeviceBehaviour::Cloud() const { return CloudSessionOr(m_links.cloud); }

void CDeviceBehaviour::CallEndEvent() const {
    Cloud().set_event(kBehaviourCallEvent, 1, Board::Clock::WallMs(), 0, 0, 0, nullptr, 0, nullptr);
}

void CDeviceBehaviour::CameraOn(int status, bool fromStore) {
    // The product hears the private mode first, then the stored status.
    BehaviourDevice(kDeviceOpPrivateMode, status);
    if (!fromStore) core_settings().setItemInt("status", status);
    BehaviourItemTo("statusLight", device_callback_call, kDeviceOpLedSwitch);
    BehaviourItemTo("nightVision", device_video_call, kVideoOpNightMode);
    BehaviourItemTo("motionTrack", device_callback_call, kDeviceOpAutoTracking);
    BehaviourItemTo("autoCruise", ptz_callback, kPtzOpCruise);
    BehaviourItemTo("cruiseMode", ptz_callback, kPtzOpCruiseMode);
    BehaviourItemTo("cruiseSpeed", ptz_callback, kPtzOpCruiseSpeed);
    BehaviourItemTo("cruiseInterval", ptz_callback, kPtzOpCruiseInterval);
    BehaviourDevice(kDeviceOpCameraStatus, status);
    BehaviourReach(m_links.sendOn);
    BehaviourReach(m_links.checkCard);
}

void CDeviceBehaviour::CameraOff() {
    BehaviourReach(m_links.sendOff);
    BehaviourReach(m_links.checkCard);
    BehaviourDevice(kDeviceOpLedSwitch, 0);
    int off = 0;
    device_video_call(kVideoOpNightMode, &off);
    BehaviourDevice(kDeviceOpPrivateMode, 0);
    if (BehaviourItemReadable("motionTrack")) BehaviourDevice(kDeviceOpAutoTracking, 0);
    if (BehaviourItemReadable("autoCruise")) {
        off = 0;
        ptz_callback(kPtzOpCruise, &off);
    }
    BehaviourReach(m_links.stopHttpBroadcast);
    BehaviourReach(m_links.stopRtmpBroadcast);
    BehaviourReach(m_links.clearAudioQueue);
    if (m_links.releaseSmartLink) m_links.releaseSmartLink();
    BehaviourDevice(kDeviceOpCameraStatus, 0);
}

int CDeviceBehaviour::ApplyCameraStatus(int status, int fromStore) {
    const bool on = status == 1;
    const bool off = status == 0 || status == 3 || status == 4;
    if (!on && !off) return 1;
    if (on) {
        CameraOn(status, fromStore != 0);
    } else {
        if (!fromStore) core_settings().setItemInt("status", status);
        CameraOff();
    }
    return 1;
}

void CDeviceBehaviour::CheckSyncSystime(int64_t utcMs) {
    if (utcMs < kBehaviourTimeMin || utcMs > kBehaviourTimeMax) {
        SDK_LOG(8, "time is not valid.\n");
        return;
    }
    const bool synced = m_timeSynced.load();
    if (synced && info_is_low_power_device()) {
        SDK_LOG(3, "doorbell systime already set\n");
        return;
    }
    const int64_t local = Board::Clock::WallMs();
    int64_t server = utcMs;
    if (synced) {
        const int64_t gap = server > local ? server - local : local - server;
        if (gap > kBehaviourTimeSlackMs) device_callback_call(kDeviceOpSetSystemTime, &server);
        return;
    }
    device_callback_call(kDeviceOpSetSystemTime, &server);
    SDK_LOG(3, "server,%lld|local,%lld\n", static_cast<long long>(utcMs), static_cast<long long>(local));
    char actionId[128] = {};
    Cloud().make_action_id(0, "dsts", actionId, sizeof actionId);
    CloudSessionWriteWorkLog(Cloud(), 1, 11, actionId, "sync", "server,%lld|local,%lld",
                             static_cast<long long>(utcMs), static_cast<long long>(local));
    m_timeSynced = true;
}

bool CDeviceBehaviour::TimeSynced() const { return m_timeSynced.load(); }

void ResyncSystime(int64_t utcMs) {
    if (utcMs < kBehaviourTimeMin || utcMs > kBehaviourTimeMax) {
        SDK_LOG(8, "time is not valid.\n");
        return;
    }
    int64_t server = utcMs;
    device_callback_call(kDeviceOpSetSystemTime, &server);
}

void update_ap_mode_status(int value) {
    SDK_LOG(3, "apmode update:%d\n", value);
    BehaviourDevice(kDeviceOpApModeStatus, value);
    core_settings().setParamInt(CONFIG_LANPLAYSTATUS, value);
}

void CDeviceBehaviour::HandleCallResponse(int response) {
    SDK_LOG(3, "response:%d\n", response);
    if (response == 0 || response == 2 || response == 3) {
        CallEndEvent();
    } else if (response == 1) {
        int value = response;
        Cloud().set_running_config(kBehaviourCallAnswered, &value, 0);
    }
    BehaviourDevice(kDeviceOpCallResponse, response);
    m_callState = response;
}

void CDeviceBehaviour::CheckSendCallEndEvent() {
    int answered = 1;
    if (!m_callState.compare_exchange_strong(answered, -1)) return;
    SDK_LOG(3, "live preview stop, stop call event now\n");
    CallEndEvent();
    BehaviourDevice(kDeviceOpCallResponse, 4);
}

void CDeviceBehaviour::OnAppCallStop() {
    SDK_LOG(2, "tracepoint\n");
    m_callState = -1;
}

int CDeviceBehaviour::CallState() const { return m_callState.load(); }

int CDeviceBehaviour::ConnectWifi(const CoreWifiInfo* wifi, const char* action, int quiet) {
    const int64_t begin = Board::Clock::MonotonicMs();
    int signal = 0;
    int ret = device_network_switch_wifi(wifi, &signal, 1);
    const long long cost = static_cast<long long>(Board::Clock::MonotonicMs() - begin);
    const char* id = action ? action : "";
    const CloudSessionFace& cloud = Cloud();
    if (ret != 0) {
        int passlen = wifi ? static_cast<int>(strnlen(wifi->password, sizeof wifi->password)) : 0;
        int security = wifi ? wifi->security : 0;
        CloudSessionWriteWorkLog(cloud, 0, 11, id, "wifi", "res,0|cst,%lld|mode,%d|passlen,%d|signal,%d", cost,
                                 security, passlen, signal);
        if (!quiet && m_links.deliverRegisterResult) {
            unsigned char notice[kDeviceRegisterReportSize] = {};
            const int32_t code = kCoreErrWifiConnect;
            std::memcpy(notice, &code, sizeof code);
            m_links.deliverRegisterResult(1, notice);
        }
        info_set_register_error(kCoreErrWifiConnect);
    } else {
        CloudSessionWriteWorkLog(cloud, 0, 11, id, "wifi", "res,1|cst,%lld", cost);
    }
    info_set_wifi_status(ret);
    return ret;
}

int device_handle_query_message(const char* json, char* reply, int size) {
    int request = -1;
    int subRequest = -1;
    Internal::Json::Value root;
    if (json && JsonParseText(json, std::strlen(json), &root) && root.isObject()) {
        const Internal::Json::Value& content = JsonMember(root, "msgContent");
        request = GetJsonInt(content, "request", -1);
        subRequest = GetJsonInt(content, "subRequest", -1);
    }
    const int result =
        (request == 1793 && subRequest == 531) ? device_callback_call(kDeviceOpQuery, nullptr) : -1;
    if (reply && size > 0) {
        Internal::Json::Value answer(Internal::Json::objectValue);
        Internal::Json::Value& content = answer["msgContent"];
        content["response"] = result;
        content["responseRequest"] = request;
        if (subRequest > 0) content["responseSubRequest"] = subRequest;
        std::snprintf(reply, static_cast<size_t>(size), "%s", JsonToString(answer).c_str());
    }
    return result;
}
