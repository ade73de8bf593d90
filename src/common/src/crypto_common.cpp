#include "src/common/src/crypto_common.h"

#include <cstring>

#include "src/base/src/Log.h"
#include "src/common/src/crypto_base64.h"
#include "src/common/src/crypto_core.h"

namespace Crypto {

int Base64Encode(const void* data, int length, char* out, int* outLen) {
    int ret = Core::Base64Encode(false, data, length, out, outLen);
    if (ret < 0) BASE_LOG(8, "base64 encode of %d bytes refused\n", length);
    return ret;
}

int Base64Decode(const char* text, int length, uint8_t* out, int* outLen) {
    int ret = Core::Base64Decode(text, length, out, outLen);
    if (ret < 0) BASE_LOG(8, "base64 decode of %d characters refused\n", length);
    return ret;
}

int AesCbcPkcs5EncryptRaw(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* data,
                          int length, uint8_t* out, int* outLen) {
    int ret = Core::CbcEncrypt(key, keyLen, iv, data, length, out, outLen);
    if (ret != 0) BASE_LOG(8, "plainsz(%d), ret(%d)\n", length, ret);
    return ret;
}

int AesCbcPkcs5Decrypt(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* cipher,
                       int length, uint8_t* out, int* result) {
    int ret = Core::CbcDecrypt(key, keyLen, iv, cipher, length, out, result);
    if (ret != 0) BASE_LOG(8, "ciphersz(%d), ret(%d)\n", length, ret);
    return ret;
}

int AesCbcPkcs5DecryptFromBase64(const uint8_t* key, const uint8_t* iv, uint8_t* out,
                                 int* outLen, const char* text) {
    int ret = Core::CbcDecryptFromBase64(key, kAesBlockSize, iv, text, -1, out, outLen);
    if (ret != 0) BASE_LOG(8, "ciphertext(base64) refused, ret(%d)\n", ret);
    return ret;
}

std::string AesCbcPkcs5EncryptToBase64(const uint8_t* key, const uint8_t* iv, const void* data,
                                       int length) {
    if (length < 0 || length > (1 << 30)) {
        BASE_LOG(8, "plainsz(%d) refused\n", length);
        return std::string();
    }
    int cipherLen = length - length % kAesBlockSize + kAesBlockSize;
    std::string text(Base64EncodedLength(static_cast<size_t>(cipherLen)) + 1, '\0');
    int textLen = static_cast<int>(text.size());
    int ret = Core::CbcEncryptToBase64(key, kAesBlockSize, iv, static_cast<const uint8_t*>(data),
                                       length, &text[0], &textLen);
    if (ret != 0) {
        BASE_LOG(8, "plainsz(%d), ret(%d)\n", length, ret);
        return std::string();
    }
    text.resize(static_cast<size_t>(textLen));
    return text;
}

int AesCbcDecryptRaw(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* cipher,
                     int cipherLen, uint8_t* out, int* outLen) {
    return AesCbcPkcs5Decrypt(key, keyLen, iv, cipher, cipherLen, out, outLen);
}

int AesCbcDecryptBase64(const uint8_t* key, const uint8_t* iv, uint8_t* out, int* outLen,
                        const char* text, int textLen) {
    int ret = Core::CbcDecryptFromBase64(key, kAesBlockSize, iv, text, textLen, out, outLen);
    if (ret != 0) BASE_LOG(8, "ciphertext(base64) refused, ret(%d)\n", ret);
    return ret;
}

int HmacSha256Ex(const void* data, int length, const void* key, int keyLen, uint8_t out[32]) {
    if (length < 0 || keyLen < 0) return kErrBadArg;
    return Core::HmacSha256(key, static_cast<size_t>(keyLen), data, static_cast<size_t>(length),
                            out);
}

int GetScopedSignature(const SignatureScope& scope, const char* secret, const void* message,
                       int length, uint8_t out[32]) {
    const char* texts[4] = {scope.dateStamp, scope.region, scope.service, scope.terminator};
    if (!secret || !out || length < 0 || (!message && length > 0)) return -1;
    for (const char* t : texts) {
        if (!t) return -1;
    }
    uint8_t key[32];
    int ret = Core::HmacSha256(secret, std::strlen(secret), texts[0], std::strlen(texts[0]), key);
    for (int i = 1; i < 4 && ret == 0; ++i) {
        ret = Core::HmacSha256(key, sizeof(key), texts[i], std::strlen(texts[i]), key);
    }
    if (ret == 0) ret = Core::HmacSha256(key, sizeof(key), message, static_cast<size_t>(length), out);
    Core::SecureZero(key, sizeof(key));
    if (ret != 0) {
        BASE_LOG(8, "scoped signature failed, ret(%d)\n", ret);
        return -1;
    }
    return 0;
}

}  // namespace Crypto
