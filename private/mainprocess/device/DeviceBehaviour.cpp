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
#include "private/mainprocess/basics/LiveState.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "src/cg/board/clock.h"

// The cloud library's threads and the product's: atomics only (the links
// are set at construction).
struct CDeviceBehaviour::State {
    explicit State(const Links& links) : links(links) {}
    const Links links;
    std::atomic<bool> timeSynced{false};
    std::atomic<int> callState{-1};
};

namespace {

constexpr int64_t kBehaviourTimeMin = 1602402475001LL;  // 2020-10-11 07:47:55.001 UTC
constexpr int64_t kBehaviourTimeMax = 4756002474999LL;  // 2120-09-17 07:47:54.999 UTC
constexpr int64_t kBehaviourTimeSlackMs = 15000;
constexpr int kBehaviourCallEvent = 36;
constexpr int kBehaviourCallAnswered = 45;  // running setting of the call response

// The behaviours' state the flat functions work on: the cloud library and
// the product call them with no handle to pass.
CLiveState<CDeviceBehaviour::State> g_behaviourLive;

CDeviceBehaviour::State* BehaviourLive() { return g_behaviourLive.Get(); }

// The living behaviours' cloud session, or a library that is not there.
const CloudSessionFace& BehaviourCloud() {
    const CDeviceBehaviour::State* state = BehaviourLive();
    return CloudSessionOr(state ? state->links.cloud : nullptr);
}

// The living behaviours' links, or none.
CDeviceBehaviour::Links BehaviourLinks() {
    const CDeviceBehaviour::State* state = BehaviourLive();
    return state ? state->links : CDeviceBehaviour::Links();
}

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

void BehaviourCallEndEvent() {
    BehaviourCloud().set_event(kBehaviourCallEvent, 1, Board::Clock::WallMs(), 0, 0, 0, nullptr, 0,
                               nullptr);
}

void BehaviourCameraOn(int status, bool fromStore) {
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
    const CDeviceBehaviour::Links links = BehaviourLinks();
    BehaviourReach(links.sendOn);
    BehaviourReach(links.checkCard);
}

void BehaviourCameraOff() {
    const CDeviceBehaviour::Links links = BehaviourLinks();
    BehaviourReach(links.sendOff);
    BehaviourReach(links.checkCard);
    BehaviourDevice(kDeviceOpLedSwitch, 0);
    int off = 0;
    device_video_call(kVideoOpNightMode, &off);
    BehaviourDevice(kDeviceOpPrivateMode, 0);
    if (BehaviourItemReadable("motionTrack")) BehaviourDevice(kDeviceOpAutoTracking, 0);
    if (BehaviourItemReadable("autoCruise")) {
        off = 0;
        ptz_callback(kPtzOpCruise, &off);
    }
    BehaviourReach(links.stopHttpBroadcast);
    BehaviourReach(links.stopRtmpBroadcast);
    BehaviourReach(links.clearAudioQueue);
    BehaviourReach(links.releaseSmartLink);
    BehaviourDevice(kDeviceOpCameraStatus, 0);
}

}  // namespace

int device_apply_camera_status(int status, int fromStore) {
    const bool on = status == 1;
    const bool off = status == 0 || status == 3 || status == 4;
    if (!on && !off) return 1;
    if (on) {
        BehaviourCameraOn(status, fromStore != 0);
    } else {
        if (!fromStore) core_settings().setItemInt("status", status);
        BehaviourCameraOff();
    }
    return 1;
}

void CheckSyncSystime(int64_t utcMs) {
    if (utcMs < kBehaviourTimeMin || utcMs > kBehaviourTimeMax) {
        SDK_LOG(8, "time is not valid.\n");
        return;
    }
    CDeviceBehaviour::State* state = BehaviourLive();
    const bool synced = state && state->timeSynced.load();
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
    SDK_LOG(3, "server,%lld|local,%lld\n", static_cast<long long>(utcMs),
            static_cast<long long>(local));
    char actionId[128] = {};
    BehaviourCloud().make_action_id(0, "dsts", actionId, sizeof actionId);
    CloudSessionWriteWorkLog(BehaviourCloud(), 1, 11, actionId, "sync", "server,%lld|local,%lld",
                             static_cast<long long>(utcMs), static_cast<long long>(local));
    if (state) state->timeSynced = true;
}

void ResyncSystime(int64_t utcMs) {
    if (utcMs < kBehaviourTimeMin || utcMs > kBehaviourTimeMax) {
        SDK_LOG(8, "time is not valid.\n");
        return;
    }
    int64_t server = utcMs;
    device_callback_call(kDeviceOpSetSystemTime, &server);
}

int device_is_time_synced() {
    const CDeviceBehaviour::State* state = BehaviourLive();
    return state && state->timeSynced.load() ? 1 : 0;
}

void update_ap_mode_status(int value) {
    SDK_LOG(3, "apmode update:%d\n", value);
    BehaviourDevice(kDeviceOpApModeStatus, value);
    core_settings().setParamInt(CONFIG_LANPLAYSTATUS, value);
}

void HandleCallResponse(int response) {
    SDK_LOG(3, "response:%d\n", response);
    if (response == 0 || response == 2 || response == 3) {
        BehaviourCallEndEvent();
    } else if (response == 1) {
        int value = response;
        BehaviourCloud().set_running_config(kBehaviourCallAnswered, &value, 0);
    }
    BehaviourDevice(kDeviceOpCallResponse, response);
    if (CDeviceBehaviour::State* state = BehaviourLive()) state->callState = response;
}

void CheckSendCallEndEvent() {
    CDeviceBehaviour::State* state = BehaviourLive();
    int answered = 1;
    if (!state || !state->callState.compare_exchange_strong(answered, -1)) return;
    SDK_LOG(3, "live preview stop, stop call event now\n");
    BehaviourCallEndEvent();
    BehaviourDevice(kDeviceOpCallResponse, 4);
}

void OnAppCallStopEvent() {
    SDK_LOG(2, "tracepoint\n");
    if (CDeviceBehaviour::State* state = BehaviourLive()) state->callState = -1;
}

int device_get_call_state() {
    const CDeviceBehaviour::State* state = BehaviourLive();
    return state ? state->callState.load() : -1;
}

CDeviceBehaviour::CDeviceBehaviour(const Links& links) : m_state(new State(links)) {
    g_behaviourLive.Claim(m_state.get(), "device behaviour");
}

CDeviceBehaviour::~CDeviceBehaviour() { g_behaviourLive.Release(); }

int device_network_connect_wifi(const CoreWifiInfo* wifi, const char* action, int quiet) {
    const int64_t begin = Board::Clock::MonotonicMs();
    int signal = 0;
    int ret = device_network_switch_wifi(wifi, &signal, 1);
    const long long cost = static_cast<long long>(Board::Clock::MonotonicMs() - begin);
    const char* id = action ? action : "";
    const CDeviceBehaviour::Links links = BehaviourLinks();
    const CloudSessionFace& cloud = CloudSessionOr(links.cloud);
    if (ret != 0) {
        int passlen = wifi ? static_cast<int>(strnlen(wifi->password, sizeof wifi->password)) : 0;
        int security = wifi ? wifi->security : 0;
        CloudSessionWriteWorkLog(cloud, 0, 11, id, "wifi", "res,0|cst,%lld|mode,%d|passlen,%d|signal,%d", cost,
                                 security, passlen, signal);
        if (!quiet && links.deliverRegisterResult) {
            unsigned char notice[kDeviceRegisterReportSize] = {};
            const int32_t code = kCoreErrWifiConnect;
            std::memcpy(notice, &code, sizeof code);
            links.deliverRegisterResult(1, notice);
        }
        info_set_register_error(kCoreErrWifiConnect);
    } else {
        CloudSessionWriteWorkLog(cloud, 0, 11, id, "wifi", "res,1|cst,%lld", cost);
    }
    info_set_wifi_status(ret);
    return ret;
}

int device_send_notice(const CloudSessionFace& cloud, const char* target, const char* text) {
    const CDeviceBehaviour::Links links = BehaviourLinks();
    return links.sendMessage ? links.sendMessage(cloud, target, text, 1, 0, 0, 0, 0) : -1;
}

void device_save_battery_power(int level) {
    const CDeviceBehaviour::Links links = BehaviourLinks();
    if (links.saveBatteryPower) links.saveBatteryPower(level);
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
