#include "private/mainprocess/message/objects/MsgValue.h"

#include <json-c/json.h>

#include <cstring>

#include "bases/common/json_c_util.h"

int MsgNodeInt(json_object* node, int32_t* out) {
    if (!node || !out) return -1;
    if (json_object_is_type(node, json_type_boolean)) {
        *out = json_object_get_boolean(node) ? 1 : 0;
        return 0;
    }
    return Json_GetInt32(node, out);
}

int MsgNodeInt64(json_object* node, int64_t* out) {
    return Json_GetInt64(node, out);
}

int MsgNodeString(json_object* node, char* out, size_t capacity) {
    if (!node || !out || capacity == 0 || !json_object_is_type(node, json_type_string)) return -1;
    const char* text = json_object_get_string(node);
    const size_t length = strnlen(text, capacity - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
    return 0;
}

int MsgNodeDouble(json_object* node, double* out) {
    return Json_GetDouble(node, out);
}

json_object* MsgMember(json_object* object, const char* name) {
    json_object* member = nullptr;
    if (!object || !name || !json_object_is_type(object, json_type_object)) return nullptr;
    return json_object_object_get_ex(object, name, &member) ? member : nullptr;
}
