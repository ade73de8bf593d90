// The core-logger crypto names and their src/common twins: RFC 4648,
// RFC 1321, FIPS 180-4, RFC 4231, RFC 2202 and SP 800-38A vectors, the
// length conventions and the refusals of malformed cipher text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bases/common/crypto_wrappers.h"
#include "src/common/src/crypto_base64.h"
#include "src/common/src/crypto_common.h"
#include "tests/support/md5_vectors.h"
#include "tests/support/test_board.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes WrapFromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string WrapToHex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

Bytes WrapBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kSpKey = WrapFromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kSpIv = WrapFromHex("000102030405060708090a0b0c0d0e0f");

// --- base64 ------------------------------------------------------------------

struct WrapB64Case {
    const char* plain;
    const char* text;
};
const WrapB64Case kRfc4648[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                                {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};

TEST(CryptoBase64, Rfc4648VectorsBothCodecs) {
    using Encode = int (*)(const void*, int, char*, int*);
    using Decode = int (*)(const char*, int, uint8_t*, int*);
    const Encode encoders[] = {Crypto::Base64_Encode, Crypto::Base64Encode};
    const Decode decoders[] = {Crypto::Base64_Decode, Crypto::Base64Decode};
    for (const auto& c : kRfc4648) {
        int n = static_cast<int>(std::strlen(c.plain));
        for (Encode enc : encoders) {
            char out[16];
            std::memset(out, 'x', sizeof(out));
            int len = sizeof(out);
            ASSERT_EQ(enc(c.plain, n, out, &len), 0) << c.plain;
            EXPECT_EQ(std::string(out, static_cast<size_t>(len)), c.text);
            EXPECT_EQ(out[len], '\0');
        }
        for (Decode dec : decoders) {
            uint8_t out[16];
            int len = sizeof(out);
            ASSERT_EQ(dec(c.text, static_cast<int>(std::strlen(c.text)), out, &len), 0) << c.text;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), c.plain);
        }
    }
}

TEST(CryptoBase64, UrlSafeDropsPaddingAndSwapsCharacters) {
    const struct {
        Bytes data;
        const char* text;
    } cases[] = {{WrapBytes("a"), "YQ"}, {WrapBytes("ab"), "YWI"}, {{0xfb, 0xff, 0xbf}, "-_-_"},
                 {{0xfb, 0xff}, "-_8"}};
    for (const auto& c : cases) {
        char out[16];
        int len = sizeof(out);
        ASSERT_EQ(Crypto::Base64Url_Encode(c.data.data(), static_cast<int>(c.data.size()), out, &len), 0);
        EXPECT_EQ(std::string(out, static_cast<size_t>(len)), c.text);
    }
}

TEST(CryptoBase64, DecodingStopsOutsideTheAlphabet) {
    const struct {
        const char* text;
        int ret;
        const char* plain;
    } cases[] = {
        {"Zm9v-_8", 1, "foo"},   // URL-safe characters are not base64
        {"Zm9vY_", 1, "foo"},    // broken group: no completed byte
        {"Zm9vYmE_", 1, "fooba"},  // completed bytes of the broken group count
        {"Zm8=trailing", 0, "fo"},
        {"Zg==", 0, "f"},
        {"=Zg", 1, ""},
        {"Zm9v\nYmFy", 1, "foo"},
    };
    for (const auto& c : cases) {
        uint8_t out[16];
        int len = sizeof(out);
        EXPECT_EQ(Crypto::Base64_Decode(c.text, static_cast<int>(std::strlen(c.text)), out, &len), c.ret)
            << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len)), c.plain) << c.text;
    }
}

TEST(CryptoBase64, EncodingInPiecesEqualsOnePass) {
    std::mt19937 rng(7);
    Bytes data(1000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    std::string whole(Crypto::Base64EncodedLength(data.size()) + 1, '\0');
    int len = static_cast<int>(whole.size());
    ASSERT_EQ(Crypto::Base64_Encode(data.data(), static_cast<int>(data.size()), &whole[0], &len), 0);
    whole.resize(static_cast<size_t>(len));
    for (int round = 0; round < 20; ++round) {
        Crypto::Base64Encoder enc;
        std::string text(whole.size() + 8, '\0');
        size_t n = 0;
        for (size_t pos = 0; pos < data.size();) {
            size_t piece = std::min<size_t>(rng() % 7, data.size() - pos);
            n += enc.Update(data.data() + pos, piece, &text[n]);
            pos += piece;
        }
        n += enc.Finish(&text[n]);
        text.resize(n);
        ASSERT_EQ(text, whole);
    }
}

TEST(CryptoBase64, TooSmallAnOutputIsRefused) {
    char text[8];
    std::memset(text, '#', sizeof(text));
    int len = 7;  // "Zm9vYmE=" needs 8
    EXPECT_EQ(Crypto::Base64_Encode("fooba", 5, text, &len), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(text[0], '#');
    len = 1;  // "YQ" needs 2
    EXPECT_EQ(Crypto::Base64Url_Encode("a", 1, text, &len), -1);
    EXPECT_EQ(len, 0);
    len = 8;  // exact fit: no terminator written
    EXPECT_EQ(Crypto::Base64_Encode("fooba", 5, text, &len), 0);
    EXPECT_EQ(len, 8);

    uint8_t out[4];
    std::memset(out, '#', sizeof(out));
    len = 3;  // "foob" needs 4
    EXPECT_EQ(Crypto::Base64Decode("Zm9vYg==", 8, out, &len), -1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out[0], '#');
}

// --- AES-128-CBC -------------------------------------------------------------

TEST(CryptoAes, Sp800_38aVectorThenPaddingBlock) {
    const Bytes plain = WrapFromHex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipherHex =
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
    uint8_t cipher[96];
    int len = sizeof(cipher);
    ASSERT_EQ(Crypto::AesCbc_Encrypt(kSpKey.data(), kSpIv.data(), cipher, &len, plain.data(), 64), 0);
    ASSERT_EQ(len, 80);
    EXPECT_EQ(WrapToHex(cipher, 64), cipherHex);

    uint8_t back[96];
    int backLen = sizeof(back);
    ASSERT_EQ(Crypto::AesCbc_Decrypt(kSpKey.data(), kSpIv.data(), back, &backLen, cipher, 80), 0);
    ASSERT_EQ(backLen, 64);
    EXPECT_EQ(Bytes(back, back + 64), plain);
    EXPECT_EQ(back[64], 0);
}

TEST(CryptoAes, SixteenBytesGiveTwoBlocksAndComeBackTerminated) {
    const char* text = "0123456789abcdef";
    uint8_t cipher[32];
    int len = sizeof(cipher);
    ASSERT_EQ(Crypto::AesCbcPkcs5EncryptRaw(kSpKey.data(), 16, kSpIv.data(),
                                            reinterpret_cast<const uint8_t*>(text), 16, cipher, &len),
              0);
    EXPECT_EQ(len, 32);
    uint8_t out[17];
    std::memset(out, 0xee, sizeof(out));
    int outLen = sizeof(out);
    ASSERT_EQ(Crypto::AesCbc_DecryptRaw(kSpKey.data(), 16, kSpIv.data(), cipher, 32, out, &outLen), 0);
    EXPECT_EQ(outLen, 16);
    EXPECT_STREQ(reinterpret_cast<char*>(out), text);
}

// A cipher whose last plain byte is `last`: the first block of the
// encryption of 16 bytes ending in it (no padding block).
Bytes WrapBlockEndingIn(uint8_t last) {
    uint8_t block[16];
    std::memset(block, 'p', sizeof(block));
    block[15] = last;
    uint8_t cipher[32];
    int len = sizeof(cipher);
    EXPECT_EQ(Crypto::AesCbc_Encrypt(kSpKey.data(), kSpIv.data(), cipher, &len, block, 16), 0);
    return Bytes(cipher, cipher + 16);
}

TEST(CryptoAes, MalformedCipherFailsWithNothingWritten) {
    Bytes twenty(20, 0x41);
    const struct {
        const char* what;
        Bytes cipher;
    } cases[] = {{"pad 0", WrapBlockEndingIn(0)},   {"pad 17", WrapBlockEndingIn(17)},
                 {"pad 255", WrapBlockEndingIn(255)}, {"length 0", Bytes()},
                 {"length 20", twenty}};
    using Decrypt = int (*)(const uint8_t*, int, const uint8_t*, const uint8_t*, int, uint8_t*, int*);
    const Decrypt forms[] = {Crypto::AesCbc_DecryptRaw, Crypto::AesCbcPkcs5Decrypt,
                             Crypto::AesCbcDecryptRaw};
    for (const auto& c : cases) {
        for (Decrypt decrypt : forms) {
            // Heap buffers of the exact size, so ASan sees any write past them.
            std::unique_ptr<uint8_t[]> out(new uint8_t[32]);
            std::memset(out.get(), 0xee, 32);
            std::unique_ptr<uint8_t[]> in(new uint8_t[c.cipher.size() + 1]);
            if (!c.cipher.empty()) std::memcpy(in.get(), c.cipher.data(), c.cipher.size());
            int outLen = 32;
            EXPECT_NE(decrypt(kSpKey.data(), 16, kSpIv.data(), in.get(),
                              static_cast<int>(c.cipher.size()), out.get(), &outLen),
                      0)
                << c.what;
            EXPECT_EQ(outLen, 0) << c.what;
            EXPECT_EQ(out[0], 0xee) << c.what;
        }
    }
}

TEST(CryptoAes, OutputRoomMustHoldThePlainTextAndItsTerminator) {
    const char* text = "eleven byte";  // 11 bytes: one block with pad 5
    uint8_t cipher[16];
    int len = sizeof(cipher);
    ASSERT_EQ(Crypto::AesCbc_Encrypt(kSpKey.data(), kSpIv.data(), cipher, &len,
                                     reinterpret_cast<const uint8_t*>(text), 11),
              0);
    len = 15;  // encryption needs a whole padded block
    EXPECT_NE(Crypto::AesCbc_Encrypt(kSpKey.data(), kSpIv.data(), cipher, &len,
                                     reinterpret_cast<const uint8_t*>(text), 11),
              0);
    EXPECT_EQ(len, 0);

    std::unique_ptr<uint8_t[]> tight(new uint8_t[11]);
    int outLen = 11;  // no room for the NUL
    EXPECT_NE(Crypto::AesCbc_Decrypt(kSpKey.data(), kSpIv.data(), tight.get(), &outLen, cipher, 16), 0);
    EXPECT_EQ(outLen, 0);
    std::unique_ptr<uint8_t[]> fits(new uint8_t[12]);  // less than the cipher, enough for the text
    outLen = 12;
    ASSERT_EQ(Crypto::AesCbc_Decrypt(kSpKey.data(), kSpIv.data(), fits.get(), &outLen, cipher, 16), 0);
    EXPECT_EQ(outLen, 11);
    EXPECT_STREQ(reinterpret_cast<char*>(fits.get()), text);
}

TEST(CryptoAes, DecryptsInPlace) {
    std::string text(100, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    uint8_t buf[112];
    int len = sizeof(buf);
    ASSERT_EQ(Crypto::AesCbc_Encrypt(kSpKey.data(), kSpIv.data(), buf, &len,
                                     reinterpret_cast<const uint8_t*>(text.data()), 100),
              0);
    ASSERT_EQ(len, 112);
    // Encrypting in place gives the same cipher.
    uint8_t again[112];
    std::memcpy(again, text.data(), 100);
    int againLen = sizeof(again);
    ASSERT_EQ(Crypto::AesCbc_Encrypt(kSpKey.data(), kSpIv.data(), again, &againLen, again, 100), 0);
    EXPECT_EQ(0, std::memcmp(again, buf, sizeof(buf)));

    int outLen = sizeof(buf);
    ASSERT_EQ(Crypto::AesCbc_Decrypt(kSpKey.data(), kSpIv.data(), buf, &outLen, buf, 112), 0);
    EXPECT_EQ(outLen, 100);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), text);
}

TEST(CryptoAes, Base64FormsRoundTripInPlace) {
    const std::string plain = "ssid-with-some-length";
    char text[64];
    int textLen = sizeof(text);
    ASSERT_EQ(Crypto::AesCbc_EncryptToBase64(kSpKey.data(), kSpIv.data(), text, &textLen,
                                             reinterpret_cast<const uint8_t*>(plain.data()),
                                             static_cast<int>(plain.size())),
              0);
    EXPECT_EQ(textLen, 44);  // 32 bytes of cipher
    EXPECT_EQ(Crypto::AesCbcPkcs5EncryptToBase64(kSpKey.data(), kSpIv.data(), plain.data(),
                                                 static_cast<int>(plain.size())),
              std::string(text, 44));

    // Provisioning decrypts the received text in its own buffer.
    char field[64];
    std::memcpy(field, text, 45);
    int outLen = sizeof(field);
    ASSERT_EQ(Crypto::AesCbc_DecryptFromBase64(kSpKey.data(), kSpIv.data(),
                                               reinterpret_cast<uint8_t*>(field), &outLen, field),
              0);
    EXPECT_EQ(outLen, static_cast<int>(plain.size()));
    EXPECT_EQ(std::string(field), plain);

    std::memcpy(field, text, 45);
    outLen = sizeof(field);
    ASSERT_EQ(Crypto::AesCbcPkcs5DecryptFromBase64(kSpKey.data(), kSpIv.data(),
                                                   reinterpret_cast<uint8_t*>(field), &outLen, field),
              0);
    EXPECT_EQ(std::string(field), plain);

    outLen = sizeof(field);
    EXPECT_NE(Crypto::AesCbc_DecryptFromBase64(kSpKey.data(), kSpIv.data(),
                                               reinterpret_cast<uint8_t*>(field), &outLen,
                                               "not base64 at all"),
              0);
    EXPECT_EQ(outLen, 0);
}

TEST(CryptoAes, ElevenByteTextThroughTheProvisioningForm) {
    const char* text = "hello-world";
    char b64[32];
    int len = sizeof(b64);
    ASSERT_EQ(Crypto::AesCbc_EncryptToBase64(kSpKey.data(), kSpIv.data(), b64, &len,
                                             reinterpret_cast<const uint8_t*>(text), 11),
              0);
    ASSERT_EQ(len, 24);
    uint8_t out[32];
    std::memset(out, 0xee, sizeof(out));
    int outLen = sizeof(out);
    ASSERT_EQ(Crypto::AesCbcDecryptBase64(kSpKey.data(), kSpIv.data(), out, &outLen, b64), 0);
    EXPECT_EQ(outLen, 11);
    EXPECT_EQ(out[11], 0);
    EXPECT_STREQ(reinterpret_cast<char*>(out), text);

    // A different key leaves a pad count outside 1..16 or a wrong text, but
    // never a negative length.
    const uint8_t otherKey[16] = {1};
    outLen = sizeof(out);
    int ret = Crypto::AesCbcDecryptBase64(otherKey, kSpIv.data(), out, &outLen, b64);
    EXPECT_GE(outLen, 0);
    if (ret != 0) {
        EXPECT_EQ(outLen, 0);
    }
}

// --- digests -------------------------------------------------------------------

TEST(CryptoDigest, Md5Rfc1321Vectors) {
    for (const auto& c : TestVectors::kMd5Rfc1321) {
        const std::string text = c.text;
        char hex[33];
        ASSERT_EQ(Crypto::Md5Hex(text.data(), text.size(), hex), 1);
        EXPECT_STREQ(hex, c.hex);
        // Both entry sets, fed a byte at a time.
        Crypto::Md5Context a;
        Crypto::Md5Context b;
        Crypto::Md5_Init(&a);
        Crypto::MD5Init(&b);
        for (char ch : text) {
            Crypto::Md5_Update(&a, &ch, 1);
            Crypto::MD5Update(&b, &ch, 1);
        }
        uint8_t da[16];
        uint8_t db[16];
        Crypto::Md5_Final(da, &a);
        Crypto::MD5Final(db, &b);
        EXPECT_EQ(WrapToHex(da, 16), c.hex);
        EXPECT_EQ(WrapToHex(db, 16), c.hex);
    }
}

TEST(CryptoDigest, ShaFips180Examples) {
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    char hex[41];
    ASSERT_EQ(Crypto::Sha1Hex("abc", 3, hex), 1);
    EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
    ASSERT_EQ(Crypto::Sha1Hex(two.data(), two.size(), hex), 1);
    EXPECT_STREQ(hex, "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

    const struct {
        std::string text;
        const char* hex;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {two, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        Crypto::Sha256Context ctx;
        ASSERT_EQ(Crypto::Sha256_Init(&ctx), 0);
        // Uneven pieces across block boundaries.
        const size_t pieces[] = {1, 63, 64, 65, 1000};
        for (size_t pos = 0, i = 0; pos < c.text.size(); ++i) {
            size_t n = std::min(pieces[i % 5], c.text.size() - pos);
            ASSERT_EQ(Crypto::Sha256_Update(&ctx, c.text.data() + pos, n), 0);
            pos += n;
        }
        uint8_t d[32];
        ASSERT_EQ(Crypto::Sha256_Final(d, &ctx), 0);
        EXPECT_EQ(WrapToHex(d, 32), c.hex);
    }
}

struct WrapHmacCase {
    Bytes key;
    Bytes data;
    const char* hex;
};

TEST(CryptoDigest, HmacSha256Rfc4231Cases) {
    const Bytes long131(131, 0xaa);
    const WrapHmacCase cases[] = {
        {Bytes(20, 0x0b), WrapBytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {WrapBytes("Jefe"), WrapBytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {WrapFromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(20, 0x0c), WrapBytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {long131, WrapBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {long131,
         WrapBytes("This is a test using a larger than block-size key and a larger than block-size "
                   "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        uint8_t a[32];
        uint8_t b[32];
        ASSERT_EQ(Crypto::HmacSha256(c.data.data(), static_cast<int>(c.data.size()), c.key.data(),
                                     static_cast<int>(c.key.size()), a),
                  0);
        ASSERT_EQ(Crypto::HmacSha256Ex(c.data.data(), static_cast<int>(c.data.size()), c.key.data(),
                                       static_cast<int>(c.key.size()), b),
                  0);
        std::string expected = c.hex;
        EXPECT_EQ(WrapToHex(a, 32).substr(0, expected.size()), expected);
        EXPECT_EQ(WrapToHex(b, 32).substr(0, expected.size()), expected);
    }
}

TEST(CryptoDigest, HmacSha256LongKeyEqualsItsDigest) {
    Bytes key(100);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t keyDigest[32];
    Crypto::Sha256Context ctx;
    Crypto::Sha256_Init(&ctx);
    Crypto::Sha256_Update(&ctx, key.data(), key.size());
    Crypto::Sha256_Final(keyDigest, &ctx);
    const char* msg = "scoped message";
    uint8_t a[32];
    uint8_t b[32];
    ASSERT_EQ(Crypto::HmacSha256(msg, 14, key.data(), 100, a), 0);
    ASSERT_EQ(Crypto::HmacSha256(msg, 14, keyDigest, 32, b), 0);
    EXPECT_EQ(0, std::memcmp(a, b, 32));
}

TEST(CryptoDigest, HmacMd5Rfc2202Cases) {
    const WrapHmacCase cases[] = {
        {Bytes(16, 0x0b), WrapBytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {WrapBytes("Jefe"), WrapBytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {WrapFromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {Bytes(16, 0x0c), WrapBytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        // Keys longer than the block are hashed first (cases 6 and 7).
        {Bytes(80, 0xaa), WrapBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Bytes(80, 0xaa),
         WrapBytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) {
        Crypto::HmacMd5Context ctx;
        ASSERT_EQ(Crypto::HmacMd5_Init(c.key.data(), c.key.size(), &ctx), 0);
        size_t half = c.data.size() / 2;
        Crypto::HmacMd5_Update(&ctx, c.data.data(), half);
        Crypto::HmacMd5_Update(&ctx, c.data.data() + half, c.data.size() - half);
        uint8_t d[16];
        ASSERT_EQ(Crypto::HmacMd5_Final(d, &ctx), 0);
        EXPECT_EQ(WrapToHex(d, 16), c.hex);
    }
}

TEST(CryptoDigest, FileMd5ReadsThroughTheBoardAndRefusesMissingFiles) {
    std::string content(3 * 8192 + 5, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 1);
    TestSupport::WriteBoardFile("/tmp/md5-input.bin", content);
    char hex[33];
    ASSERT_EQ(Crypto::GetFileMd5("/tmp/md5-input.bin", hex), 0);
    char expected[33];
    Crypto::Md5Hex(content.data(), content.size(), expected);
    EXPECT_STREQ(hex, expected);
    EXPECT_EQ(Crypto::GetFileMd5("/tmp/no-such-file", hex), -1);
}

}  // namespace
