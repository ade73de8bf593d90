// Digests and small text encodings of the P2P library (TURN's MD5 and
// HMAC-SHA1, hex, escaping, URL and UTF-8 forms). Every helper that writes
// into a buffer stops one byte before its end and writes a terminating
// zero; a size of 0 writes nothing and gives 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ZODBase {

std::string md5Hex(const std::string& text);
std::string md5Raw(const std::string& text);
// 20 bytes into out; false when the digest could not be made.
bool hmacSha1(uint8_t out[20], const void* data, size_t length, const void* key,
              size_t keyLength);

char hexDigit(int value);
// -1 for a character that is no hexadecimal digit.
int hexValue(char c);
size_t hexEncode(char* buffer, size_t size, const char* data, size_t length);
size_t hexDecode(char* buffer, size_t size, const char* text, size_t length);

size_t escape(char* buffer, size_t size, const char* text, size_t length,
              const char* special, char escapeChar);
size_t unescape(char* buffer, size_t size, const char* text, size_t length, char escapeChar);
size_t encode(char* buffer, size_t size, const char* text, size_t length, const char* special,
              char escapeChar);
size_t decode(char* buffer, size_t size, const char* text, size_t length, char escapeChar);
// With no buffer: the size needed, 3 * length + 1.
size_t urlEncode(char* buffer, size_t size, const char* text, size_t length);
size_t urlDecode(char* buffer, size_t size, const char* text, size_t length);

// Bytes of one UTF-8 sequence read or written; 0 when invalid or too big.
size_t utf8Decode(const char* text, size_t length, uint32_t* codePoint);
size_t utf8Encode(char* buffer, size_t size, uint32_t codePoint);

char safeFileNameCharacter(char c);

}  // namespace ZODBase
