// The one list of words that mark a secret (passwords, keys, tokens,
// signatures, the account): a text holding one of them is never logged or
// shown whole. Extend the list here; never keep a second one. Beside it the
// one way JSON reaches a log line.
#pragma once

#include <string>
#include <string_view>

#include "bases/common/json/json_util.h"

// Whether a name (letters, digits, '_') is a secret word or ends in one,
// the ending starting after '_' or at a camel-case word start:
// "password", "WIFI_PSK", "appKey", "APIKey", "accessToken". Case does not
// matter otherwise; "monkey" or "keyboard" are no secret names. The
// parameter store's run-together key names ("cloudtoken", "newsecret",
// "newproductkey", "keypara") count as whole names.
bool IsSensitiveName(std::string_view name);

// Whether any word of the text (runs of letters, digits and '_') is a
// secret name.
bool ContainsSensitiveName(std::string_view text);

// JSON as a log line shows it: the value of every member whose name holds a
// secret name is "***", at any depth, also inside JSON carried as text
// (plain or URL-encoded, shown decoded). A text value that still names a
// secret (a name and value pair such as {"name":"wifiPassword","value":..})
// or nesting past kJsonMaxDepth hides the whole value behind
// kLoggableJsonHidden. Styled: indented with a newline at the end, else
// compact.
std::string LoggableJson(const Internal::Json::Value& value, bool styled = false);

constexpr char kLoggableJsonHidden[] = "(not logged: holds credentials)";
