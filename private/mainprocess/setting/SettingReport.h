// Reports of the device's settings to the cloud: changed items (sent with
// Brook_Stream_SaveSettingByPaths), the capability update, the check of the
// device description, and the registration request's body. Reports go to
// the cloud session handed (the Core's, through the links of those that
// report).
#pragma once

#include "private/mainprocess/store/xml_config.h"

struct CloudSessionFace;
struct json_object;

// Reports the items as change records {"deviceid", "token", "savetype" "2",
// "phoneid", "timestamp", "paths": [{"path", "element"}]}; the cloud call's
// result, or -1 when nothing could be built.
int build_setting_report(const CloudSessionFace& cloud, const SettingItem* items, int count);

// `status`: 0 "Off", 3 "OffBySchedule", 4 "OffByManual", 5 "OffUpdate", else "On".
int save_status_setting(const CloudSessionFace& cloud, int status);
// `wifiNetWork` with the network name.
int save_wifi_setting(const CloudSessionFace& cloud, const char* name);
int save_setting_items(const CloudSessionFace& cloud, const SettingItem* items, int count);
// `sdCard` {status, record mode 3}, then an entry in work log 1.
int save_sdcard_status(const CloudSessionFace& cloud, int status);
// `batterPower`: level 0 100, 1 75, 2 50, 3 25, any other 125.
int save_battery_power(const CloudSessionFace& cloud, int level);

// {"deviceid", "token", "paths": update list}. Default items of newly
// granted features go into items (room for kSettingDefaultItemsMax), their
// count to *count. Null on failure.
json_object* build_capability_update(SettingItem* items, int* count);

// Brings description, versions, model, resolution and angle in the profile up
// to date and reports what changed; the number of changed items.
int check_device_description(const CloudSessionFace& cloud);

// Logs the object as JSON with its secrets masked (LoggableJson).
void printJson(json_object* object);

// What the registration fills in of its request body (null texts read as empty).
struct RegisterBodyInfo {
    const char* userEmail;
    const char* password;  // the binding code
    const char* deviceId;
    const char* deviceName;
    const char* checkImei;
    const char* solution;
    const char* chip;
    const char* factory;
    const char* imeiDeviceType;
    const char* locale;
    const char* zoneId;
    const char* appShortPK;
    const char* addToken;  // null or empty: none
};

// The registration request body in its member order; attributeList is a JSON
// text added only when given. Null on any failure.
json_object* build_register_body(const RegisterBodyInfo* info, const char* comment, const char* attributeList);

// Tests make the n-th JSON value of a registration body fail to be made
// (Base::TestSeam<RegisterBodyFault>).
struct RegisterBodyFault {
    int failAt;  // counted from 1
};
