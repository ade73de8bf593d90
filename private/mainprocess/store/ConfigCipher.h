// The configuration cipher of the camera core: AES-128-CBC with PKCS#7
// padding under the product's configuration key and IV (product settings
// "config_cipher_key" and "config_cipher_iv", 16 characters each). It
// enciphers "magic:" values of the parameter store and of the old ini
// files, and whole older parameter files (device.cfg). Nothing here logs a
// value.
#pragma once

#include <string>
#include <string_view>

// Marks an enciphered value: the prefix, then the base64 ciphertext.
constexpr std::string_view kConfigCipherPrefix = "magic:";

// Whether the text starts with the prefix.
bool ConfigCipherIsMagic(std::string_view text);

// "magic:" and the base64 ciphertext of the plain text; false when the key
// or IV setting is missing or not 16 characters.
bool ConfigCipherEncipherValue(std::string_view plain, std::string* out);

// The plain text of a "magic:" value (prefix included). False, *plain
// empty, for base64 that is not clean standard base64, a ciphertext that is
// not whole blocks, a bad padding or a missing key.
bool ConfigCipherDecipherValue(std::string_view stored, std::string* plain);

// A whole ciphertext of raw bytes (no base64, no prefix) deciphered; the
// same failures.
bool ConfigCipherDecipherBytes(std::string_view cipher, std::string* plain);
