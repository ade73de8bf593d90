// What the card tests share: an empty card with the clock in UTC, frame
// payloads without zero bytes, and a static-scene check the test scripts.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "private/mainprocess/sdcard/sdcard_writer.h"
#include "tests/support/test_board.h"

namespace SDCardTest {

// Empties the board's card folder and reads times in UTC.
inline void FreshCardInUtc() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    SDCardRemoveTree("/mnt/sdcard");
    ::mkdir(TestSupport::BoardFile("/mnt/sdcard").c_str(), 0775);
}

// A payload that differs per seed and holds no zero byte.
inline std::vector<uint8_t> Payload(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> p(length);
    for (uint32_t i = 0; i < length; ++i) p[i] = static_cast<uint8_t>((i * 31 + seed * 7) % 251 + 1);
    return p;
}

// What the static check answers (a return of -1: not static).
inline int g_staticResult = -1;
inline SDCardStaticAnswer g_staticAnswer{};
inline int StaticCheck(int, int64_t, int, SDCardStaticAnswer* out) {
    *out = g_staticAnswer;
    return g_staticResult;
}

}  // namespace SDCardTest
