// Typed extraction of one json-c node, shared by the message objects and the
// readers: 0, or -1 for a null node, one of another type or a number out of
// the target's range (bases/common/json_c_util.h). Strings are copied
// bounded by the capacity and terminated.
#pragma once

#include <cstddef>
#include <cstdint>

struct json_object;

// An int or a boolean.
int MsgNodeInt(json_object* node, int32_t* out);
// An int.
int MsgNodeInt64(json_object* node, int64_t* out);
int MsgNodeString(json_object* node, char* out, size_t capacity);
// A finite double or an int.
int MsgNodeDouble(json_object* node, double* out);
// The member of an object node, null when the node is no object or has none.
json_object* MsgMember(json_object* object, const char* name);
