#include "private/mainprocess/device/DeviceNotify.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/message/objects/MsgObject.h"

namespace {

constexpr int kNotifyRequest = 4099;

// A device-started message (its own session number, sequence 1, category
// "camera") with the request, the sub-request (none when negative) and
// the parameters.
struct NotifyValue {
    const char* name;
    int number;
    const char* text;  // a text value in place of the number when set
};
using NotifyValues = std::vector<NotifyValue>;

std::string NotifyMessage(int subRequest, const NotifyValues& params) {
    std::unique_ptr<CMsgRequest> message = CMsgRequest::New();
    if (!message) return "";
    message->SetRequest(kNotifyRequest);
    if (subRequest >= 0) message->SetSubRequest(subRequest);
    for (const NotifyValue& v : params) {
        if (v.text) {
            message->SetParam(v.name, v.text);
        } else {
            message->SetParam(v.name, static_cast<int32_t>(v.number));
        }
    }
    return message->Text();
}

// Sends to `target`, or to the account's default destination when null.
void NotifySend(const CloudSessionFace& cloud, DeviceNoticeSend send, const char* what, int subRequest,
                const NotifyValues& params, const char* target) {
    SDK_LOG(3, "Begin___ %s\n", what);
    std::string text = NotifyMessage(subRequest, params);
    if (send) send(cloud, target, text.c_str(), 1, 0, 0, 0, 0);
    SDK_LOG(3, "Begin___ end.\n");
}

void NotifyLinked(const CloudSessionFace& cloud, DeviceNoticeSend send, const char* what, int which, int subRequest,
                  const NotifyValues& params) {
    char target[128];
    NotifySend(cloud, send, what, subRequest, params, info_get_linked_device(which, target, sizeof target));
}

NotifyValues NotifyParams(std::initializer_list<std::pair<const char*, int>> values) {
    NotifyValues params;
    for (const auto& v : values) params.push_back({v.first, v.second, nullptr});
    return params;
}

}  // namespace

void OnDeviceBattery(const CloudSessionFace& cloud, DeviceNoticeSend send, int value, int percent) {
    NotifySend(cloud, send, "battery", 106, NotifyParams({{"battery", value}, {"percent", percent}}), nullptr);
}

void OnDevicePTZReachBorder(const CloudSessionFace& cloud, DeviceNoticeSend send, int device, int value,
                            int direction) {
    NotifyLinked(cloud, send, "ptz reach border", 0, -1,
                 NotifyParams({{"device", device}, {"value", value}, {"direction", direction}}));
}

void OnDeviceFocusReachBorder(const CloudSessionFace& cloud, DeviceNoticeSend send, int action, int value) {
    NotifyLinked(cloud, send, "focus reach border", 1, 229, NotifyParams({{"action", action}, {"value", value}}));
}

void OnDeviceZoomReachBorder(const CloudSessionFace& cloud, DeviceNoticeSend send, int action, int value) {
    NotifyLinked(cloud, send, "zoom reach border", 2, 231, NotifyParams({{"action", action}, {"value", value}}));
}

void OnAudioTalkStopNotify(const CloudSessionFace& cloud, DeviceNoticeSend send, int reason) {
    char peer[256] = {};
    cloud.query_info(3, nullptr, peer);
    peer[sizeof peer - 1] = '\0';
    if (!peer[0]) {
        SDK_LOG(3, "no talk peer, reason:%d\n", reason);
        return;
    }
    NotifySend(cloud, send, "audio talk stop", 234, NotifyParams({{"reason", reason}}), peer);
}

void OnCallStopNotify(const CloudSessionFace& cloud, DeviceNoticeSend send, int reason) {
    NotifySend(cloud, send, "call stop", 234, NotifyParams({{"reason", reason}}), nullptr);
}

void OnDeviceWifiInfo(const CloudSessionFace& cloud, DeviceNoticeSend send, const char* name, int strength) {
    NotifySend(cloud, send, "wifi info", 109, {{"wifiName", 0, name ? name : ""}, {"strength", strength, nullptr}},
               nullptr);
}

void OnDeviceBatteryPower(const std::function<int(int level)>& save, int value) {
    SDK_LOG(3, "battery power:%d\n", value);
    if (save) save(value);
}
