// Device notifications: events the device reports that the core passes on
// to the server or the app as device-started messages (request 4099),
// through the cloud session and the server-message entry the caller hands.
#pragma once

#include <functional>

struct CloudSessionFace;

// The server-message entry a notice is sent through (the product's:
// ResponseServerMessage); null: nothing is sent.
using DeviceNoticeSend = int (*)(const CloudSessionFace& cloud, const char* target, const char* text, int request,
                                 int unused1, int unused2, int reply, int type);

void OnDeviceBattery(const CloudSessionFace& cloud, DeviceNoticeSend send, int value, int percent);
void OnDevicePTZReachBorder(const CloudSessionFace& cloud, DeviceNoticeSend send, int device, int value,
                            int direction);
void OnDeviceFocusReachBorder(const CloudSessionFace& cloud, DeviceNoticeSend send, int action, int value);
void OnDeviceZoomReachBorder(const CloudSessionFace& cloud, DeviceNoticeSend send, int action, int value);
// Sent to the session's current talk peer; nothing when there is none.
void OnAudioTalkStopNotify(const CloudSessionFace& cloud, DeviceNoticeSend send, int reason);
void OnCallStopNotify(const CloudSessionFace& cloud, DeviceNoticeSend send, int reason);
void OnDeviceWifiInfo(const CloudSessionFace& cloud, DeviceNoticeSend send, const char* name, int strength);
// Stores the battery level as the setting item `batterPower` through the
// setting report handed (the product's: save_battery_power on the cloud
// session; null: nothing is stored).
void OnDeviceBatteryPower(const std::function<int(int level)>& save, int value);
