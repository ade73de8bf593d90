#include "libjingle/tunnel/session_cipher.h"

#include <cstring>

#include "libjingle/log/p2p_log.h"
#include "src/common/src/crypto_core.h"

namespace RIVU2D {

namespace {

constexpr const char* kSessionCipherName = "AES-128-CBC";

}  // namespace

int SessionCipher::initial(uint8_t mode, uint8_t cipherId, const std::string& keyText) {
    release();
    uint8_t salt[8];
    uint8_t iv[16];
    const bool derived = Crypto::PackageSalt(salt) &&
                         Crypto::EVP_BytesToKey_ex(kSessionCipherName, "SHA", salt,
                                                   reinterpret_cast<const uint8_t*>(keyText.data()),
                                                   static_cast<int>(keyText.size()), 3, m_key, iv) == 16;
    Crypto::Core::SecureZero(salt, sizeof salt);
    if (!derived) {
        P2P_LOG(ZODBase::kP2PLogError, "failed to generate key and iv!");
        Crypto::Core::SecureZero(iv, sizeof iv);
        release();
        return -1;
    }
    m_mode = mode;
    m_cipherId = cipherId;
    std::memcpy(m_encChain, iv, 16);
    std::memcpy(m_decChain, iv, 16);
    Crypto::Core::SecureZero(iv, sizeof iv);
    if (mode & MODE_ENCRYPT) Crypto::EVP_EncryptInit_ex(&m_enc, kSessionCipherName, nullptr, m_key, m_encChain);
    if (mode & MODE_DECRYPT) Crypto::EVP_DecryptInit_ex(&m_dec, kSessionCipherName, nullptr, m_key, m_decChain);
    return 0;
}

bool SessionCipher::encryptUpdate(uint8_t* out, int* outLen, const uint8_t* in, int length) {
    if (!(m_mode & MODE_ENCRYPT)) return false;
    if (!Crypto::EVP_EncryptUpdate(&m_enc, out, outLen, in, length)) return false;
    if (*outLen >= 16) std::memcpy(m_encChain, out + *outLen - 16, 16);
    return true;
}

bool SessionCipher::encryptFinal(uint8_t* out, int* outLen) {
    if (!(m_mode & MODE_ENCRYPT)) return false;
    const bool ok = Crypto::EVP_EncryptFinal_ex(&m_enc, out, outLen) == 1;
    if (ok) std::memcpy(m_encChain, out, 16);
    // The next message goes on from the last cipher block.
    Crypto::EVP_EncryptInit_ex(&m_enc, kSessionCipherName, nullptr, m_key, m_encChain);
    return ok;
}

bool SessionCipher::decryptUpdate(uint8_t* out, int* outLen, const uint8_t* in, int length) {
    if (!(m_mode & MODE_DECRYPT)) return false;
    if (!Crypto::EVP_DecryptUpdate(&m_dec, out, outLen, in, length)) return false;
    // Remember the newest 16 cipher bytes: the next message chains on them.
    if (length >= 16) {
        std::memcpy(m_decLast, in + length - 16, 16);
    } else if (length > 0) {
        std::memmove(m_decLast, m_decLast + length, static_cast<size_t>(16 - length));
        std::memcpy(m_decLast + 16 - length, in, static_cast<size_t>(length));
    }
    m_decFed += length;
    return true;
}

bool SessionCipher::decryptFinal(uint8_t* out, int* outLen) {
    if (!(m_mode & MODE_DECRYPT)) return false;
    const bool ok = Crypto::EVP_DecryptFinal_ex(&m_dec, out, outLen) == 1;
    if (ok) std::memcpy(m_decChain, m_decLast, 16);
    m_decFed = 0;
    Crypto::EVP_DecryptInit_ex(&m_dec, kSessionCipherName, nullptr, m_key, m_decChain);
    return ok;
}

void SessionCipher::release() {
    Crypto::Core::SecureZero(m_key, sizeof m_key);
    Crypto::Core::SecureZero(m_encChain, sizeof m_encChain);
    Crypto::Core::SecureZero(m_decChain, sizeof m_decChain);
    Crypto::Core::SecureZero(m_decLast, sizeof m_decLast);
    uint8_t sink[16];
    int n = 0;
    Crypto::EVP_EncryptFinal_ex(&m_enc, sink, &n);
    Crypto::EVP_DecryptFinal_ex(&m_dec, sink, &n);
    Crypto::Core::SecureZero(sink, sizeof sink);
    m_mode = 0;
    m_decFed = 0;
}

int SessionCipher::encryptWithKey(uint8_t cipherId, const std::string& keyText, const uint8_t* data, int length,
                                  uint8_t* out) {
    SessionCipher c;
    if (c.initial(MODE_ENCRYPT, cipherId, keyText) != 0) return 0;
    int head = 0, tail = 0;
    if (!c.encryptUpdate(out, &head, data, length)) return 0;
    c.encryptFinal(out + head, &tail);
    return head + tail;
}

int SessionCipher::decryptWithKey(uint8_t cipherId, const std::string& keyText, const uint8_t* data, int length,
                                  uint8_t* out) {
    SessionCipher c;
    if (c.initial(MODE_DECRYPT, cipherId, keyText) != 0) return 0;
    int head = 0, tail = 0;
    if (!c.decryptUpdate(out, &head, data, length)) return 0;
    c.decryptFinal(out + head, &tail);
    return head + tail;
}

}  // namespace RIVU2D
