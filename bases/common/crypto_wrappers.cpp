#include "bases/common/crypto_wrappers.h"

#include "bases/common/sdk_log.h"

namespace Crypto {

int Base64_Encode(const void* data, int length, char* out, int* outLen) {
    int ret = Core::Base64Encode(false, data, length, out, outLen);
    if (ret < 0) SDK_LOG(8, "base64 encode of %d bytes refused\n", length);
    return ret;
}

int Base64_Decode(const char* text, int length, uint8_t* out, int* outLen) {
    int ret = Core::Base64Decode(text, length, out, outLen);
    if (ret < 0) SDK_LOG(8, "base64 decode of %d characters refused\n", length);
    return ret;
}

int Base64Url_Encode(const void* data, int length, char* out, int* outLen) {
    int ret = Core::Base64Encode(true, data, length, out, outLen);
    if (ret < 0) SDK_LOG(8, "base64url encode of %d bytes refused\n", length);
    return ret;
}

int AesCbc_EncryptRaw(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* data,
                      int length, uint8_t* out, int* outLen) {
    int ret = Core::CbcEncrypt(key, keyLen, iv, data, length, out, outLen);
    if (ret != 0) SDK_LOG(8, "plainsz(%d), ret(%d)\n", length, ret);
    return ret;
}

int AesCbc_Encrypt(const uint8_t* key, const uint8_t* iv, uint8_t* out, int* outLen,
                   const uint8_t* data, int length) {
    return AesCbc_EncryptRaw(key, kAesBlockSize, iv, data, length, out, outLen);
}

int AesCbc_EncryptToBase64(const uint8_t* key, const uint8_t* iv, char* outText, int* outLen,
                           const uint8_t* data, int length) {
    int ret = Core::CbcEncryptToBase64(key, kAesBlockSize, iv, data, length, outText, outLen);
    if (ret != 0) SDK_LOG(8, "plainsz(%d), ret(%d)\n", length, ret);
    return ret;
}

int AesCbc_DecryptRaw(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* cipher,
                      int length, uint8_t* out, int* outLen) {
    int ret = Core::CbcDecrypt(key, keyLen, iv, cipher, length, out, outLen);
    if (ret != 0) SDK_LOG(8, "ciphersz(%d), ret(%d)\n", length, ret);
    return ret;
}

int AesCbc_Decrypt(const uint8_t* key, const uint8_t* iv, uint8_t* out, int* outLen,
                   const uint8_t* cipher, int length) {
    return AesCbc_DecryptRaw(key, kAesBlockSize, iv, cipher, length, out, outLen);
}

int AesCbc_DecryptFromBase64(const uint8_t* key, const uint8_t* iv, uint8_t* out, int* outLen,
                             const char* text) {
    int ret = Core::CbcDecryptFromBase64(key, kAesBlockSize, iv, text, -1, out, outLen);
    if (ret != 0) SDK_LOG(8, "ciphertext(base64) refused, ret(%d)\n", ret);
    return ret;
}

int Md5_Init(Md5Context* ctx) { return Core::Md5Init(ctx); }
int Md5_Update(Md5Context* ctx, const void* data, size_t length) {
    return Core::Md5Update(ctx, data, length);
}
int Md5_Final(uint8_t digest[16], Md5Context* ctx) { return Core::Md5Final(ctx, digest); }
int MD5Init(Md5Context* ctx) { return Core::Md5Init(ctx); }
int MD5Update(Md5Context* ctx, const void* data, size_t length) {
    return Core::Md5Update(ctx, data, length);
}
int MD5Final(uint8_t digest[16], Md5Context* ctx) { return Core::Md5Final(ctx, digest); }

int HmacMd5_Init(const void* key, size_t keyLen, HmacMd5Context* ctx) {
    return Core::HmacMd5Init(ctx, key, keyLen);
}
int HmacMd5_Update(HmacMd5Context* ctx, const void* data, size_t length) {
    return Core::HmacMd5Update(ctx, data, length);
}
int HmacMd5_Final(uint8_t digest[16], HmacMd5Context* ctx) {
    return Core::HmacMd5Final(ctx, digest);
}

int Sha256_Init(Sha256Context* ctx) { return Core::Sha256Init(ctx); }
int Sha256_Update(Sha256Context* ctx, const void* data, size_t length) {
    return Core::Sha256Update(ctx, data, length);
}
int Sha256_Final(uint8_t digest[32], Sha256Context* ctx) { return Core::Sha256Final(ctx, digest); }

int HmacSha256(const void* data, int length, const void* key, int keyLen, uint8_t out[32]) {
    if (length < 0 || keyLen < 0) return kErrBadArg;
    int ret = Core::HmacSha256(key, static_cast<size_t>(keyLen), data,
                               static_cast<size_t>(length), out);
    if (ret != 0) SDK_LOG(8, "hmac-sha256 failed, ret(%d)\n", ret);
    return ret;
}

int GetFileMd5(const char* path, char out[33]) {
    int ret = Core::FileMd5Hex(path, out);
    if (ret != 0) SDK_LOG(7, "md5 of %s failed\n", path ? path : "(null)");
    return ret;
}

int Md5Hex(const void* data, size_t length, char out[33]) {
    uint8_t digest[16];
    if (!out || Core::Md5(data, length, digest) != 0) return 0;
    Core::HexLower(digest, sizeof(digest), out);
    return 1;
}

int Sha1Hex(const void* data, size_t length, char out[41]) {
    uint8_t digest[20];
    if (!out || Core::Sha1(data, length, digest) != 0) return 0;
    Core::HexLower(digest, sizeof(digest), out);
    return 1;
}

}  // namespace Crypto
