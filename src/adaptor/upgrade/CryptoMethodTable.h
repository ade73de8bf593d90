// The digest and decryption table a firmware download runs through: the
// MD5 of the ciphertext as received, AES-128-CBC decryption with a key and
// IV derived from a pass phrase, and the plaintext handed to the device's
// upgrader in pieces of at most 65536 bytes.
//
// One download's state lives in one CryptoDownload; every slot takes it as
// its first argument. Results: 1 success, 0 failure. A failed piece, a
// failed decryption step or a refused Download is remembered (Failed()):
// the digest alone cannot tell an incomplete image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/common/src/crypto_core.h"
#include "src/common/src/crypto_evp.h"

namespace Device {
class IUpgrader;
}

class CryptoDownload {
public:
    CryptoDownload();
    ~CryptoDownload();
    CryptoDownload(const CryptoDownload&) = delete;
    CryptoDownload& operator=(const CryptoDownload&) = delete;

    // A piece was refused or did not decrypt since Init.
    bool Failed() const { return m_failed; }
    // The digest of what was written, 32 lower-case characters, once
    // digestFinal ran; "" before.
    const std::string& Digest() const { return m_digestHex; }

private:
    friend struct CryptoMethodSlots;

    void Clear();

    Device::IUpgrader* m_output = nullptr;
    std::string m_expected;  // at most kExpectedMax characters
    uint8_t m_key[16] = {0};
    uint8_t m_iv[16] = {0};
    bool m_keyReady = false;
    bool m_digesting = false;
    bool m_decrypting = false;
    bool m_failed = false;
    Crypto::Md5Context m_md5{};
    std::unique_ptr<Crypto::EvpDecryptContext> m_cipher;
    std::vector<uint8_t> m_plain;  // one piece's plaintext
    std::string m_digestHex;
};

// The eight slots, in their order.
struct CryptoMethodTable {
    // 0: clears the state, keeps the output and the expected digest (cut to
    // 128 characters) and derives key and IV (EVP_BytesToKey, AES-128-CBC,
    // SHA-1) from the 8-byte salt, the pass phrase and count. context is
    // reserved: a download passes null. 0 when the key cannot be derived.
    int (*Init)(CryptoDownload* download, const void* context, const char* expectedMd5,
                Device::IUpgrader* output, const uint8_t* salt, const char* passphrase, int count);
    // 1: starts the digest and the decryption; 0 without a key.
    int (*Start)(CryptoDownload* download);
    // 2: ends digest and decryption, discarding their output; clears the
    // state (key and IV wiped). 1.
    int (*Abort)(CryptoDownload* download);
    // 3: digests, decrypts and hands the plaintext to the output's
    // Download. No data or length 0: digestFinal.
    int (*Write)(CryptoDownload* download, const void* data, size_t length);
    // 4: finishes the digest (logged "Check integrity %s.") and the
    // decryption, hands over the last plaintext and finishes the output
    // with Download(null). 0 when any step of the download failed.
    int (*digestFinal)(CryptoDownload* download);
    // 5: kept for the table's shape; does nothing. 1.
    int (*Unused5)(CryptoDownload* download);
    // 6: the digest against the expected text, ignoring case.
    int (*digestMd5Check)(CryptoDownload* download);
    // 7: as Abort.
    int (*Release)(CryptoDownload* download);
};

const CryptoMethodTable& GetCryptoMethodTable();
