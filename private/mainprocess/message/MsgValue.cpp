#include "private/mainprocess/message/MsgValue.h"

#include <json-c/json.h>

#include <cstring>

int MsgNodeInt(json_object* node, int32_t* out) {
    if (!node || !out) return -1;
    if (!json_object_is_type(node, json_type_int) && !json_object_is_type(node, json_type_boolean))
        return -1;
    *out = json_object_get_int(node);
    return 0;
}

int MsgNodeInt64(json_object* node, int64_t* out) {
    if (!node || !out || !json_object_is_type(node, json_type_int)) return -1;
    *out = json_object_get_int64(node);
    return 0;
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
    if (!node || !out) return -1;
    if (!json_object_is_type(node, json_type_double) && !json_object_is_type(node, json_type_int))
        return -1;
    *out = json_object_get_double(node);
    return 0;
}

json_object* MsgMember(json_object* object, const char* name) {
    json_object* member = nullptr;
    if (!object || !name || !json_object_is_type(object, json_type_object)) return nullptr;
    return json_object_object_get_ex(object, name, &member) ? member : nullptr;
}
