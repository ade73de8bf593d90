#include "src/common/src/crypto_core.h"

// wolfSSL's settings must precede its other headers. Only the wolfCrypt
// headers are used here, never the OpenSSL-compatibility layer.
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/aes.h>
#include <wolfssl/wolfcrypt/error-crypt.h>
#include <wolfssl/wolfcrypt/hash.h>
#include <wolfssl/wolfcrypt/hmac.h>
#include <wolfssl/wolfcrypt/md5.h>
#include <wolfssl/wolfcrypt/sha.h>
#include <wolfssl/wolfcrypt/sha256.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "src/cg/board/board_root.h"
#include "src/common/src/crypto_base64.h"

static_assert(Crypto::kErrBadArg == BAD_FUNC_ARG, "wolfSSL code");
static_assert(Crypto::kErrBuffer == BUFFER_E, "wolfSSL code");
static_assert(Crypto::kErrPadding == BAD_PADDING_E, "wolfSSL code");
static_assert(Crypto::kErrLength == BAD_LENGTH_E, "wolfSSL code");
static_assert(sizeof(wc_Md5) <= sizeof(Crypto::Md5Context::state), "MD5 state room");
static_assert(alignof(wc_Md5) <= 16, "MD5 state alignment");
static_assert(sizeof(wc_Sha256) <= sizeof(Crypto::Sha256Context::state), "SHA-256 state room");
static_assert(alignof(wc_Sha256) <= 16, "SHA-256 state alignment");

namespace Crypto {
namespace Core {
namespace {

wc_Md5* CoreMd5State(Md5Context* ctx) { return reinterpret_cast<wc_Md5*>(ctx->state); }
wc_Sha256* CoreShaState(Sha256Context* ctx) { return reinterpret_cast<wc_Sha256*>(ctx->state); }

// An AES key schedule on the stack, cleared when it goes.
class CoreAes {
public:
    CoreAes() { ok_ = wc_AesInit(&aes_, nullptr, INVALID_DEVID) == 0; }
    ~CoreAes() {
        wc_AesFree(&aes_);
        SecureZero(&aes_, sizeof(aes_));
    }
    CoreAes(const CoreAes&) = delete;
    CoreAes& operator=(const CoreAes&) = delete;
    bool ok() const { return ok_; }
    Aes* get() { return &aes_; }

private:
    Aes aes_;
    bool ok_ = false;
};

// wolfSSL lengths are 32-bit; hash longer data in slices.
template <class Fn>
int CoreInSlices(const void* data, size_t length, Fn update) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        word32 n = length > 0x40000000u ? 0x40000000u : static_cast<word32>(length);
        int ret = update(p, n);
        if (ret != 0) return ret;
        p += n;
        length -= n;
    }
    return 0;
}

const uint8_t kCoreNoKey[1] = {0};

}  // namespace

void HexLower(const uint8_t* bytes, size_t n, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    out[2 * n] = '\0';
}

// --- base64 ----------------------------------------------------------------

int Base64Encode(bool urlSafe, const void* data, int length, char* out, int* outLen) {
    if (!outLen) return -1;
    int cap = *outLen;
    *outLen = 0;
    if (!out || length < 0 || (!data && length > 0) || cap < 0) return -1;
    size_t n = static_cast<size_t>(length);
    size_t need = urlSafe ? Base64UnpaddedLength(n) : Base64EncodedLength(n);
    if (need > static_cast<size_t>(cap)) return -1;
    Base64Encoder enc;
    enc.alphabet = urlSafe ? kBase64Url : kBase64Standard;
    size_t written = enc.Update(static_cast<const uint8_t*>(data), n, out);
    written += enc.Finish(out + written, !urlSafe);
    if (written < static_cast<size_t>(cap)) out[written] = '\0';
    *outLen = static_cast<int>(written);
    return 0;
}

int Base64Decode(const char* text, int length, uint8_t* out, int* outLen) {
    if (!outLen) return -1;
    int cap = *outLen;
    *outLen = 0;
    if (length < 0 || (!text && length > 0) || cap < 0) return -1;
    Base64Scan scan = Base64ScanText(text, static_cast<size_t>(length));
    if (scan.bytes > static_cast<size_t>(cap) || (!out && scan.bytes > 0)) return -1;
    *outLen = static_cast<int>(Base64DecodeChars(text, scan.chars, out));
    return scan.clean ? 0 : 1;
}

// --- AES-CBC -------------------------------------------------------------

int CbcEncrypt(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* data,
               int length, uint8_t* out, int* outLen) {
    if (!outLen) return kErrBadArg;
    int cap = *outLen;
    *outLen = 0;
    if (!key || !iv || !out || length < 0 || (!data && length > 0)) return kErrBadArg;
    int full = length - length % kAesBlockSize;
    if (full > INT_MAX - kAesBlockSize) return kErrBadArg;
    int total = full + kAesBlockSize;
    if (cap < total) return kErrBuffer;

    // The padded last block is built aside first, so the output may be
    // the input itself.
    uint8_t last[kAesBlockSize];
    int tail = length - full;
    if (tail > 0) std::memcpy(last, data + full, static_cast<size_t>(tail));
    std::memset(last + tail, kAesBlockSize - tail, static_cast<size_t>(kAesBlockSize - tail));

    CoreAes aes;
    if (!aes.ok()) return kErrBadArg;
    int ret = wc_AesSetKey(aes.get(), key, static_cast<word32>(keyLen), iv, AES_ENCRYPTION);
    if (ret == 0 && full > 0) ret = wc_AesCbcEncrypt(aes.get(), out, data, static_cast<word32>(full));
    if (ret == 0) ret = wc_AesCbcEncrypt(aes.get(), out + full, last, kAesBlockSize);
    SecureZero(last, sizeof(last));
    if (ret == 0) *outLen = total;
    return ret;
}

int CbcDecrypt(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* cipher,
               int length, uint8_t* out, int* outLen) {
    if (!outLen) return kErrBadArg;
    int cap = *outLen;
    *outLen = 0;
    if (!key || !iv || !cipher || !out) return kErrBadArg;
    if (length <= 0 || length % kAesBlockSize != 0) return kErrLength;

    CoreAes aes;
    if (!aes.ok()) return kErrBadArg;
    // The last block first (its chaining value is the block before it): the
    // pad count and so the room needed are known before anything is written,
    // and an in-place decryption still has that block intact.
    const uint8_t* chain = length > kAesBlockSize ? cipher + length - 2 * kAesBlockSize : iv;
    uint8_t last[kAesBlockSize];
    int ret = wc_AesSetKey(aes.get(), key, static_cast<word32>(keyLen), chain, AES_DECRYPTION);
    if (ret == 0) ret = wc_AesCbcDecrypt(aes.get(), last, cipher + length - kAesBlockSize, kAesBlockSize);
    if (ret != 0) return ret;
    int pad = last[kAesBlockSize - 1];
    int plain = length - pad;
    if (pad < 1 || pad > kAesBlockSize) {
        ret = kErrPadding;
    } else if (plain >= cap) {
        ret = kErrBuffer;
    } else if (length > kAesBlockSize) {
        ret = wc_AesSetIV(aes.get(), iv);
        if (ret == 0) {
            ret = wc_AesCbcDecrypt(aes.get(), out, cipher,
                                   static_cast<word32>(length - kAesBlockSize));
        }
    }
    if (ret == 0) {
        int head = length - kAesBlockSize;
        std::memcpy(out + head, last, static_cast<size_t>(plain - head));
        out[plain] = '\0';
        *outLen = plain;
    }
    SecureZero(last, sizeof(last));
    return ret;
}

int CbcEncryptToBase64(const uint8_t* key, int keyLen, const uint8_t* iv, const uint8_t* data,
                       int length, char* text, int* textLen) {
    if (!textLen) return kErrBadArg;
    int cap = *textLen;
    *textLen = 0;
    if (!text || length < 0 || length > INT_MAX / 2) return kErrBadArg;
    int cipherLen = length - length % kAesBlockSize + kAesBlockSize;
    if (Base64EncodedLength(static_cast<size_t>(cipherLen)) > static_cast<size_t>(cap)) {
        return kErrBuffer;
    }
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[static_cast<size_t>(cipherLen)]);
    if (!work) return kErrBuffer;
    int produced = cipherLen;
    int ret = CbcEncrypt(key, keyLen, iv, data, length, work.get(), &produced);
    if (ret == 0) {
        *textLen = cap;
        if (Base64Encode(false, work.get(), produced, text, textLen) != 0) ret = kErrBuffer;
    }
    return ret;
}

int CbcDecryptFromBase64(const uint8_t* key, int keyLen, const uint8_t* iv, const char* text,
                         int length, uint8_t* out, int* outLen) {
    if (!outLen) return kErrBadArg;
    int cap = *outLen;
    *outLen = 0;
    if (!text) return kErrBadArg;
    size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (n > INT_MAX) return kErrBadArg;
    Base64Scan scan = Base64ScanText(text, n);
    if (scan.bytes == 0) return kErrLength;
    // Decoded aside: the output may be the text itself.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[scan.bytes]);
    if (!work) return kErrBuffer;
    size_t bytes = Base64DecodeChars(text, scan.chars, work.get());
    *outLen = cap;
    int ret = CbcDecrypt(key, keyLen, iv, work.get(), static_cast<int>(bytes), out, outLen);
    SecureZero(work.get(), bytes);
    return ret;
}

// --- digests -------------------------------------------------------------

int Md5Init(Md5Context* ctx) {
    if (!ctx) return kErrBadArg;
    return wc_InitMd5(CoreMd5State(ctx));
}

int Md5Update(Md5Context* ctx, const void* data, size_t length) {
    if (!ctx || (!data && length > 0)) return kErrBadArg;
    return CoreInSlices(data, length, [ctx](const uint8_t* p, word32 n) {
        return wc_Md5Update(CoreMd5State(ctx), p, n);
    });
}

int Md5Final(Md5Context* ctx, uint8_t digest[16]) {
    if (!ctx || !digest) return kErrBadArg;
    int ret = wc_Md5Final(CoreMd5State(ctx), digest);
    wc_Md5Free(CoreMd5State(ctx));
    SecureZero(ctx, sizeof(*ctx));
    return ret;
}

int Sha256Init(Sha256Context* ctx) {
    if (!ctx) return kErrBadArg;
    return wc_InitSha256(CoreShaState(ctx));
}

int Sha256Update(Sha256Context* ctx, const void* data, size_t length) {
    if (!ctx || (!data && length > 0)) return kErrBadArg;
    return CoreInSlices(data, length, [ctx](const uint8_t* p, word32 n) {
        return wc_Sha256Update(CoreShaState(ctx), p, n);
    });
}

int Sha256Final(Sha256Context* ctx, uint8_t digest[32]) {
    if (!ctx || !digest) return kErrBadArg;
    int ret = wc_Sha256Final(CoreShaState(ctx), digest);
    wc_Sha256Free(CoreShaState(ctx));
    SecureZero(ctx, sizeof(*ctx));
    return ret;
}

int Md5(const void* data, size_t length, uint8_t digest[16]) {
    Md5Context ctx;
    int ret = Md5Init(&ctx);
    if (ret == 0) ret = Md5Update(&ctx, data, length);
    int fin = Md5Final(&ctx, digest);
    return ret != 0 ? ret : fin;
}

int Sha256(const void* data, size_t length, uint8_t digest[32]) {
    Sha256Context ctx;
    int ret = Sha256Init(&ctx);
    if (ret == 0) ret = Sha256Update(&ctx, data, length);
    int fin = Sha256Final(&ctx, digest);
    return ret != 0 ? ret : fin;
}

int Sha1(const void* data, size_t length, uint8_t digest[20]) {
    if ((!data && length > 0) || !digest) return kErrBadArg;
    wc_Sha sha;
    int ret = wc_InitSha(&sha);
    if (ret != 0) return ret;
    ret = CoreInSlices(data, length, [&sha](const uint8_t* p, word32 n) {
        return wc_ShaUpdate(&sha, p, n);
    });
    if (ret == 0) ret = wc_ShaFinal(&sha, digest);
    wc_ShaFree(&sha);
    return ret;
}

int HmacMd5Init(HmacMd5Context* ctx, const void* key, size_t keyLen) {
    if (!ctx || (!key && keyLen > 0)) return kErrBadArg;
    uint8_t block[64] = {0};
    int ret = 0;
    if (keyLen > sizeof(block)) {
        // RFC 2104: a key longer than the block is replaced by its digest.
        ret = Md5(key, keyLen, block);
    } else if (keyLen > 0) {
        std::memcpy(block, key, keyLen);
    }
    uint8_t innerPad[64];
    for (size_t i = 0; i < sizeof(block); ++i) {
        innerPad[i] = static_cast<uint8_t>(block[i] ^ 0x36);
        ctx->outerPad[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
    }
    if (ret == 0) ret = Md5Init(&ctx->inner);
    if (ret == 0) ret = Md5Update(&ctx->inner, innerPad, sizeof(innerPad));
    SecureZero(block, sizeof(block));
    SecureZero(innerPad, sizeof(innerPad));
    return ret;
}

int HmacMd5Update(HmacMd5Context* ctx, const void* data, size_t length) {
    if (!ctx) return kErrBadArg;
    return Md5Update(&ctx->inner, data, length);
}

int HmacMd5Final(HmacMd5Context* ctx, uint8_t digest[16]) {
    if (!ctx || !digest) return kErrBadArg;
    uint8_t inner[16];
    int ret = Md5Final(&ctx->inner, inner);
    Md5Context outer;
    if (ret == 0) ret = Md5Init(&outer);
    if (ret == 0) ret = Md5Update(&outer, ctx->outerPad, sizeof(ctx->outerPad));
    if (ret == 0) ret = Md5Update(&outer, inner, sizeof(inner));
    if (ret == 0) {
        ret = Md5Final(&outer, digest);
    } else {
        SecureZero(&outer, sizeof(outer));
    }
    SecureZero(ctx, sizeof(*ctx));
    return ret;
}

namespace {

// The one HMAC path of the digests wolfSSL offers (SHA-1, SHA-256).
int CoreHmac(int type, const void* key, size_t keyLen, const void* data, size_t length,
             uint8_t* digest) {
    if ((!key && keyLen > 0) || (!data && length > 0) || !digest || keyLen > 0xffffffffu) {
        return kErrBadArg;
    }
    Hmac hmac;
    int ret = wc_HmacInit(&hmac, nullptr, INVALID_DEVID);
    if (ret != 0) return ret;
    const uint8_t* k = keyLen > 0 ? static_cast<const uint8_t*>(key) : kCoreNoKey;
    ret = wc_HmacSetKey(&hmac, type, k, static_cast<word32>(keyLen));
    if (ret == 0) {
        ret = CoreInSlices(data, length, [&hmac](const uint8_t* p, word32 n) {
            return wc_HmacUpdate(&hmac, p, n);
        });
    }
    if (ret == 0) ret = wc_HmacFinal(&hmac, digest);
    wc_HmacFree(&hmac);
    SecureZero(&hmac, sizeof(hmac));
    return ret;
}

}  // namespace

int HmacSha1(const void* key, size_t keyLen, const void* data, size_t length,
             uint8_t digest[20]) {
    return CoreHmac(WC_SHA, key, keyLen, data, length, digest);
}

int HmacSha256(const void* key, size_t keyLen, const void* data, size_t length,
               uint8_t digest[32]) {
    return CoreHmac(WC_SHA256, key, keyLen, data, length, digest);
}

int FileMd5Hex(const char* devicePath, char out[33]) {
    if (!devicePath || !out) return -1;
    int fd = ::open(Board::Path(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const size_t kPiece = 8192;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kPiece]);
    Md5Context ctx;
    int ret = buf ? Md5Init(&ctx) : -1;
    bool inited = ret == 0;
    while (ret == 0) {
        ssize_t n = ::read(fd, buf.get(), kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ret = -1;
        if (n <= 0) break;
        ret = Md5Update(&ctx, buf.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    uint8_t digest[16];
    if (inited) {
        int fin = Md5Final(&ctx, digest);
        if (ret == 0) ret = fin;
    }
    if (ret != 0) return -1;
    HexLower(digest, sizeof(digest), out);
    return 0;
}

}  // namespace Core
}  // namespace Crypto
