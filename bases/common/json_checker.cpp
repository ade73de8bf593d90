// The device-information check of json_util.h; apart from the rest of it,
// which must not need the core logger.
#include <cstring>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"

const char* json_checker(const char* text) {
    if (!text) {
        SDK_LOG(8, "json_str is null!\n");
        return nullptr;
    }
    Json::Value root;
    const bool ok = JsonParseText(text, std::strlen(text), &root) && root.isObject() &&
                    root.isMember("devicename") && root.isMember("username") &&
                    root.isMember("unifiedid") && root.isMember("locale");
    if (!ok) {
        SDK_LOG(8, "json_checker error!\n");
        return nullptr;
    }
    SDK_LOG(2, "json_checker success!\n");
    return text;
}
