// Device notifications: events the device reports that the core passes on
// to the server or the app as device-started messages (request 4099),
// through the cloud session the caller hands and the server-message entry
// of the device layer's links (CDeviceBehaviour::Links).
#pragma once

struct CloudSessionFace;

void OnDeviceBattery(const CloudSessionFace& cloud, int value, int percent);
void OnDevicePTZReachBorder(const CloudSessionFace& cloud, int device, int value, int direction);
void OnDeviceFocusReachBorder(const CloudSessionFace& cloud, int action, int value);
void OnDeviceZoomReachBorder(const CloudSessionFace& cloud, int action, int value);
// Sent to the session's current talk peer; nothing when there is none.
void OnAudioTalkStopNotify(const CloudSessionFace& cloud, int reason);
void OnCallStopNotify(const CloudSessionFace& cloud, int reason);
void OnDeviceWifiInfo(const CloudSessionFace& cloud, const char* name, int strength);
// Stores the battery level as the setting item `batterPower` through the
// setting report of the device layer's links.
void OnDeviceBatteryPower(int value);
