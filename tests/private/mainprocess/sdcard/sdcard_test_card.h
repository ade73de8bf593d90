// What the card tests share: an empty card with the clock in UTC, frame
// payloads without zero bytes, and a static-scene check the test scripts.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "private/mainprocess/sdcard/sdcard_writer.h"
#include "tests/support/test_board.h"

namespace SDCardTest {

// While it lives no file of the process grows past `bytes`: writes past it
// fail (EFBIG, SIGXFSZ ignored) as on a card that is full.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_before.rlim_max};
        EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before{};
    void (*m_signal)(int) = SIG_DFL;
};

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

// One frame block of a raw file as the card holds it.
struct ReadBlock {
    SDCardFrameHeader header;
    uint32_t offset;
    std::vector<uint8_t> payload;
};

// The blocks of a raw file in order; a block that does not fit fails the test.
inline std::vector<ReadBlock> ReadBlocks(const std::string& devicePath) {
    const std::string bytes = TestSupport::ReadBoardFile(devicePath);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::vector<ReadBlock> out;
    size_t at = 0;
    while (at + kSDCardBlockPrefixSize <= bytes.size()) {
        const SDCardFrameHeader h = SDCardDecodeHeader(data + at + 4);
        const uint32_t length = data[at] | data[at + 1] << 8 | data[at + 2] << 16 | uint32_t(data[at + 3]) << 24;
        EXPECT_TRUE(SDCardBlockConsistent(length, h)) << devicePath << " at " << at;
        if (!SDCardBlockConsistent(length, h) || at + 28 + h.length > bytes.size()) break;
        out.push_back({h, static_cast<uint32_t>(at), {data + at + 28, data + at + 28 + h.length}});
        at += 28 + h.length;
    }
    EXPECT_EQ(bytes.size(), at) << devicePath;
    return out;
}

}  // namespace SDCardTest
