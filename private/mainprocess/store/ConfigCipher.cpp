#include "private/mainprocess/store/ConfigCipher.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bases/common/crypto_wrappers.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr size_t kCipherKeyBytes = 16;

struct CipherKeys {
    uint8_t key[kCipherKeyBytes];
    uint8_t iv[kCipherKeyBytes];
    ~CipherKeys() {
        Crypto::Core::SecureZero(key, sizeof key);
        Crypto::Core::SecureZero(iv, sizeof iv);
    }
};

bool CipherLoadKeys(CipherKeys* keys) {
    std::string key = Board::ProductSetting("config_cipher_key");
    std::string iv = Board::ProductSetting("config_cipher_iv");
    const bool ok = key.size() == kCipherKeyBytes && iv.size() == kCipherKeyBytes;
    if (ok) {
        std::memcpy(keys->key, key.data(), kCipherKeyBytes);
        std::memcpy(keys->iv, iv.data(), kCipherKeyBytes);
    }
    Crypto::Core::SecureZero(key.data(), key.size());
    Crypto::Core::SecureZero(iv.data(), iv.size());
    return ok;
}

bool CipherIsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

// Whole groups of four, alphabet characters, "=" only as the last one or two.
bool CipherIsCleanBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t pads = 0;
    while (pads < 2 && text[text.size() - 1 - pads] == '=') ++pads;
    for (size_t i = 0; i < text.size() - pads; ++i) {
        if (!CipherIsBase64Char(text[i])) return false;
    }
    return true;
}

bool CipherDecipher(const CipherKeys& keys, const uint8_t* cipher, size_t length,
                    std::string* plain) {
    if (length == 0 || length % kCipherKeyBytes != 0 || length > INT_MAX - 1) return false;
    std::vector<uint8_t> out(length + 1);
    int outLen = static_cast<int>(out.size());
    const int ret = Crypto::AesCbc_Decrypt(keys.key, keys.iv, out.data(), &outLen, cipher,
                                           static_cast<int>(length));
    if (ret == 0) plain->assign(reinterpret_cast<const char*>(out.data()), outLen);
    Crypto::Core::SecureZero(out.data(), out.size());
    return ret == 0;
}

}  // namespace

bool ConfigCipherIsMagic(std::string_view text) {
    return text.substr(0, kConfigCipherPrefix.size()) == kConfigCipherPrefix;
}

bool ConfigCipherEncipherValue(std::string_view plain, std::string* out) {
    out->clear();
    CipherKeys keys;
    if (!CipherLoadKeys(&keys) || plain.size() > INT_MAX / 2) return false;
    const size_t cipherBytes = plain.size() - plain.size() % kCipherKeyBytes + kCipherKeyBytes;
    std::vector<char> text((cipherBytes + 2) / 3 * 4 + 1);
    int textLen = static_cast<int>(text.size());
    if (Crypto::AesCbc_EncryptToBase64(keys.key, keys.iv, text.data(), &textLen,
                                       reinterpret_cast<const uint8_t*>(plain.data()),
                                       static_cast<int>(plain.size())) != 0) {
        return false;
    }
    out->assign(kConfigCipherPrefix);
    out->append(text.data(), textLen);
    return true;
}

bool ConfigCipherDecipherValue(std::string_view stored, std::string* plain) {
    plain->clear();
    if (!ConfigCipherIsMagic(stored)) return false;
    const std::string_view text = stored.substr(kConfigCipherPrefix.size());
    CipherKeys keys;
    if (!CipherIsCleanBase64(text) || !CipherLoadKeys(&keys)) return false;
    const std::string copy(text);  // the decoder reads up to a NUL
    std::vector<uint8_t> out(text.size() / 4 * 3 + 1);
    int outLen = static_cast<int>(out.size());
    const int ret =
        Crypto::AesCbc_DecryptFromBase64(keys.key, keys.iv, out.data(), &outLen, copy.c_str());
    if (ret == 0) plain->assign(reinterpret_cast<const char*>(out.data()), outLen);
    Crypto::Core::SecureZero(out.data(), out.size());
    return ret == 0;
}

bool ConfigCipherDecipherBytes(std::string_view cipher, std::string* plain) {
    plain->clear();
    CipherKeys keys;
    if (!CipherLoadKeys(&keys)) return false;
    return CipherDecipher(keys, reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size(),
                          plain);
}
