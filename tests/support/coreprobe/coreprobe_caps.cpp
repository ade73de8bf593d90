#include "tests/support/coreprobe/coreprobe_caps.h"

#include <json-c/json.h>

#include <cstdlib>
#include <map>

#include "bases/common/json/json_util.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/SettingCapability.h"
#include "private/mainprocess/setting/SettingDefaults.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/store/xml_module.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

constexpr const char* kProfilePath = "/etc/conf/config.xml";

std::map<int, std::string> TypeTexts(const Json::Value& object) {
    std::map<int, std::string> texts;
    if (!object.isObject()) return texts;
    for (const std::string& key : object.getMemberNames()) texts[std::atoi(key.c_str())] = object[key].asString();
    return texts;
}

std::string Member(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    return v.isString() ? v.asString() : std::string();
}

// The device of the description: type, features, profile and product texts.
bool CapsDevice(const Json::Value& device, TestSupport::ProductTableDouble& product, std::string* why) {
    info_init_defaults();
    info_set_device_id("AA:BB:CC:DD:EE:01");
    info_set_device_type(device.isMember("deviceType") ? Member(device, "deviceType").c_str() : "IPCamera");
    std::vector<int> features;
    for (const Json::Value& f : device["features"]) features.push_back(f.asInt());
    const int none = 0;
    info_set_device_features(features.empty() ? &none : features.data(), static_cast<int>(features.size()));
    if (xml_module_init(kProfilePath) != 0) {
        *why = "profile does not open";
        return false;
    }
    if (device.isMember("profile") && xml_module_reload(Member(device, "profile").c_str()) != 0) {
        *why = "profile text refused";
        return false;
    }
    product.SetFeatureTexts(TestSupport::kSlotFeatureDefault, TypeTexts(device["defaults"]));
    product.SetFeatureTexts(TestSupport::kSlotFeatureCapacity, TypeTexts(device["capacity"]));
    cc_set_device(&product.table);
    return true;
}

const char* Text(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    return v.isString() ? v.asCString() : nullptr;
}

json_object* ItemRecords(const SettingItem* items, int count) {
    json_object* list = json_object_new_array();
    for (int i = 0; i < count; ++i) {
        SettingChangeRecord record;
        if (xml_config_make_change_record(&items[i], &record) != 0) continue;
        json_object* entry = json_object_new_object();
        json_object_object_add(entry, "path", json_object_new_string(record.path));
        json_object_object_add(entry, "element", json_object_new_string(record.element));
        json_object_array_add(list, entry);
    }
    return list;
}

}  // namespace

int CapsShow(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession&) {
    Json::Value device;
    if (args.size() != 1 || !JsonParseText(args[0], &device) || !device.isObject()) {
        (*out)["error"] = "show '{\"features\":[..], ...}'";
        return 0;
    }
    TestSupport::ProductTableDouble product;
    std::string why;
    if (!CapsDevice(device, product, &why)) {
        (*out)["error"] = why;
        return 0;
    }
    json_object* all = json_object_new_object();
    json_object_object_add(all, "full", setting_capability_full_list());
    SettingItem items[kSettingDefaultItemsMax];
    int count = 0;
    json_object_object_add(all, "update", build_capability_update(items, &count));
    json_object_object_add(all, "items", ItemRecords(items, count));
    setting_items_free(items, count);
    const Json::Value& reg = device["register"];
    RegisterBodyInfo info{Text(reg, "useremail"), Text(reg, "password"),  info_get_device_id(),
                          Text(reg, "devicename"), Text(reg, "checkImei"), Text(reg, "solution"),
                          Text(reg, "chip"),       Text(reg, "factory"),   Text(reg, "imeiDeviceType"),
                          Text(reg, "local"),      Text(reg, "zoneId"),    Text(reg, "appShortPK"),
                          Text(reg, "addToken")};
    json_object_object_add(all, "register",
                           build_register_body(&info, Text(device, "comment"), Text(device, "attributeList")));
    (*out)["caps"] = json_object_to_json_string_ext(all, JSON_C_TO_STRING_PLAIN);
    json_object_put(all);
    xml_module_uninit();
    info_free_defaults();
    return 0;
}

int CapsReport(const std::vector<std::string>& args, Json::Value* out, TestSupport::CRecordingCloudSession& cloud) {
    if (args.size() != 2) {
        (*out)["error"] = "report status|battery|wifi|sdcard VALUE";
        return 0;
    }
    info_init_defaults();
    info_set_device_id("AA:BB:CC:DD:EE:01");
    xml_module_init(kProfilePath);
    const int value = std::atoi(args[1].c_str());
    int ret = -1;
    const CloudSessionFace face = cloud.Face();
    if (args[0] == "status") ret = save_status_setting(face, value);
    else if (args[0] == "battery") ret = save_battery_power(face, value);
    else if (args[0] == "wifi") ret = save_wifi_setting(face, args[1].c_str());
    else if (args[0] == "sdcard") ret = save_sdcard_status(face, value);
    (*out)["result"] = ret;
    Json::Value reports(Json::arrayValue);
    Json::Value keys(Json::arrayValue);
    for (const auto& call : cloud.CallsOf("Brook_Stream_SaveSettingByPaths")) {
        keys.append(call.args[0]);
        reports.append(call.args[2]);
    }
    (*out)["reports"] = reports;
    (*out)["keys"] = keys;
    xml_module_uninit();
    info_free_defaults();
    return 0;
}
