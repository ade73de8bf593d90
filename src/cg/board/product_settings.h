// The product settings file "/opt/pelux/product.conf": the product's keys
// and secrets (product key id and secret, configuration cipher key and IV,
// package salt, TURN credentials, default Wi-Fi password). They are kept
// out of the program text; the file is readable by root only and its
// values are never logged.
#pragma once

#include <string>

namespace Board {

constexpr const char* kProductSettingsPath = "/opt/pelux/product.conf";

// The value of a key ("name = value" lines, '#' comments), or fallback.
// Read once per board: Board::ReloadRoot makes the next call read again.
std::string ProductSetting(const std::string& key, const std::string& fallback = "");

}  // namespace Board
