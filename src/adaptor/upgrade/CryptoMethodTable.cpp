#include "src/adaptor/upgrade/CryptoMethodTable.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "device/upgrade/Upgrader.h"
#include "src/base/src/Log.h"

namespace {

constexpr size_t kCryptoExpectedMax = 128;
constexpr size_t kCryptoPlainPiece = 65536;
// The decryption may add a held-back block to its input: a piece of this
// much ciphertext never yields more than kCryptoPlainPiece bytes.
constexpr size_t kCryptoCipherPiece = kCryptoPlainPiece - Crypto::kAesBlockSize;
constexpr char kCryptoCipher[] = "AES-128-CBC";

}  // namespace

CryptoDownload::CryptoDownload() = default;

CryptoDownload::~CryptoDownload() { Clear(); }

void CryptoDownload::Clear() {
    Crypto::Core::SecureZero(m_key, sizeof m_key);
    Crypto::Core::SecureZero(m_iv, sizeof m_iv);
    if (m_cipher) Crypto::Core::SecureZero(m_cipher->aes, sizeof m_cipher->aes);
    m_cipher.reset();
    if (!m_plain.empty()) Crypto::Core::SecureZero(m_plain.data(), m_plain.size());
    m_plain.clear();
    m_plain.shrink_to_fit();
    Crypto::Core::SecureZero(&m_md5, sizeof m_md5);
    m_output = nullptr;
    m_expected.clear();
    m_digestHex.clear();
    m_keyReady = false;
    m_digesting = false;
    m_decrypting = false;
    m_failed = false;
}

// The slots, friends of CryptoDownload.
struct CryptoMethodSlots {
    static int Init(CryptoDownload* d, const void* context, const char* expectedMd5,
                    Device::IUpgrader* output, const uint8_t* salt, const char* passphrase,
                    int count) {
        if (!d) return 0;
        d->Clear();
        d->m_output = output;
        if (expectedMd5) {
            d->m_expected.assign(expectedMd5, strnlen(expectedMd5, kCryptoExpectedMax));
        }
        if (context || !salt || !passphrase) return 0;
        d->m_keyReady = Crypto::EVP_BytesToKey_ex(kCryptoCipher, "SHA", salt,
                                                  reinterpret_cast<const uint8_t*>(passphrase),
                                                  static_cast<int>(std::strlen(passphrase)), count,
                                                  d->m_key, d->m_iv) == 16;
        return d->m_keyReady ? 1 : 0;
    }

    static int Start(CryptoDownload* d) {
        if (!d) return 0;
        d->m_digesting = Crypto::Core::Md5Init(&d->m_md5) == 0;
        if (d->m_keyReady) {
            d->m_cipher.reset(new Crypto::EvpDecryptContext);
            d->m_decrypting = Crypto::EVP_DecryptInit_ex(d->m_cipher.get(), kCryptoCipher, nullptr,
                                                         d->m_key, d->m_iv) == 1;
            d->m_plain.resize(kCryptoPlainPiece);
        }
        // Without a running decryption nothing could reach the output.
        if (!d->m_decrypting) d->m_failed = true;
        return d->m_digesting && d->m_decrypting ? 1 : 0;
    }

    static int Abort(CryptoDownload* d) {
        if (d) d->Clear();
        return 1;
    }

    // Hands plaintext to the output; a refusal is remembered.
    static bool Hand(CryptoDownload* d, const uint8_t* plain, size_t length) {
        if (length == 0) return true;
        if (d->m_output && d->m_output->Download(plain, static_cast<int>(length))) return true;
        d->m_failed = true;
        return false;
    }

    static int Write(CryptoDownload* d, const void* data, size_t length) {
        if (!d) return 0;
        if (!data || length == 0) return DigestFinal(d);
        const auto* in = static_cast<const uint8_t*>(data);
        // The digest covers every byte received, a failed download's too.
        if (d->m_digesting) Crypto::Core::Md5Update(&d->m_md5, in, length);
        if (!d->m_decrypting || d->m_failed) {
            d->m_failed = true;
            return 0;
        }
        for (size_t done = 0; done < length;) {
            const size_t n = std::min(kCryptoCipherPiece, length - done);
            int produced = 0;
            if (Crypto::EVP_DecryptUpdate(d->m_cipher.get(), d->m_plain.data(), &produced,
                                          in + done, static_cast<int>(n)) != 1) {
                d->m_failed = true;
                return 0;
            }
            if (!Hand(d, d->m_plain.data(), static_cast<size_t>(produced))) return 0;
            done += n;
        }
        return 1;
    }

    static int DigestFinal(CryptoDownload* d) {
        if (!d) return 0;
        if (d->m_digesting) {
            uint8_t digest[16];
            Crypto::Core::Md5Final(&d->m_md5, digest);
            char hex[33];
            Crypto::Core::HexLower(digest, sizeof digest, hex);
            d->m_digestHex = hex;
            d->m_digesting = false;
            BASE_LOG(3, "Check integrity %s.\n", hex);
        }
        if (d->m_decrypting) {
            d->m_decrypting = false;
            uint8_t last[Crypto::kAesBlockSize];
            int produced = 0;
            // Bad padding: a wrong key or a cut image.
            if (Crypto::EVP_DecryptFinal_ex(d->m_cipher.get(), last, &produced) != 1) {
                d->m_failed = true;
            } else if (!d->m_failed) {
                Hand(d, last, static_cast<size_t>(produced));
            }
            Crypto::Core::SecureZero(last, sizeof last);
            // Finishes (and closes) what the output holds either way.
            if (!d->m_output || !d->m_output->Download(nullptr, 0)) d->m_failed = true;
        }
        return d->m_failed ? 0 : 1;
    }

    static int Unused5(CryptoDownload*) { return 1; }

    static int DigestMd5Check(CryptoDownload* d) {
        if (!d) return 0;
        BASE_LOG(3, "Check integrity %s vs %s.\n", d->m_digestHex.c_str(), d->m_expected.c_str());
        if (d->m_digestHex.empty() ||
            strcasecmp(d->m_digestHex.c_str(), d->m_expected.c_str()) != 0) {
            BASE_LOG(3, "Check integrity failed.\n");
            return 0;
        }
        return 1;
    }
};

const CryptoMethodTable& GetCryptoMethodTable() {
    static const CryptoMethodTable table = {
        &CryptoMethodSlots::Init,        &CryptoMethodSlots::Start,
        &CryptoMethodSlots::Abort,       &CryptoMethodSlots::Write,
        &CryptoMethodSlots::DigestFinal, &CryptoMethodSlots::Unused5,
        &CryptoMethodSlots::DigestMd5Check, &CryptoMethodSlots::Abort,
    };
    return table;
}
