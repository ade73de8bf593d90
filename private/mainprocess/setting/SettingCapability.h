// What the device tells the cloud it supports: the capability list of the
// profile's setting items, derived from the product's device-feature list
// (DeviceInfo.h) and the profile's current support (xml_module_is_supported),
// and the product feature behind each setting.
#pragma once

struct json_object;

// A setting id without a feature row maps to this feature.
constexpr int kSettingNoFeature = 657;
// Room for newly granted features of one update list.
constexpr int kSettingGrantedMax = 128;

// The feature of a setting id, or kSettingNoFeature.
int setting_feature_of_setting(int settingId);
// The product's default-value type of a feature, or -1.
int setting_feature_type(int feature);

// The full list ("settingAttrs"): a new array of one-member objects
// {"profile/general/<name>": value}, a keyed entry followed by
// {"profile/general/<name>": "supportKey_<key>"}. Null on failure.
json_object* setting_capability_full_list();

// The update list ("paths"): a new array of {"path", "support",
// "supportKey"} for the items whose support changes. The features newly
// granted go to granted (room for capacity; may be null), their count to
// *grantedCount. Null on failure.
json_object* setting_capability_update_list(int* granted, int capacity, int* grantedCount);
