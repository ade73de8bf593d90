#include "src/main/PackageDecrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "src/cg/board/board_root.h"
#include "src/common/src/crypto_core.h"
#include "src/common/src/crypto_evp.h"
#include "src/common/src/pack_extractor.h"

namespace {

// The input is read in large pieces: every piece costs a read, a
// decryption call and a write of the member file, and the stream decrypts
// the same whatever the size of its pieces.
constexpr size_t kDecryptChunk = 64 * 1024;
constexpr int kDecryptRounds = 3;
constexpr int kDecryptKeyLength = 16;
constexpr char kDecryptCipher[] = "AES-128-CBC";

// Key and IV of the pass phrase; false without the product's salt.
bool DecryptDeriveKey(const char* passphrase, uint8_t key[16], uint8_t iv[16]) {
    uint8_t salt[8];
    if (!passphrase || !*passphrase || !Crypto::PackageSalt(salt)) return false;
    int got = Crypto::EVP_BytesToKey_ex(kDecryptCipher, "SHA", salt,
                                        reinterpret_cast<const uint8_t*>(passphrase),
                                        static_cast<int>(std::strlen(passphrase)),
                                        kDecryptRounds, key, iv);
    Crypto::Core::SecureZero(salt, sizeof salt);
    return got == kDecryptKeyLength;
}

// Finds the first entry of the plain text: "PAK\n" at its start, or after a
// 33-byte preamble some packages carry. Bytes are held until enough have
// arrived to tell (the first output of a tiny package may be shorter).
class HeaderGate {
public:
    explicit HeaderGate(bool search) : state_(search ? kUndecided : kPassing) {}
    ~HeaderGate() { Crypto::Core::SecureZero(held_, sizeof held_); }

    // Feeds one decrypted output; what may reach the extractor goes to
    // write. False when write failed or the header is missing.
    template <typename Write>
    bool Feed(const uint8_t* data, size_t length, Write write) {
        if (state_ == kPassing) return write(data, length);
        if (state_ == kMissing) return false;
        size_t take = std::min(length, sizeof held_ - heldLength_);
        std::memcpy(held_ + heldLength_, data, take);
        heldLength_ += take;
        if (heldLength_ < sizeof held_) return true;
        if (!Decide()) return false;
        return write(held_ + skip_, heldLength_ - skip_) && write(data + take, length - take);
    }

    // At the end of the stream: decides on what arrived and passes it on.
    template <typename Write>
    bool Finish(Write write) {
        if (state_ != kUndecided) return state_ == kPassing;
        if (heldLength_ == 0) return true;  // an empty package
        if (!Decide()) return false;
        return write(held_ + skip_, heldLength_ - skip_);
    }

private:
    static constexpr size_t kAltOffset = 33;
    static constexpr size_t kMarkerLength = 4;

    bool Decide() {
        if (Marker(0)) {
            skip_ = 0;
        } else if (Marker(kAltOffset)) {
            skip_ = kAltOffset;
        } else {
            std::puts("can not find header");
            state_ = kMissing;
            return false;
        }
        state_ = kPassing;
        return true;
    }

    bool Marker(size_t at) const {
        return heldLength_ >= at + kMarkerLength &&
               std::memcmp(held_ + at, "PAK\n", kMarkerLength) == 0;
    }

    enum State { kUndecided, kPassing, kMissing };

    uint8_t held_[kAltOffset + kMarkerLength];
    size_t heldLength_ = 0;
    size_t skip_ = 0;
    State state_;
};

}  // namespace

PackExtractor* pack_open(const char* outputDir) {
    PackExtractor* extractor = nullptr;
    if (!PackExtractor::Create(&extractor)) return nullptr;
    if (!PackExtractor::Open(extractor, outputDir)) {
        PackExtractor::Destroy(extractor);
        return nullptr;
    }
    return extractor;
}

int pack_write(PackExtractor* extractor, const void* data, int length) {
    return PackExtractor::Extract(extractor, data, length) ? 0 : -1;
}

int pack_close(PackExtractor* extractor) {
    if (!extractor) return 0;
    bool clean = PackExtractor::Close(extractor);
    PackExtractor::Destroy(extractor);
    return clean ? 1 : 0;
}

int decrypt_file(const char* method, const char* passphrase, const char* input,
                 const char* outputDir) {
    return decrypt_file_ex(method, passphrase, input, outputDir, false);
}

int decrypt_file_ex(const char* method, const char* passphrase, const char* input,
                    const char* outputDir, bool findHeader) {
    if (!method || (std::strcmp(method, "encrypt") != 0 && std::strcmp(method, "decrypt") != 0)) {
        std::fprintf(stderr, "Wrong method: %s.\n", method ? method : "(null)");
        return kDecryptWrongMethod;
    }
    const char* inputText = input ? input : "(null)";
    struct stat st;
    if (!input || ::stat(Board::Path(input).c_str(), &st) != 0) {
        std::fprintf(stderr, "src %s is invalid!\n", inputText);
        return kDecryptNoInput;
    }
    int fd = ::open(Board::Path(input).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "failed to open %s!\n", inputText);
        return kDecryptOpenInput;
    }
    PackExtractor* extractor = pack_open(outputDir);
    if (!extractor) {
        std::fprintf(stderr, "failed to open %s!\n", outputDir ? outputDir : "(null)");
        ::close(fd);
        return kDecryptOpenOutput;
    }
    uint8_t key[16];
    uint8_t iv[16];
    if (!DecryptDeriveKey(passphrase, key, iv)) {
        std::fprintf(stderr, "failed to generate key and iv!\n");
        ::close(fd);
        pack_close(extractor);
        return kDecryptKey;
    }

    std::printf("decrypt...");
    std::fflush(stdout);
    Crypto::EvpDecryptContext ctx;
    bool ok = Crypto::EVP_DecryptInit_ex(&ctx, kDecryptCipher, nullptr, key, iv) == 1;
    Crypto::Core::SecureZero(key, sizeof key);
    Crypto::Core::SecureZero(iv, sizeof iv);

    auto write = [extractor](const uint8_t* data, size_t length) {
        return length == 0 || pack_write(extractor, data, static_cast<int>(length)) == 0;
    };
    HeaderGate gate(findHeader);
    std::vector<uint8_t> inBuffer(kDecryptChunk);
    std::vector<uint8_t> outBuffer(kDecryptChunk + 16);
    uint8_t* in = inBuffer.data();
    uint8_t* out = outBuffer.data();
    while (ok) {
        ssize_t n = ::read(fd, in, kDecryptChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        int produced = 0;
        // A failed step would leave a hole in the stream: the package is
        // not unpacked past it.
        if (Crypto::EVP_DecryptUpdate(&ctx, out, &produced, in, static_cast<int>(n)) != 1) {
            ok = false;
            break;
        }
        if (produced > 0 && !gate.Feed(out, static_cast<size_t>(produced), write)) ok = false;
    }
    if (ok) {
        int produced = 0;
        // A wrong pass phrase shows here: the last block's padding is not
        // a count of 1 to 16.
        if (Crypto::EVP_DecryptFinal_ex(&ctx, out, &produced) != 1) {
            ok = false;
        } else if (produced > 0) {
            std::printf("final decrypt %d ... ", produced);
            std::fflush(stdout);
            ok = gate.Feed(out, static_cast<size_t>(produced), write);
        }
        if (ok) ok = gate.Finish(write);
    } else {
        int ignored = 0;
        Crypto::EVP_DecryptFinal_ex(&ctx, out, &ignored);  // ends the context
    }
    Crypto::Core::SecureZero(out, outBuffer.size());
    ::close(fd);
    // A package that stops inside a member is not a whole package.
    if (pack_close(extractor) != 1) ok = false;
    if (!ok) {
        std::fprintf(stderr, "failed to decrypt %s!\n", inputText);
        return kDecryptFailed;
    }
    return kDecryptOk;
}
