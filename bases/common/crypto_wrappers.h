// Crypto and encoding wrappers of the camera core and the cloud libraries:
// base64 (plain and URL-safe), AES-128-CBC with PKCS#7 padding, MD5,
// SHA-256, SHA-1 and HMAC. Failures are logged through the core logger.
// The same code runs the component-logger twins of src/common
// (src/common/src/crypto_common.h); the length conventions are those of
// src/common/src/crypto_core.h: out length is the capacity on entry and the
// bytes produced on return, and a result that does not fit fails with out
// length 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/common/src/crypto_core.h"

namespace Crypto {

// Base64 with "=" padding, no line breaks; 0, or -1 when it does not fit.
// A NUL follows the text when there is room for it.
int Base64_Encode(const void* data, int length, char* out, int* outLen);
// Decodes up to the first byte outside the standard alphabet ("-" and "_"
// included): 0 clean end, 1 stopped early (out length: the bytes decoded),
// -1 too little room.
int Base64_Decode(const char* text, int length, uint8_t* out, int* outLen);
// URL-safe base64 ("-" and "_", no "=" padding).
int Base64Url_Encode(const void* data, int length, char* out, int* outLen);

// AES-CBC with PKCS#7 padding (1 to 16 bytes, always added): out length
// length - length % 16 + 16. wolfSSL's result code, 0 on success.
int AesCbc_EncryptRaw(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* data,
                      int length, uint8_t* out, int* outLen);
int AesCbc_Encrypt(const uint8_t* key, const uint8_t* iv, uint8_t* out, int* outLen,
                   const uint8_t* data, int length);
// The cipher as base64 text.
int AesCbc_EncryptToBase64(const uint8_t* key, const uint8_t* iv, char* outText, int* outLen,
                           const uint8_t* data, int length);
// Decrypts, removes the padding and NUL-terminates (the capacity must hold
// the NUL). The cipher must be whole blocks with a pad count of 1 to 16.
int AesCbc_DecryptRaw(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* cipher,
                      int length, uint8_t* out, int* outLen);
int AesCbc_Decrypt(const uint8_t* key, const uint8_t* iv, uint8_t* out, int* outLen,
                   const uint8_t* cipher, int length);
// Base64 text (up to its NUL) decrypted with a 16-byte key; out may be the
// text itself.
int AesCbc_DecryptFromBase64(const uint8_t* key, const uint8_t* iv, uint8_t* out, int* outLen,
                             const char* text);

// MD5 (RFC 1321). Final writes 16 bytes and clears the context; 0 or
// wolfSSL's code. The MD5 names are the camera core's set.
int Md5_Init(Md5Context* ctx);
int Md5_Update(Md5Context* ctx, const void* data, size_t length);
int Md5_Final(uint8_t digest[16], Md5Context* ctx);
int MD5Init(Md5Context* ctx);
int MD5Update(Md5Context* ctx, const void* data, size_t length);
int MD5Final(uint8_t digest[16], Md5Context* ctx);

// HMAC-MD5 (RFC 2104: keys over 64 bytes are hashed first).
int HmacMd5_Init(const void* key, size_t keyLen, HmacMd5Context* ctx);
int HmacMd5_Update(HmacMd5Context* ctx, const void* data, size_t length);
int HmacMd5_Final(uint8_t digest[16], HmacMd5Context* ctx);

// SHA-256 (FIPS 180-4); Final writes 32 bytes.
int Sha256_Init(Sha256Context* ctx);
int Sha256_Update(Sha256Context* ctx, const void* data, size_t length);
int Sha256_Final(uint8_t digest[32], Sha256Context* ctx);

// HMAC-SHA256 (RFC 2104: keys over 64 bytes are hashed first).
int HmacSha256(const void* data, int length, const void* key, int keyLen, uint8_t out[32]);

// MD5 of a file (device path) as 32 lowercase hexadecimal characters and a
// NUL; 0, or -1 when the file cannot be opened or read.
int GetFileMd5(const char* path, char out[33]);
// MD5 / SHA-1 of a buffer as lowercase hexadecimal and a NUL (33 / 41
// bytes); 1, or 0 on failure.
int Md5Hex(const void* data, size_t length, char out[33]);
int Sha1Hex(const void* data, size_t length, char out[41]);

}  // namespace Crypto
