// JSON accessors of the cloud library over the shared readers of
// bases/common/json/json_util.h, and two small text helpers.
#pragma once

#include <cstdint>
#include <string>

#include "bases/common/json/json_util.h"

namespace BrookStream {

// An integer member, or a text member read as a number; -1 when missing.
int GetJsonInt(const Internal::Json::Value& object, const char* name);
int64_t GetJsonInt64(const Internal::Json::Value& object, const char* name);
// Compact JSON text without the trailing newline.
std::string JsonToString(const Internal::Json::Value& value);

}  // namespace BrookStream

std::string StringToLower(const std::string& text);
std::string IntToString(int64_t value);
