// G.711 routines: the known code points, counts that do nothing, in-place
// use, and the reconstruction error bound over every 16-bit sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "src/common/src/g711.h"

namespace {

int16_t AlawEnc(int16_t x) {
    int16_t c;
    g711_alaw_encode(1, &x, &c);
    return c;
}
int16_t AlawDec(int16_t c) {
    int16_t x;
    g711_alaw_decode(1, &c, &x);
    return x;
}
int16_t UlawEnc(int16_t x) {
    int16_t c;
    g711_ulaw_encode(1, &x, &c);
    return c;
}
int16_t UlawDec(int16_t c) {
    int16_t x;
    g711_ulaw_decode(1, &c, &x);
    return x;
}

TEST(G711, KnownCodePoints) {
    struct Case {
        int16_t sample;
        int16_t alaw, ulaw;
    } enc[] = {
        {0, 0xD5, 0xFF}, {-1, 0x55, 0x7F}, {32767, 0xAA, 0x80}, {-32768, 0x2A, 0x00},
        {15, 0xD5, 0xFD}, {16, 0xD4, 0xFD}, {-17, 0x54, 0x7D},
    };
    for (const Case& c : enc) {
        EXPECT_EQ(AlawEnc(c.sample), c.alaw) << c.sample;
        EXPECT_EQ(UlawEnc(c.sample), c.ulaw) << c.sample;
    }
    EXPECT_EQ(AlawDec(0xD5), 8);
    EXPECT_EQ(AlawDec(0x55), -8);
    EXPECT_EQ(AlawDec(0xAA), 32256);
    EXPECT_EQ(AlawDec(0x2A), -32256);
    EXPECT_EQ(UlawDec(0xFF), 0);
    EXPECT_EQ(UlawDec(0x7F), 0);
    EXPECT_EQ(UlawDec(0x80), 32124);
    EXPECT_EQ(UlawDec(0x00), -32124);
}

TEST(G711, CountsBelowOneLeaveOutputAndInPlaceWorks) {
    int16_t in[4] = {100, -100, 2000, -2000};
    for (int n : {0, -1, -65536}) {
        int16_t out[4] = {7, 7, 7, 7};
        g711_alaw_encode(n, in, out);
        g711_alaw_decode(n, in, out);
        g711_ulaw_encode(n, in, out);
        g711_ulaw_decode(n, in, out);
        for (int16_t v : out) EXPECT_EQ(v, 7) << n;
    }
    int16_t buf[4] = {100, -100, 2000, -2000};
    int16_t sep[4];
    g711_alaw_encode(4, in, sep);
    g711_alaw_encode(4, buf, buf);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], sep[i]);
    g711_alaw_decode(4, sep, sep);
    g711_alaw_decode(4, buf, buf);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[i], sep[i]);
}

// Decoding what was encoded lands within half a quantisation step of the
// sample (inside the coder's range), and every code decodes back to itself.
TEST(G711, ReconstructionWithinHalfAStep) {
    std::vector<int16_t> all(65536), codes(65536), back(65536);
    for (int i = 0; i < 65536; ++i) all[i] = static_cast<int16_t>(i - 32768);

    g711_alaw_encode(65536, all.data(), codes.data());
    g711_alaw_decode(65536, codes.data(), back.data());
    for (int i = 0; i < 65536; ++i) {
        int x = all[i];
        int mag = x >= 0 ? x : ~x;  // the coder's magnitude
        int step = mag < 512 ? 16 : 16 << (31 - __builtin_clz(static_cast<unsigned>(mag >> 4)) - 4);
        if (mag >= 32256 + step / 2) continue;  // beyond the top level: clipped
        ASSERT_LE(std::abs(back[i] - x), step / 2 + 1) << x;
        ASSERT_GE(codes[i], 0);
        ASSERT_LE(codes[i], 255);
    }

    g711_ulaw_encode(65536, all.data(), codes.data());
    g711_ulaw_decode(65536, codes.data(), back.data());
    for (int i = 0; i < 65536; ++i) {
        int x = all[i];
        int code = codes[i];
        int e = ((~code) >> 4) & 7;
        int step = 4 << (e + 1);
        if ((x >= 0 ? x : ~x) > 32124 + step / 2) continue;
        ASSERT_LE(std::abs(back[i] - x), step / 2 + 1) << x;
    }

    for (int c = 0; c < 256; ++c) {
        int16_t code = static_cast<int16_t>(c);
        EXPECT_EQ(AlawEnc(AlawDec(code)), c) << c;
        // mu-law has two codes for zero (0xFF and 0x7F); both decode to 0.
        if (c != 0x7F) {
            EXPECT_EQ(UlawEnc(UlawDec(code)), c) << c;
        }
    }
}

}  // namespace
