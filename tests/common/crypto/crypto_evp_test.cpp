// Streaming decryption through the EVP names and the pass-phrase form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/cg/board/board_root.h"
#include "src/common/src/crypto_common.h"
#include "src/common/src/crypto_evp.h"
#include "tests/support/test_board.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kEvpKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                             0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
const uint8_t kEvpIv[16] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                            0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

Bytes EvpEncrypt(const Bytes& plain, const uint8_t* key = kEvpKey, const uint8_t* iv = kEvpIv) {
    Bytes cipher(plain.size() + 16);
    int len = static_cast<int>(cipher.size());
    EXPECT_EQ(Crypto::AesCbcPkcs5EncryptRaw(key, 16, iv, plain.data(),
                                            static_cast<int>(plain.size()), cipher.data(), &len),
              0);
    cipher.resize(static_cast<size_t>(len));
    return cipher;
}

Bytes EvpRandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Feeds the cipher in pieces whose sizes come from next(); the plain text
// collected from every update and the final step, or nothing on failure.
template <class Next>
bool EvpDecryptPieces(const Bytes& cipher, Next next, Bytes* plain) {
    Crypto::EvpDecryptContext ctx;
    if (Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, kEvpKey, kEvpIv) != 1) return false;
    plain->clear();
    size_t pos = 0;
    while (pos < cipher.size()) {
        size_t n = std::min(next(), cipher.size() - pos);
        std::vector<uint8_t> out(n + 16);
        int outLen = -1;
        if (Crypto::EVP_DecryptUpdate(&ctx, out.data(), &outLen, cipher.data() + pos,
                                      static_cast<int>(n)) != 1) {
            return false;
        }
        plain->insert(plain->end(), out.begin(), out.begin() + outLen);
        pos += n;
    }
    uint8_t last[16];
    int lastLen = -1;
    if (Crypto::EVP_DecryptFinal_ex(&ctx, last, &lastLen) != 1) return false;
    plain->insert(plain->end(), last, last + lastLen);
    return true;
}

TEST(CryptoEvp, SixteenBytesGiveNothingUntilFinal) {
    const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
    const Bytes cipher = EvpEncrypt(plain);
    ASSERT_EQ(cipher.size(), 16u);
    Crypto::EvpDecryptContext ctx;
    ASSERT_EQ(Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, kEvpKey, kEvpIv), 1);
    uint8_t out[32];
    int outLen = -1;
    ASSERT_EQ(Crypto::EVP_DecryptUpdate(&ctx, out, &outLen, cipher.data(), 16), 1);
    EXPECT_EQ(outLen, 0);
    ASSERT_EQ(Crypto::EVP_DecryptFinal_ex(&ctx, out, &outLen), 1);
    EXPECT_EQ(Bytes(out, out + outLen), plain);
    // The decryption is over: the context holds nothing any more.
    EXPECT_EQ(Crypto::EVP_DecryptFinal_ex(&ctx, out, &outLen), 0);
    EXPECT_EQ(Crypto::EVP_DecryptUpdate(&ctx, out, &outLen, cipher.data(), 16), 0);
}

TEST(CryptoEvp, FinalFailsUnlessOneWholeBlockWithValidPaddingIsHeld) {
    const Bytes cipher = EvpEncrypt(EvpRandomBytes(40, 1));  // 48 bytes
    Crypto::EvpDecryptContext ctx;
    uint8_t out[64];
    int outLen = -1;
    ASSERT_EQ(Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, kEvpKey, kEvpIv), 1);
    ASSERT_EQ(Crypto::EVP_DecryptUpdate(&ctx, out, &outLen, cipher.data(), 20), 1);
    EXPECT_EQ(outLen, 16);  // 4 bytes held
    EXPECT_EQ(Crypto::EVP_DecryptFinal_ex(&ctx, out, &outLen), 0);
    EXPECT_EQ(outLen, 0);

    // A block whose last plain byte is 0 or 17 is no padding.
    for (uint8_t last : {0, 17}) {
        Bytes block(16, 'x');
        block[15] = last;
        Bytes bad = EvpEncrypt(block);
        bad.resize(16);
        ASSERT_EQ(Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, kEvpKey, kEvpIv), 1);
        ASSERT_EQ(Crypto::EVP_DecryptUpdate(&ctx, out, &outLen, bad.data(), 16), 1);
        EXPECT_EQ(Crypto::EVP_DecryptFinal_ex(&ctx, out, &outLen), 0) << int(last);
        EXPECT_EQ(outLen, 0);
    }
}

TEST(CryptoEvp, AnyPieceSizesGiveThePlainText) {
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 1000u, 4096u}) {
        const Bytes plain = EvpRandomBytes(size, static_cast<unsigned>(size));
        const Bytes cipher = EvpEncrypt(plain);
        std::mt19937 rng(static_cast<unsigned>(size) + 99);
        Bytes got;
        ASSERT_TRUE(EvpDecryptPieces(cipher, [&] { return size_t(rng() % 40); }, &got)) << size;
        EXPECT_EQ(got, plain) << size;
        ASSERT_TRUE(EvpDecryptPieces(cipher, [] { return size_t(1); }, &got));
        EXPECT_EQ(got, plain);
        ASSERT_TRUE(EvpDecryptPieces(cipher, [] { return size_t(1024); }, &got));
        EXPECT_EQ(got, plain);
    }
}

TEST(CryptoEvp, InitOnAUsedContextStartsAfresh) {
    const Bytes plain = EvpRandomBytes(100, 5);
    const Bytes cipher = EvpEncrypt(plain);
    Crypto::EvpDecryptContext ctx;
    uint8_t out[160];
    int outLen = 0;
    ASSERT_EQ(Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, kEvpIv, kEvpKey), 1);
    ASSERT_EQ(Crypto::EVP_DecryptUpdate(&ctx, out, &outLen, cipher.data(), 37), 1);
    // Again, now with the right key: nothing of the first run remains.
    ASSERT_EQ(Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, kEvpKey, kEvpIv), 1);
    ASSERT_EQ(Crypto::EVP_DecryptUpdate(&ctx, out, &outLen, cipher.data(),
                                        static_cast<int>(cipher.size())),
              1);
    int tail = 0;
    ASSERT_EQ(Crypto::EVP_DecryptFinal_ex(&ctx, out + outLen, &tail), 1);
    EXPECT_EQ(Bytes(out, out + outLen + tail), plain);
}

TEST(CryptoEvp, RefusesOtherCiphersAndMissingArguments) {
    Crypto::EvpDecryptContext ctx;
    uint8_t key[16];
    uint8_t iv[16];
    const uint8_t data[] = "secret";
    EXPECT_EQ(Crypto::EVP_DecryptInit_ex(&ctx, "AES-256-CBC", nullptr, kEvpKey, kEvpIv), 0);
    EXPECT_EQ(Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, nullptr, kEvpIv), 0);
    EXPECT_EQ(Crypto::EVP_DecryptInit_ex(nullptr, "AES-128-CBC", nullptr, kEvpKey, kEvpIv), 0);
    uint8_t out[32];
    int outLen = -1;
    EXPECT_EQ(Crypto::EVP_DecryptUpdate(&ctx, out, &outLen, data, 6), 0);  // never started
    EXPECT_EQ(outLen, 0);
    EXPECT_EQ(Crypto::EVP_BytesToKey_ex("AES-128-ECB", "SHA", nullptr, data, 6, 1, key, iv), 0);
    EXPECT_EQ(Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", nullptr, nullptr, 6, 1, key, iv), 0);
    EXPECT_EQ(Crypto::EVP_BytesToKey_ex("AES-128-CBC", "WHIRLPOOL", nullptr, data, 6, 1, key, iv), 0);
    EXPECT_EQ(Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", nullptr, data, 6, 1, key, iv), 16);
}

TEST(CryptoEvp, PassphraseFormUsesThePackageSalt) {
    uint8_t salt[8];
    ASSERT_TRUE(Crypto::PackageSalt(salt));
    const uint8_t expected[8] = {0x5a, 0x0c, 0x93, 0xe1, 0xb7, 0xd2, 0xf4, 0x68};
    EXPECT_EQ(0, std::memcmp(salt, expected, 8));

    const char* pass = "product-secret";
    uint8_t key[16];
    uint8_t iv[16];
    ASSERT_EQ(Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt,
                                        reinterpret_cast<const uint8_t*>(pass),
                                        static_cast<int>(std::strlen(pass)), 3, key, iv),
              16);
    const Bytes plain = EvpRandomBytes(300, 11);
    const Bytes cipher = EvpEncrypt(plain, key, iv);
    Bytes out(cipher.size());
    EXPECT_EQ(Crypto::EVP_DecryptWithPassphrase(cipher.data(), static_cast<int>(cipher.size()),
                                                out.data(), pass),
              300);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), plain);
    // Not whole blocks, or another pass phrase: failure, not a length.
    EXPECT_EQ(Crypto::EVP_DecryptWithPassphrase(cipher.data(), 40, out.data(), pass), -1);
    int other = Crypto::EVP_DecryptWithPassphrase(cipher.data(), static_cast<int>(cipher.size()),
                                                  out.data(), "other-secret");
    EXPECT_TRUE(other == -1 || (other >= 0 && other <= static_cast<int>(cipher.size())));
}

TEST(CryptoEvp, PassphraseFormFailsWithoutASalt) {
    const std::string conf = TestSupport::ReadBoardFile("/opt/pelux/product.conf");
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", "package_salt = 5a0c93e1\n");
    Board::ReloadRoot();
    uint8_t cipher[16] = {0};
    uint8_t out[16];
    EXPECT_EQ(Crypto::EVP_DecryptWithPassphrase(cipher, 16, out, "pass"), -1);
    uint8_t salt[8];
    EXPECT_FALSE(Crypto::PackageSalt(salt));
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", conf);
    Board::ReloadRoot();
    EXPECT_TRUE(Crypto::PackageSalt(salt));
}

}  // namespace

namespace {

Bytes EvpUnhex(const char* text) {
    Bytes out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    return out;
}

// NIST SP 800-38A F.2.1 and F.2.2 (CBC-AES128): four blocks each way; the
// PKCS#7 block our final step adds after them is decrypted away again.
TEST(CryptoEvp, EncryptionMatchesTheCbcVectorsAndRoundTrips) {
    const Bytes key = EvpUnhex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = EvpUnhex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = EvpUnhex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes cipher = EvpUnhex(
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    const size_t splits[] = {64, 1, 15, 16, 17, 63};
    for (size_t first : splits) {
        SCOPED_TRACE(first);
        Crypto::EvpEncryptContext enc;
        ASSERT_EQ(Crypto::EVP_EncryptInit_ex(&enc, "AES-128-CBC", nullptr, key.data(), iv.data()), 1);
        Bytes out(64 + 32);
        int a = 0, b = 0, c = 0;
        ASSERT_EQ(Crypto::EVP_EncryptUpdate(&enc, out.data(), &a, plain.data(), static_cast<int>(first)), 1);
        ASSERT_EQ(Crypto::EVP_EncryptUpdate(&enc, out.data() + a, &b, plain.data() + first,
                                            static_cast<int>(64 - first)), 1);
        EXPECT_EQ(a + b, 64);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), cipher);
        ASSERT_EQ(Crypto::EVP_EncryptFinal_ex(&enc, out.data() + 64, &c), 1);
        EXPECT_EQ(c, 16);

        Crypto::EvpDecryptContext dec;
        ASSERT_EQ(Crypto::EVP_DecryptInit_ex(&dec, "AES-128-CBC", nullptr, key.data(), iv.data()), 1);
        Bytes back(80 + 16);
        int d = 0, e = 0;
        ASSERT_EQ(Crypto::EVP_DecryptUpdate(&dec, back.data(), &d, out.data(), 80), 1);
        ASSERT_EQ(Crypto::EVP_DecryptFinal_ex(&dec, back.data() + d, &e), 1);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + d + e), plain);
    }
    // A finished encryption refuses further use until started again.
    Crypto::EvpEncryptContext done;
    int n = 0;
    uint8_t block[32];
    EXPECT_EQ(Crypto::EVP_EncryptUpdate(&done, block, &n, plain.data(), 16), 0);
    EXPECT_EQ(Crypto::EVP_EncryptFinal_ex(&done, block, &n), 0);
    EXPECT_EQ(n, 0);
}

}  // namespace
