// The firmware package key and IV as the package tools derive them from the
// product secret, in hexadecimal for "openssl enc -K ... -iv ...": the
// benchmarks that unpack packages make theirs with openssl.
#pragma once

#include <cstdint>
#include <string>

#include "src/common/src/crypto_core.h"
#include "src/common/src/crypto_evp.h"

namespace BenchSupport {

// False without the product's package salt.
inline bool PackageKeyHex(const std::string& secret, std::string* keyHex, std::string* ivHex) {
    uint8_t salt[8];
    uint8_t key[16];
    uint8_t iv[16];
    if (!Crypto::PackageSalt(salt) ||
        Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt,
                                  reinterpret_cast<const uint8_t*>(secret.data()),
                                  static_cast<int>(secret.size()), 3, key, iv) != 16) {
        return false;
    }
    char hex[33];
    Crypto::Core::HexLower(key, sizeof key, hex);
    *keyHex = hex;
    Crypto::Core::HexLower(iv, sizeof iv, hex);
    *ivHex = hex;
    return true;
}

}  // namespace BenchSupport
