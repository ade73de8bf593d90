// Firmware package decryption (src/main/PackageDecrypt.h and the streaming
// AES-128-CBC of src/common/src/crypto_evp.h). The first byte holds the
// choices, the rest is a package's plain text. The target encrypts it with
// the board's package key, then, as the choices say, spoils the cipher: cuts
// 1 to 15 bytes off its end (no whole final block) or flips a byte of its
// last block (a padding that is no count of 1 to 16, mostly).
//  - The cipher is decrypted in random pieces and in one call: both give the
//    same answer, and an unspoiled cipher gives the plain text back.
//  - decrypt_file_ex unpacks it from a board file, with or without the
//    header search, into a folder nothing may leave.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "src/cg/board/board_root.h"
#include "src/common/src/crypto_core.h"
#include "src/common/src/crypto_evp.h"
#include "src/main/PackageDecrypt.h"

namespace {

namespace fs = std::filesystem;

constexpr char kDecryptPassphrase[] = "fuzz-passphrase";
constexpr char kDecryptInput[] = "/tmp/decrypt/in.pkg";
constexpr char kDecryptBase[] = "/tmp/decrypt";
constexpr char kDecryptOut[] = "/tmp/decrypt/out";

struct DecryptKey {
    uint8_t key[16];
    uint8_t iv[16];
};

const DecryptKey& DecryptBoardKey() {
    static const DecryptKey k = [] {
        DecryptKey d;
        uint8_t salt[8];
        if (!Crypto::PackageSalt(salt) ||
            Crypto::EVP_BytesToKey_ex("AES-128-CBC", "SHA", salt,
                                      reinterpret_cast<const uint8_t*>(kDecryptPassphrase),
                                      static_cast<int>(std::strlen(kDecryptPassphrase)), 3, d.key,
                                      d.iv) != 16) {
            FuzzSupport::Fail("the board has no package key");
        }
        return d;
    }();
    return k;
}

// Decrypts in pieces drawn from seed; false when the cipher is refused.
bool DecryptInPieces(const std::vector<uint8_t>& cipher, uint32_t seed, std::string* plain) {
    const DecryptKey& k = DecryptBoardKey();
    Crypto::EvpDecryptContext ctx;
    if (Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, k.key, k.iv) != 1) {
        FuzzSupport::Fail("decryption does not start");
    }
    FuzzSupport::PieceSizes pieces(seed, 40);
    size_t done = 0;
    bool ok = true;
    while (ok && done < cipher.size()) {
        size_t n = std::min(pieces.Next(), cipher.size() - done);
        std::vector<uint8_t> out(n + 16);
        int produced = -1;
        ok = Crypto::EVP_DecryptUpdate(&ctx, out.data(), &produced, cipher.data() + done,
                                       static_cast<int>(n)) == 1;
        if (ok && (produced < 0 || static_cast<size_t>(produced) > n + 16)) {
            FuzzSupport::Fail("update produced more than its room");
        }
        if (ok) plain->append(reinterpret_cast<char*>(out.data()), static_cast<size_t>(produced));
        done += n;
    }
    uint8_t last[16];
    int produced = -1;
    bool finished = Crypto::EVP_DecryptFinal_ex(&ctx, last, &produced) == 1;
    if (!ok || !finished) return false;
    if (produced < 0 || produced > 16) FuzzSupport::Fail("final block out of bounds");
    plain->append(reinterpret_cast<char*>(last), static_cast<size_t>(produced));
    return true;
}

void DecryptCompare(const std::vector<uint8_t>& cipher, uint32_t seed, const std::string& sent,
                    bool spoiled) {
    std::string pieces;
    const bool inPieces = DecryptInPieces(cipher, seed, &pieces);
    // Exactly the cipher's size: the one-call form promises no more.
    std::vector<uint8_t> out(cipher.size() + (cipher.empty() ? 1 : 0));
    const int whole = Crypto::EVP_DecryptWithPassphrase(cipher.data(),
                                                        static_cast<int>(cipher.size()),
                                                        out.data(), kDecryptPassphrase);
    if (inPieces != (whole >= 0)) FuzzSupport::Fail("pieces and one call disagree on the cipher");
    if (inPieces && pieces != std::string(reinterpret_cast<char*>(out.data()),
                                          static_cast<size_t>(whole))) {
        FuzzSupport::Fail("pieces and one call decrypt differently");
    }
    if (!spoiled && (!inPieces || pieces != sent)) FuzzSupport::Fail("plain text not given back");
}

void DecryptUnpack(const std::vector<uint8_t>& cipher, bool findHeader) {
    FuzzSupport::RemoveBoardPath(kDecryptBase);
    fs::create_directories(Board::Path(kDecryptOut));
    FuzzSupport::WriteBoardFile(kDecryptInput,
                                std::string(reinterpret_cast<const char*>(cipher.data()),
                                            cipher.size()));
    decrypt_file_ex("decrypt", kDecryptPassphrase, kDecryptInput, kDecryptOut, findHeader);
    for (const auto& entry : fs::directory_iterator(Board::Path(kDecryptBase))) {
        const std::string name = entry.path().filename();
        if (name != "out" && name != "in.pkg") FuzzSupport::Fail("a member left the output folder");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choices = data[0];
    const std::string plain(reinterpret_cast<const char*>(data + 1), size - 1);
    const DecryptKey& k = DecryptBoardKey();
    std::vector<uint8_t> cipher(plain.size() + 16);
    int cipherLen = static_cast<int>(cipher.size());
    if (Crypto::Core::CbcEncrypt(k.key, 16, k.iv, reinterpret_cast<const uint8_t*>(plain.data()),
                                 static_cast<int>(plain.size()), cipher.data(), &cipherLen) != 0) {
        FuzzSupport::Fail("encryption failed");
    }
    cipher.resize(static_cast<size_t>(cipherLen));
    const size_t amount = (choices >> 4) & 0x0F;
    bool spoiled = false;
    if ((choices & 2) && amount > 0) {
        cipher.resize(cipher.size() - amount);
        spoiled = true;
    } else if (choices & 4) {
        cipher[cipher.size() - 16 + amount] ^= 0x5A;
        spoiled = true;
    }
    DecryptCompare(cipher, choices, plain, spoiled);
    DecryptUnpack(cipher, (choices & 1) != 0);
    return 0;
}
