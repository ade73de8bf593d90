#include "bases/common/json_c_util.h"

#include <json-c/json.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bases/common/json/json_util.h"

namespace {

// Adds a freshly made value; the value is released when it cannot be added.
int JsonCAdd(json_object* object, const char* key, json_object* value) {
    if (!value) return -1;
    int rc = json_object_object_add(object, key, value);
    if (rc != 0) json_object_put(value);
    return rc;
}

bool JsonCUsable(json_object* object, const char* key) {
    return object && key && json_object_is_type(object, json_type_object);
}

// An int node's value: negative ones in *negative (true returned in
// *isNegative), the others, up to 2^64 - 1, in *magnitude.
bool JsonCWhole(json_object* node, bool* isNegative, int64_t* negative, uint64_t* magnitude) {
    if (!node || !json_object_is_type(node, json_type_int)) return false;
    const int64_t n = json_object_get_int64(node);  // INT64_MAX for larger values
    *isNegative = n < 0;
    if (n < 0) {
        *negative = n;
    } else {
        *magnitude = json_object_get_uint64(node);
    }
    return true;
}

int JsonCSigned(json_object* node, int64_t lo, int64_t hi, int64_t* out) {
    bool isNegative = false;
    int64_t negative = 0;
    uint64_t magnitude = 0;
    if (!out || !JsonCWhole(node, &isNegative, &negative, &magnitude)) return -1;
    if (isNegative ? negative < lo : magnitude > static_cast<uint64_t>(hi)) return -1;
    *out = isNegative ? negative : static_cast<int64_t>(magnitude);
    return 0;
}

// json-c parses an integer beyond 64 bits as the nearest 64-bit bound
// (-9223372036854775809 as INT64_MIN, 2^64 as UINT64_MAX), which no reader
// could tell from the bound itself; jsoncpp, which checked the text, holds
// it as a real. Such nodes are made that real, so the number readers refuse
// them as out of range.
void JsonCUnclamp(json_object* node, const Internal::Json::Value& checked) {
    const auto clamped = [](json_object* n, const Internal::Json::Value& c) {
        return json_object_is_type(n, json_type_int) && c.type() == Internal::Json::realValue;
    };
    if (json_object_is_type(node, json_type_array) && checked.isArray()) {
        const size_t count = json_object_array_length(node);
        for (size_t i = 0; i < count && i < checked.size(); ++i) {
            json_object* item = json_object_array_get_idx(node, i);
            const Internal::Json::Value& c = checked[static_cast<Internal::Json::ArrayIndex>(i)];
            if (clamped(item, c)) {
                json_object_array_put_idx(node, i, json_object_new_double(c.asDouble()));
            } else {
                JsonCUnclamp(item, c);
            }
        }
    } else if (json_object_is_type(node, json_type_object) && checked.isObject()) {
        std::vector<std::pair<std::string, double>> reals;
        json_object_object_foreach(node, key, member) {
            const Internal::Json::Value* c = JsonFind(checked, key);
            if (!c) continue;
            if (clamped(member, *c)) {
                reals.emplace_back(key, c->asDouble());
            } else {
                JsonCUnclamp(member, *c);
            }
        }
        // Replaced after the walk: json-c's iteration allows no changes.
        for (const auto& real : reals) {
            json_object_object_add(node, real.first.c_str(), json_object_new_double(real.second));
        }
    }
}

}  // namespace

int Json_GetInt32(json_object* node, int32_t* out) {
    int64_t n = 0;
    if (!out || JsonCSigned(node, INT32_MIN, INT32_MAX, &n) != 0) return -1;
    *out = static_cast<int32_t>(n);
    return 0;
}

int Json_GetInt64(json_object* node, int64_t* out) { return JsonCSigned(node, INT64_MIN, INT64_MAX, out); }

int Json_GetUint64(json_object* node, uint64_t* out) {
    bool isNegative = false;
    int64_t negative = 0;
    uint64_t magnitude = 0;
    if (!out || !JsonCWhole(node, &isNegative, &negative, &magnitude) || isNegative) return -1;
    *out = magnitude;
    return 0;
}

int Json_GetDouble(json_object* node, double* out) {
    if (!node || !out) return -1;
    if (!json_object_is_type(node, json_type_double) && !json_object_is_type(node, json_type_int)) return -1;
    const double d = json_object_get_double(node);
    if (!std::isfinite(d)) return -1;
    *out = d;
    return 0;
}

int Json_AddNewArray(json_object* object, const char* key) {
    if (!JsonCUsable(object, key)) return -1;
    return JsonCAdd(object, key, json_object_new_array());
}

int Json_AddNewObject(json_object* object, const char* key) {
    if (!JsonCUsable(object, key)) return -1;
    return JsonCAdd(object, key, json_object_new_object());
}

int Json_AddString(json_object* object, const char* key, const char* text) {
    if (!JsonCUsable(object, key) || !text) return -1;
    return JsonCAdd(object, key, json_object_new_string(text));
}

int Json_AddInt(json_object* object, const char* key, const int32_t* value) {
    if (!JsonCUsable(object, key) || !value) return -1;
    return JsonCAdd(object, key, json_object_new_int(*value));
}

int Json_AddInt64(json_object* object, const char* key, const int64_t* value) {
    if (!JsonCUsable(object, key) || !value) return -1;
    return JsonCAdd(object, key, json_object_new_int64(*value));
}

int Json_AddBool(json_object* object, const char* key, const int* value) {
    if (!JsonCUsable(object, key) || !value) return -1;
    return JsonCAdd(object, key, json_object_new_boolean(*value != 0));
}

int Json_ArrayAddNewObject(json_object* array) {
    if (!array || !json_object_is_type(array, json_type_array)) return -1;
    json_object* value = json_object_new_object();
    if (!value) return -1;
    int rc = json_object_array_add(array, value);
    if (rc != 0) json_object_put(value);
    return rc;
}

void Json_FreeText(json_object*) {}

json_object* Json_ParseBounded(const char* text) {
    if (!text) return nullptr;
    const size_t length = std::strlen(text);
    // The checked entry decides what parses; json-c then builds the tree
    // with the same depth limit and UTF-8 check.
    Internal::Json::Value checked;
    if (!JsonParseText(text, length, &checked)) return nullptr;
    json_tokener* tokener = json_tokener_new_ex(kJsonMaxDepth + 1);
    if (!tokener) return nullptr;
    json_tokener_set_flags(tokener, JSON_TOKENER_VALIDATE_UTF8);
    json_object* root = json_tokener_parse_ex(tokener, text, static_cast<int>(length));
    if (json_tokener_get_error(tokener) != json_tokener_success) {
        json_object_put(root);
        root = nullptr;
    }
    json_tokener_free(tokener);
    if (root) JsonCUnclamp(root, checked);
    return root;
}
