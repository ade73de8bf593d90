// JSON values as the media layer logs them.
#pragma once

#include <json/value.h>

#include <string>

namespace Media {
namespace Detail {

// The value as indented JSON text, or a placeholder when the text holds a
// secret word (bases/common/secret_words.h): such texts are never logged.
std::string LoggableJson(const Json::Value& value);

}  // namespace Detail
}  // namespace Media
