// JSON values as the media layer logs them.
#pragma once

#include <json/value.h>

#include <string>

namespace Media {
namespace Detail {

// The value as indented JSON text, or a placeholder when the text names
// credentials ("secret", "token", "username", "productkey"): such texts
// are never logged.
std::string LoggableJson(const Json::Value& value);

// A member of an object, or null when the value is no object (the
// accessors of other kinds throw).
const Json::Value& JsonMember(const Json::Value& object, const char* name);

}  // namespace Detail
}  // namespace Media
