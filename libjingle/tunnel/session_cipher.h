// The tunnel sessions' payload cipher: AES-128-CBC with PKCS#7, key and IV
// derived from a short key text (EVP_BytesToKey over SHA-1, count 3, the
// product's package salt). CBC chains over every call on a context: after
// a final step the next message continues from the last cipher block.
//
// Results: initial 0/-1; updates and finals true/false; the one-shot forms
// give the output length (a failed final adds 0 bytes).
#pragma once

#include <cstdint>
#include <string>

#include "src/common/src/crypto_evp.h"

namespace RIVU2D {

class SessionCipher {
public:
    enum { MODE_ENCRYPT = 1, MODE_DECRYPT = 2 };

    SessionCipher() = default;
    ~SessionCipher() { release(); }
    SessionCipher(const SessionCipher&) = delete;
    SessionCipher& operator=(const SessionCipher&) = delete;

    int initial(uint8_t mode, uint8_t cipherId, const std::string& keyText);
    // out needs room for length + 16 bytes.
    bool encryptUpdate(uint8_t* out, int* outLen, const uint8_t* in, int length);
    bool encryptFinal(uint8_t* out, int* outLen);
    bool decryptUpdate(uint8_t* out, int* outLen, const uint8_t* in, int length);
    bool decryptFinal(uint8_t* out, int* outLen);
    // Zeroes key, IV and chaining state.
    void release();

    // A fresh context, one message: out needs length + 16 bytes.
    static int encryptWithKey(uint8_t cipherId, const std::string& keyText, const uint8_t* data, int length,
                              uint8_t* out);
    static int decryptWithKey(uint8_t cipherId, const std::string& keyText, const uint8_t* data, int length,
                              uint8_t* out);

    uint8_t mode() const { return m_mode; }

private:
    uint8_t m_mode = 0;
    uint8_t m_cipherId = 0;
    uint8_t m_key[16] = {};
    uint8_t m_encChain[16] = {};  // IV, then the last cipher block sent
    uint8_t m_decChain[16] = {};  // IV, then the last cipher block received
    uint8_t m_decLast[16] = {};   // the newest 16 cipher bytes fed to decryptUpdate
    int m_decFed = 0;
    Crypto::EvpEncryptContext m_enc;
    Crypto::EvpDecryptContext m_dec;
};

}  // namespace RIVU2D
