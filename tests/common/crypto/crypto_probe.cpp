// Command-line access to the crypto wrappers for the peer tests
// (test_crypto_peers.py), which hold them against openssl and Python's
// hashlib, hmac, cryptography and crcmod. Paths are device paths of the
// board named by PELUX_ROOT.
//
//   derive DIGEST SALTHEX|- COUNT PASS    key=<hex> and iv=<hex> lines
//   aes-enc KEYHEX IVHEX / aes-dec ...    standard input to standard output
//   evp-enc KEYHEX IVHEX SEED / evp-dec ...   the same through the streaming
//                                         EVP calls, fed in random pieces
//   digest md5|sha1|sha256 PATH           lowercase hex
//   md5file PATH                          GetFileMd5's text, or -1
//   sign DATE REGION SERVICE TERM SECRET MESSAGE   hex of the signature
//   unpack PASS INFILE OUTDIR SEED        streaming decryption in random
//                                         pieces into the package extractor
//   stamp-write PATH / stamp-check PATH   exit 0 when the call returned 1
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bases/common/crypto_wrappers.h"
#include "src/cg/board/board_root.h"
#include "src/common/src/crypto_common.h"
#include "src/common/src/crypto_core.h"
#include "src/common/src/crypto_evp.h"
#include "src/common/src/file_stamp.h"
#include "src/common/src/pack_extractor.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ProbeUnhex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

std::string ProbeHex(const uint8_t* p, size_t n) {
    std::string s(2 * n + 1, '\0');
    Crypto::Core::HexLower(p, n, &s[0]);
    s.resize(2 * n);
    return s;
}

Bytes ProbeReadStdin() {
    std::cin >> std::noskipws;
    std::string s((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return Bytes(s.begin(), s.end());
}

bool ProbeReadFile(const std::string& devicePath, Bytes* out) {
    std::ifstream in(Board::Path(devicePath), std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int ProbeDerive(char** argv) {
    const char* digest = argv[0];
    Bytes salt = std::strcmp(argv[1], "-") == 0 ? Bytes() : ProbeUnhex(argv[1]);
    const char* pass = argv[3];
    uint8_t key[16];
    uint8_t iv[16];
    int n = Crypto::EVP_BytesToKey_ex("AES-128-CBC", digest, salt.empty() ? nullptr : salt.data(),
                                      reinterpret_cast<const uint8_t*>(pass),
                                      static_cast<int>(std::strlen(pass)), std::atoi(argv[2]), key, iv);
    if (n != 16) return 1;
    std::printf("key=%s\niv=%s\n", ProbeHex(key, 16).c_str(), ProbeHex(iv, 16).c_str());
    return 0;
}

int ProbeAes(bool encrypt, char** argv) {
    Bytes key = ProbeUnhex(argv[0]);
    Bytes iv = ProbeUnhex(argv[1]);
    Bytes in = ProbeReadStdin();
    Bytes out(in.size() + 32);
    int len = static_cast<int>(out.size());
    int ret = encrypt ? Crypto::AesCbc_EncryptRaw(key.data(), static_cast<int>(key.size()), iv.data(),
                                                  in.data(), static_cast<int>(in.size()), out.data(), &len)
                      : Crypto::AesCbc_DecryptRaw(key.data(), static_cast<int>(key.size()), iv.data(),
                                                  in.data(), static_cast<int>(in.size()), out.data(), &len);
    if (ret != 0) return 1;
    std::fwrite(out.data(), 1, static_cast<size_t>(len), stdout);
    return 0;
}

// Streaming EVP encryption or decryption of standard input, in pieces of
// random sizes drawn from seed; exit 1 when a call fails.
int ProbeEvp(bool encrypt, char** argv) {
    Bytes key = ProbeUnhex(argv[0]);
    Bytes iv = ProbeUnhex(argv[1]);
    if (key.size() != 16 || iv.size() != 16) return 2;
    std::mt19937 pieces(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
    Bytes in = ProbeReadStdin();
    Bytes out(in.size() + 32);
    Crypto::EvpEncryptContext ctx;
    int ok = encrypt ? Crypto::EVP_EncryptInit_ex(&ctx, "AES-128-CBC", nullptr, key.data(), iv.data())
                     : Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, key.data(), iv.data());
    size_t at = 0, produced = 0;
    while (ok && at < in.size()) {
        const size_t n = std::min<size_t>(in.size() - at, pieces() % 40);
        int len = 0;
        ok = encrypt ? Crypto::EVP_EncryptUpdate(&ctx, out.data() + produced, &len, in.data() + at, static_cast<int>(n))
                     : Crypto::EVP_DecryptUpdate(&ctx, out.data() + produced, &len, in.data() + at, static_cast<int>(n));
        at += n;
        produced += static_cast<size_t>(len);
    }
    int len = 0;
    if (ok) {
        ok = encrypt ? Crypto::EVP_EncryptFinal_ex(&ctx, out.data() + produced, &len)
                     : Crypto::EVP_DecryptFinal_ex(&ctx, out.data() + produced, &len);
    }
    if (!ok) return 1;
    std::fwrite(out.data(), 1, produced + static_cast<size_t>(len), stdout);
    return 0;
}

int ProbeDigest(const std::string& kind, const std::string& path) {
    Bytes data;
    if (!ProbeReadFile(path, &data)) return 1;
    char hex[65];
    if (kind == "md5") {
        Crypto::Md5Hex(data.data(), data.size(), hex);
    } else if (kind == "sha1") {
        Crypto::Sha1Hex(data.data(), data.size(), hex);
    } else {
        uint8_t d[32];
        Crypto::Sha256Context ctx;
        Crypto::Sha256_Init(&ctx);
        Crypto::Sha256_Update(&ctx, data.data(), data.size());
        Crypto::Sha256_Final(d, &ctx);
        Crypto::Core::HexLower(d, 32, hex);
    }
    std::printf("%s\n", hex);
    return 0;
}

int ProbeUnpack(char** argv) {
    const char* pass = argv[0];
    Bytes cipher;
    if (!ProbeReadFile(argv[1], &cipher)) return 2;
    uint8_t salt[8];
    uint8_t key[16];
    uint8_t iv[16];
    if (!Crypto::PackageSalt(salt) ||
        Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt, reinterpret_cast<const uint8_t*>(pass),
                                  static_cast<int>(std::strlen(pass)), 3, key, iv) != 16) {
        return 3;
    }
    PackExtractor* x = nullptr;
    if (!PackExtractor::Create(&x) || !PackExtractor::Open(x, argv[2])) return 4;
    Crypto::EvpDecryptContext ctx;
    bool ok = Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, key, iv) == 1;
    std::mt19937 rng(static_cast<unsigned>(std::atoi(argv[3])));
    Bytes plain(4096 + 16);
    for (size_t pos = 0; ok && pos < cipher.size();) {
        size_t n = std::min<size_t>(rng() % 4096 + 1, cipher.size() - pos);
        int got = 0;
        ok = Crypto::EVP_DecryptUpdate(&ctx, plain.data(), &got, cipher.data() + pos,
                                       static_cast<int>(n)) == 1 &&
             (got == 0 || PackExtractor::Extract(x, plain.data(), got));
        pos += n;
    }
    int got = 0;
    ok = ok && Crypto::EVP_DecryptFinal_ex(&ctx, plain.data(), &got) == 1 &&
         (got == 0 || PackExtractor::Extract(x, plain.data(), got));
    bool closed = PackExtractor::Close(x);
    PackExtractor::Destroy(x);
    return ok && closed ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
    std::string op = argc > 1 ? argv[1] : "";
    if (op == "derive" && argc == 6) return ProbeDerive(argv + 2);
    if ((op == "aes-enc" || op == "aes-dec") && argc == 4) return ProbeAes(op == "aes-enc", argv + 2);
    if ((op == "evp-enc" || op == "evp-dec") && argc == 5) return ProbeEvp(op == "evp-enc", argv + 2);
    if (op == "digest" && argc == 4) return ProbeDigest(argv[2], argv[3]);
    if (op == "md5file" && argc == 3) {
        char hex[33];
        int ret = Crypto::GetFileMd5(argv[2], hex);
        std::printf("%s\n", ret == 0 ? hex : "-1");
        return 0;
    }
    if (op == "sign" && argc == 8) {
        Crypto::SignatureScope scope{argv[2], argv[3], argv[4], argv[5]};
        uint8_t out[32];
        if (Crypto::GetScopedSignature(scope, argv[6], argv[7], static_cast<int>(std::strlen(argv[7])),
                                       out) != 0) {
            return 1;
        }
        std::printf("%s\n", ProbeHex(out, 32).c_str());
        return 0;
    }
    if (op == "unpack" && argc == 6) return ProbeUnpack(argv + 2);
    if (op == "stamp-write" && argc == 3) return file_stamp_write(argv[2]) == 1 ? 0 : 1;
    if (op == "stamp-check" && argc == 3) return file_stamp_check(argv[2]) == 1 ? 0 : 1;
    std::fprintf(stderr, "usage: crypto_probe OP ARGS (see the source)\n");
    return 2;
}
