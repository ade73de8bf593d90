// Streaming package decryption: EVP_DecryptUpdate in 1 KiB and 8 KiB
// pieces (the download and unpack loops) against one wolfSSL CBC call over
// the same cipher. The ratio shows what the held-back block costs.
//
//   crypto_bench [--mib N] [--passes P]     (default 16 MiB, best of 5)
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/aes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "src/cg/board/clock.h"
#include "src/common/src/crypto_common.h"
#include "src/common/src/crypto_evp.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kBenchKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kBenchIv[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// One wc_AesCbcDecrypt over the whole cipher (padding left in place).
bool OneCall(const Bytes& cipher, Bytes* plain) {
    Aes aes;
    wc_AesInit(&aes, nullptr, INVALID_DEVID);
    bool ok = wc_AesSetKey(&aes, kBenchKey, 16, kBenchIv, AES_DECRYPTION) == 0 &&
              wc_AesCbcDecrypt(&aes, plain->data(), cipher.data(),
                               static_cast<word32>(cipher.size())) == 0;
    wc_AesFree(&aes);
    return ok;
}

bool Streaming(const Bytes& cipher, size_t piece, Bytes* plain, size_t* length) {
    Crypto::EvpDecryptContext ctx;
    if (Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, kBenchKey, kBenchIv) != 1) {
        return false;
    }
    size_t produced = 0;
    for (size_t pos = 0; pos < cipher.size(); pos += piece) {
        size_t n = std::min(piece, cipher.size() - pos);
        int got = 0;
        if (Crypto::EVP_DecryptUpdate(&ctx, plain->data() + produced, &got, cipher.data() + pos,
                                      static_cast<int>(n)) != 1) {
            return false;
        }
        produced += static_cast<size_t>(got);
    }
    int got = 0;
    if (Crypto::EVP_DecryptFinal_ex(&ctx, plain->data() + produced, &got) != 1) return false;
    *length = produced + static_cast<size_t>(got);
    return true;
}

// Best time of `passes` runs, in microseconds; -1 when a run failed.
template <class Run>
int64_t Best(int passes, Run run) {
    int64_t best = -1;
    for (int i = 0; i < passes; ++i) {
        int64_t start = Board::Clock::MonotonicUs();
        if (!run()) return -1;
        int64_t us = Board::Clock::MonotonicUs() - start;
        if (best < 0 || us < best) best = us;
    }
    return best < 1 ? 1 : best;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 16;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0) mib = static_cast<size_t>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (mib < 1 || passes < 1) {
        std::fprintf(stderr, "usage: crypto_bench [--mib N] [--passes P]\n");
        return 2;
    }
    const size_t size = mib << 20;
    Bytes plain(size);
    std::mt19937 rng(1);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    Bytes cipher(size + 16);
    int cipherLen = static_cast<int>(cipher.size());
    if (Crypto::AesCbcPkcs5EncryptRaw(kBenchKey, 16, kBenchIv, plain.data(), static_cast<int>(size),
                                      cipher.data(), &cipherLen) != 0) {
        std::fprintf(stderr, "encryption failed\n");
        return 1;
    }

    Bytes out(cipher.size() + 16);
    int64_t base = Best(passes, [&] { return OneCall(cipher, &out); });
    if (base < 0 || std::memcmp(out.data(), plain.data(), size) != 0) {
        std::fprintf(stderr, "one-call decryption failed\n");
        return 1;
    }
    std::printf("aes-128-cbc decryption of %zu MiB\n", mib);
    std::printf("  %-28s %8.1f MiB/s\n", "one wolfSSL call", mib * 1e6 / static_cast<double>(base));
    for (size_t piece : {size_t(1024), size_t(8192)}) {
        std::memset(out.data(), 0, out.size());
        size_t length = 0;
        int64_t us = Best(passes, [&] { return Streaming(cipher, piece, &out, &length); });
        if (us < 0 || length != size || std::memcmp(out.data(), plain.data(), size) != 0) {
            std::fprintf(stderr, "streaming decryption in %zu-byte pieces failed\n", piece);
            return 1;
        }
        std::string label = "EVP_DecryptUpdate " + std::to_string(piece / 1024) + " KiB pieces";
        std::printf("  %-28s %8.1f MiB/s  ratio %.2f of one call\n", label.c_str(),
                    mib * 1e6 / static_cast<double>(us), static_cast<double>(base) / us);
        BenchSupport::PrintFigure("aes-128-cbc decryption, " + label, "MiB/s", BenchSupport::Better::kHigher,
                                  mib * 1e6 / static_cast<double>(us), "one wolfSSL call",
                                  mib * 1e6 / static_cast<double>(base));
    }
    return 0;
}
