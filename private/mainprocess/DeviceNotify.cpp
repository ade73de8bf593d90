#include "private/mainprocess/DeviceNotify.h"

#include <cstring>
#include <string>

#include "bases/common/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/include/brook_stream.h"
#include "private/mainprocess/DeviceInfo.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/SettingReport.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kNotifyRequest = 4099;

// A device-started message: its own session number, sequence 1, category
// "camera", the request and sub-request (none when negative) and parameters.
std::string NotifyMessage(int subRequest, const Internal::Json::Value& params) {
    Internal::Json::Value root(Internal::Json::objectValue);
    root["msgSession"] = static_cast<Internal::Json::Int64>(Board::Clock::WallMs() / 1000 / 1000);
    root["msgSequence"] = 1;
    root["msgCategory"] = "camera";
    Internal::Json::Value& content = root["msgContent"];
    content["request"] = kNotifyRequest;
    if (subRequest >= 0) content["subRequest"] = subRequest;
    content["requestParams"] = params;
    return JsonToString(root);
}

// Sends to `target`, or to the account's default destination when null.
void NotifySend(const char* what, int subRequest, const Internal::Json::Value& params,
                const char* target) {
    SDK_LOG(3, "Begin___ %s\n", what);
    std::string text = NotifyMessage(subRequest, params);
    ResponseServerMessage(target, text.c_str(), 1, 0, 0, 0, 0);
    SDK_LOG(3, "Begin___ end.\n");
}

void NotifyLinked(const char* what, int which, int subRequest,
                  const Internal::Json::Value& params) {
    char target[128];
    NotifySend(what, subRequest, params, info_get_linked_device(which, target, sizeof target));
}

Internal::Json::Value NotifyParams(std::initializer_list<std::pair<const char*, int>> values) {
    Internal::Json::Value params(Internal::Json::objectValue);
    for (const auto& v : values) params[v.first] = v.second;
    return params;
}

}  // namespace

void OnDeviceBattery(int value, int percent) {
    NotifySend("battery", 106, NotifyParams({{"battery", value}, {"percent", percent}}), nullptr);
}

void OnDevicePTZReachBorder(int device, int value, int direction) {
    NotifyLinked("ptz reach border", 0, -1,
                 NotifyParams({{"device", device}, {"value", value}, {"direction", direction}}));
}

void OnDeviceFocusReachBorder(int action, int value) {
    NotifyLinked("focus reach border", 1, 229, NotifyParams({{"action", action}, {"value", value}}));
}

void OnDeviceZoomReachBorder(int action, int value) {
    NotifyLinked("zoom reach border", 2, 231, NotifyParams({{"action", action}, {"value", value}}));
}

void OnAudioTalkStopNotify(int reason) {
    char peer[256] = {};
    Brook_Stream_QueryInfo(3, nullptr, peer);
    peer[sizeof peer - 1] = '\0';
    if (!peer[0]) {
        SDK_LOG(3, "no talk peer, reason:%d\n", reason);
        return;
    }
    NotifySend("audio talk stop", 234, NotifyParams({{"reason", reason}}), peer);
}

void OnCallStopNotify(int reason) {
    NotifySend("call stop", 234, NotifyParams({{"reason", reason}}), nullptr);
}

void OnDeviceWifiInfo(const char* name, int strength) {
    Internal::Json::Value params(Internal::Json::objectValue);
    params["wifiName"] = name ? name : "";
    params["strength"] = strength;
    NotifySend("wifi info", 109, params, nullptr);
}

void OnDeviceBatteryPower(int value) {
    SDK_LOG(3, "battery power:%d\n", value);
    save_battery_power(value);
}
