// Member readers over jsoncpp values, the compact writer and the validity
// check of the device-information JSON. Readers never throw: a value that
// is not an object, a missing member or a member of another type gives the
// default.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

// The camera core's copy of jsoncpp is the packaged library.
namespace Internal {
namespace Json = ::Json;
}  // namespace Internal

// The member's text when it exists and is a string, else "".
std::string GetJsonString(const Internal::Json::Value& value, const char* name);
// An integer or real member as int (reals truncated, out-of-range values
// clamped), a string member by its leading decimal number (as atoi, 0 when
// there is none), anything else the default.
int GetJsonInt(const Internal::Json::Value& value, const char* name, int defaultValue);
// The same with 64 bits and the default -1.
int64_t GetJsonInt64(const Internal::Json::Value& value, const char* name);

// jsoncpp's compact form ("fast writer") without its trailing newline.
void JsonToString(std::string& out, const Internal::Json::Value& value);
std::string JsonToString(const Internal::Json::Value& value);

// Parses the text (comments allowed); valid when it is an object holding
// "devicename", "username", "unifiedid" and "locale". Returns the text when
// valid, else null.
const char* json_checker(const char* text);
