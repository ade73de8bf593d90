// What the device tells the cloud about a profile the cloud sent: the input
// is the cloud's profile text, then, after a line "----8<----", the
// attribute list text of a registration. The profile is loaded, both
// capability lists are built, the update list is written back as support,
// and a registration body is built.
// Promises: the lists are arrays of the expected forms, every path below
// "profile/general/"; a body is made whenever the attribute list is JSON
// (or absent).
#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setting/SettingCapability.h"
#include "private/mainprocess/setting/SettingReport.h"
#include "private/mainprocess/store/xml_module.h"

namespace {

constexpr char kProfilePath[] = "/etc/conf/config.xml";

std::string Member(json_object* entry, const char* name) {
    json_object* value = nullptr;
    if (!json_object_object_get_ex(entry, name, &value) || !json_object_is_type(value, json_type_string))
        FuzzSupport::Fail("update entry without its text members");
    return json_object_get_string(value);
}

void CheckFull(json_object* list) {
    if (!list || !json_object_is_type(list, json_type_array)) FuzzSupport::Fail("full list not an array");
    for (size_t i = 0; i < json_object_array_length(list); ++i)
        if (json_object_object_length(json_object_array_get_idx(list, i)) != 1)
            FuzzSupport::Fail("full list entry of more than one member");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDeviceInfo deviceInfo;
    const int features[] = {517, 518, 257, 267, 560, 552, 260};
    info_set_device_type("IPCamera");
    info_set_device_features(features, 7);
    info_set_device_id("AA:BB:CC:DD:EE:01");
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 2);
    FuzzSupport::RemoveBoardPath(kProfilePath);
    if (xml_module_init(kProfilePath) != 0) FuzzSupport::Fail("default profile does not open");
    xml_module_reload(parts.empty() ? "" : parts[0].c_str());

    json_object* full = setting_capability_full_list();
    CheckFull(full);
    json_object_put(full);

    int granted[kSettingGrantedMax];
    int count = 0;
    json_object* update = setting_capability_update_list(granted, kSettingGrantedMax, &count);
    if (!update) FuzzSupport::Fail("no update list");
    std::vector<SettingSupport> support;
    for (size_t i = 0; i < json_object_array_length(update); ++i) {
        json_object* entry = json_object_array_get_idx(update, i);
        SettingSupport s{};
        const std::string path = Member(entry, "path");
        if (path.compare(0, 16, "profile/general/") != 0) FuzzSupport::Fail("path outside general");
        std::snprintf(s.name, sizeof s.name, "%s", path.c_str() + 16);
        std::snprintf(s.support, sizeof s.support, "%s", Member(entry, "support").c_str());
        std::snprintf(s.supportKey, sizeof s.supportKey, "%s", Member(entry, "supportKey").c_str());
        support.push_back(s);
    }
    json_object_put(update);
    if (!support.empty()) xml_module_set_support(support.data(), static_cast<int>(support.size()));
    json_object* again = setting_capability_update_list(granted, kSettingGrantedMax, &count);
    if (!again) FuzzSupport::Fail("no update list after writing support");
    json_object_put(again);

    const std::string attributes = parts.size() > 1 ? parts[1] : std::string();
    RegisterBodyInfo info{};
    json_object* body = build_register_body(&info, "", attributes.empty() ? nullptr : attributes.c_str());
    json_object* parsed = attributes.empty() ? nullptr : json_tokener_parse(attributes.c_str());
    if (!body && (attributes.empty() || parsed)) FuzzSupport::Fail("no body for a JSON attribute list");
    json_object_put(parsed);
    json_object_put(body);
    xml_module_uninit();
    return 0;
}
