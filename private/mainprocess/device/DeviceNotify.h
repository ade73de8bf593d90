// Device notifications: events the device reports that the core passes on
// to the server or the app as device-started messages (request 4099).
#pragma once

void OnDeviceBattery(int value, int percent);
void OnDevicePTZReachBorder(int device, int value, int direction);
void OnDeviceFocusReachBorder(int action, int value);
void OnDeviceZoomReachBorder(int action, int value);
// Sent to the current talk peer; nothing when there is none.
void OnAudioTalkStopNotify(int reason);
void OnCallStopNotify(int reason);
void OnDeviceWifiInfo(const char* name, int strength);
// Stores the battery level as the setting item `batterPower`.
void OnDeviceBatteryPower(int value);
