#include "libjingle/log/p2p_random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

#include "src/cg/board/clock.h"

namespace {

constexpr char kP2PRandomTable[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyznopqrstuvwxy";
static_assert(sizeof(kP2PRandomTable) == 65, "64 characters");

std::mutex g_p2pRandomLock;
uint32_t g_p2pRandomState = 1;
bool g_p2pRandomSeeded = false;

uint32_t P2PRandomStep() {
    g_p2pRandomState = g_p2pRandomState * 214013u + 2531011u;
    return (g_p2pRandomState >> 16) & 0x7fff;
}

// Fills out from the kernel; false only where getrandom does not work.
bool P2PKernelRandom(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Kernel bytes, or the seeded generator's low bytes where the kernel gives none.
void P2PRandomBytes(uint8_t* out, size_t n) {
    if (P2PKernelRandom(out, n)) return;
    std::lock_guard<std::mutex> hold(g_p2pRandomLock);
    if (!g_p2pRandomSeeded) {
        g_p2pRandomState = static_cast<uint32_t>(P2PMonotonicMs());
        g_p2pRandomSeeded = true;
    }
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(P2PRandomStep());
}

}  // namespace

uint32_t P2PNextRandom() {
    std::lock_guard<std::mutex> hold(g_p2pRandomLock);
    return P2PRandomStep();
}

void P2PSeedRandom(const void* bytes, size_t length) {
    uint32_t h = 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; p && i < length; ++i) h = h * 5u + p[i];
    std::lock_guard<std::mutex> hold(g_p2pRandomLock);
    g_p2pRandomState = h ^ static_cast<uint32_t>(P2PMonotonicMs());
    g_p2pRandomSeeded = true;
}

uint32_t P2PGetRandomSeed() {
    std::lock_guard<std::mutex> hold(g_p2pRandomLock);
    return g_p2pRandomState;
}

void P2PSetRandomSeed(uint32_t seed) {
    std::lock_guard<std::mutex> hold(g_p2pRandomLock);
    g_p2pRandomState = seed;
    g_p2pRandomSeeded = true;
}

std::string P2PRandomString(size_t n) {
    std::string bytes(n, '\0');
    P2PRandomBytes(reinterpret_cast<uint8_t*>(&bytes[0]), n);
    for (char& c : bytes) c = kP2PRandomTable[static_cast<uint8_t>(c) & 63];
    return bytes;
}

uint32_t P2PRandomU32() {
    uint8_t b[4];
    P2PRandomBytes(b, sizeof(b));
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool P2PIsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

bool P2PIsBase64Text(const std::string& text) {
    for (char c : text) {
        if (!P2PIsBase64Char(c)) return false;
    }
    return true;
}

uint64_t P2PMonotonicNs() { return static_cast<uint64_t>(Board::Clock::MonotonicUs()) * 1000u; }

uint64_t P2PMonotonicMs() { return P2PMonotonicNs() / 1000000u; }

uint64_t P2PTimeAfter(int64_t ms) { return P2PMonotonicMs() + static_cast<uint64_t>(ms); }

bool P2PTimeIsBetween(uint32_t earlier, uint32_t middle, uint32_t later) {
    if (later < earlier) return middle >= earlier || middle <= later;
    return earlier <= middle && middle <= later;
}

bool P2PTimeIsLaterOrEqual(uint32_t earlier, uint32_t later) {
    return static_cast<int32_t>(later - earlier) >= 0;
}

bool P2PTimeIsLater(uint32_t earlier, uint32_t later) {
    return static_cast<int32_t>(later - earlier) > 0;
}

int32_t P2PTimeDiff(uint32_t later, uint32_t earlier) {
    return static_cast<int32_t>(later - earlier);
}

void P2PSleepMs(uint32_t ms) {
    Board::Clock::SleepUs(static_cast<int64_t>(ms / 1000) * 1000000);
    Board::Clock::SleepUs(static_cast<int64_t>(ms % 1000) * 1000);
}
