// Two streaming decryptions on two threads, fed turn by turn: each keeps
// its own state in its own context.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "src/common/src/crypto_common.h"
#include "src/common/src/crypto_evp.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct EvpThreadStream {
    uint8_t key[16];
    uint8_t iv[16];
    Bytes plain;
    Bytes cipher;
    Bytes got;
    bool ok = false;
};

EvpThreadStream MakeEvpStream(unsigned seed, size_t size) {
    std::mt19937 rng(seed);
    EvpThreadStream s;
    for (auto& b : s.key) b = static_cast<uint8_t>(rng());
    for (auto& b : s.iv) b = static_cast<uint8_t>(rng());
    s.plain.resize(size);
    for (auto& b : s.plain) b = static_cast<uint8_t>(rng());
    s.cipher.resize(size + 16);
    int len = static_cast<int>(s.cipher.size());
    EXPECT_EQ(Crypto::AesCbcPkcs5EncryptRaw(s.key, 16, s.iv, s.plain.data(),
                                            static_cast<int>(size), s.cipher.data(), &len),
              0);
    s.cipher.resize(static_cast<size_t>(len));
    return s;
}

TEST(CryptoEvpThreads, TwoContextsFedAlternatelyOnTwoThreads) {
    EvpThreadStream streams[2] = {MakeEvpStream(1, 5000), MakeEvpStream(2, 4321)};
    std::mutex lock;
    std::condition_variable turnChanged;
    int turn = 0;
    bool done[2] = {false, false};

    auto run = [&](int me) {
        EvpThreadStream& s = streams[me];
        Crypto::EvpDecryptContext ctx;
        bool ok = Crypto::EVP_DecryptInit_ex(&ctx, "AES-128-CBC", nullptr, s.key, s.iv) == 1;
        std::mt19937 rng(static_cast<unsigned>(me) + 40);
        size_t pos = 0;
        while (ok && pos < s.cipher.size()) {
            std::unique_lock<std::mutex> guard(lock);
            turnChanged.wait(guard, [&] { return turn == me || done[1 - me]; });
            guard.unlock();
            size_t n = std::min<size_t>(rng() % 50 + 1, s.cipher.size() - pos);
            Bytes out(n + 16);
            int outLen = 0;
            ok = Crypto::EVP_DecryptUpdate(&ctx, out.data(), &outLen, s.cipher.data() + pos,
                                           static_cast<int>(n)) == 1;
            s.got.insert(s.got.end(), out.begin(), out.begin() + outLen);
            pos += n;
            guard.lock();
            turn = 1 - me;
            turnChanged.notify_all();
        }
        uint8_t last[16];
        int lastLen = 0;
        ok = ok && Crypto::EVP_DecryptFinal_ex(&ctx, last, &lastLen) == 1;
        s.got.insert(s.got.end(), last, last + lastLen);
        s.ok = ok;
        std::lock_guard<std::mutex> guard(lock);
        done[me] = true;
        turnChanged.notify_all();
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    a.join();
    b.join();
    for (const auto& s : streams) {
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.got, s.plain);
    }
}

}  // namespace
