// Default values of newly supported setting items: for each product feature,
// the product's default text of the feature's type
// (device_get_feature_default_value) becomes one or two setting items, and
// the items marked stored are written to the profile through their setters.
#pragma once

#include "private/mainprocess/store/xml_config.h"

// Room of a default item array.
constexpr int kSettingDefaultItemsMax = 80;

// Builds the items of the features into items (room for
// kSettingDefaultItemsMax); the count made. Items hold texts and structures
// that setting_items_free releases.
int create_default_setting_config_items(const int* features, int count, SettingItem* items);
void setting_items_free(SettingItem* items, int count);
