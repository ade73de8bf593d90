// Streaming AES-128-CBC decryption and encryption and OpenSSL's
// EVP_BytesToKey key derivation, for firmware packages (decrypted piece by
// piece as they are read or downloaded) and P2P tunnel payloads. Cipher and digest are named by wolfSSL's EVP names:
// the cipher "AES-128-CBC"; the digest "SHA" (SHA-1; every package caller),
// "MD5" or "SHA256".
//
// Each decryption keeps its whole state in the caller's context, so any
// number may run at once on any threads (one thread per context at a time).
#pragma once

#include <cstdint>

namespace Crypto {

// One streaming decryption: the AES key schedule with its chaining value
// and the held-back block. Only the EVP_Decrypt functions touch it.
struct EvpDecryptContext {
    EvpDecryptContext();
    ~EvpDecryptContext();
    EvpDecryptContext(const EvpDecryptContext&) = delete;
    EvpDecryptContext& operator=(const EvpDecryptContext&) = delete;

    alignas(16) unsigned char aes[1152];   // wolfSSL's Aes, in place
    uint8_t carry[16];
    int carryLen = 0;
    bool active = false;
};

// The 8-byte package salt from the product settings ("package_salt", 16
// hexadecimal digits). False when it is missing or malformed.
bool PackageSalt(uint8_t salt[8]);

// Key and IV (16 bytes each) from data and an optional 8-byte salt, each
// digest applied count times. Returns 16, or 0 on failure.
int EVP_BytesToKey_ex(const char* cipher, const char* digest, const uint8_t* salt,
                      const uint8_t* data, int length, int count, uint8_t* key, uint8_t* iv);

// Starts (or starts afresh) a decryption on ctx; 1, or 0.
int EVP_DecryptInit_ex(EvpDecryptContext* ctx, const char* cipher, void* engine,
                       const uint8_t* key, const uint8_t* iv);

// Decrypts what it can of the input and always holds back the last 1 to 16
// bytes for EVP_DecryptFinal_ex. out needs room for length + 16 bytes and
// must not overlap in; *outLen is the bytes produced. 1, or 0.
int EVP_DecryptUpdate(EvpDecryptContext* ctx, uint8_t* out, int* outLen, const uint8_t* in,
                      int length);

// Decrypts the held-back block (out needs 16 bytes) and removes the
// padding: *outLen = 16 - pad. 0 (out length 0) unless exactly one whole
// block is held and its pad count is 1 to 16. Ends the decryption either
// way.
int EVP_DecryptFinal_ex(EvpDecryptContext* ctx, uint8_t* out, int* outLen);

// Encryption keeps the same state (key schedule, chaining value, carry).
using EvpEncryptContext = EvpDecryptContext;

// Starts (or starts afresh) an encryption on ctx; 1, or 0.
int EVP_EncryptInit_ex(EvpEncryptContext* ctx, const char* cipher, void* engine,
                       const uint8_t* key, const uint8_t* iv);

// Encrypts the whole blocks of carry + input, chained over calls, and
// keeps the 0 to 15 bytes left. out needs room for length + 16 bytes and
// must not overlap in; *outLen is the bytes produced. 1, or 0.
int EVP_EncryptUpdate(EvpEncryptContext* ctx, uint8_t* out, int* outLen, const uint8_t* in,
                      int length);

// Pads the carry (PKCS#7, a whole block when empty) and encrypts it: 16
// bytes into out. 1, or 0 (out length 0). Ends the encryption either way.
int EVP_EncryptFinal_ex(EvpEncryptContext* ctx, uint8_t* out, int* outLen);

// Key and IV from the pass phrase (AES-128-CBC, SHA-1, the package salt,
// count 3), then the whole cipher decrypted into out (room for length
// bytes). Returns the plain text length, or -1.
int EVP_DecryptWithPassphrase(const uint8_t* cipher, int length, uint8_t* out,
                              const char* passphrase);

}  // namespace Crypto
