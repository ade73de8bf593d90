#include "src/common/src/crypto_evp.h"

#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/aes.h>
#include <wolfssl/wolfcrypt/hash.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "src/base/src/Log.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/crypto_core.h"

static_assert(sizeof(Aes) <= sizeof(Crypto::EvpDecryptContext::aes), "AES state room");
static_assert(alignof(Aes) <= 16, "AES state alignment");

namespace Crypto {
namespace {

constexpr const char* kEvpCipher = "AES-128-CBC";
constexpr int kEvpKeyLen = 16;

Aes* EvpAes(EvpDecryptContext* ctx) { return reinterpret_cast<Aes*>(ctx->aes); }

void EvpReset(EvpDecryptContext* ctx) {
    if (ctx->active) wc_AesFree(EvpAes(ctx));
    Core::SecureZero(ctx->aes, sizeof(ctx->aes));
    Core::SecureZero(ctx->carry, sizeof(ctx->carry));
    ctx->carryLen = 0;
    ctx->active = false;
}

bool EvpDigestType(const char* digest, enum wc_HashType* type) {
    if (!digest) return false;
    if (std::strcmp(digest, "SHA") == 0 || std::strcmp(digest, "SHA1") == 0) {
        *type = WC_HASH_TYPE_SHA;
    } else if (std::strcmp(digest, "MD5") == 0) {
        *type = WC_HASH_TYPE_MD5;
    } else if (std::strcmp(digest, "SHA256") == 0) {
        *type = WC_HASH_TYPE_SHA256;
    } else {
        return false;
    }
    return true;
}

// digest(prev || data || salt), then digest applied count - 1 more times.
int EvpDigestRound(enum wc_HashType type, const uint8_t* prev, size_t prevLen,
                   const uint8_t* data, int length, const uint8_t* salt, int count,
                   uint8_t* out) {
    int size = wc_HashGetDigestSize(type);
    for (int round = 0; round < count; ++round) {
        wc_HashAlg hash;
        int ret = wc_HashInit(&hash, type);
        if (ret != 0) return ret;
        if (round == 0) {
            if (prevLen > 0) ret = wc_HashUpdate(&hash, type, prev, static_cast<word32>(prevLen));
            if (ret == 0 && length > 0) {
                ret = wc_HashUpdate(&hash, type, data, static_cast<word32>(length));
            }
            if (ret == 0 && salt) ret = wc_HashUpdate(&hash, type, salt, 8);
        } else {
            ret = wc_HashUpdate(&hash, type, out, static_cast<word32>(size));
        }
        if (ret == 0) ret = wc_HashFinal(&hash, type, out);
        wc_HashFree(&hash, type);
        Core::SecureZero(&hash, sizeof(hash));
        if (ret != 0) return ret;
    }
    return 0;
}

int EvpHexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

EvpDecryptContext::EvpDecryptContext() {
    std::memset(aes, 0, sizeof(aes));
    std::memset(carry, 0, sizeof(carry));
}

EvpDecryptContext::~EvpDecryptContext() { EvpReset(this); }

bool PackageSalt(uint8_t salt[8]) {
    std::string text = Board::ProductSetting("package_salt");
    if (text.size() != 16) return false;
    for (int i = 0; i < 8; ++i) {
        int hi = EvpHexNibble(text[2 * i]);
        int lo = EvpHexNibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        salt[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

int EVP_BytesToKey_ex(const char* cipher, const char* digest, const uint8_t* salt,
                      const uint8_t* data, int length, int count, uint8_t* key, uint8_t* iv) {
    BASE_LOG(2, "start to generate key/iv, type=%s, md=%s\n", cipher ? cipher : "(null)",
             digest ? digest : "(null)");
    if (!cipher || std::strcmp(cipher, kEvpCipher) != 0) {
        BASE_LOG(8, "just support aes 128 cbc now!!!\n");
        return 0;
    }
    enum wc_HashType type;
    if (!data || length < 0 || count < 1 || !EvpDigestType(digest, &type)) {
        BASE_LOG(8, "return val:%d\n", 0);
        return 0;
    }
    // Key then IV: 32 bytes taken from the blocks D1, D2, ... in turn.
    uint8_t material[2 * kEvpKeyLen];
    uint8_t block[WC_MAX_DIGEST_SIZE];
    size_t blockLen = 0;
    size_t have = 0;
    int ret = 0;
    size_t size = static_cast<size_t>(wc_HashGetDigestSize(type));
    while (have < sizeof(material) && ret == 0) {
        ret = EvpDigestRound(type, block, blockLen, data, length, salt, count, block);
        blockLen = size;
        size_t take = sizeof(material) - have < size ? sizeof(material) - have : size;
        if (ret == 0) std::memcpy(material + have, block, take);
        have += take;
    }
    int result = ret == 0 ? kEvpKeyLen : 0;
    if (result != 0) {
        if (key) std::memcpy(key, material, kEvpKeyLen);
        if (iv) std::memcpy(iv, material + kEvpKeyLen, kEvpKeyLen);
    }
    Core::SecureZero(material, sizeof(material));
    Core::SecureZero(block, sizeof(block));
    BASE_LOG(result ? 2 : 8, "return val:%d\n", result);
    return result;
}

namespace {

// One set-up for both directions: they differ only in the key schedule.
int EvpCipherInit(EvpDecryptContext* ctx, const char* cipher, const uint8_t* key, const uint8_t* iv,
                  int direction) {
    if (!cipher || std::strcmp(cipher, kEvpCipher) != 0) {
        BASE_LOG(8, "just support aes 128 cbc now!!!\n");
        return 0;
    }
    if (!ctx || !key || !iv) return 0;
    EvpReset(ctx);
    Aes* aes = EvpAes(ctx);
    if (wc_AesInit(aes, nullptr, INVALID_DEVID) != 0) return 0;
    ctx->active = true;
    if (wc_AesSetKey(aes, key, kEvpKeyLen, iv, direction) != 0) {
        EvpReset(ctx);
        return 0;
    }
    return 1;
}

}  // namespace

int EVP_DecryptInit_ex(EvpDecryptContext* ctx, const char* cipher, void* /*engine*/,
                       const uint8_t* key, const uint8_t* iv) {
    return EvpCipherInit(ctx, cipher, key, iv, AES_DECRYPTION);
}

int EVP_EncryptInit_ex(EvpEncryptContext* ctx, const char* cipher, void* /*engine*/,
                       const uint8_t* key, const uint8_t* iv) {
    return EvpCipherInit(ctx, cipher, key, iv, AES_ENCRYPTION);
}

int EVP_EncryptUpdate(EvpEncryptContext* ctx, uint8_t* out, int* outLen, const uint8_t* in,
                      int length) {
    if (!outLen) return 0;
    *outLen = 0;
    if (!ctx || !ctx->active || length < 0 || (length > 0 && (!in || !out))) return 0;
    Aes* aes = EvpAes(ctx);
    int produced = 0;
    if (ctx->carryLen > 0) {
        const int take = std::min(kAesBlockSize - ctx->carryLen, length);
        if (take > 0) std::memcpy(ctx->carry + ctx->carryLen, in, static_cast<size_t>(take));
        ctx->carryLen += take;
        in += take;
        length -= take;
        if (ctx->carryLen < kAesBlockSize) return 1;
        if (wc_AesCbcEncrypt(aes, out, ctx->carry, kAesBlockSize) != 0) return 0;
        produced = kAesBlockSize;
        ctx->carryLen = 0;
    }
    const int bulk = length - length % kAesBlockSize;
    if (bulk > 0 && wc_AesCbcEncrypt(aes, out + produced, in, static_cast<word32>(bulk)) != 0) return 0;
    produced += bulk;
    if (length > bulk) std::memcpy(ctx->carry, in + bulk, static_cast<size_t>(length - bulk));
    ctx->carryLen = length - bulk;
    *outLen = produced;
    return 1;
}

int EVP_EncryptFinal_ex(EvpEncryptContext* ctx, uint8_t* out, int* outLen) {
    if (outLen) *outLen = 0;
    if (!ctx) return 0;
    int result = 0;
    if (ctx->active && out && outLen && ctx->carryLen < kAesBlockSize) {
        const uint8_t pad = static_cast<uint8_t>(kAesBlockSize - ctx->carryLen);
        std::memset(ctx->carry + ctx->carryLen, pad, pad);
        if (wc_AesCbcEncrypt(EvpAes(ctx), out, ctx->carry, kAesBlockSize) == 0) {
            *outLen = kAesBlockSize;
            result = 1;
        }
    }
    EvpReset(ctx);
    return result;
}

int EVP_DecryptUpdate(EvpDecryptContext* ctx, uint8_t* out, int* outLen, const uint8_t* in,
                      int length) {
    if (!outLen) return 0;
    *outLen = 0;
    if (!ctx || !ctx->active || length < 0 || (!in && length > 0)) return 0;
    if (length == 0) return 1;
    if (ctx->carryLen + length <= kAesBlockSize) {
        std::memcpy(ctx->carry + ctx->carryLen, in, static_cast<size_t>(length));
        ctx->carryLen += length;
        return 1;
    }
    if (!out) return 0;
    Aes* aes = EvpAes(ctx);
    // Complete and decrypt the held block, then every whole block of the
    // input in one call but the last 1 to 16 bytes, which are held back.
    int take = kAesBlockSize - ctx->carryLen;
    std::memcpy(ctx->carry + ctx->carryLen, in, static_cast<size_t>(take));
    in += take;
    length -= take;
    int ret = wc_AesCbcDecrypt(aes, out, ctx->carry, kAesBlockSize);
    int keep = length % kAesBlockSize == 0 ? kAesBlockSize : length % kAesBlockSize;
    int bulk = length - keep;
    if (ret == 0 && bulk > 0) {
        ret = wc_AesCbcDecrypt(aes, out + kAesBlockSize, in, static_cast<word32>(bulk));
    }
    if (ret != 0) {
        // The chain is broken: nothing more can be decrypted on this context.
        EvpReset(ctx);
        return 0;
    }
    std::memcpy(ctx->carry, in + bulk, static_cast<size_t>(keep));
    ctx->carryLen = keep;
    *outLen = kAesBlockSize + bulk;
    return 1;
}

int EVP_DecryptFinal_ex(EvpDecryptContext* ctx, uint8_t* out, int* outLen) {
    if (outLen) *outLen = 0;
    if (!ctx) return 0;
    int result = 0;
    if (ctx->active && out && outLen && ctx->carryLen == kAesBlockSize) {
        uint8_t plain[kAesBlockSize];
        if (wc_AesCbcDecrypt(EvpAes(ctx), plain, ctx->carry, kAesBlockSize) == 0) {
            int pad = plain[kAesBlockSize - 1];
            if (pad >= 1 && pad <= kAesBlockSize) {
                std::memcpy(out, plain, static_cast<size_t>(kAesBlockSize - pad));
                *outLen = kAesBlockSize - pad;
                result = 1;
            }
        }
        Core::SecureZero(plain, sizeof(plain));
    }
    EvpReset(ctx);
    return result;
}

int EVP_DecryptWithPassphrase(const uint8_t* cipher, int length, uint8_t* out,
                              const char* passphrase) {
    if (!cipher || !out || !passphrase || length < 0) return -1;
    uint8_t salt[8];
    uint8_t key[kEvpKeyLen];
    uint8_t iv[kEvpKeyLen];
    if (!PackageSalt(salt) ||
        EVP_BytesToKey_ex(kEvpCipher, "SHA", salt,
                          reinterpret_cast<const uint8_t*>(passphrase),
                          static_cast<int>(std::strlen(passphrase)), 3, key, iv) != kEvpKeyLen) {
        BASE_LOG(8, "failed to generate key and iv!\n");
        return -1;
    }
    EvpDecryptContext ctx;
    int head = 0;
    int tail = 0;
    bool ok = EVP_DecryptInit_ex(&ctx, kEvpCipher, nullptr, key, iv) == 1 &&
              EVP_DecryptUpdate(&ctx, out, &head, cipher, length) == 1 &&
              EVP_DecryptFinal_ex(&ctx, out + head, &tail) == 1;
    Core::SecureZero(key, sizeof(key));
    Core::SecureZero(iv, sizeof(iv));
    Core::SecureZero(salt, sizeof(salt));
    return ok ? head + tail : -1;
}

}  // namespace Crypto
