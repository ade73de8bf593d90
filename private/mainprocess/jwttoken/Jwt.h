// A small HS256 JSON web token builder and the registration add token made
// with it (signed with the device key, valid for six hours).
#pragma once

#include <cstdint>
#include <string>

struct JwtToken {
    char* header;   // base64url of the header text
    char* payload;  // base64url of the payload text
    char* result;   // the finished token
};

// A zeroed token (null without memory); release with JwtFree.
JwtToken* JwtCreate();
// Encode the text into the token: 0, or -1 for a null argument or no memory.
int JwtAddHeader(JwtToken* token, const char* header);
int JwtAddBody(JwtToken* token, const char* payload);
// The finished token (owned by the record), or null when the key, header or
// payload is missing.
const char* JwtFinal(JwtToken* token, const char* key);
void JwtFree(JwtToken* token);

// The add token at nowSeconds (UTC): aud "DEVICE_AUTH_PLATFORM", exp now +
// 21600, iat now, a random v4 "jti", "macId" the serial number, nbf now -
// 900. Empty when no device key is known.
std::string GetAddToken(int64_t nowSeconds);
