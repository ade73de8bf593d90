// Typed adders for json-c objects. Each makes the value with json-c and adds
// it under the key (json_object_object_add); the result is that call's
// (0 on success), or -1 when the value cannot be made or an argument is
// missing. Values are passed by address so that the adders read alike in
// tables of callbacks.
#pragma once

#include <cstdint>

struct json_object;

int Json_AddNewArray(json_object* object, const char* key);
int Json_AddNewObject(json_object* object, const char* key);
int Json_AddString(json_object* object, const char* key, const char* text);
int Json_AddInt(json_object* object, const char* key, const int32_t* value);
int Json_AddInt64(json_object* object, const char* key, const int64_t* value);
// Any non-zero int is true.
int Json_AddBool(json_object* object, const char* key, const int* value);
// Appends a new empty object (json_object_array_add's result, -1 when it
// cannot be made).
int Json_ArrayAddNewObject(json_object* array);
// json-c keeps the text of json_object_to_json_string inside the object and
// frees it with the object: nothing to do here, and freeing it here would
// free it twice.
void Json_FreeText(json_object* object);

// Checked number reads of one json-c node: json-c's own getters clamp a
// value out of the target's range without a word (4294967296 reads as
// 2147483647). 0 and *out set, or -1 and *out untouched for a null node, a
// node of another type or a value out of range. The integer readers take
// int nodes only; Json_GetDouble takes int nodes and finite doubles.
int Json_GetInt32(json_object* node, int32_t* out);
int Json_GetInt64(json_object* node, int64_t* out);
int Json_GetUint64(json_object* node, uint64_t* out);
int Json_GetDouble(json_object* node, double* out);

// Outside text as a json-c tree, through the same limits as the one JSON
// entry (bases/common/json/json_util.h: length, depth, UTF-8): the tree (the
// caller puts it), or null for a null text or one that does not parse.
json_object* Json_ParseBounded(const char* text);
