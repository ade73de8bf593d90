#include "private/mainprocess/setting/ConfigCenter.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/SettingDefaults.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/store/xml_module.h"
#include "src/common/src/secure_zero.h"

namespace {

// "profile/general/": what comes before an item's name in a path.
constexpr size_t kCenterPathPrefix = 16;
constexpr size_t kCenterTokenSize = 100;
constexpr size_t kCenterCredentialSize = 128;

// The credentials of one load, wiped when it ends.
struct CenterCredentials {
    char token[kCenterTokenSize] = {};
    char key[kCenterCredentialSize] = {};
    char secret[kCenterCredentialSize] = {};
    ~CenterCredentials() {
        Crypto::Core::SecureZero(token, sizeof token);
        Crypto::Core::SecureZero(key, sizeof key);
        Crypto::Core::SecureZero(secret, sizeof secret);
    }
};

const char* CenterMember(json_object* entry, const char* name) {
    json_object* member = nullptr;
    if (!json_object_object_get_ex(entry, name, &member)) return "";
    const char* text = json_object_get_string(member);
    return text ? text : "";
}

// Writes the accepted support of every entry back to the profile.
void CenterWriteSupport(json_object* paths) {
    const size_t count = json_object_array_length(paths);
    if (count == 0) return;
    auto* list = static_cast<SettingSupport*>(std::calloc(count, sizeof(SettingSupport)));
    if (!list) return;
    for (size_t k = 0; k < count; ++k) {
        json_object* entry = json_object_array_get_idx(paths, k);
        const char* path = CenterMember(entry, "path");
        const char* name = std::strlen(path) > kCenterPathPrefix ? path + kCenterPathPrefix : "";
        SettingSupport& record = list[k];
        std::snprintf(record.name, sizeof record.name, "%s", name);
        std::snprintf(record.support, sizeof record.support, "%s", CenterMember(entry, "support"));
        std::snprintf(record.supportKey, sizeof record.supportKey, "%s", CenterMember(entry, "supportKey"));
        SDK_LOG(3, "[%s]=%s,%s\n", record.name, record.support, record.supportKey);
    }
    xml_module_set_support(list, static_cast<int>(count));
    std::free(list);
}

// Tells the service which items the device supports now: 1 when nothing
// changed or the service took the change, else 0.
int s_config_center_save_supportprofile(const CloudSessionFace& cloud, const CenterCredentials& cred,
                                        const char* deviceId) {
    SDK_LOG(3, "begin___\n");
    SettingItem items[kSettingDefaultItemsMax];
    int itemCount = 0;
    json_object* body = build_capability_update(items, &itemCount);
    if (!body) {
        SDK_LOG(8, "end__ res = %d(%d)\n", 0, -1);
        return 0;
    }
    json_object* paths = nullptr;
    json_object_object_get_ex(body, "paths", &paths);
    int res = 1;
    int code = 0;
    if (!paths || json_object_array_length(paths) == 0) {
        SDK_LOG(3, "no change\n");
    } else {
        const char* text = json_object_to_json_string_ext(paths, JSON_C_TO_STRING_PLAIN);
        if (!text) text = "[]";
        if (ContainsSensitiveName(text)) {
            SDK_LOG(3, "%zu bytes to save\n", std::strlen(text));
        } else {
            SDK_LOG(3, "%s to save\n", text);
        }
        code = cloud.save_setting_attr_by_paths(cred.key, cred.secret, cred.token, deviceId, text, -1);
        res = code == 0 ? 1 : 0;
        if (res) {
            if (itemCount > 0) save_setting_items(cloud, items, itemCount);
            CenterWriteSupport(paths);
        }
    }
    setting_items_free(items, itemCount);
    json_object_put(body);
    SDK_LOG(3, "end__ res = %d(%d)\n", res, code);
    return res;
}

}  // namespace

int config_center_load_profile(const CloudSessionFace& cloud, const std::function<int()>& recoverOffStatus) {
    SDK_LOG(3, "begin___\n");
    CenterCredentials cred;
    if (core_settings().getParamText(CONFIG_CLOUDTOKEN, cred.token, sizeof cred.token) != 0) cred.token[0] = '\0';
    info_get_product_key(cred.key, sizeof cred.key);
    info_get_product_secret(cred.secret, sizeof cred.secret);
    const char* deviceId = info_get_device_id();
    if (!deviceId) deviceId = "";
    char* content = nullptr;
    cloud.get_current_setting(cred.key, cred.secret, deviceId, deviceId, cred.token, 1, -1, &content);
    if (!content) {
        SDK_LOG(3, "end__ res = %d\n", 0);
        return 0;
    }
    // A profile that does not parse is refused and the local one stays.
    const int reloaded = xml_module_reload(content);
    cloud.free_current_setting(content);
    if (reloaded != 0) {
        SDK_LOG(8, "cloud profile not taken (%d)\n", reloaded);
        SDK_LOG(3, "end__ res = %d\n", 0);
        return 0;
    }
    const int res = s_config_center_save_supportprofile(cloud, cred, deviceId);
    check_device_description(cloud);
    if (recoverOffStatus) recoverOffStatus();
    SDK_LOG(3, "end__ res = %d\n", res);
    return res;
}
