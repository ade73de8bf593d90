// Crypto and encoding wrappers of the device utilities: base64, AES-128-CBC
// with PKCS#7 padding, HMAC-SHA256 and the scoped signature key chain.
// Failures are logged through the component logger. The core-logger twins
// of the camera core live in bases/common/crypto_wrappers.h; both run the
// same code (src/common/src/crypto_core.h, where the length conventions are).
#pragma once

#include <cstdint>
#include <string>

namespace Crypto {

// Base64 with "=" padding; returns 0, or -1 (out length 0) when the text
// does not fit. A NUL follows the text when there is room for it.
int Base64Encode(const void* data, int length, char* out, int* outLen);
// Decodes up to the first byte outside the alphabet: 0 clean end, 1 stopped
// early (out length: the bytes decoded), -1 too little room (out length 0).
int Base64Decode(const char* text, int length, uint8_t* out, int* outLen);

// AES-CBC with PKCS#7 padding; wolfSSL's result code (0 success).
int AesCbcPkcs5EncryptRaw(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* data,
                          int length, uint8_t* out, int* outLen);
// Decrypts, removes the padding and NUL-terminates; logs "ciphersz(%d),
// ret(%d)" on failure.
int AesCbcPkcs5Decrypt(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* cipher,
                       int length, uint8_t* out, int* result);
// Base64 text (up to its NUL) decrypted with a 16-byte key; out may be the
// text itself.
int AesCbcPkcs5DecryptFromBase64(const uint8_t* key, const uint8_t* iv, uint8_t* out,
                                 int* outLen, const char* text);
// Encrypts with a 16-byte key; the cipher as base64 text, empty on failure.
std::string AesCbcPkcs5EncryptToBase64(const uint8_t* key, const uint8_t* iv, const void* data,
                                       int length);

// The access-point provisioning's decryption: the same as
// AesCbcPkcs5Decrypt.
int AesCbcDecryptRaw(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* cipher,
                     int cipherLen, uint8_t* out, int* outLen);
// Base64 text (textLen < 0: up to its NUL) decrypted with a 16-byte key,
// in place when out is the text. 0, or non-zero (out length 0) on failure.
int AesCbcDecryptBase64(const uint8_t* key, const uint8_t* iv, uint8_t* out, int* outLen,
                        const char* text, int textLen = -1);

// HMAC-SHA256 (RFC 2104; keys over 64 bytes are hashed first); 0 or
// wolfSSL's code.
int HmacSha256Ex(const void* data, int length, const void* key, int keyLen, uint8_t out[32]);

// The four texts of a signature scope.
struct SignatureScope {
    const char* dateStamp;   // "%Y%m%d%H%M"
    const char* region;
    const char* service;
    const char* terminator;
};

// out = HMAC(k4, message) with k1 = HMAC(secret, date), k2 = HMAC(k1,
// region), k3 = HMAC(k2, service), k4 = HMAC(k3, terminator). 0, or -1.
int GetScopedSignature(const SignatureScope& scope, const char* secret, const void* message,
                       int length, uint8_t out[32]);

}  // namespace Crypto
