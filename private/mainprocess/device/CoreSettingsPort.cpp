#include "private/mainprocess/device/CoreSettingsPort.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "private/mainprocess/store/xml_module.h"
#include "src/common/src/secure_zero.h"

namespace {

// The profile items the core's modules reach by name.
struct SettingsItemAccess {
    const char* name;
    int (*get)(int*);
    int (*set)(int);
};

const SettingsItemAccess kSettingsItems[] = {
    {"status", xml_module_get_status, xml_module_set_status},
    {"statusLight", xml_module_get_statusLight, xml_module_set_statusLight},
    {"nightVision", xml_module_get_nightVision, xml_module_set_nightVision},
    {"motionTrack", xml_module_get_motionTrack, xml_module_set_motionTrack},
    {"autoCruise", xml_module_get_autoCruise, xml_module_set_autoCruise},
    {"cruiseMode", xml_module_get_cruiseMode, xml_module_set_cruiseMode},
    {"cruiseSpeed", xml_module_get_cruiseSpeed, xml_module_set_cruiseSpeed},
    {"cruiseInterval", xml_module_get_cruiseInterval, xml_module_set_cruiseInterval},
    {"batterPower", xml_module_get_batterPower, xml_module_set_batterPower},
    {"faceInStream", xml_module_get_faceInStream, xml_module_set_faceInStream},
};

const SettingsItemAccess* SettingsItem(const char* name) {
    if (!name) return nullptr;
    for (const SettingsItemAccess& item : kSettingsItems) {
        if (std::strcmp(item.name, name) == 0) return &item;
    }
    return nullptr;
}

int SettingsGetItem(const char* name, int* value) {
    const SettingsItemAccess* item = SettingsItem(name);
    int read = 0;
    if (!item || !value || item->get(&read) != 0) return -1;
    *value = read;
    return 0;
}

int SettingsSetItem(const char* name, int value) {
    const SettingsItemAccess* item = SettingsItem(name);
    return item ? item->set(value) : -1;
}

// Text values of the store need room for its longest string.
int SettingsGetParam(int key, char* out, int size) {
    if (!out || size <= 0) return -1;
    char text[kConfigStringMax + 1] = {};
    const int ret = ConfigFileGetOps()->GetParamEx(key, text, sizeof text);
    if (ret == 0) {
        // The store hands numbers out in their own type; the port gives text.
        const int type = key >= 0 && key < CONFIG_PARAM_COUNT ? kConfigFileKeys[key].type : kConfigTypeNone;
        const size_t room = static_cast<size_t>(size);
        if (type == kConfigTypeBool) {
            std::snprintf(out, room, "%d", static_cast<int>(static_cast<uint8_t>(text[0])));
        } else if (type == kConfigTypeInt) {
            int32_t number = 0;
            std::memcpy(&number, text, sizeof number);
            std::snprintf(out, room, "%d", static_cast<int>(number));
        } else if (type == kConfigTypeInt64) {
            int64_t number = 0;
            std::memcpy(&number, text, sizeof number);
            std::snprintf(out, room, "%lld", static_cast<long long>(number));
        } else {
            std::snprintf(out, room, "%s", text);
        }
    }
    Crypto::Core::SecureZero(text, sizeof text);
    return ret == 0 ? 0 : -1;
}

int SettingsSetParam(int key, int value) {
    int32_t stored = value;
    return ConfigFileGetOps()->SetParam(key, &stored, sizeof stored) == 0 ? 0 : -1;
}

int SettingsSetParamText(int key, const char* text) {
    if (!text) return -1;
    return ConfigFileGetOps()->SetParam(key, text, 0) == 0 ? 0 : -1;
}

std::atomic<const CoreSettingsPort*> g_settingsPort{nullptr};

}  // namespace

const CoreSettingsPort kCoreSettingsProductPort = {SettingsGetParam, SettingsSetParam, SettingsGetItem,
                                                   SettingsSetItem, SettingsSetParamText};

const CoreSettingsPort& core_settings() {
    const CoreSettingsPort* port = g_settingsPort.load(std::memory_order_acquire);
    return port ? *port : kCoreSettingsProductPort;
}

void core_settings_install(const CoreSettingsPort* port) {
    g_settingsPort.store(port, std::memory_order_release);
}
