#include "private/mainprocess/setting/SettingReport.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/json_c_util.h"
#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "src/common/src/secure_zero.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/BriskoConfig.h"
#include "private/mainprocess/setting/SettingCapability.h"
#include "private/mainprocess/setting/SettingDefaults.h"
#include "private/mainprocess/store/xml_module.h"
#include "src/base/src/TestSeam.h"

namespace {

constexpr int kFeatureTextSize = 50;
constexpr int kCredentialSize = 128;

std::string StoredText(int key) {
    char text[kConfigStringMax + 1] = {};
    if (core_settings().getParamText(key, text, sizeof text) != 0) return std::string();
    std::string out(text);
    Crypto::Core::SecureZero(text, sizeof text);
    return out;
}

// Adds a new value under the key; false (and the value released) when it
// cannot be made or added.
bool Put(json_object* object, const char* key, json_object* value) {
    if (!value) return false;
    if (json_object_object_add(object, key, value) != 0) {
        json_object_put(value);
        return false;
    }
    return true;
}

json_object* BuildReport(const SettingItem* items, int count) {
    int made = 0;
    SettingChangeRecord* records = xml_config_make_change_list(items, count, &made);
    if (!records) return nullptr;
    json_object* body = json_object_new_object();
    json_object* paths = json_object_new_array();
    const std::string token = StoredText(CONFIG_CLOUDTOKEN);
    const char* deviceId = info_get_device_id();
    bool ok = body && paths && Json_AddString(body, "deviceid", deviceId ? deviceId : "") == 0 &&
              Json_AddString(body, "token", token.c_str()) == 0 && Json_AddString(body, "savetype", "2") == 0 &&
              Json_AddString(body, "phoneid", "") == 0 && Json_AddString(body, "timestamp", "") == 0;
    for (int i = 0; ok && i < made; ++i) {
        json_object* entry = json_object_new_object();
        ok = entry && Json_AddString(entry, "path", records[i].path) == 0 &&
             Json_AddString(entry, "element", records[i].element) == 0 && json_object_array_add(paths, entry) == 0;
        if (!ok) json_object_put(entry);
    }
    std::free(records);
    if (ok && Put(body, "paths", paths)) return body;
    if (!ok) json_object_put(paths);
    json_object_put(body);
    return nullptr;
}

int ReportOne(const CloudSessionFace& cloud, SettingItem item) {
    const int ret = save_setting_items(cloud, &item, 1);
    xml_config_free_item(&item);
    return ret;
}

int ReportText(const CloudSessionFace& cloud, uint8_t id, const char* name, const char* text) {
    SettingItem item = SettingItemOf(kSettingText, id, name);
    item.value.text = strdup(text ? text : "");
    if (!item.value.text) return -1;
    return ReportOne(cloud, item);
}

// One comparison of the description check: the profile's text against the
// current one; a difference is written, logged and added to the report.
struct DescriptionCheck {
    SettingItem* items;
    int count = 0;

    void Text(uint8_t id, const char* name, int (*get)(char*, size_t), int (*set)(const char*),
              const std::string& now, const char* format) {
        char last[128] = {};
        get(last, sizeof last);
        if (now == last) return;
        SDK_LOG(3, format, last, now.c_str());
        set(now.c_str());
        SettingItem& item = items[count];
        item = SettingItemOf(kSettingText, id, name);
        item.value.text = strdup(now.c_str());
        if (item.value.text) ++count;
    }
};

std::string FeatureDefault(int type) {
    char text[kFeatureTextSize] = {};
    if (device_get_feature_default_value(type, text, sizeof text) != 0) return std::string();
    text[sizeof text - 1] = '\0';
    return text;
}

// Counts the values a registration body makes; the test's fault fails one.
struct BodyMaker {
    int made = 0;
    bool Fail() {
        ++made;
        const RegisterBodyFault* fault = Base::TestSeam<RegisterBodyFault>::Current();
        return fault && fault->failAt == made;
    }
    json_object* Text(const char* text) { return Fail() ? nullptr : json_object_new_string(text ? text : ""); }
    json_object* Object() { return Fail() ? nullptr : json_object_new_object(); }
};

}  // namespace

int build_setting_report(const CloudSessionFace& cloud, const SettingItem* items, int count) {
    json_object* body = BuildReport(items, count);
    if (!body) {
        SDK_LOG(2, "setting report not built, %d items\n", count);
        return -1;
    }
    printJson(body);
    char key[kCredentialSize] = {};
    char secret[kCredentialSize] = {};
    info_get_product_key(key, sizeof key);
    info_get_product_secret(secret, sizeof secret);
    const int ret = cloud.save_setting_by_paths(key, secret, json_object_to_json_string(body));
    Crypto::Core::SecureZero(secret, sizeof secret);
    json_object_put(body);
    SDK_LOG(3, "save setting by paths, ret:%d\n", ret);
    return ret;
}

int save_setting_items(const CloudSessionFace& cloud, const SettingItem* items, int count) {
    if (!items || count <= 0) return -1;
    return build_setting_report(cloud, items, count);
}

int save_status_setting(const CloudSessionFace& cloud, int status) {
    return ReportText(cloud, 4, "status", xml_module_status_text(status));
}

int save_wifi_setting(const CloudSessionFace& cloud, const char* name) {
    return ReportText(cloud, 31, "wifiNetWork", name);
}

int save_sdcard_status(const CloudSessionFace& cloud, int status) {
    SdCardSetting* card = static_cast<SdCardSetting*>(std::calloc(1, sizeof(SdCardSetting)));
    if (!card) return -1;
    card->status = status;
    card->recordModel = 3;
    SettingItem item = SettingItemOf(kSettingStruct, 56, "sdCard");
    item.value.data = card;
    const int ret = ReportOne(cloud, item);
    int model = 0;
    xml_module_get_recordModel(&model);
    CloudSessionWriteWorkLog(cloud, 1, 15, "sdcd", "notify", "status,%d|model,%d|res,%d", status, model, ret);
    return ret;
}

int save_battery_power(const CloudSessionFace& cloud, int level) {
    static const int kPercents[] = {100, 75, 50, 25};
    const int power = level >= 0 && level <= 3 ? kPercents[level] : 125;
    SettingItem item = SettingItemOf(kSettingInt, 94, "batterPower");
    item.value.number = power;
    return save_setting_items(cloud, &item, 1);
}

json_object* build_capability_update(SettingItem* items, int* count) {
    if (count) *count = 0;
    int granted[kSettingGrantedMax] = {};
    int grantedCount = 0;
    json_object* paths = setting_capability_update_list(granted, kSettingGrantedMax, &grantedCount);
    if (!paths) return nullptr;
    json_object* body = json_object_new_object();
    const std::string token = StoredText(CONFIG_CLOUDTOKEN);
    const char* deviceId = info_get_device_id();
    if (!body || Json_AddString(body, "deviceid", deviceId ? deviceId : "") != 0 ||
        Json_AddString(body, "token", token.c_str()) != 0) {
        json_object_put(paths);
        json_object_put(body);
        return nullptr;
    }
    // Put releases the list when it cannot be added.
    if (!Put(body, "paths", paths)) {
        json_object_put(body);
        return nullptr;
    }
    if (grantedCount > 0) {
        info_set_setting_attributes(granted, grantedCount);
        if (items && count) *count = create_default_setting_config_items(granted, grantedCount, items);
    }
    return body;
}

int check_device_description(const CloudSessionFace& cloud) {
    SettingItem items[8];
    DescriptionCheck check{items};
    check.Text(1, "description", xml_module_get_description, xml_module_set_description, FeatureDefault(37),
               "update description, description:%s, value:%s\n");
    const char* sdk = info_get_sdk_version();
    check.Text(63, "SDKVersion", xml_module_get_SDKVersion, xml_module_set_SDKVersion, sdk ? sdk : "",
               "update sdk version, last:%s, now:%s\n");
    const char* chip = info_get_chip_info();
    if (chip && chip[0])
        check.Text(139, "CHIPInfo", xml_module_get_CHIPInfo, xml_module_set_CHIPInfo, chip,
                   "update chip_info, last:%s, now:%s\n");
    int mode = 0;
    const int now = info_get_local_playback_mode();
    if (xml_module_get_localPlaybackMode(&mode) != 0 || mode != now) {
        SDK_LOG(3, "update localPlaybackMode value:%d, old:%d\n", now, mode);
        xml_module_set_localPlaybackMode(now);
        items[check.count] = SettingItemOf(kSettingInt, 102, "localPlaybackMode");
        items[check.count++].value.number = now;
    }
    const char* type = info_get_device_type();
    if (type && type[0])
        check.Text(57, "model", xml_module_get_model, xml_module_set_model, type,
                   "update device_type, last:%s, now:%s\n");
    const std::string resolution = FeatureDefault(24);
    if (!resolution.empty())
        check.Text(89, "resolution", xml_module_get_resolution, xml_module_set_resolution, resolution,
                   "update resolution, last:%s, new:%s\n");
    if (info_check_device_feature(536))
        check.Text(100, "deviceAngle", xml_module_get_deviceAngle, xml_module_set_deviceAngle, FeatureDefault(30),
                   "update angle, last:%s, new:%s\n");
    if (check.count > 0) save_setting_items(cloud, items, check.count);
    setting_items_free(items, check.count);
    return check.count;
}

void printJson(json_object* object) {
    if (!object) return;
    const char* text = json_object_to_json_string(object);
    if (!text) return;
    Internal::Json::Value value;
    if (!JsonParseText(text, &value)) {
        SDK_LOG(2, "json of %zu bytes (not shown)\n", std::strlen(text));
        return;
    }
    SDK_LOG(2, "%s\n", LoggableJson(value).c_str());
}

json_object* build_register_body(const RegisterBodyInfo* info, const char* comment, const char* attributeList) {
    if (!info) return nullptr;
    BodyMaker make;
    json_object* body = make.Object();
    if (!body) return nullptr;
    char productKey[kCredentialSize] = {};
    info_get_default_product_key(productKey, sizeof productKey);
    char version[24];
    std::snprintf(version, sizeof version, "%" PRIu64, info_get_sdk_version_new());
    const char* deviceId = info_get_device_id();

    struct Member {
        const char* key;
        const char* text;
    };
    const Member head[] = {
        {"useremail", info->userEmail}, {"password", info->password},   {"deviceid", info->deviceId},
        {"devicename", info->deviceName}, {"checkImei", info->checkImei}, {"solution", info->solution},
        {"chip", info->chip},           {"factory", info->factory},     {"imeiDeviceType", info->imeiDeviceType},
        {"productkey", productKey},     {"modelid", info_get_model_id()},
    };
    const Member tail[] = {
        {"comment", comment},
        {"ostype", "6"},
        {"osversion", "Lnx"},
        {"coredeviceid", deviceId},
        {"devicetype", "1"},
        {"devicetoken", deviceId},
        {"subscribetype", "0"},
        {"local", info->locale},
        {"zoneId", info->zoneId},
        {"timezone", "0"},
        {"remark", ""},
        {"initiateid", ""},
        {"clientVersion", info_get_app_version()},
        {"firmwareVersion", info_get_firmware_version()},
        {"appShortPK", info->appShortPK},
        {"serialNumber", info_get_serial_number()},
        {"version", version},
        {"addToken", info->addToken},
    };
    bool ok = true;
    for (const Member& m : head) ok = ok && Put(body, m.key, make.Text(m.text));
    if (ok && attributeList) {
        json_object* attributes = make.Fail() ? nullptr : Json_ParseBounded(attributeList);
        ok = Put(body, "attributeList", attributes);
    }
    for (const Member& m : tail) ok = ok && Put(body, m.key, make.Text(m.text));
    CoreSimInfo sim{};
    if (ok && info_get_simcard_info(&sim) == 1) {
        json_object* card = make.Object();
        ok = Put(body, "simcardInfo", card);
        const Member simMembers[] = {{"iccid", sim.iccid}, {"imsi", sim.imsi}, {"msisdn", sim.msisdn}};
        for (const Member& m : simMembers)
            if (ok && m.text[0]) ok = Put(card, m.key, make.Text(m.text));
    }
    if (ok) ok = Put(body, "settingAttrs", make.Fail() ? nullptr : setting_capability_full_list());
    Crypto::Core::SecureZero(&sim, sizeof sim);
    if (!ok) {
        SDK_LOG(2, "register body not built\n");
        json_object_put(body);
        return nullptr;
    }
    return body;
}
