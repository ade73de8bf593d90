// The one list of words that mark a secret (passwords, keys, tokens,
// signatures): a text holding one of them is never logged or shown whole.
// Extend the list here; never keep a second one.
#pragma once

#include <string_view>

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
