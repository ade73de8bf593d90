// Random identifiers and the library clock: the process-wide generator, the
// texts and numbers made from it, the base64 character test, and the
// monotonic milliseconds with wrap-aware compares of 32-bit times.
//
// Keys, ICE fragments, passwords and transaction ids (P2PRandomString,
// P2PRandomU32) come from the kernel's random source, mapped onto the same
// table: a 15-bit generator seeded with the clock would let a peer guess
// them. P2PNextRandom keeps the generator for what wants its sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 0..32767: state = state * 214013 + 2531011, bits 16..30 of the new state.
uint32_t P2PNextRandom();
// state = (h = h * 5 + byte over the bytes) XOR the low 32 bits of the clock.
void P2PSeedRandom(const void* bytes, size_t length);
uint32_t P2PGetRandomSeed();
void P2PSetRandomSeed(uint32_t seed);
// n characters of the 64-entry letter table.
std::string P2PRandomString(size_t n);
uint32_t P2PRandomU32();

bool P2PIsBase64Char(char c);
bool P2PIsBase64Text(const std::string& text);

// The library clock: the board's monotonic clock.
uint64_t P2PMonotonicNs();
uint64_t P2PMonotonicMs();
uint64_t P2PTimeAfter(int64_t ms);
// 32-bit times as wire formats carry them, compared wrap-aware.
bool P2PTimeIsBetween(uint32_t earlier, uint32_t middle, uint32_t later);
bool P2PTimeIsLaterOrEqual(uint32_t earlier, uint32_t later);
bool P2PTimeIsLater(uint32_t earlier, uint32_t later);
int32_t P2PTimeDiff(uint32_t later, uint32_t earlier);
void P2PSleepMs(uint32_t ms);

namespace ZODBase {

// The names the rest of the library calls these by.
inline uint64_t timeMillis() { return P2PMonotonicMs(); }
inline uint32_t randomNumber() { return P2PNextRandom(); }
inline std::string randomString(size_t n) { return P2PRandomString(n); }
inline uint32_t randomUInt32() { return P2PRandomU32(); }

}  // namespace ZODBase
