// The single code path behind the crypto and encoding names of both source
// groups (the core-logger names in bases/common, the component-logger
// names in src/common). AES, MD5, SHA-1 and SHA-256 are wolfSSL's; nothing
// here logs: the named wrappers log through their group's logger.
//
// Everything lives in namespace Crypto: wolfSSL exports Base64_Encode and
// Base64_Decode, libcrypto the EVP_ names, other host libraries MD5 names.
//
// Conventions of every function with an out length: the length is the
// capacity on entry and the bytes produced on return; a result that does
// not fit fails with out length 0 and nothing written past the capacity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/common/src/secure_zero.h"

namespace Crypto {

constexpr int kAesBlockSize = 16;

// wolfSSL's own result codes, used for the failures found here as well
// (checked against wolfSSL's headers where they are included).
constexpr int kErrBadArg = -173;    // BAD_FUNC_ARG
constexpr int kErrBuffer = -132;    // BUFFER_E: output too small
constexpr int kErrPadding = -193;   // BAD_PADDING_E
constexpr int kErrLength = -279;    // BAD_LENGTH_E: cipher not whole blocks

// Digest contexts: wolfSSL's state kept in place, so callers need no
// wolfSSL headers.
struct Md5Context {
    alignas(16) unsigned char state[160];
};
struct Sha256Context {
    alignas(16) unsigned char state[192];
};
struct HmacMd5Context {
    Md5Context inner;
    uint8_t outerPad[64];
};

namespace Core {

// Base64 of data with the standard alphabet ("=" padding) or the URL-safe
// one without padding. A NUL follows the text when the capacity has room.
// Returns 0, or -1 (out length 0) for a missing argument or too little room.
int Base64Encode(bool urlSafe, const void* data, int length, char* out, int* outLen);

// Decodes standard base64 up to the first byte outside the alphabet.
// Returns 0 for a clean end, 1 when the text stopped early (out length:
// the bytes before the stop), -1 (out length 0) for a missing argument or
// too little room.
int Base64Decode(const char* text, int length, uint8_t* out, int* outLen);

// AES-CBC with PKCS#7 padding (1 to 16 bytes, always added): out length
// length - length % 16 + 16. The output may be the input.
int CbcEncrypt(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* data,
               int length, uint8_t* out, int* outLen);

// AES-CBC decryption: the cipher must be a non-zero number of whole blocks
// and the last byte a pad count of 1 to 16; the plain text is followed by
// a NUL, which the capacity must hold. The output may be the input.
int CbcDecrypt(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* cipher,
               int length, uint8_t* out, int* outLen);

// CbcEncrypt, then base64 (standard alphabet) into text.
int CbcEncryptToBase64(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* data,
                       int length, char* text, int* textLen);

// Base64 decoding of text (length < 0: up to its NUL), then CbcDecrypt.
// The output may be the text itself.
int CbcDecryptFromBase64(const uint8_t* key, int keyLen, const uint8_t* iv, const char* text,
                         int length, uint8_t* out, int* outLen);

// Digests; 0 or wolfSSL's code. Final writes the digest and clears the
// context.
int Md5Init(Md5Context* ctx);
int Md5Update(Md5Context* ctx, const void* data, size_t length);
int Md5Final(Md5Context* ctx, uint8_t digest[16]);
int Sha256Init(Sha256Context* ctx);
int Sha256Update(Sha256Context* ctx, const void* data, size_t length);
int Sha256Final(Sha256Context* ctx, uint8_t digest[32]);
int Md5(const void* data, size_t length, uint8_t digest[16]);
int Sha1(const void* data, size_t length, uint8_t digest[20]);
int Sha256(const void* data, size_t length, uint8_t digest[32]);

// HMAC of RFC 2104; keys longer than the 64-byte block are hashed first.
int HmacMd5Init(HmacMd5Context* ctx, const void* key, size_t keyLen);
int HmacMd5Update(HmacMd5Context* ctx, const void* data, size_t length);
int HmacMd5Final(HmacMd5Context* ctx, uint8_t digest[16]);
int HmacSha1(const void* key, size_t keyLen, const void* data, size_t length,
             uint8_t digest[20]);
int HmacSha256(const void* key, size_t keyLen, const void* data, size_t length,
               uint8_t digest[32]);

// Lowercase hexadecimal of bytes, followed by a NUL (2 * n + 1 chars).
void HexLower(const uint8_t* bytes, size_t n, char* out);

// MD5 of a file (a device path, resolved under the board root) as 32
// lowercase hexadecimal characters and a NUL. 0, or -1 when it cannot be
// opened or read.
int FileMd5Hex(const char* devicePath, char out[33]);

}  // namespace Core
}  // namespace Crypto
