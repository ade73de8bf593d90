#include "src/common/src/g711.h"

namespace {

inline int16_t G711AlawCompress(int x) {
    // One's complement for negatives: -1 and 0 share magnitude 0.
    int m = (x >= 0 ? x : ~x) >> 4;
    if (m > 15) {
        int e = 1;
        while (m > 31) {
            m >>= 1;
            ++e;
        }
        m = (m - 16) + (e << 4);
    }
    if (x >= 0) m |= 0x80;
    return static_cast<int16_t>(m ^ 0x55);  // even-bit inversion
}

inline int16_t G711AlawExpand(int code) {
    int y = code & 0xFF;
    int t = (y ^ 0x55) & 0x7F;
    int e = t >> 4;
    int mant = t & 0x0F;
    if (e > 0) mant += 16;
    mant = (mant << 4) + 8;
    if (e > 1) mant <<= (e - 1);
    return static_cast<int16_t>(y > 127 ? mant : -mant);
}

inline int16_t G711UlawCompress(int x) {
    int a = ((x >= 0 ? x : ~x) >> 2) + 33;
    if (a > 0x1FFF) a = 0x1FFF;
    int s = 1;
    for (int t = a >> 6; t != 0; t >>= 1) ++s;
    int code = ((8 - s) << 4) | (15 - ((a >> s) & 0x0F));
    if (x >= 0) code |= 0x80;
    return static_cast<int16_t>(code);
}

inline int16_t G711UlawExpand(int code) {
    int y = code & 0xFF;
    int sign = y < 128 ? -1 : 1;
    int m = ~y;
    int e = (m >> 4) & 7;
    int mant = m & 0x0F;
    int step = 4 << (e + 1);
    return static_cast<int16_t>(sign * ((128 << e) + step * mant + step / 2 - 132));
}

}  // namespace

void g711_alaw_encode(int n, const int16_t* linear, int16_t* codes) {
    for (int k = 0; k < n; ++k) codes[k] = G711AlawCompress(linear[k]);
}

void g711_alaw_decode(int n, const int16_t* codes, int16_t* linear) {
    for (int k = 0; k < n; ++k) linear[k] = G711AlawExpand(codes[k]);
}

void g711_ulaw_encode(int n, const int16_t* linear, int16_t* codes) {
    for (int k = 0; k < n; ++k) codes[k] = G711UlawCompress(linear[k]);
}

void g711_ulaw_decode(int n, const int16_t* codes, int16_t* linear) {
    for (int k = 0; k < n; ++k) linear[k] = G711UlawExpand(codes[k]);
}
