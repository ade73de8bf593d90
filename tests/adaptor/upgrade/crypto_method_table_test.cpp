// The digest and decryption table over a recording upgrader: plaintext in
// pieces of at most 65536 bytes, the digest of the ciphertext as received,
// the digest check ignoring case, and a refused piece or a bad last block
// remembered although the digest matches.
#include "src/adaptor/upgrade/CryptoMethodTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "device/upgrade/Upgrader.h"
#include "src/common/src/crypto_core.h"
#include "src/common/src/crypto_evp.h"

namespace {

constexpr uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr char kPassphrase[] = "table-test-secret";

class RecordingUpgrader : public Device::IUpgrader {
public:
    bool Prepare(int, int, uint64_t) override { return true; }
    bool Download(const void* data, int length) override {
        if (!data) {
            ++finishes;
            return true;
        }
        pieces.push_back(length);
        if (static_cast<int>(pieces.size()) == refuse) return false;
        taken.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }
    bool Backup() override { return true; }
    bool Execute() override { return true; }
    bool ExecuteFactory() override { return true; }
    bool ReadChecksum(std::string&) override { return true; }
    bool WriteChecksum(const std::string&) override { return true; }
    void Discard() override {}
    void SetKeepRunning(bool) override {}

    int refuse = 0;  // the piece number refused, 0 none
    std::vector<int> pieces;
    int finishes = 0;
    std::string taken;
};

// The plain text enciphered as the package tools do (PKCS#7 padding).
std::string Encipher(const std::string& plain) {
    uint8_t key[16], iv[16];
    EXPECT_EQ(16, Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", kSalt,
                                            reinterpret_cast<const uint8_t*>(kPassphrase),
                                            static_cast<int>(std::strlen(kPassphrase)), 3, key, iv));
    Crypto::EvpEncryptContext ctx;
    EXPECT_EQ(1, Crypto::EVP_EncryptInit_ex(&ctx, "AES-128-CBC", nullptr, key, iv));
    std::vector<uint8_t> out(plain.size() + 32);
    int n = 0, last = 0;
    EXPECT_EQ(1, Crypto::EVP_EncryptUpdate(&ctx, out.data(), &n,
                                           reinterpret_cast<const uint8_t*>(plain.data()),
                                           static_cast<int>(plain.size())));
    EXPECT_EQ(1, Crypto::EVP_EncryptFinal_ex(&ctx, out.data() + n, &last));
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n + last));
}

std::string Md5Hex(const std::string& data) {
    uint8_t digest[16];
    Crypto::Core::Md5(data.data(), data.size(), digest);
    char hex[33];
    Crypto::Core::HexLower(digest, sizeof digest, hex);
    return hex;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(CryptoMethodTableTest, DownloadsThroughTheTable) {
    std::mt19937 rng(5);
    std::string plain(300000, '\0');
    for (char& c : plain) c = static_cast<char>(rng());
    const std::string cipher = Encipher(plain);
    const std::string digest = Md5Hex(cipher);

    struct Case {
        const char* name;
        std::string cipher;  // what arrives
        std::string expected;
        int refuse;
        int final;  // digestFinal's answer
        int check;  // digestMd5Check's answer
    } cases[] = {
        {"whole, upper-case digest", cipher, Upper(digest), 0, 1, 1},
        {"wrong digest", cipher, std::string(32, '0'), 0, 1, 0},
        {"third piece refused", cipher, digest, 3, 0, 1},
        {"cut by 5 bytes: no whole last block", cipher.substr(0, cipher.size() - 5),
         Md5Hex(cipher.substr(0, cipher.size() - 5)), 0, 0, 1},
    };
    const CryptoMethodTable& table = GetCryptoMethodTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingUpgrader upgrader;
        upgrader.refuse = c.refuse;
        CryptoDownload download;
        ASSERT_EQ(1, table.Init(&download, nullptr, c.expected.c_str(), &upgrader, kSalt,
                                kPassphrase, 3));
        ASSERT_EQ(1, table.Start(&download));
        // One large write and a few small ones.
        const size_t big = c.cipher.size() - 1000;
        const int first = table.Write(&download, c.cipher.data(), big);
        int rest = 1;
        for (size_t at = big; at < c.cipher.size(); at += 300) {
            rest &= table.Write(&download, c.cipher.data() + at, std::min<size_t>(300, c.cipher.size() - at));
        }
        EXPECT_EQ(c.refuse == 0 ? 1 : 0, first);
        EXPECT_EQ(c.refuse == 0 ? 1 : 0, rest);
        EXPECT_EQ(1, table.Unused5(&download));
        EXPECT_EQ(c.final, table.Write(&download, nullptr, 0));  // digestFinal
        EXPECT_EQ(c.final == 0, download.Failed());
        EXPECT_EQ(Md5Hex(c.cipher), download.Digest());
        EXPECT_EQ(c.check, table.digestMd5Check(&download));
        EXPECT_EQ(1, upgrader.finishes);
        for (int piece : upgrader.pieces) EXPECT_LE(piece, 65536);
        if (c.final == 1) {
            EXPECT_EQ(plain, upgrader.taken);
        }
        EXPECT_EQ(1, table.Release(&download));
        EXPECT_EQ("", download.Digest());
        EXPECT_FALSE(download.Failed());
    }
}

TEST(CryptoMethodTableTest, NoKeyNoDownload) {
    RecordingUpgrader upgrader;
    CryptoDownload download;
    const CryptoMethodTable& table = GetCryptoMethodTable();
    EXPECT_EQ(0, table.Init(&download, nullptr, "x", &upgrader, nullptr, kPassphrase, 3));
    EXPECT_EQ(0, table.Start(&download));
    EXPECT_EQ(0, table.Write(&download, "0123456789abcdef", 16));
    EXPECT_EQ(0, table.digestFinal(&download));
    EXPECT_TRUE(upgrader.pieces.empty());
    EXPECT_EQ(1, table.Abort(&download));
}

}  // namespace
