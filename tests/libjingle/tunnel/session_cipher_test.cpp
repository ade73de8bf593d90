// The session payload cipher: sizes, round trips, the pair of contexts from
// one key text, chaining over messages, and refused finals.
#include "libjingle/tunnel/session_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using RIVU2D::SessionCipher;
using CipherBytes = std::vector<uint8_t>;

CipherBytes CipherPattern(size_t n) {
    CipherBytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

TEST(SessionCipherTest, OneShotSizesAndRoundTrip) {
    const size_t lengths[][2] = {{8, 16}, {16, 32}, {128, 144}, {0, 16}, {300, 304}};
    for (const auto& row : lengths) {
        SCOPED_TRACE(row[0]);
        const CipherBytes plain = CipherPattern(row[0]);
        CipherBytes cipher(plain.size() + 16), back(plain.size() + 32);
        const int n = SessionCipher::encryptWithKey(0, "abcd1234", plain.data(), static_cast<int>(plain.size()),
                                                    cipher.data());
        ASSERT_EQ(n, static_cast<int>(row[1]));
        const int m = SessionCipher::decryptWithKey(0, "abcd1234", cipher.data(), n, back.data());
        ASSERT_EQ(m, static_cast<int>(plain.size()));
        EXPECT_EQ(CipherBytes(back.begin(), back.begin() + m), plain);
        // Another key text deciphers to something else (or fails its final).
        CipherBytes other(plain.size() + 32);
        const int o = SessionCipher::decryptWithKey(0, "abcd1235", cipher.data(), n, other.data());
        if (!plain.empty()) { EXPECT_FALSE(o == m && CipherBytes(other.begin(), other.begin() + o) == plain); }
    }
}

TEST(SessionCipherTest, ContextsChainOverMessages) {
    SessionCipher send, receive, fresh;
    ASSERT_EQ(send.initial(SessionCipher::MODE_ENCRYPT, 0, "k3y-text"), 0);
    ASSERT_EQ(receive.initial(SessionCipher::MODE_DECRYPT, 0, "k3y-text"), 0);
    const CipherBytes plain = CipherPattern(100);
    CipherBytes first, second;
    for (CipherBytes* out : {&first, &second}) {
        out->resize(plain.size() + 16);
        int a = 0, b = 0;
        // Two updates: one message need not arrive in one piece.
        ASSERT_TRUE(send.encryptUpdate(out->data(), &a, plain.data(), 37));
        int c = 0;
        ASSERT_TRUE(send.encryptUpdate(out->data() + a, &c, plain.data() + 37, 63));
        ASSERT_TRUE(send.encryptFinal(out->data() + a + c, &b));
        out->resize(static_cast<size_t>(a + c + b));
        EXPECT_EQ(out->size(), 112u);
    }
    // The second message goes on from the first: not a fresh start.
    EXPECT_NE(first, second);
    for (const CipherBytes* in : {&first, &second}) {
        CipherBytes back(in->size() + 16);
        int a = 0, b = 0;
        ASSERT_TRUE(receive.decryptUpdate(back.data(), &a, in->data(), static_cast<int>(in->size())));
        ASSERT_TRUE(receive.decryptFinal(back.data() + a, &b));
        EXPECT_EQ(CipherBytes(back.begin(), back.begin() + a + b), plain);
    }
    // A context set up only for one direction refuses the other.
    int n = 0;
    uint8_t out[32];
    EXPECT_FALSE(send.decryptFinal(out, &n));
    EXPECT_FALSE(receive.encryptFinal(out, &n));
    EXPECT_FALSE(fresh.encryptUpdate(out, &n, plain.data(), 16));
}

TEST(SessionCipherTest, FinalRefusesBadLengthAndPadding) {
    // Blocks enciphered under the same key and IV with chosen last bytes.
    uint8_t salt[8], key[16], iv[16];
    ASSERT_TRUE(Crypto::PackageSalt(salt));
    const std::string text = "padtests";
    ASSERT_EQ(Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt, reinterpret_cast<const uint8_t*>(text.data()),
                                        static_cast<int>(text.size()), 3, key, iv),
              16);
    struct Row {
        const char* name;
        int lastByte;
        size_t length;
    } rows[] = {{"pad 0", 0, 16}, {"pad 17", 17, 16}, {"not whole blocks", 1, 20}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CipherBytes block(16, 'A');
        block[15] = static_cast<uint8_t>(r.lastByte);
        Crypto::EvpEncryptContext enc;
        ASSERT_EQ(Crypto::EVP_EncryptInit_ex(&enc, "AES-128-CBC", nullptr, key, iv), 1);
        CipherBytes cipher(48);
        int n = 0;
        ASSERT_EQ(Crypto::EVP_EncryptUpdate(&enc, cipher.data(), &n, block.data(), 16), 1);
        cipher.resize(r.length);
        CipherBytes back(64);
        EXPECT_EQ(SessionCipher::decryptWithKey(0, text, cipher.data(), static_cast<int>(cipher.size()), back.data()),
                  r.length > 16 ? 16 : 0);
    }
}

}  // namespace
